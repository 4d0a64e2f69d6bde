#!/usr/bin/env bash
# Screenshots of every page and every warning of the wizard: the real program in a real
# window under Xvfb, driven with xdotool, captured with ImageMagick's import. The Linux
# wizard from a Linux build, or the Windows wizard from the windows build under wine.
#
#   tools/screenshots/take-screenshots.sh [BUILD_DIR] [OUT_DIR] [SCALE] [SCREEN]
#
# BUILD_DIR holds wizard/qt/dormane or wizard/win32/dormane.exe, and firmware/ (default
# build/default); the PNG files go to OUT_DIR (default a new folder under ${TMPDIR:-/tmp}).
# SCALE is the screen's scale in percent, 100 (default), 150 or 200: Qt's scale factor, or
# wine's DPI (96, 144, 192), on a screen large enough for the window; above 100 only the
# start, the mode page, the burn and the end are taken; SCREEN (WIDTHxHEIGHT) replaces that
# screen.
# Needs: Xvfb, xdotool, imagemagick, and wine for the Windows wizard.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
out="${2:-$(mktemp -d "${TMPDIR:-/tmp}/dormane-screenshots.XXXXXX")}"
mkdir -p "$out"
scale="${3:-100}"
case "$scale" in
100) screen=1280x800 ;;
150) screen=1920x1200 ;;
200) screen=2560x1600 ;;
*) echo "SCALE is 100, 150 or 200" >&2; exit 2 ;;
esac
# A smaller screen of one's own choosing (WIDTHxHEIGHT): where the window fits.
screen="${4:-$screen}"
base="file://$build/firmware"
if [ -f "$build/wizard/win32/dormane.exe" ]; then
  platform=win32
  dormane=("$build/wine-run.sh" "$build/wizard/win32/dormane.exe")
  cli=("$build/wine-run.sh" "$build/cli/dormane-cli.exe")
  tools=(Xvfb xdotool import convert wine)
elif [ -x "$build/wizard/qt/dormane" ]; then
  platform=linux
  dormane=("$build/wizard/qt/dormane")
  cli=("$build/cli/dormane-cli")
  tools=(Xvfb xdotool import convert)
else
  echo "no wizard/qt/dormane or wizard/win32/dormane.exe in $build: build the dormane target first" >&2
  exit 1
fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/dormane-shots-run.XXXXXX")"
xvfb_pid=""
app_pid=""
cli_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$cli_pid" ]; then kill "$cli_pid" 2>/dev/null || true; fi
  if [ "$platform" = win32 ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, at 96 dpi so that the dialog units map as the templates assume; a
# larger scale is the toolkit's, as a user's desktop sets it.
exec 3<>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 50); do
  display="$(head -n1 "$work/displayfd" 2>/dev/null || true)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if [ "$platform" = linux ] && [ "$scale" != 100 ]; then
  export QT_SCALE_FACTOR="${scale:0:1}.${scale:1}"
fi

if [ "$platform" = win32 ]; then
  # A wine prefix of our own, bound to this display. Its windows are left unmanaged, as
  # there is no window manager to wait for.
  export WINEPREFIX="$work/wineprefix"
  "$build/wine-run.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1
  export DORMANE_LOCAL_APPDATA="$work/appdata"
  # Windows' own default of focus cues for keyboard users only (wine's prefix shows them
  # always): the same preference mask as wine's with the keyboard-cues bit (0x20) cleared.
  "$build/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v UserPreferencesMask \
    /t REG_BINARY /d 1000028012000000 /f >/dev/null 2>&1
  # Windows' display scale: the DPI every program of the session starts with.
  "$build/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d $((96 * scale / 100)) /f >/dev/null 2>&1
fi

win_x=0
win_y=0
win_w=0
win_h=0
# Starts the wizard with these arguments and waits for its window.
start() {
  "${dormane[@]}" "$@" >"$work/dormane.log" 2>&1 &
  app_pid=$!
  local w
  win_w=0
  sleep 0.5
  for _ in $(seq 200); do
    # The main window, not a message box over it that has the same title.
    for w in $(xdotool search --onlyvisible --name '^Dormane$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$WIDTH" -gt "$win_w" ]; then
        win_x=$X
        win_y=$Y
        win_w=$WIDTH
        win_h=$HEIGHT
      fi
    done
    [ "$win_w" -gt 0 ] && break
    sleep 0.1
  done
  [ "$win_w" -gt 0 ] || { echo "the wizard window did not appear" >&2; cat "$work/dormane.log" >&2; exit 1; }
  sleep 0.5
}
# Waits for the wizard to end; kills it after a while if it does not.
stop() {
  for _ in $(seq 50); do
    kill -0 "$app_pid" 2>/dev/null || { app_pid=""; return; }
    sleep 0.1
  done
  echo "the wizard did not end by itself" >&2
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
# Screen position of a point given in dialog units of the main window (684 x 344 units
# inside a 1 px border), from the window's own size: how many pixels a dialog unit takes
# depends on the dialog font, which is not the same in Qt's layout and in wine.
px_x() { echo $((win_x + 1 + ($1 * (win_w - 2) * 2 + 684) / (684 * 2))); }
px_y() { echo $((win_y + 1 + ($1 * (win_h - 2) * 2 + 344) / (344 * 2))); }
click_du() {
  xdotool mousemove "$(px_x "$1")" "$(px_y "$2")" click 1
  sleep "${3:-0.6}"
}
# The main window's buttons, by the centres of their template rectangles.
next() { click_du 619 326 "${1:-0.6}"; }
back() { click_du 512 326 "${1:-0.6}"; }
close_button() { click_du 669 10 "${1:-0.6}"; }
# Waits for the warning dialog (240 x 151 units inside a 1 px border, at the main window's
# scale) and sets its position.
dlg_x=0
dlg_y=0
dlg_w=0
dlg_h=0
wait_warning() {
  local w want_w want_h
  want_w=$((240 * (win_w - 2) / 684 + 2))
  want_h=$((151 * (win_h - 2) / 344 + 2))
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ $((WIDTH - want_w)) -ge -2 ] && [ $((WIDTH - want_w)) -le 2 ] &&
        [ $((HEIGHT - want_h)) -ge -2 ] && [ $((HEIGHT - want_h)) -le 2 ]; then
        dlg_x=$X
        dlg_y=$Y
        dlg_w=$WIDTH
        dlg_h=$HEIGHT
        sleep 0.3
        return 0
      fi
    done
    sleep 0.1
  done
  echo "no warning of $want_w x $want_h appeared" >&2
  return 1
}
warning_button() { # 1100 (right) or 1102 (left), by the centres of their rectangles
  local cx
  cx=$([ "$1" = 1100 ] && echo 184 || echo 99)
  xdotool mousemove $((dlg_x + 1 + cx * (dlg_w - 2) / 240)) \
    $((dlg_y + 1 + 126 * (dlg_h - 2) / 151)) click 1
  sleep 0.6
}
shot() {
  import -window root "$work/screen.png"
  # The main window with its border.
  convert "$work/screen.png" -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$out/$1.png"
  echo "$out/$1.png"
}
# Each run has a speaker of its own (an EEPROM file keeps what an earlier run wrote).
fast() { echo "clock=virtual,eeprom-file=$(mktemp -u "$work/speaker.XXXXXX")"; }

# The walk with realistic timing, so that the check and the burn can be seen.
start --simulate="fw=0803,eeprom-file=$work/slow.eeprom,latency-us=400" --firmware-base-url "$base"
shot 01-start
next
shot 02-prerequisites
next 0.4
shot 03-check
sleep 6
shot 04-mode-disable-preselected
click_du 215 134
shot 05-mode-enable
next 2.5
shot 06-progress
close_button
shot 07-close-during-burn
xdotool key Return
sleep 20
shot 07b-burn-went-on
close_button
stop

start --simulate="fw=0803,$(fast)" --firmware-base-url "$base"
next
next 1.5
click_du 215 134
next 2
shot 08-power-cycle
next
shot 09-finish-enabled
next
stop
if [ "$scale" != 100 ]; then
  echo "screenshots in $out"
  exit 0
fi

start --simulate="fw=0813,$(fast)" --firmware-base-url "$base"
next
next 1.5
next 2
next
shot 10-finish-enabled-kept
close_button
stop

start --simulate="absent,$(fast)" --firmware-base-url "$base"
next
next
wait_warning
shot 11-warning-101
warning_button 1102
shot 12-after-101-back
close_button
stop

start --simulate="fw=0803,offline,$(fast)" --firmware-base-url "$base"
next
next
wait_warning
shot 13-warning-102
warning_button 1102
close_button
stop

start --simulate="fw=0803,$(fast)" --firmware-base-url "file://$work/no-mirror"
next
next 1.5
next
wait_warning
shot 14-warning-103
warning_button 1100
close_button
stop

start --simulate="fw=0800,$(fast)" --firmware-base-url "$base"
next
next
wait_warning
shot 15-warning-104
warning_button 1102
stop

# Another program (dormane-cli) is burning the same speaker, its EEPROM file, slowly: the
# wizard's check finds it busy.
busy="$work/busy.eeprom"
"${cli[@]}" --simulate="clock=real,latency-us=1000,eeprom-file=$busy" flash \
  "$build/firmware/pm/pm_firmware/pelko_zuro/pelko_z_standby_V8.13_000E6094h.bin" \
  >"$work/cli.log" 2>&1 &
cli_pid=$!
for _ in $(seq 600); do
  grep -q '^progress' "$work/cli.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^progress' "$work/cli.log" || { echo "dormane-cli did not start its burn" >&2; cat "$work/cli.log" >&2; exit 1; }
start --simulate="fw=0803,clock=virtual,eeprom-file=$busy" --firmware-base-url "$base"
next
next
wait_warning
shot 15b-warning-105
warning_button 1102
stop
wait "$cli_pid" || { echo "dormane-cli's burn failed" >&2; cat "$work/cli.log" >&2; exit 1; }
cli_pid=""

# The speaker is on the bus, but the system does not let Dormane open it: on Linux what to
# install, on Windows the offer to allow it (not clicked here).
start --simulate="fw=0803,no-access,clock=virtual" --firmware-base-url "$base"
next
next
wait_warning
shot 15c-warning-106
warning_button 1102
stop

start --simulate="no-driver" --firmware-base-url "$base"
shot 16-initialization-failed
xdotool key Return
stop

echo "screenshots in $out"
