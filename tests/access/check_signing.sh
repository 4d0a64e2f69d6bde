#!/usr/bin/env bash
# The helper's CryptoAPI steps run under wine in a prefix of their own; their result judged
# on the host: osslsigncode verifies the catalog signed with the in-memory key against the
# certificate it carries, finds the INF in it by its hash, and the certificate is a
# code-signing one with the helper's name and the thumbprint the helper recorded.
#
# usage: check_signing.sh WINE_RUN SIGN_PROGRAM PACKAGE_FOLDER
set -uo pipefail
wine_run=$1
program=$2
package=$3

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

"$wine_run" wineboot -i >/dev/null 2>&1
signed="$scratch/signed.cat"
out=$("$wine_run" "$program" "$(winepath -w "$package" 2>/dev/null)" \
  "$(winepath -w "$signed" 2>/dev/null)" 2>&1 | tr -d '\r')
rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "the helper's steps under wine ended with $rc"
thumbprint=$(sed -n 's/^thumbprint=//p' <<<"$out")
[ -s "$signed" ] || { fail "no signed catalog"; exit 1; }

openssl pkcs7 -inform DER -in "$signed" -print_certs -out "$scratch/cert.pem" 2>/dev/null ||
  fail "the signed catalog carries no certificate"
text=$(openssl x509 -in "$scratch/cert.pem" -noout -text 2>/dev/null)
grep -q "Subject: CN *= *Dormane speaker access (this computer only)" <<<"$text" ||
  fail "the certificate's subject: $(grep Subject: <<<"$text")"
grep -A1 "Extended Key Usage: critical" <<<"$text" | grep -q "Code Signing" ||
  fail "the certificate is not for code signing only"
fingerprint=$(openssl x509 -in "$scratch/cert.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
[ "$fingerprint" = "$thumbprint" ] ||
  fail "the certificate's SHA-1 is $fingerprint, the helper recorded $thumbprint"

verified=$(osslsigncode verify -in "$signed" -CAfile "$scratch/cert.pem" 2>&1)
grep -q "Signature verification: ok" <<<"$verified" ||
  fail "osslsigncode does not verify the helper's signature: $(tail -n 5 <<<"$verified")"
# The INF is listed by its hashes over the whole file, as Windows hashes an INF. (Debian 12's
# osslsigncode, 2.5, cannot look a member up itself: it does not hash script files.)
catalog_hex=$(od -An -tx1 -v "$signed" | tr -d ' \n')
for sum in sha1sum sha256sum; do
  digest=$($sum "$package/dormane-winusb.inf" | cut -d' ' -f1)
  grep -q "$digest" <<<"$catalog_hex" ||
    fail "the INF's ${sum%sum} hash is not in the catalog the helper signed"
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
