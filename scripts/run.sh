#!/usr/bin/env bash
# The main job: builds Dormane and starts the wizard against a simulated speaker that runs
# firmware 8.03 (auto-standby off), with the sample firmware images the build wrote as the
# firmware server. The simulated EEPROM is a file in your state folder, so the next run finds
# the setting this one wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the Debian packages Dormane needs (installing what is missing)"
bash scripts/deps.sh
echo "== Configuring the build (build/default)"
cmake --preset default >/dev/null
# Only what the main job runs: the wizard, the command-line tool and the two sample images
# that stand in for the firmware server. The tests and the benchmark are the test command's.
echo "== Building the wizard, dormane-cli and the sample firmware images"
echo "   (a few minutes on a fresh clone; later runs rebuild only what changed)"
cmake --build --preset default -j "${DORMANE_JOBS:-2}" --target dormane dormane-cli sample_images

build="$PWD/build/default"
state="${XDG_STATE_HOME:-$HOME/.local/state}/dormane"
(umask 077 && mkdir -p "$state") # private, as the programs make their own folders
scenario="fw=0803,eeprom-file=$state/simulated-speaker.eeprom"
base="file://$build/firmware"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  cat <<MSG
No display found, so the wizard cannot open its window here.
The same with the command line, against the same simulated speaker:

  $build/cli/dormane-cli --simulate=$scenario status
  $build/cli/dormane-cli --simulate=$scenario set enable --firmware-base-url $base
  $build/cli/dormane-cli --simulate=$scenario set disable --firmware-base-url $base

Here is the first of them:
MSG
  exec "$build/cli/dormane-cli" --simulate="$scenario" status
fi
echo "== Starting the wizard against the simulated speaker (firmware in $state)"
exec "$build/wizard/qt/dormane" --simulate="$scenario" --firmware-base-url "$base" "$@"
