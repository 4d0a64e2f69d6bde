# Helpers for commands that run in the guest of run-in-vm.sh (bash, as root): the kernel's
# modules, udev, and the simulated speaker on the bus. Needs VM_SCRATCH, VM_BUILD, VM_KROOT
# and VM_KVER, which the guest sets.

# The unpacked kernel's modules, with what they depend on.
vm_modprobe() {
  local m
  for m in "$@"; do
    modprobe -d "$VM_KROOT" -S "$VM_KVER" "$m" || { echo "guest: cannot load $m" >&2; return 1; }
  done
}

vm_start_udev() {
  /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || { echo "guest: udevd did not start" >&2; return 1; }
  udevadm trigger --action=add >/dev/null 2>&1
  udevadm settle --timeout=60
}

# Rules in /run/udev/rules.d changed: udev reads them again (for devices that arrive later).
vm_reload_udev() {
  udevadm control --reload
}

# Sets VM_SPEAKER to the sysfs folder of the device with vendor 0d8c, if one is on the bus.
# Builtins only: every process started costs dearly in an emulated guest.
vm_find_speaker() {
  local d v
  VM_SPEAKER=""
  for d in /sys/bus/usb/devices/*; do
    if [ -f "$d/idVendor" ] && read -r v <"$d/idVendor" && [ "$v" = 0d8c ]; then
      VM_SPEAKER="$d"
      export VM_SPEAKER
      return 0
    fi
  done
  return 1
}

# Waits up to SECONDS (default 30) until the kernel has enumerated and configured the speaker
# and udev has handled it; sets VM_SPEAKER to its sysfs folder.
vm_wait_speaker() {
  local end=$((SECONDS + ${1:-30})) config
  while [ "$SECONDS" -lt "$end" ]; do
    if vm_find_speaker && read -r config <"$VM_SPEAKER/bConfigurationValue" && [ -n "$config" ]; then
      udevadm settle --timeout=60
      return 0
    fi
    sleep 0.05
  done
  echo "guest: the speaker did not appear on the bus configured" >&2
  return 1
}

# Waits up to SECONDS (default 30) until no speaker is on the bus.
vm_wait_speaker_gone() {
  local end=$((SECONDS + ${1:-30}))
  while [ "$SECONDS" -lt "$end" ]; do
    vm_find_speaker || return 0
    sleep 0.05
  done
  echo "guest: the speaker is still on the bus" >&2
  return 1
}

# Starts dormane-gadget --simulate=SCENARIO (its log and, when it ends, its counters go to
# $VM_SCRATCH/gadget.log and $VM_SCRATCH/gadget.stats, or the STATS file given) and waits for
# the speaker on the bus.
vm_start_speaker() {
  local stats="${2:-$VM_SCRATCH/gadget.stats}"
  "$VM_BUILD/tools/gadget/dormane-gadget" --simulate="$1" --stats="$stats" \
    >>"$VM_SCRATCH/gadget.log" 2>&1 &
  VM_GADGET_PID=$!
  export VM_GADGET_PID
  vm_wait_speaker
}

# Ends the gadget started last (the speaker leaves the bus) and waits for it.
vm_stop_speaker() {
  if [ -n "${VM_GADGET_PID:-}" ]; then
    kill -TERM "$VM_GADGET_PID" 2>/dev/null
    wait "$VM_GADGET_PID" 2>/dev/null
    VM_GADGET_PID=""
  fi
}
