#!/usr/bin/env bash
# The Java example on a QEL_PORT_BASE that is no port base: a failure that
# waiting will not mend, so it opens once, stops and prints the library's
# text (no service is needed: the library refuses before it connects).
#
#   example_final_check.sh JAVA CLASSPATH LIBRARY_PATH
set -euo pipefail
java=$1 classpath=$2 libraries=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
logs="$root/drives/C/Program Files/Orvane/QelAccess/Logfiles"
mkdir -p "$logs"

status=0
output=$(QEL_ROOT=$root QEL_PORT_BASE=abc "$java" -Xcheck:jni -Djava.library.path="$libraries" -cp "$classpath" \
  Acquire 1 2>&1) || status=$?
printf '%s\n' "$output"
text='Unable to connect to QelService: QEL_PORT_BASE is "abc", not a number from 1024 to 65516 (unset, the base is 21072)'
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; exit 1; }
printf '%s\n' "$output" | grep -qF "Acquire: qelOpen failed: 0x23200407 $text" ||
  { echo "the library's text is not printed"; exit 1; }
opens=$(grep -cF "$text" "$logs/qelapi.log" || true)
[ "$opens" -eq 1 ] || { echo "$opens opens failed, not one:"; cat "$logs/qelapi.log"; exit 1; }
echo "one open, stopped at once"
