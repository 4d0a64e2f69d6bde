#!/usr/bin/env bash
# Makes the recordings that come from a real USB stack again (kMadeThroughUsb in
# tests/replay/replay_tests.cpp): in the virtual machine of run-in-vm.sh, dormane-gadget
# presents the speaker of their scenario (fw=0803) and replay_tests --record-through-usb runs
# each command through libusb with --record. The recording and its expectation go to
# tests/data/recordings/, where the replay tests pick them up.
#
#   tests/kernel/record-again.sh [BUILD-DIR]     (default build/default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="$(realpath "${1:-$src/build/default}")"
mkdir -p "$build/kernel"
out="$(mktemp -d "$build/kernel/recordings.XXXXXX")"
bash "$here/run-in-vm.sh" --build="$build" --scratch="$out" \
  --speaker="fw=0803,latency-us=0,eeprom-file=/tmp/speaker.eeprom" \
  "$build/tests/replay/replay_tests" --record-through-usb "$out" /tmp/speaker.eeprom
cp "$out"/*.jsonl "$out"/*.expect.json "$src/tests/data/recordings/"
ls "$out"/*.jsonl | sed 's|.*/|recorded: |'
rm -rf "$out"
