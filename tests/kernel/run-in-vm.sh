#!/usr/bin/env bash
# Runs one command as root on a real Linux USB stack: boots Debian's kernel under QEMU with this
# machine's root shared read-only and a scratch folder shared read-write, loads the USB host,
# USB/IP, audio and HID modules, starts udev, runs COMMAND in the same working folder, prints
# its output and exits with its status. Nothing is installed as this machine's kernel: the
# kernel package is unpacked into the build folder.
#
#   tests/kernel/run-in-vm.sh [OPTIONS] COMMAND [ARG...]
#
#   --speaker=SCENARIO  present the simulated speaker (dormane-gadget --simulate=SCENARIO) on
#                       the bus before COMMAND, once the kernel has enumerated it; $VM_SPEAKER
#                       then names its sysfs folder
#   --rule=FILE         give udev this rules file too (repeatable), before udev starts
#   --build=DIR         the build folder (default build/default): the kernel is kept in
#                       DIR/kernel, dormane-gadget is DIR/tools/gadget/dormane-gadget
#   --scratch=DIR       use DIR (kept) as the read-write folder, $VM_SCRATCH in the guest;
#                       otherwise a new one below DIR/kernel/runs, removed afterwards
#   --timeout=SECONDS   the whole run, boot included (default 600)
#
# Exit status: COMMAND's; 77 when QEMU cannot start at all on this machine (a skip);
# 124 when the run took longer than the timeout; 125 when the guest could not be set up.
# DORMANE_VM_ACCEL=tcg|kvm chooses the accelerator; by default KVM is used only when a probe
# boot under it succeeded once (kept in DIR/kernel/accel), else TCG.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="$src/build/default"
speaker=""
rules=()
scratch=""
keep_scratch=0
timeout_s=600

while [ "$#" -gt 0 ]; do
  case "$1" in
    --speaker=*) speaker="${1#*=}" ;;
    --rule=*) rules+=("$(realpath "${1#*=}")") ;;
    --build=*) build="${1#*=}" ;;
    --scratch=*) scratch="${1#*=}"; keep_scratch=1 ;;
    --timeout=*) timeout_s="${1#*=}" ;;
    --) shift; break ;;
    -*) echo "run-in-vm: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [ "$#" -eq 0 ]; then
  echo "usage: run-in-vm.sh [--speaker=SCENARIO] [--rule=FILE] [--build=DIR] [--scratch=DIR] [--timeout=S] COMMAND [ARG...]" >&2
  exit 2
fi
build="$(realpath "$build")"
kdir="$build/kernel"
mkdir -p "$kdir"

# What the run needs from Debian, installed when missing.
bash "$src/scripts/deps.sh" --only qemu-system-x86 busybox-static cpio kmod udev alsa-utils >&2

skip() {
  echo "run-in-vm: SKIP: QEMU cannot start on this machine: $*" >&2
  exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"

# The kernel, unpacked once per build folder (a lock keeps parallel runs from racing).
exec 9>"$kdir/.prepare.lock"
flock 9
kroot="$kdir/root"
if ! ls "$kroot"/boot/vmlinuz-* >/dev/null 2>&1; then
  package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
  if [ -z "$package" ]; then
    apt-get update -qq >&2 || true
    package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
  fi
  [ -n "$package" ] || { echo "run-in-vm: no linux-image-amd64 in apt's lists" >&2; exit 125; }
  rm -rf "$kdir/deb" "$kroot.part"
  mkdir -p "$kdir/deb"
  (cd "$kdir/deb" && apt-get download -q "$package" >&2 2>"$kdir/download.log") ||
    { cat "$kdir/download.log" >&2; exit 125; }
  dpkg-deb -x "$kdir"/deb/*.deb "$kroot.part"
  depmod -b "$kroot.part" "$(ls "$kroot.part/lib/modules")"
  mv "$kroot.part" "$kroot"
  rm -rf "$kdir/deb"
fi
kver="$(ls "$kroot/lib/modules")"
vmlinuz="$kroot/boot/vmlinuz-$kver"

# The initramfs: busybox, the modules for the 9p shares and the first-stage init.
initrd="$kdir/initrd-$(cat "$here/vm-init.sh" /bin/busybox | sha256sum | cut -c1-12)-$kver.gz"
if [ ! -f "$initrd" ]; then
  rm -f "$kdir"/initrd-*.gz
  stage="$(mktemp -d "$kdir/initrd.XXXXXX")"
  mkdir -p "$stage/bin" "$stage/mod" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/host" "$stage/scratch"
  cp /bin/busybox "$stage/bin/busybox"
  for m in virtio_pci 9pnet_virtio 9p; do
    modprobe -d "$kroot" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
  done | awk '!seen[$0]++' | while read -r ko; do
    cp "$ko" "$stage/mod/"
    basename "$ko" >>"$stage/mod/order"
  done
  cp "$here/vm-init.sh" "$stage/init"
  chmod 755 "$stage/init"
  (cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.part"
  mv "$initrd.part" "$initrd"
  rm -rf "$stage"
fi
flock -u 9

# The scratch folder: the command, its output and status, the guest's kernel log.
if [ -z "$scratch" ]; then
  mkdir -p "$kdir/runs"
  scratch="$(mktemp -d "$kdir/runs/run.XXXXXX")"
else
  mkdir -p "$scratch"
  scratch="$(realpath "$scratch")"
fi
cleanup() {
  if [ "$keep_scratch" = 0 ]; then
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT
rm -f "$scratch"/{status,stdout,stderr,times,dmesg,console,where}
{
  printf 'SCRATCH=%q\nSRC=%q\nBUILD=%q\nKROOT=%q\nKVER=%q\nWORKDIR=%q\nSPEAKER=%q\n' \
    "$scratch" "$src" "$build" "$kroot" "$kver" "$PWD" "$speaker"
  printf 'RULES=('
  for r in "${rules[@]+"${rules[@]}"}"; do printf '%q ' "$r"; done
  printf ')\nCOMMAND=('
  for a in "$@"; do printf '%q ' "$a"; done
  printf ')\n'
} >"$scratch/setup"
# Lines 3 and on: the folders the guest must see as they are on the host, even below /tmp,
# where it mounts a fresh tmpfs (a clone made in a temporary folder).
printf '%s\n%s\n%s\n%s\n' "$scratch" "$here/vm-guest.sh" "$src" "$build" >"$scratch/where"

run_qemu() { # accel seconds
  timeout --kill-after=10 "$2" qemu-system-x86_64 -accel "$1" -cpu max -m 1024 -smp 1 \
    -nographic -no-reboot -net none -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=host \
    -fsdev local,id=scratch,path="$scratch",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=scratch,mount_tag=scratch \
    </dev/null >"$scratch/console" 2>&1
}

# KVM only where it really works: a probe boot, once per build folder.
accel="${DORMANE_VM_ACCEL:-}"
if [ -z "$accel" ]; then
  accel=tcg
  if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    if [ ! -f "$kdir/accel" ]; then
      probe="$(mktemp -d "$kdir/probe.XXXXXX")"
      printf 'SCRATCH=%q\nSRC=%q\nBUILD=%q\nKROOT=%q\nKVER=%q\nWORKDIR=/\nSPEAKER=\nRULES=()\nCOMMAND=(true)\n' \
        "$probe" "$src" "$build" "$kroot" "$kver" >"$probe/setup"
      printf '%s\n%s\n' "$probe" "$here/vm-guest.sh" >"$probe/where"
      saved="$scratch"
      scratch="$probe"
      if run_qemu kvm 20 && [ "$(cat "$probe/status" 2>/dev/null)" = 0 ]; then
        echo kvm >"$kdir/accel"
      else
        echo tcg >"$kdir/accel"
      fi
      scratch="$saved"
      rm -rf "$probe"
    fi
    accel="$(cat "$kdir/accel")"
  fi
fi

start=$(date +%s.%N)
set +e
run_qemu "$accel" "$timeout_s"
qemu_status=$?
set -e
end=$(date +%s.%N)

if [ ! -f "$scratch/status" ]; then
  if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    echo "run-in-vm: the guest did not finish within ${timeout_s} s; its console:" >&2
    tail -n 40 "$scratch/console" >&2
    exit 124
  fi
  if ! grep -q "SeaBIOS\|Linux version\|dormane-vm" "$scratch/console"; then
    skip "$(tail -n 5 "$scratch/console" | tr '\n' ' ')"
  fi
  echo "run-in-vm: the guest ended without running the command (QEMU exit $qemu_status); its console:" >&2
  tail -n 40 "$scratch/console" >&2
  exit 125
fi

[ -f "$scratch/stdout" ] && cat "$scratch/stdout"
[ -f "$scratch/stderr" ] && cat "$scratch/stderr" >&2
status="$(cat "$scratch/status")"
boot="?"
ran="?"
[ -f "$scratch/times" ] && . "$scratch/times"
printf 'run-in-vm: %s, guest booted in %s s, command ran %s s, whole run %.1f s, exit %s\n' \
  "$accel" "$boot" "$ran" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$status" >&2
if [ "$status" != 0 ] && [ -f "$scratch/dmesg" ]; then
  echo "run-in-vm: the guest's kernel log, last lines:" >&2
  tail -n 30 "$scratch/dmesg" >&2
fi
exit "$status"
