#!/bin/bash
# The speaker on a real Linux USB stack. Each case runs as root in the guest of run-in-vm.sh:
# dormane-gadget presents the simulated speaker over USB/IP, the kernel enumerates it and
# binds its audio and HID drivers, and the dormane-cli built for this machine finds and
# burns it through discovery, libusb and usbfs. Where a command's result can be compared,
# the same command is run against the simulated speaker (--simulate) on a copy of the same
# EEPROM, and both must end alike.
#
#   cases.sh CASE     CASE: enumeration | burn | access | replug | unplug
set -u
# shellcheck source=tests/kernel/guest-lib.sh
. "$VM_SRC/tests/kernel/guest-lib.sh"

CLI="$VM_BUILD/cli/dormane-cli"
FIRMWARE="$VM_BUILD/firmware/pm/pm_firmware/pelko_zuro"
IMAGE_813="$FIRMWARE/pelko_z_standby_V8.13_000E6094h.bin"
IMAGE_803="$FIRMWARE/pelko_z_non_standby_V8.03_000E4712h.bin"
# The model answers at once: what a transfer costs is the kernel path's own time.
FAST="latency-us=0"
W="$(mktemp -d /tmp/case.XXXXXX)"
chmod 755 "$W"
failures=0

ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
# expect_in WHAT FILE TEXT: FILE holds TEXT
expect_in() {
  if grep -qF -- "$3" "$2"; then ok "$1"; else
    fail "$1: '$3' is not in:"
    sed 's/^/     | /' "$2"
  fi
}
# expect_same WHAT FILE1 FILE2: byte for byte
expect_same() {
  if cmp -s "$2" "$3"; then ok "$1"; else fail "$1: $2 and $3 differ ($(cmp "$2" "$3" 2>&1 | head -n 1))"; fi
}

# A home of its own for each user and side, so that backups and journals do not mix.
make_home() { # DIR [OWNER]
  mkdir -p "$1"/{config,state,data,tmp}
  [ -n "${2:-}" ] && chown -R "$2" "$1"
}
home_env() { # DIR
  echo "PATH=/usr/bin:/bin HOME=$1 XDG_CONFIG_HOME=$1/config XDG_STATE_HOME=$1/state XDG_DATA_HOME=$1/data TMPDIR=$1/tmp DORMANE_LOGIND_BUS_ADDRESS=none"
}
# kernel_cli NAME ARG...: dormane-cli as root through the kernel; NAME.out, NAME.err, NAME.rc in $W.
kernel_cli() {
  local name="$1"
  shift
  # shellcheck disable=SC2046
  env -i $(home_env "$W/home") "$CLI" "$@" >"$W/$name.out" 2>"$W/$name.err"
  echo $? >"$W/$name.rc"
}
# user_cli NAME ARG...: the same as nobody, with plugdev as a supplementary group.
user_cli() {
  local name="$1"
  shift
  # shellcheck disable=SC2046
  setpriv --reuid=nobody --regid=nogroup --groups=plugdev env -i $(home_env "$W/user") \
    "$CLI" "$@" >"$W/$name.out" 2>"$W/$name.err"
  echo $? >"$W/$name.rc"
}
# sim_cli NAME ARG...: the same command against the simulated speaker on $W/sim.eeprom.
sim_cli() {
  local name="$1"
  shift
  # shellcheck disable=SC2046
  env -i $(home_env "$W/simhome") "$CLI" --simulate="fw=$SIM_FW,clock=virtual,eeprom-file=$W/sim.eeprom" "$@" \
    >"$W/$name.out" 2>"$W/$name.err"
  echo $? >"$W/$name.rc"
}
rc() { cat "$W/$1.rc"; }

# start_speaker FW [SCENARIO...]: the gadget on $W/speaker.eeprom, a copy of its EEPROM as
# the simulated speaker's at $W/sim.eeprom.
start_speaker() {
  SIM_FW="$1"
  local extra="${2:+,$2}"
  vm_start_speaker "fw=$1,$FAST,eeprom-file=$W/speaker.eeprom$extra" "$W/gadget.stats" || {
    fail "the speaker did not come onto the bus"
    cat "$VM_SCRATCH/gadget.log"
    finish
  }
  [ -f "$W/sim.eeprom" ] || cp "$W/speaker.eeprom" "$W/sim.eeprom"
}

# The drivers of the speaker's three interfaces, in interface order.
drivers() {
  local i d
  for i in 0 1 2; do
    d="$(readlink "$VM_SPEAKER/${VM_SPEAKER##*/}:1.$i/driver" 2>/dev/null)"
    printf '%s ' "${d##*/}"
  done
}
DESKTOP_DRIVERS="snd-usb-audio snd-usb-audio usbhid "

# A field of the last JSON line of a file that has it (python3, as the host has it).
json_field() { # FILE EVENT FIELD
  python3 - "$@" <<'EOF'
import json, sys
value = None
for line in open(sys.argv[1]):
    try:
        obj = json.loads(line)
    except ValueError:
        continue
    if obj.get("event", "") == sys.argv[2] or (sys.argv[2] == "" and "event" not in obj):
        value = obj.get(sys.argv[3])
print(json.dumps(value))
EOF
}

finish() {
  vm_stop_speaker
  # What the case left, for a look from the host (run-in-vm.sh --scratch=DIR keeps it).
  cp -a "$W" "$VM_SCRATCH/" 2>/dev/null
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; the guest's USB log:"
    dmesg | grep -E "usb 1-1|vhci|snd|hid" | tail -n 20 | sed 's/^/     | /'
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# --- the cases ----------------------------------------------------------------------------

# The kernel enumerates the speaker as a desktop would, and everything that reads it through
# the kernel reads what the simulated speaker gives.
case_enumeration() {
  make_home "$W/home"
  make_home "$W/simhome"
  start_speaker 0803
  expect_eq "the kernel binds snd-usb-audio to both audio interfaces and usbhid to the HID one" \
    "$(drivers)" "$DESKTOP_DRIVERS"
  expect_eq "bcdDevice is the firmware version" "$(cat "$VM_SPEAKER/bcdDevice")" "0803"
  expect_eq "the product string" "$(cat "$VM_SPEAKER/product")" "Pelko Zuro"
  expect_in "ALSA has the speaker as a sound card" /proc/asound/cards "Tarvik Pelko Zuro"

  kernel_cli status status
  expect_eq "status finds the speaker through discovery and libusb" "$(rc status)" 0
  expect_in "status reads firmware 0803" "$W/status.out" "firmware: 0803"
  expect_in "status reads auto-standby disabled" "$W/status.out" "auto-standby: disabled"
  sim_cli simstatus status
  expect_same "status says what it says of the simulated speaker" "$W/status.out" "$W/simstatus.out"

  kernel_cli backup backup "$W/backup.bin"
  sim_cli simbackup backup "$W/simbackup.bin"
  expect_eq "backup" "$(rc backup)" 0
  expect_same "backup holds the simulated speaker's image" "$W/backup.bin" "$W/simbackup.bin"
  kernel_cli full backup "$W/full.bin" --full
  sim_cli simfull backup "$W/simfull.bin" --full
  expect_eq "backup --full" "$(rc full)" 0
  expect_same "backup --full holds the simulated speaker's EEPROM" "$W/full.bin" "$W/simfull.bin"
  expect_same "backup --full holds the whole EEPROM the speaker has" "$W/full.bin" "$W/speaker.eeprom"
  kernel_cli dump dump 0x3200 80
  sim_cli simdump dump 0x3200 80
  expect_eq "dump" "$(rc dump)" 0
  expect_same "dump lists the simulated speaker's bytes" "$W/dump.out" "$W/simdump.out"
  expect_eq "nothing was written to the EEPROM" "$(cmp -s "$W/speaker.eeprom" "$W/sim.eeprom" && echo same)" same
}

# set and flash burn and read back through the kernel and leave the EEPROM as the simulated
# speaker's; the kernel's audio driver keeps the speaker and plays to it all the while.
case_burn() {
  make_home "$W/home"
  make_home "$W/simhome"
  start_speaker 0803
  local card
  card="$(grep -l "0d8c:0082" /proc/asound/card*/usbid | head -n 1)"
  card="${card#/proc/asound/card}"
  card="${card%/usbid}"
  [ -n "$card" ] || fail "no ALSA card for the speaker"
  aplay -q -D "plughw:$card,0" -f S16_LE -r 48000 -c 2 -d 600 /dev/zero 2>"$W/aplay.err" &
  local aplay=$!
  # The interfaces' drivers, twice a second, for the whole burn.
  (while :; do
    line="$(drivers)"
    echo "$line" # one write: the watch may be ended at any moment
    sleep 0.5
  done) >"$W/drivers.log" &
  local watch=$!
  local t0=$SECONDS

  kernel_cli set set enable --file "$IMAGE_813"
  sim_cli simset set enable --file "$IMAGE_813"
  expect_eq "set enable burns and verifies through the kernel" "$(rc set)" 0
  expect_in "set says so" "$W/set.out" "The firmware was written and verified."
  expect_same "the EEPROM after set enable is the simulated speaker's" "$W/speaker.eeprom" "$W/sim.eeprom"

  kernel_cli flash flash "$IMAGE_803"
  sim_cli simflash flash "$IMAGE_803"
  expect_eq "flash burns and verifies through the kernel" "$(rc flash)" 0
  expect_same "the EEPROM after flash is the simulated speaker's" "$W/speaker.eeprom" "$W/sim.eeprom"
  local burned=$((SECONDS - t0))

  kill "$watch"
  wait "$watch" 2>/dev/null
  if kill -0 "$aplay" 2>/dev/null; then
    ok "aplay played to the speaker through both burns"
    kill -INT "$aplay"
  else
    fail "aplay ended during the burns: $(cat "$W/aplay.err")"
  fi
  wait "$aplay" 2>/dev/null
  local samples bad
  samples="$(grep -c . "$W/drivers.log")"
  bad="$(grep -cvxF "$DESKTOP_DRIVERS" "$W/drivers.log")"
  expect_eq "the audio and HID drivers stayed bound in all $samples samples" "$bad" 0
  vm_stop_speaker
  local packets
  packets="$(sed -n 's/^audio_packets=//p' "$W/gadget.stats")"
  # One packet per millisecond while the stream runs; an emulated guest under load loses
  # some, a stream that stopped loses most.
  if [ "${packets:-0}" -ge $((burned * 1000 / 2)) ]; then
    ok "the speaker received $packets audio packets in the $burned s of the burns"
  else
    fail "the speaker received ${packets:-no} audio packets in the $burned s of the burns"
  fi
  expect_eq "no vendor request stalled" "$(grep -c "stalled bmRequestType=0x[4C]0" "$VM_SCRATCH/gadget.log")" 0
}

# The package's udev rule gives the speaker to a user of the machine; without it the speaker
# is present but cannot be opened, and dormane-cli says what to do (exit 16).
case_access() {
  make_home "$W/user" nobody:nogroup
  # uaccess needs a seat, which the guest has not: a test-only rule turns the rule's tag into
  # a group the test user is in, so what the tag grants is what the user gets.
  printf '%s\n' 'SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", TAG=="uaccess", GROUP="plugdev", MODE="0660"' \
    >/run/udev/rules.d/72-dormane-test-uaccess-group.rules
  vm_reload_udev

  start_speaker 0803
  local node="/dev/bus/usb/$(printf %03d "$(cat "$VM_SPEAKER/busnum")")/$(printf %03d "$(cat "$VM_SPEAKER/devnum")")"
  if udevadm info -q property "$node" | grep -q '^TAGS=.*:uaccess:'; then
    fail "without the package's rule the speaker is tagged uaccess"
  else
    ok "without the package's rule the speaker is not tagged uaccess"
  fi
  user_cli noaccess status
  expect_eq "without the rule a user's status exits 16" "$(rc noaccess)" 16
  expect_in "and says the speaker is present but may not be opened" "$W/noaccess.err" \
    "is connected, but this user may not open it. Install the udev rule 70-dormane.rules"
  vm_stop_speaker
  vm_wait_speaker_gone

  cp "$VM_SRC/packaging/70-dormane.rules" /run/udev/rules.d/
  vm_reload_udev
  start_speaker 0803
  node="/dev/bus/usb/$(printf %03d "$(cat "$VM_SPEAKER/busnum")")/$(printf %03d "$(cat "$VM_SPEAKER/devnum")")"
  if udevadm info -q property "$node" | grep -q '^TAGS=.*:uaccess:'; then
    ok "the package's rule tags the speaker uaccess"
  else
    fail "the package's rule did not tag the speaker uaccess: $(udevadm info -q property "$node" | grep TAGS)"
  fi
  expect_eq "so the test user's group may open it" "$(stat -c %G:%a "$node")" "plugdev:660"
  user_cli access status
  expect_eq "with the rule a user's status succeeds" "$(rc access)" 0
  expect_in "and reads firmware 0803" "$W/access.out" "firmware: 0803"
}

# --wait-replug sees the speaker leave the bus and come back running the new firmware, as a
# user of the machine (the package's rule applied) waits for it.
case_replug() {
  make_home "$W/user" nobody:nogroup
  printf '%s\n' 'SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", TAG=="uaccess", GROUP="plugdev", MODE="0660"' \
    >/run/udev/rules.d/72-dormane-test-uaccess-group.rules
  cp "$VM_SRC/packaging/70-dormane.rules" /run/udev/rules.d/
  vm_reload_udev
  start_speaker 0803 "replug-after-ms=500"
  user_cli replug --json set enable --file "$IMAGE_813" --wait-replug=60
  expect_eq "set --wait-replug ends with the new setting in effect" "$(rc replug)" 0
  expect_eq "it saw the speaker leave the bus" "$(json_field "$W/replug.out" replug left)" true
  expect_eq "and come back" "$(json_field "$W/replug.out" replug back)" true
  expect_eq "running 0813" "$(json_field "$W/replug.out" replug running)" '"0813"'
  expect_eq "with 0813 in its EEPROM" "$(json_field "$W/replug.out" replug eeprom)" '"0813"'
  expect_eq "in effect" "$(json_field "$W/replug.out" replug inEffect)" true
  vm_find_speaker
  expect_eq "the kernel sees release 0813 now" "$(cat "$VM_SPEAKER/bcdDevice")" "0813"
  expect_eq "and has bound the desktop's drivers again" "$(drivers)" "$DESKTOP_DRIVERS"
  vm_stop_speaker
  expect_eq "the speaker was on the bus twice" "$(sed -n 's/^sessions=//p' "$W/gadget.stats")" 2
}

# The speaker leaves the bus in the middle of a burn: the journal is there while it burns, the
# burn exits 3 and prints the restore command; plugged in again, status finds the image cut
# in half, and the printed command puts the old firmware back.
case_unplug() {
  make_home "$W/home"
  # Early in the burn's writes (the attach and the backup read under the lock take some
  # 12,000 transfers): the image's start is new, the rest not yet written.
  start_speaker 0813 "unplug-after=12500"
  cp "$W/speaker.eeprom" "$W/initial.eeprom"
  mkdir -p "$W/home/state/dormane/journal"
  (while :; do
    for f in "$W"/home/state/dormane/journal/burn-*; do [ -e "$f" ] && echo "${f##*/}"; done
    sleep 0.2
  done) >"$W/journal.log" &
  local watch=$!
  kernel_cli flash flash "$IMAGE_803"
  kill "$watch"
  wait "$watch" 2>/dev/null
  expect_eq "the burn cut off by the unplug exits 3" "$(rc flash)" 3
  expect_in "and prints the restore command" "$W/flash.err" \
    "To put back the firmware the speaker had before, keep it on and run: dormane-cli flash "
  if [ -s "$W/journal.log" ]; then
    ok "the burn journal was there while it burned: $(sort -u "$W/journal.log" | head -n 1)"
  else
    fail "no burn journal was seen while it burned"
  fi
  if cmp -s "$W/speaker.eeprom" "$W/initial.eeprom"; then
    fail "the EEPROM was not written before the unplug"
  else
    ok "the burn had written part of the image"
  fi
  vm_stop_speaker
  vm_wait_speaker_gone

  start_speaker 0813
  kernel_cli status status
  expect_eq "plugged in again, status finds the image cut in half: damaged (128)" "$(rc status)" 128
  expect_in "and names the backup to put back" "$W/status.err" \
    "or put back the newest backup (firmware 0813) with: dormane-cli flash "
  local restore
  restore="$(sed -n 's/.*keep it on and run: //p' "$W/flash.err" | head -n 1)"
  # Run as the user would paste it.
  # shellcheck disable=SC2046
  env -i $(home_env "$W/home") PATH="$VM_BUILD/cli:/usr/bin:/bin" bash -c "$restore" \
    >"$W/restore.out" 2>"$W/restore.err"
  expect_eq "the printed restore command ($restore) succeeds" "$?" 0
  expect_same "and puts the speaker's EEPROM back as it was" "$W/speaker.eeprom" "$W/initial.eeprom"
}

case "${1:-}" in
  enumeration | burn | access | replug | unplug) "case_$1" ;;
  *)
    echo "usage: cases.sh enumeration|burn|access|replug|unplug" >&2
    exit 2
    ;;
esac
finish
