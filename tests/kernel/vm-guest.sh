#!/bin/bash
# The guest's second stage (see run-in-vm.sh), as root in the host's root: loads the USB
# modules, starts udev, presents the speaker when asked, runs the command with its output in
# the scratch folder, and records its exit status, the times and the kernel log there.
set -u
# shellcheck source=/dev/null
. "$1"
booted="$(cut -d' ' -f1 /proc/uptime)"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# udevadm refuses to settle or reload in a chroot unless told that this one is the system.
export SYSTEMD_IGNORE_CHROOT=1
export HOME=/tmp/root-home LANG=C.UTF-8
export VM_SCRATCH="$SCRATCH" VM_SRC="$SRC" VM_BUILD="$BUILD" VM_KROOT="$KROOT" VM_KVER="$KVER"
mkdir -p "$HOME"
# shellcheck source=tests/kernel/guest-lib.sh
. "$SRC/tests/kernel/guest-lib.sh"

finish() {
  dmesg >"$SCRATCH/dmesg" 2>&1
  echo "boot=$booted ran=${ran:-?}" >"$SCRATCH/times"
  echo "$1" >"$SCRATCH/status"
  exit 0
}

mkdir -p /run/lock /run/udev/rules.d /run/user/0
chmod 1777 /run/lock
chmod 0700 /run/user/0
vm_modprobe usbip-core vhci-hcd snd-usb-audio usbhid hid-generic || finish 125
for rule in "${RULES[@]+"${RULES[@]}"}"; do
  cp "$rule" /run/udev/rules.d/ || finish 125
done
vm_start_udev || finish 125
if [ -n "$SPEAKER" ]; then
  vm_start_speaker "$SPEAKER" || finish 125
fi

cd "$WORKDIR" || finish 125
t0="$(cut -d' ' -f1 /proc/uptime)"
"${COMMAND[@]}" >"$SCRATCH/stdout" 2>"$SCRATCH/stderr" </dev/null
status=$?
ran="$(awk -v a="$t0" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { print b - a }')"
vm_stop_speaker
finish "$status"
