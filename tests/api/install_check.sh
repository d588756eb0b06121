#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and builds the installed
# example outside the source tree, as an application would: once through
# the CMake package (find_package(QelApi)) and once through pkg-config
# (qelapi). Each build sees only the installed header and library.
#
#   install_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/QelApi.h include/QelApiErrors.h lib/libQelApi.so lib/pkgconfig/qelapi.pc \
  lib/cmake/QelApi/QelApiConfig.cmake bin/QelService bin/qel_acquire \
  share/QelApi/example/qel_acquire.c share/QelApi/example/CMakeLists.txt; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# The CMake package, from the installed example's own CMakeLists.txt.
cmake -S "$prefix/share/QelApi/example" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake-configure.log"
cmake --build "$work/cmake-build" >"$work/cmake-build.log"
[ -x "$work/cmake-build/qel_acquire" ] || { echo "the CMake package build made no program"; exit 1; }

# pkg-config, the .pc file found by its folder.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qelapi)
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Werror -o "$work/qel_acquire_pc" "$prefix/share/QelApi/example/qel_acquire.c" $flags -lm

# Both programs load the installed library: a wrong argument is refused
# before any call into it, with the usage text.
for program in "$work/cmake-build/qel_acquire" "$work/qel_acquire_pc"; do
  status=0
  LD_LIBRARY_PATH="$prefix/lib" "$program" 0 >/dev/null 2>"$work/usage.txt" || status=$?
  [ "$status" = 2 ] && grep -q "usage: qel_acquire" "$work/usage.txt" || {
    echo "$program did not run as expected (status $status)"
    exit 1
  }
done
echo "installed example built with the CMake package and with pkg-config"
