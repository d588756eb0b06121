#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and imports the installed
# module from outside both trees, with nothing but the prefix's site folder
# on the module path: the module must find the installed library by its
# own run path.
#
#   install_check.sh BUILD_DIR WORK_DIR PYTHON SITE_DIR
set -euo pipefail
build=$1
work=$2
python=$3
site=$4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
module=$prefix/$site/pyqel.abi3.so
[ -e "$module" ] || { echo "not installed: $site/pyqel.abi3.so"; exit 1; }
cd "$work"
loaded=$(env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$site" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import pyqel
print(pyqel.__file__)
for line in open("/proc/self/maps"):
    if "libQelApi.so" in line:
        print(line.split()[-1])
        break
')
expected="$module
$(readlink -f "$prefix/lib/libQelApi.so.3")"
if [ "$(readlink -f "$module")" != "$(readlink -f "$(head -1 <<<"$loaded")")" ] ||
   [ "$(tail -1 <<<"$loaded")" != "$(tail -1 <<<"$expected")" ]; then
  echo "loaded: $loaded"
  echo "expected: $expected"
  exit 1
fi
echo "installed module imports with the installed library"
