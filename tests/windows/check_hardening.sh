#!/usr/bin/env bash
# The Windows programs carry the hardening the build promises: ASLR with 64-bit entropy, DEP,
# and the stack protector (linked in from libssp, so its symbol is in the program itself).
#
# usage: check_hardening.sh OBJDUMP PROGRAM.exe...
set -uo pipefail
objdump=$1
shift
failures=0
for exe in "$@"; do
  name=$(basename "$exe")
  headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump cannot read $name"; exit 1; }
  for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
    if ! grep -qx "[[:space:]]*$flag" <<<"$headers"; then
      echo "FAIL: $name lacks $flag"
      failures=$((failures + 1))
    fi
  done
  symbols=$("$objdump" -t "$exe")
  if ! grep -q ' __stack_chk_fail$' <<<"$symbols"; then
    echo "FAIL: $name has no stack protector"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "all $# programs hardened"
exit $((failures != 0))
