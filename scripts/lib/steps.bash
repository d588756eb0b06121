# Step helpers shared by scripts/run and scripts/test; sourced, not run.
#
# A step runs one long command with its output kept in a log file. While it
# runs, one line shows its progress (the build's percentage, or tests done
# out of all); when it ends, the line shows the elapsed time. The log is
# shown only when the command fails, less the lines that merely count
# progress, so that the compiler's diagnostics or the failing tests' output
# stand out.

# On a terminal the progress line is redrawn in place; in a log (CI) it
# grows by one figure every tenth, so that the file stays readable.
if [ -t 1 ]; then STEP_TTY=1; else STEP_TTY=0; fi

STEP_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Parallel jobs for builds and tests: QEL_JOBS, or every core this process
# may use (nproc follows taskset).
STEP_JOBS=${QEL_JOBS:-$(nproc)}

# Sets pct to the percentage that one output line reports, or to nothing.
# Understands make's "[ 42%]", ninja's "[12/340]" and ctest's
# "12/45 Test #3: ...". (No subshell: it runs once per output line.)
step_percent() {
  pct=
  if [[ $1 =~ ^\[\ *([0-9]+)%\] ]]; then
    pct=${BASH_REMATCH[1]}
  elif [[ $1 =~ ^\[([0-9]+)/([0-9]+)\] ]] || [[ $1 =~ ^\ *([0-9]+)/([0-9]+)\ Test\ +# ]]; then
    pct=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
  fi
}

# Copies stdin to the log file $1 and draws the progress of step $2.
step_follow() {
  local log=$1 label=$2 line pct shown=-1
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    step_percent "$line"
    [ -n "$pct" ] || continue
    if [ "$STEP_TTY" -eq 1 ]; then
      [ "$pct" -ne "$shown" ] && printf '\r   %-10s %3d%%' "$label" "$pct"
      shown=$pct
    elif [ $((pct / 10)) -gt $((shown / 10)) ] || [ "$shown" -lt 0 ]; then
      printf ' %d%%' "$pct"
      shown=$pct
    fi
  done
}

# Lines of a log that only count progress; hidden when a failed log is shown.
STEP_NOISE='^\[ *[0-9]+%\] |^\[[0-9]+/[0-9]+\] |^(Scanning dependencies|Consolidate compiler generated dependencies) |^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'

# step LABEL LOG COMMAND...: runs COMMAND as one step (see the top).
# Returns COMMAND's status.
step() {
  local label=$1 log=$2 start=$SECONDS rc
  shift 2
  printf '   %-10s' "$label"
  set +e
  "$@" </dev/null 2>&1 | step_follow "$log" "$label"
  rc=${PIPESTATUS[0]}
  set -e
  local took=$((SECONDS - start))
  if [ "$STEP_TTY" -eq 1 ]; then
    printf '\r   %-10s %5d s%s\n' "$label" "$took" "$( [ "$rc" -eq 0 ] || echo '  FAILED')"
  else
    printf '  %d s%s\n' "$took" "$( [ "$rc" -eq 0 ] || echo '  FAILED')"
  fi
  if [ "$rc" -ne 0 ]; then
    echo "----- output of '$*' (full log: $log)"
    grep -Ev "$STEP_NOISE" "$log" || true
    echo "-----"
  fi
  return "$rc"
}

# step_configure LABEL BUILD_DIR CMAKE_ARGS...: configures a build tree.
# A new tree is made for Ninja, which starts the next compile as soon as a
# job ends and lets a phase build chosen outputs (step_build); a tree that
# exists keeps its generator. Programs link with lld where it is installed:
# the test programs are many and large, and it links them several times
# faster than the default linker. The builds keep line tables only (-g1):
# backtraces and sanitizer reports still name file and line, and they
# compile about a quarter faster than with full debug information, which
# matters on a 2-core machine.
step_configure() {
  local label=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  local first=()
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    command -v ninja >/dev/null && first+=(-G Ninja)
    if command -v ld.lld >/dev/null; then
      first+=(-DCMAKE_EXE_LINKER_FLAGS_INIT=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS_INIT=-fuse-ld=lld
              -DCMAKE_MODULE_LINKER_FLAGS_INIT=-fuse-ld=lld)
    fi
  fi
  step "$label" "$dir/configure.log" \
    cmake -S "$STEP_TOP" -B "$dir" "${first[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
}

# step_build LABEL BUILD_DIR [OUTPUT...]: builds the outputs named (paths
# in the tree, as Ninja names them), or everything.
step_build() {
  local label=$1 dir=$2
  shift 2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  step "$label" "$dir/build.log" cmake --build "$dir" -j "$STEP_JOBS" "${targets[@]}"
}

# step_uses_ninja BUILD_DIR: whether a configured tree builds with Ninja.
step_uses_ninja() {
  grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$1/CMakeCache.txt" 2>/dev/null
}
