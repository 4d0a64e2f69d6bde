#!/usr/bin/env bash
# Authenticode signing of the Windows packages with a certificate given to the build, done with
# a throwaway certificate: the build's own signing command (packaging/windows/sign.sh.in
# around sign-file.sh) signs every program and, through makensis, the installer and the
# uninstaller it writes; osslsigncode verifies each against the certificate, and a program
# changed after signing fails. Without a certificate the build's packages are unsigned.
#
# usage: check_signing.sh WINE_RUN STAGE ICON VERSION MAKENSIS SOURCE_DIR UNSIGNED_SETUP
set -uo pipefail
wine_run=$1
stage=$2
icon=$3
version=$4
makensis=$5
source=$6
unsigned_setup=$7

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dormane-signing-XXXXXX")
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
verifies() { # FILE: osslsigncode finds a signature by the throwaway certificate
  osslsigncode verify -in "$1" -CAfile "$scratch/cert.pem" >"$scratch/verify.txt" 2>&1 &&
    grep -q "Signature verification: ok" "$scratch/verify.txt" &&
    grep -q "Subject: /CN=Dormane signing test (throwaway)" "$scratch/verify.txt"
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key.pem" -out "$scratch/cert.pem" \
  -days 2 -subj "/CN=Dormane signing test (throwaway)" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" 2>/dev/null ||
  { echo "FAIL: openssl could not make the throwaway certificate"; exit 1; }
# The build's own command, made from its template as the build makes it.
sed -e "s|@CMAKE_CURRENT_SOURCE_DIR@|$source/packaging/windows|" \
  -e "s|@DORMANE_SIGN_CERT@|$scratch/cert.pem|" -e "s|@DORMANE_SIGN_KEY@|$scratch/key.pem|" \
  -e "s|@DORMANE_SIGN_PASSWORD_FILE@||" -e "s|@DORMANE_SIGN_TIMESTAMP_URL@||" \
  "$source/packaging/windows/sign.sh.in" >"$scratch/sign.sh"
chmod +x "$scratch/sign.sh"

verifies "$unsigned_setup" && fail "the installer built without a certificate is signed"

mkdir "$scratch/stage" && cp -r "$stage/." "$scratch/stage/"
for program in dormane.exe dormane-cli.exe dormane-access.exe; do
  "$scratch/sign.sh" "$scratch/stage/$program" || fail "signing $program failed"
  verifies "$scratch/stage/$program" || fail "$program does not verify: $(tail -n 3 "$scratch/verify.txt")"
done
# A program changed after it was signed no longer verifies.
cp "$scratch/stage/dormane-cli.exe" "$scratch/changed.exe"
printf 'X' | dd of="$scratch/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
verifies "$scratch/changed.exe" && fail "a signed program changed afterwards still verifies"

setup="$scratch/dormane-setup-signed.exe"
"$makensis" -V2 -DVERSION="$version" -DSTAGE="$scratch/stage" -DICON="$icon" -DOUTFILE="$setup" \
  -DSIGN_SCRIPT="$scratch/sign.sh" "$source/packaging/windows/dormane.nsi" ||
  fail "makensis failed with the signing command"
verifies "$setup" || fail "the installer does not verify: $(tail -n 3 "$scratch/verify.txt")"

# The uninstaller is written by the installer: installed, it must carry its signature.
"$wine_run" wineboot -i >/dev/null 2>&1
"$wine_run" "$setup" /S
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Dormane"
verifies "$installed/uninstall.exe" || fail "the installed uninstaller does not verify: $(tail -n 3 "$scratch/verify.txt")"
cmp -s "$installed/dormane.exe" "$scratch/stage/dormane.exe" || fail "the installed wizard is not the signed one"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
