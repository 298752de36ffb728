#!/usr/bin/env bash
# Runs test programs on a real Linux kernel with a real vcan0 interface.
#
#   kernel_vm.sh --cache DIR [--timeout SECONDS] -- PROGRAM [-ARG ...] [PROGRAM [-ARG ...] ...]
#
# Boots a Debian kernel under qemu (software emulation, no KVM needed) with a
# busybox initramfs that loads the SocketCAN modules, creates vcan0, mounts
# the host's root read-only over 9p with a tmpfs overlay on top, and runs each
# PROGRAM there (by its host path) with TESSARO_TEST_BUS=vcan0, followed by
# the arguments after it that begin with '-' (e.g. --gtest_filter=...).  The kernel
# package is fetched once with apt-get download into DIR; only vmlinuz and the
# needed modules are kept.  Exit status 0 only when the VM ran and every
# program passed; a VM that cannot start or report is a failure.
set -uo pipefail

cache=""
timeout_s=240
while (($#)); do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "kernel_vm: unknown argument $1" >&2; exit 2 ;;
  esac
done
programs=()   # host paths
arguments=()  # the arguments of each program, shell-quoted
for a in "$@"; do
  if [[ "$a" == -* ]] && ((${#programs[@]})); then
    arguments[${#programs[@]}-1]+=" $(printf '%q' "$a")"
  else
    programs+=("$a")
    arguments+=("")
  fi
done
if [ -z "$cache" ] || [ ${#programs[@]} -eq 0 ]; then
  echo "usage: kernel_vm.sh --cache DIR [--timeout S] -- PROGRAM..." >&2
  exit 2
fi
for i in "${!programs[@]}"; do
  p=${programs[$i]}
  [ -x "$p" ] || { echo "kernel_vm: test program $p is missing (build it first)" >&2; exit 1; }
  programs[$i]=$(realpath "$p")
done
for tool in qemu-system-x86_64 busybox cpio dpkg-deb apt-get apt-cache gzip; do
  command -v "$tool" >/dev/null || { echo "kernel_vm: $tool not found (scripts/deps.sh installs it)" >&2; exit 1; }
done
busybox_bin=$(command -v busybox)

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# ---- kernel and modules, fetched once ---------------------------------------
# Modules the VM needs; their dependencies are added from each module's
# "depends=" entry.  SocketCAN first, then 9p over virtio and overlayfs.
wanted=(can can-raw can-dev vcan virtio_pci 9pnet_virtio 9p overlay)

fetch_kernel() {
  local pkg deb list tmp
  kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
  }
  pkg=$(kernel_package)
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    # A fresh machine may not have read the package lists yet.
    apt-get update -qq >/dev/null 2>&1
    pkg=$(kernel_package)
  fi
  [ -n "$pkg" ] || { echo "kernel_vm: no kernel package found (apt-cache depends linux-image-amd64)"; return 1; }
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || { echo "kernel_vm: apt-get download $pkg failed"; rm -rf "$tmp"; return 1; }
  deb=$(ls "$tmp"/*.deb)
  list=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
  local vmlinuz
  vmlinuz=$(grep -m1 -E '^\./boot/vmlinuz-' <<<"$list")
  mkdir -p "$tmp/x" "$tmp/mods"
  # One pass over the package for the kernel and the module folders that
  # hold what the VM needs; anything else a module depends on is fetched
  # singly below.
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" --wildcards "$vmlinuz" \
    '*/kernel/net/can/*' '*/kernel/drivers/net/can/*' '*/kernel/net/9p/*' '*/kernel/fs/9p/*' \
    '*/kernel/drivers/virtio/*' '*/kernel/fs/netfs/*' '*/kernel/fs/fscache/*' '*/kernel/fs/overlayfs/*' || return 1

  # Resolve dependencies: extract a module, read its depends, repeat.
  local -a todo=("${wanted[@]}") order=()
  local -A done_=()
  modpath() {  # module name -> path in the package ('-' and '_' are alike)
    local pat=${1//[-_]/[-_]}
    grep -m1 -E "/${pat}\.ko(\.xz|\.zst|\.gz)?$" <<<"$list"
  }
  visit() {
    local name=$1 key=${1//-/_} path file deps d
    [ -n "${done_[$key]:-}" ] && return 0
    done_[$key]=1
    path=$(modpath "$name")
    if [ -z "$path" ]; then
      # Not a module: built into this kernel.
      return 0
    fi
    if [ ! -f "$tmp/x/$path" ]; then
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" "$path" || return 1
    fi
    file="$tmp/x/$path"
    case "$file" in
      *.xz) xz -dc "$file" >"$tmp/mods/$key.ko" ;;
      *.zst) zstd -qdc "$file" >"$tmp/mods/$key.ko" ;;
      *.gz) gzip -dc "$file" >"$tmp/mods/$key.ko" ;;
      *) cp "$file" "$tmp/mods/$key.ko" ;;
    esac
    deps=$(tr '\0' '\n' <"$tmp/mods/$key.ko" | grep -a -m1 '^depends=' | cut -d= -f2)
    for d in ${deps//,/ }; do visit "$d" || return 1; done
    order+=("$key")
  }
  local w
  for w in "${todo[@]}"; do visit "$w" || return 1; done
  rm -rf "$cache/modules"
  mv "$tmp/mods" "$cache/modules"
  printf '%s\n' "${order[@]}" >"$cache/modules/load-order"
  cp "$tmp/x/$vmlinuz" "$cache/vmlinuz"
  echo "$pkg" >"$cache/kernel-package"
  rm -rf "$tmp"
}

(
  flock 9
  if [ ! -s "$cache/vmlinuz" ] || [ ! -s "$cache/modules/load-order" ]; then
    echo "kernel_vm: fetching the kernel into $cache"
    fetch_kernel || exit 1
  fi
) 9>"$cache/.lock" || exit 1

# ---- initramfs --------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-kvm.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host" "$root/upper" "$root/newroot"
cp "$busybox_bin" "$root/bin/busybox"
cp "$cache/modules/"*.ko "$cache/modules/load-order" "$root/lib/modules/"

# The VM gives /tmp and /run fresh, empty file systems of their own.  A
# checkout (or its build tree) below them, as in a CI clone made with
# mktemp -d, stays reachable: its top folder there is mounted back in place,
# at the same path, from the host's view.
keep=()
source_dir=$(realpath "$(dirname "$0")/../..")
for p in "${programs[@]}" "$source_dir"; do
  case "$p" in
    /tmp/*|/run/*)
      top=$(printf '%s' "$p" | cut -d/ -f1-3)
      [[ " ${keep[*]-} " == *" $top "* ]] || keep+=("$top")
      ;;
  esac
done
mkdir -p "$root/keep/tmp" "$root/keep/run"
: >"$root/keep.list"
for k in "${keep[@]+"${keep[@]}"}"; do
  printf '%s\n' "$k" >>"$root/keep.list"
done

# The programs, run in the host's file system view.
{
  echo '#!/bin/sh'
  echo 'failed=0'
  for i in "${!programs[@]}"; do
    q=$(printf '%q' "${programs[$i]}")
    echo "echo '=== kernel test: '$q${arguments[$i]}"
    echo "$q --gtest_brief=1${arguments[$i]} || { echo '=== FAILED: '$q; failed=1; }"
  done
  echo 'exit $failed'
} >"$root/tests.sh"

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# Verdict to qemu through isa-debug-exit (port 0xf4): qemu exits with
# 2 * value + 1, so 0x10 -> 33 (passed), 0x11 -> 35 (failed).
verdict() {
  printf "$1" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  echo "kernel_vm: could not report to qemu"
  poweroff -f
}
fail() { echo "kernel_vm: $*"; verdict '\021'; }
for m in $(cat /lib/modules/load-order); do
  insmod /lib/modules/$m.ko || fail "insmod $m failed"
done
ip link set lo up
ip link add dev vcan0 type vcan || fail "cannot create vcan0"
ip link set vcan0 up || fail "cannot bring vcan0 up"
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host || fail "9p mount failed"
mount -t tmpfs -o size=160m tmpfs /upper || fail "tmpfs failed"
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/upper/data,workdir=/upper/work /newroot || fail "overlay mount failed"
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mount --bind /newroot/tmp /keep/tmp
mount --bind /newroot/run /keep/run
mount -t tmpfs tmpfs /newroot/tmp
mount -t tmpfs tmpfs /newroot/run
while read -r dir; do
  [ -n "$dir" ] || continue
  mkdir -p "/newroot$dir" && mount --bind "/keep$dir" "/newroot$dir" || fail "cannot keep $dir"
done </keep.list
cp /tests.sh /newroot/tmp/tessaro-kernel-tests.sh
echo "kernel_vm: $(uname -r), vcan0 up, running the tests"
chroot /newroot /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen TESSARO_TEST_BUS=vcan0 /bin/sh /tmp/tessaro-kernel-tests.sh
if [ $? -eq 0 ]; then verdict '\020'; else verdict '\021'; fi
INIT
chmod +x "$root/init" "$root/tests.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz" || { echo "kernel_vm: cpio failed"; exit 1; }

# ---- boot ---------------------------------------------------------------------
log="$work/serial.log"
echo "kernel_vm: booting $(cat "$cache/kernel-package") with ${#programs[@]} test program(s)"
timeout "$timeout_s" qemu-system-x86_64 -nodefaults -display none -no-reboot -m 512 -nic none \
  -kernel "$cache/vmlinuz" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$log" -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  </dev/null
rc=$?
cat "$log" 2>/dev/null
case $rc in
  33) echo "kernel_vm: all test programs passed on the kernel's vcan0"; exit 0 ;;
  35) echo "kernel_vm: test programs failed on the kernel's vcan0"; exit 1 ;;
  124) echo "kernel_vm: the VM did not finish within ${timeout_s}s"; exit 1 ;;
  *) echo "kernel_vm: the VM ended without a verdict (qemu exit $rc)"; exit 1 ;;
esac
