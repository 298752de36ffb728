#!/usr/bin/env bash
# Builds the .deb of the build folder, has lintian judge it (no error, no
# warning), unpacks it into a scratch root and checks what a user gets: the
# four programs with one version, the desktop entry, the icon, the copyright
# file, the changelog in Debian's format, the manual pages (compressed, each
# covering its program's --help), the bash completion, the example data
# sheets, the dependencies on the Qt 6 run-time packages, and a data sheet
# printed by the installed tessaro-eds.
set -euo pipefail
cpack=$1 build=$2 source=$3 lintian=$4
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
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
echo "Version: $version"

# lintian's verdict: no error and no warning (the package's overrides file
# names the tags that do not apply, with the reasons).
verdict=$("$lintian" --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -Eq '^[EW]: ' <<<"$verdict"; then
  echo "$verdict" >&2
  fail "lintian reports errors or warnings"
fi
echo "lintian: no error, no warning${verdict:+ ($(grep -c . <<<"$verdict") other lines)}"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for lib in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libc6 libstdc++6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done

root=$scratch/root
dpkg -x "$deb" "$root"
programs=(tessaro tessaro-net tessaro-sim tessaro-eds)
for p in "${programs[@]}"; do
  [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p missing or not executable"
done
# One version everywhere: the package's and each program's.
for p in tessaro tessaro-sim tessaro-eds; do
  out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$p" --version) || fail "$p --version exit status"
  first=${out%%$'\n'*}
  [ "$first" = "$p $upstream" ] || fail "$p --version says '$first', the package is $version"
done

# The changelog: Debian's format, compressed, its entry the package's version.
changelog=$root/usr/share/doc/tessarium/changelog.Debian.gz
[ -f "$changelog" ] || fail "changelog.Debian.gz missing"
head=$(zcat "$changelog" | head -1)
[[ $head == "tessarium ($version) "* ]] || fail "changelog entry '$head' is not version $version"
zcat "$changelog" >"$scratch/changelog"
parsed=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1) || { echo "$parsed" >&2; fail "changelog not in Debian's format"; }
[ "$parsed" = "$version" ] || fail "changelog version $parsed, package $version"

# Manual pages: compressed, in section 1, each naming every option and
# command word of its installed program's --help.
pages=()
for p in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$p.1.gz
  gzip -t "$page" 2>/dev/null || fail "manual page $p.1.gz missing or not gzip"
  zcat "$page" | grep -q "^\.TH .* 1 .*\"Tessarium $upstream\"" || fail "$p.1: no section 1 header with version $upstream"
  pages+=("$page" "$root/usr/bin/$p")
done
QT_QPA_PLATFORM=offscreen "$source/tests/app_package/man_pages.sh" "${pages[@]}" || fail "manual pages do not cover --help"

# Bash completion where bash-completion looks for it, defining the completion.
for p in tessaro-net tessaro-sim; do
  comp=$root/usr/share/bash-completion/completions/$p
  [ -f "$comp" ] || fail "completion file $p missing"
  bash -c 'source "$1" && complete -p "$2"' _ "$comp" "$p" >/dev/null || fail "completion file $p defines no completion for $p"
done

# The example data sheets of the two-node demonstration.
for e in tessaro-demo.eds tessaro-io.eds; do
  cmp -s "$root/usr/share/tessarium/examples/$e" "$source/examples/$e" || fail "example $e missing or different"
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
out=$("$root/usr/bin/tessaro-eds" "$root/usr/share/tessarium/examples/tessaro-demo.eds") || fail "tessaro-eds exit status"
grep -q 'tessaro-demo.eds' <<<"$out" || { echo "$out" | head -20 >&2; fail "tessaro-eds output does not name the sheet"; }
grep -Eqi '1018' <<<"$out" || { echo "$out" | head -20 >&2; fail "tessaro-eds output lacks the identity object"; }
echo "tessaro-eds from the package printed $(wc -l <<<"$out") lines"
echo "OK"
