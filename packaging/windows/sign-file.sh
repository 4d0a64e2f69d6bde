#!/bin/sh
# Authenticode-signs one Windows program in place with osslsigncode (SHA-256), the way the
# build signs every .exe of the packages and the installer (with its uninstaller) when it is
# given a certificate and key (DORMANE_SIGN_CERT, DORMANE_SIGN_KEY).
#
# usage: sign-file.sh CERT KEY PASSWORD_FILE TIMESTAMP_URL FILE
#   PASSWORD_FILE and TIMESTAMP_URL may be empty.
set -eu
cert=$1
key=$2
password_file=$3
timestamp=$4
file=$5
set -- sign -certs "$cert" -key "$key" -h sha256 -n "Dormane"
if [ -n "$password_file" ]; then
  set -- "$@" -readpass "$password_file"
fi
if [ -n "$timestamp" ]; then
  set -- "$@" -ts "$timestamp"
fi
rm -f "$file.signed"
osslsigncode "$@" -in "$file" -out "$file.signed" >/dev/null
mv -f "$file.signed" "$file"
