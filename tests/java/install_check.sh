#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and runs the installed Java
# example as a user would: compiled from its installed source against the
# installed jar, loading the installed natives (which find the client
# library beside them through their RUNPATH), against QelService on the
# simulated device.
#
#   install_check.sh BUILD_DIR WORK_DIR RUNNER JAVAC JAVA
set -euo pipefail
build=$1 work=$2 runner=$3 javac=$4 java=$5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in lib/libQelJniBase.so lib/libQelApi.so share/java/QelBase.jar share/QelApi/example/Acquire.java; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
readelf -d "$prefix/lib/libQelJniBase.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  { echo "the installed natives do not look beside themselves for the client library"; exit 1; }

"$javac" --release 17 -cp "$prefix/share/java/QelBase.jar" -d "$work/classes" \
  "$prefix/share/QelApi/example/Acquire.java"
exec "$runner" --service -- "$java" -Xcheck:jni -Djava.library.path="$prefix/lib" \
  -cp "$prefix/share/java/QelBase.jar:$work/classes" Acquire 2
