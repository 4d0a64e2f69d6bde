#!/usr/bin/env bash
# The Windows installer and the portable zip, checked under wine in a prefix of their own.
#
# usage: check_installer.sh WINE_RUN SETUP_EXE ZIP VERSION STAGE FIRMWARE_DIR
#                           SETUP_WITH_STAND_INS WALKER
#   STAGE: the folder of the files the packages hold; SETUP_WITH_STAND_INS: the same installer
#   around stand-ins for dormane-access.exe and dormane.exe (stub_win32.cpp); WALKER: the
#   program that walks its pages (walk_installer_win32.cpp).
set -uo pipefail

wine_run=$1
setup=$2
zip=$3
version=$4
stage=$5
firmware=$6
stand_in_setup=$7
walker=$8

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dormane-installer-XXXXXX")
export WINEPREFIX="$scratch/prefix"
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
note() { echo "--- $*"; }
wine_() { "$wine_run" "$@"; }
winpath() { winepath -w "$1" 2>/dev/null; }
# Runs one command line as the command prompt would; its exit status. A program it starts
# may go on (an uninstaller hands its work to a copy of itself in Temp and returns).
run_cmdline() {
  printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$1" >"$scratch/run.bat"
  wine_ cmd /c "$(winpath "$scratch/run.bat")"
}

[ -f "$setup" ] || { echo "FAIL: no installer at $setup (makensis, Debian package nsis, missing?)"; exit 1; }
[ -f "$zip" ] || { echo "FAIL: no zip at $zip"; exit 1; }

guide="Dormane guide.html"
files=(dormane.exe dormane-cli.exe dormane-access.exe dormane-winusb.inf dormane-winusb.cat
  "$guide" LICENSE.txt)

# The version record's fixed part (VS_FIXEDFILEINFO) of a Windows program, as a.b.c.d.
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    print("none")
else:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}

note "version records"
for exe in "$setup" "$stage/dormane.exe" "$stage/dormane-cli.exe" "$stage/dormane-access.exe"; do
  got=$(file_version "$exe")
  [ "$got" = "$version.0" ] || fail "$(basename "$exe") has version record $got, not $version.0"
done

note "silent install"
wine_ wineboot -i >/dev/null 2>&1
wine_ "$setup" /S
rc=$?
wineserver -w
[ $rc -eq 0 ] || fail "the silent install ended with $rc"
drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/Dormane"
for f in "${files[@]}" uninstall.exe; do
  [ -f "$install_dir/$f" ] || fail "no $f in Program Files\\Dormane"
done
for f in "${files[@]}"; do
  cmp -s "$install_dir/$f" "$stage/$f" || fail "the installed $f is not the one the build made"
done
[ ! -e "$install_dir/README.md" ] || fail "the installer still puts README.md in place of the guide"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
if [ -f "$menu/Dormane.lnk" ]; then
  grep -aq 'Program Files\\Dormane\\dormane.exe' "$menu/Dormane.lnk" || fail "the shortcut does not start dormane.exe"
else
  fail "no Start-menu shortcut for every user"
fi
if [ -f "$menu/Dormane guide.lnk" ]; then
  grep -aq 'Dormane guide.html' "$menu/Dormane guide.lnk" || fail "the guide's shortcut does not open the guide"
else
  fail "no Start-menu shortcut to the guide"
fi

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dormane'
wine_ reg query "$uninstall_key" >"$scratch/entry.txt" 2>&1 || fail "no uninstall entry"
tr -d '\r' <"$scratch/entry.txt" >"$scratch/entry"
value() { # name -> the value's data
  sed -n "s/^    $1    REG_[A-Z_]*    //p" "$scratch/entry"
}
while IFS='|' read -r name want; do
  [ "$(value "$name")" = "$want" ] || fail "uninstall entry $name is '$(value "$name")', not '$want'"
done <<EOF
DisplayName|Dormane
DisplayVersion|$version
Publisher|Dormane developers
DisplayIcon|"C:\\Program Files\\Dormane\\dormane.exe",0
InstallLocation|C:\\Program Files\\Dormane
UninstallString|"C:\\Program Files\\Dormane\\uninstall.exe"
QuietUninstallString|"C:\\Program Files\\Dormane\\uninstall.exe" /S
EOF
size=$(value EstimatedSize)
# In KiB: at least the programs.
programs_kib=$((($(stat -c %s "$stage/dormane.exe") + $(stat -c %s "$stage/dormane-cli.exe") +
  $(stat -c %s "$stage/dormane-access.exe")) / 1024))
[ -n "$size" ] && [ $((size)) -ge $programs_kib ] ||
  fail "EstimatedSize is '$size', less than the programs' $programs_kib KiB"

note "the installed programs"
out=$(wine_ 'C:\Program Files\Dormane\dormane-cli.exe' --version 2>&1 | tr -d '\r')
[ "$out" = "dormane-cli $version" ] || fail "dormane-cli.exe --version said '$out'"
out=$(wine_ 'C:\Program Files\Dormane\dormane.exe' --version 2>&1 | tr -d '\r')
[ "$out" = "dormane $version" ] || fail "dormane.exe --version said '$out'"
# Wine lists no USB speaker: the helper beside them says so, as the installer asks it.
out=$(wine_ 'C:\Program Files\Dormane\dormane-access.exe' status 2>&1 | tr -d '\r')
rc=$?
grep -q '"state":"no-speaker"' <<<"$out" || fail "the installed helper's status said '$out'"

note "an uninstall while a burn runs removes nothing"
mirror="file:///$(winpath "$firmware" | tr '\\' '/')"
eeprom=$(winpath "$scratch/speaker.eeprom")
# --progress: off a terminal the progress lines come only when asked for.
wine_ 'C:\Program Files\Dormane\dormane-cli.exe' --progress set enable --firmware-base-url "$mirror" \
  --simulate="fw=0803,latency-us=1000,i2c-khz=400,eeprom-file=$eeprom" >"$scratch/burn.log" 2>&1 &
burn=$!
for _ in $(seq 300); do
  grep -q '^progress' "$scratch/burn.log" && break
  sleep 0.1
done
grep -q '^progress' "$scratch/burn.log" || fail "the burn did not start: $(cat "$scratch/burn.log")"
# In place (_?=), so that the uninstaller's own exit status comes back.
run_cmdline '"C:\Program Files\Dormane\uninstall.exe" /S _?=C:\Program Files\Dormane'
rc=$?
[ $rc -ne 0 ] || fail "the uninstall during a burn ended with 0"
for f in "${files[@]}"; do
  [ -f "$install_dir/$f" ] || fail "the uninstall during a burn removed $f"
done
wine_ reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall during a burn removed the entry"
wait "$burn"
rc=$?
[ $rc -eq 0 ] && grep -q 'written and verified' "$scratch/burn.log" ||
  fail "the burn did not finish ($rc): $(tail -n 3 "$scratch/burn.log")"

note "silent uninstall: the speaker's access first, the user's backups and settings kept"
local_appdata_win=$(wine_ cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
local_appdata=$(winepath -u "$local_appdata_win" 2>/dev/null)
backup="$local_appdata/Dormane/backups/speaker-backup.bin"
mkdir -p "$(dirname "$backup")" && echo "the speaker's firmware" >"$backup"
image="$local_appdata/Temp/VanteqUpdate.bin"
mkdir -p "$(dirname "$image")" && echo "a downloaded image" >"$image"
wine_ attrib +h "$(winpath "$image")" >/dev/null 2>&1
wine_ reg add 'HKCU\Software\Voxtrel\FWUpdateTool' /v EnableLog /t REG_DWORD /d 1 /f >/dev/null 2>&1
# What an earlier allow recorded, of things already gone: the real helper's remove --all
# clears it, so the key's absence afterwards shows the uninstaller ran it.
access_key='HKLM\Software\Dormane\Access'
wine_ reg add "$access_key" /v PublishedInf /t REG_SZ /d oem999.inf /f >/dev/null 2>&1
wine_ reg add "$access_key" /v Thumbprint /t REG_SZ /d 0123456789ABCDEF0123456789ABCDEF01234567 /f >/dev/null 2>&1
run_cmdline "$(value QuietUninstallString)" || fail "the quiet uninstall string failed"
wineserver -w
[ ! -e "$install_dir" ] || fail "Program Files\\Dormane is still there: $(ls "$install_dir")"
[ ! -e "$menu/Dormane.lnk" ] && [ ! -e "$menu/Dormane guide.lnk" ] || fail "a shortcut is still there"
wine_ reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
wine_ reg query "$access_key" >/dev/null 2>&1 && fail "the helper's record is still there: remove --all did not run"
[ "$(cat "$backup" 2>/dev/null)" = "the speaker's firmware" ] || fail "the planted backup is gone"
[ ! -e "$image" ] || fail "the hidden downloaded image is still there"
wine_ reg query 'HKCU\Software\Voxtrel\FWUpdateTool' /v EnableLog >/dev/null 2>&1 ||
  fail "the log switch in the registry is gone"

note "the portable zip"
name="dormane-$version-windows-x64"
[ "$(basename "$zip")" = "$name.zip" ] || fail "the zip is named $(basename "$zip")"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$scratch/zip-list"
for f in "${files[@]}"; do echo "$name/$f"; done | sort >"$scratch/zip-want"
diff -u "$scratch/zip-want" "$scratch/zip-list" || fail "the zip holds other files (- missing, + unexpected)"
mkdir -p "$scratch/unzipped" && unzip -q "$zip" -d "$scratch/unzipped"
out=$(wine_ "$scratch/unzipped/$name/dormane-cli.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "dormane-cli $version" ] || fail "the zip's dormane-cli.exe --version said '$out'"

note "the pages, walked with stand-ins for the helper and the wizard"
log="$scratch/stand-ins.log"
export DORMANE_STUB_LOG
DORMANE_STUB_LOG=$(winpath "$log")
stand_in_setup_win=$(winpath "$stand_in_setup")
# Windows left to wine itself are shown at once, not after a window manager's wait.
wine_ reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
# Wine's processes so far had no display, and a window of this wine session goes where its
# first process went: until the walks end, nothing of wine runs off their display.
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
walk() { # install|uninstall PROGRAM: what the walker saw, on the private display
  # A window the walker could not close must not keep wine (and the test) waiting.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh -c \
    '"$1" "$2" "$3" "$4"; rc=$?; timeout 120 wineserver -w || wineserver -k; exit $rc' walk "$wine_run" "$walker" "$@" |
    tr -d '\r'
}

# A speaker plugged in that Dormane may not reach yet (status 10).
: >"$log"
seen=$(export DORMANE_STUB_STATUS=10; walk install "$stand_in_setup_win")
echo "$seen"
grep -q '^FAIL' <<<"$seen" && fail "the install walk stopped"
grep -q '^licence-text=.*nothing to accept' <<<"$seen" || fail "the licence page does not say there is nothing to accept"
grep -q '^licence-button=&Next >$' <<<"$seen" || fail "the licence page's button is '$(sed -n 's/^licence-button=//p' <<<"$seen")', not Next"
grep -qi 'I agree\|I accept' <<<"$seen" && fail "the licence page asks for an agreement"
grep -q '^checkbox=Let Dormane reach the speaker now|1|1$' <<<"$seen" ||
  fail "with a speaker waiting, the finish page does not offer (ticked) to let Dormane reach it"
grep -q '^checkbox=Start the Dormane wizard|1|1$' <<<"$seen" || fail "the finish page does not offer to start the wizard"
grep -q '^finish-text=.*Dormane guide' <<<"$seen" || fail "the finish page does not point to the guide"
for _ in $(seq 100); do grep -q '^dormane |' "$log" && break; sleep 0.1; done
calls=$(sed 's/ | .*//' "$log" | tr '\n' ';')
[ "$calls" = "dormane-access status;dormane-access allow;dormane;" ] ||
  fail "the installer called '$calls', not: status, allow, then the wizard with no arguments"

# The uninstaller's pages are not walked: under wine its buttons take no input from another
# Windows program (posted clicks, SendInput), only the X server's own. What its Uninstall
# button runs is the silent uninstall's, checked above (the helper's remove --all first).

# No speaker waiting (status 11): no offer, and no allow.
: >"$log"
seen=$(export DORMANE_STUB_STATUS=11; walk install "$stand_in_setup_win")
echo "$seen"
grep -q '^checkbox=Let Dormane reach the speaker now|0|0$' <<<"$seen" ||
  fail "without a speaker waiting, the finish page still offers to let Dormane reach it"
grep -q 'dormane-access allow' "$log" && fail "the installer allowed access without a speaker waiting"

note "an uninstall the helper refuses (a burn holds the speaker) removes nothing"
: >"$log"
(export DORMANE_STUB_REMOVE=4; run_cmdline '"C:\Program Files\Dormane\uninstall.exe" /S _?=C:\Program Files\Dormane')
rc=$?
[ $rc -ne 0 ] || fail "the uninstall the helper refused ended with 0"
grep -q '^dormane-access remove --all' "$log" || fail "the uninstaller did not ask the helper"
for f in "${files[@]}"; do
  [ -f "$install_dir/$f" ] || fail "the refused uninstall removed $f"
done
(export DORMANE_STUB_REMOVE=0; run_cmdline '"C:\Program Files\Dormane\uninstall.exe" /S')
wineserver -w
[ ! -e "$install_dir" ] || fail "the last uninstall left Program Files\\Dormane"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
