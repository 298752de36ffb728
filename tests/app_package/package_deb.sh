#!/usr/bin/env bash
# Builds the .deb of the build folder, unpacks it into a scratch root and
# checks what a user gets: the three programs, the desktop entry, the icon,
# the copyright file, the dependencies on the Qt 6 run-time packages, and a
# data sheet printed by the installed tessaro-eds.
set -euo pipefail
cpack=$1 build=$2 source=$3
scratch=$(mktemp -d /tmp/tessaro-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = tessarium ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for lib in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libc6 libstdc++6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/tessaro usr/bin/tessaro-sim usr/bin/tessaro-eds; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
[ -f "$root/usr/share/applications/tessaro.desktop" ] || fail "desktop entry missing"
grep -qx 'Exec=tessaro' "$root/usr/share/applications/tessaro.desktop" || fail "desktop entry Exec"
grep -qx 'Icon=tessaro' "$root/usr/share/applications/tessaro.desktop" || fail "desktop entry Icon"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/tessaro.svg" ] || fail "icon missing"
cmp -s "$root/usr/share/doc/tessarium/copyright" "$source/LICENSE" || fail "copyright file is not the licence"
# Nothing outside /usr.
others=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$others" ] || fail "files outside /usr: $others"

# The installed tool reads a data sheet.
out=$("$root/usr/bin/tessaro-eds" "$source/examples/tessaro-demo.eds") || fail "tessaro-eds exit status"
grep -q 'tessaro-demo.eds' <<<"$out" || { echo "$out" | head -20 >&2; fail "tessaro-eds output does not name the sheet"; }
grep -Eqi '1018' <<<"$out" || { echo "$out" | head -20 >&2; fail "tessaro-eds output lacks the identity object"; }
echo "tessaro-eds from the package printed $(wc -l <<<"$out") lines"
echo "OK"
