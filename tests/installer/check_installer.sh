#!/usr/bin/env bash
# The Windows installer and the portable zip, checked under wine in a prefix of their own.
#
# usage: check_installer.sh WINE_RUN SETUP_EXE ZIP VERSION DORMANE_EXE DORMANE_CLI_EXE FIRMWARE_DIR
set -uo pipefail

wine_run=$1
setup=$2
zip=$3
version=$4
built_wizard=$5
built_cli=$6
firmware=$7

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
# Runs one command line as the command prompt would; its exit status. A program it starts
# may go on (an uninstaller hands its work to a copy of itself in Temp and returns).
run_cmdline() {
  printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$1" >"$scratch/run.bat"
  wine_ cmd /c "$(winepath -w "$scratch/run.bat" 2>/dev/null)"
}

[ -f "$setup" ] || { echo "FAIL: no installer at $setup (makensis, Debian package nsis, missing?)"; exit 1; }
[ -f "$zip" ] || { echo "FAIL: no zip at $zip"; exit 1; }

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
for exe in "$setup" "$built_wizard" "$built_cli"; do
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
for f in dormane.exe dormane-cli.exe uninstall.exe README.md LICENSE.txt; do
  [ -f "$install_dir/$f" ] || fail "no $f in Program Files\\Dormane"
done
cmp -s "$install_dir/dormane.exe" "$built_wizard" || fail "the installed dormane.exe is not the one built"
cmp -s "$install_dir/dormane-cli.exe" "$built_cli" || fail "the installed dormane-cli.exe is not the one built"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Dormane.lnk"
if [ -f "$shortcut" ]; then
  grep -aq 'Program Files\\Dormane\\dormane.exe' "$shortcut" || fail "the shortcut does not start dormane.exe"
else
  fail "no Start-menu shortcut for every user"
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
# In KiB: at least the two programs.
programs_kib=$((($(stat -c %s "$built_wizard") + $(stat -c %s "$built_cli")) / 1024))
[ -n "$size" ] && [ $((size)) -ge $programs_kib ] ||
  fail "EstimatedSize is '$size', less than the programs' $programs_kib KiB"

note "the installed programs"
out=$(wine_ 'C:\Program Files\Dormane\dormane-cli.exe' --version 2>&1 | tr -d '\r')
[ "$out" = "dormane-cli $version" ] || fail "dormane-cli.exe --version said '$out'"
out=$(wine_ 'C:\Program Files\Dormane\dormane.exe' --version 2>&1 | tr -d '\r')
[ "$out" = "dormane $version" ] || fail "dormane.exe --version said '$out'"

note "an uninstall while a burn runs removes nothing"
mirror="file:///$(winepath -w "$firmware" 2>/dev/null | tr '\\' '/')"
eeprom=$(winepath -w "$scratch/speaker.eeprom" 2>/dev/null)
wine_ 'C:\Program Files\Dormane\dormane-cli.exe' set enable --firmware-base-url "$mirror" \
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
for f in dormane.exe dormane-cli.exe; do
  [ -f "$install_dir/$f" ] || fail "the uninstall during a burn removed $f"
done
wine_ reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall during a burn removed the entry"
wait "$burn"
rc=$?
[ $rc -eq 0 ] && grep -q 'written and verified' "$scratch/burn.log" ||
  fail "the burn did not finish ($rc): $(tail -n 3 "$scratch/burn.log")"

note "silent uninstall keeps the user's backups and settings"
local_appdata=$(winepath -u "$(wine_ cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')" 2>/dev/null)
backup="$local_appdata/Dormane/backups/speaker-backup.bin"
mkdir -p "$(dirname "$backup")" && echo "the speaker's firmware" >"$backup"
wine_ reg add 'HKCU\Software\Voxtrel\FWUpdateTool' /v EnableLog /t REG_DWORD /d 1 /f >/dev/null 2>&1
run_cmdline "$(value QuietUninstallString)" || fail "the quiet uninstall string failed"
wineserver -w
[ ! -e "$install_dir" ] || fail "Program Files\\Dormane is still there: $(ls "$install_dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
wine_ reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[ "$(cat "$backup" 2>/dev/null)" = "the speaker's firmware" ] || fail "the planted backup is gone"
wine_ reg query 'HKCU\Software\Voxtrel\FWUpdateTool' /v EnableLog >/dev/null 2>&1 ||
  fail "the log switch in the registry is gone"

note "the portable zip"
name="dormane-$version-windows-x64"
[ "$(basename "$zip")" = "$name.zip" ] || fail "the zip is named $(basename "$zip")"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$scratch/zip-list"
printf '%s\n' "$name/LICENSE.txt" "$name/README.md" "$name/dormane-cli.exe" "$name/dormane.exe" |
  sort >"$scratch/zip-want"
diff -u "$scratch/zip-want" "$scratch/zip-list" || fail "the zip holds other files (- missing, + unexpected)"
mkdir -p "$scratch/unzipped" && unzip -q "$zip" -d "$scratch/unzipped"
out=$(wine_ "$scratch/unzipped/$name/dormane-cli.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "dormane-cli $version" ] || fail "the zip's dormane-cli.exe --version said '$out'"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
