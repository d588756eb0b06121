#!/usr/bin/env bash
# The suite's report of skipped cases, end to end: the GoogleTest main
# (tests/support/test_main.cpp), the pytest plugin (tests/python/
# skip_report.py), the CTest properties of every test (qel_test_properties
# in cmake/QelHelpers.cmake) and scripts/test's tally of a ctest run
# (scripts/lib/test-tally.bash).
#
# The fixtures run in a CTest project of their own (skip_project), with a
# skip log of their own: none of their skips reaches the counts of the run
# that runs this check, which passes when the machinery works.
#
#   skip_report_check.sh SOURCE_DIR WORK_DIR GTEST_FIXTURE PYTHON CMAKE CTEST GENERATOR [MAKE_PROGRAM]
set -uo pipefail
src=$1 work=$2 fixture=$3 python=$4 cmake=$5 ctest=$6 generator=$7 make=${8:-}
# The run that runs this check has its own skip log and skip status.
unset QEL_SKIP_LOG QEL_SKIP_EXIT_CODE QEL_TEST_NAME
rm -rf "$work"
mkdir -p "$work"

problems=0
fail() {
  echo "FAILED: $*"
  problems=$((problems + 1))
}
# Shows a file indented, so that none of its lines reads as a result line of
# the ctest run that runs this check.
show() { sed 's/^/    | /' "$1"; }

reason="needs what this machine lacks (a reason of two lines)"

# 1. The GoogleTest main alone: a program that only skipped exits with the
#    skip status it is given, and names the case with its reason on one line.
status=0
QEL_SKIP_EXIT_CODE=77 "$fixture" --gtest_filter=SkipFixture.Skips >"$work/direct.txt" 2>&1 || status=$?
[ "$status" -eq 77 ] || fail "a program whose only case skipped exited with $status, not 77"
if ! grep -qxF "Skipped case SkipFixture.Skips: $reason" "$work/direct.txt"; then
  fail "a program whose only case skipped did not name it with its reason on one line:"
  show "$work/direct.txt"
fi

# 2. The fixtures as CTest tests with the suite's properties.
make_args=()
[ -n "$make" ] && make_args=("-DCMAKE_MAKE_PROGRAM=$make")
if ! "$cmake" -S "$src/tests/scripts/skip_project" -B "$work/project" -G "$generator" "${make_args[@]}" \
  "-DQEL_SOURCE_DIR=$src" "-DQEL_GTEST_FIXTURE=$fixture" "-DQEL_PYTHON=$python" >"$work/configure.log" 2>&1; then
  echo "FAILED: the fixture project does not configure:"
  show "$work/configure.log"
  exit 1
fi
skips=$work/skipped.log
: >"$skips"
status=0
QEL_SKIP_LOG=$skips "$ctest" --test-dir "$work/project" >"$work/ctest.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "ctest passed a run with a failing test"

# Each test as CTest judged it: a program that only skipped is skipped; one
# that also passed a case is passed, one that also failed one is failed.
outcomes=(
  "gtest_only_skips|***Skipped" "gtest_skip_and_pass|Passed" "gtest_skip_and_fail|***Failed"
  "pytest_only_skips|***Skipped" "pytest_skip_and_pass|Passed" "disabled|***Not Run (Disabled)"
)
for pair in "${outcomes[@]}"; do
  name=${pair%%|*} outcome=${pair#*|}
  grep -E "Test +#[0-9]+: $name \.* *" "$work/ctest.log" | grep -qF "$outcome" ||
    fail "CTest did not report $name as $outcome"
done

# 3. scripts/test's tally of that run: the tests by outcome (a disabled one
#    counts as skipped), and every skipped case named with its test.
. "$src/scripts/lib/test-tally.bash"
passed=0 failed=0 skipped=0 cases=0
tally "$work/ctest.log" "$status" "$skips" >"$work/tally.txt"
[ "$passed $failed $skipped $cases" = "2 1 3 5" ] ||
  fail "tally counted $passed passed, $failed failed, $skipped skipped, $cases skipped cases;" \
    "expected 2, 1, 3 and 5"
expected=$work/tally-expected.txt
for name in gtest_only_skips gtest_skip_and_pass gtest_skip_and_fail; do
  printf '   %-10s %s\n' skipped "$name: SkipFixture.Skips: $reason"
done >"$expected"
for name in pytest_only_skips pytest_skip_and_pass; do
  printf '   %-10s %s\n' skipped "$name: skip_fixture.py::test_skips: needs what this machine lacks"
done >>"$expected"
if ! diff <(LC_ALL=C sort "$expected") <(LC_ALL=C sort "$work/tally.txt") >"$work/tally.diff"; then
  fail "tally printed other skipped cases than the tests listed (- expected, + printed):"
  show "$work/tally.diff"
fi

# A ctest that failed without naming a failed test counts as one failure.
status=0
"$ctest" --test-dir "$work/project" -R '^no such test$' --no-tests=error >"$work/none.log" 2>&1 || status=$?
: >"$work/none-skipped.log"
passed=0 failed=0 skipped=0 cases=0
tally "$work/none.log" "$status" "$work/none-skipped.log" >"$work/none-tally.txt"
[ "$passed $failed $skipped $cases" = "0 1 0 0" ] ||
  fail "tally counted a ctest run that found no test as $passed passed, $failed failed, $skipped skipped"

if [ "$problems" -ne 0 ]; then
  echo "ctest's run of the fixtures (status $status):"
  show "$work/ctest.log"
  echo "the skip log:"
  show "$skips"
  exit 1
fi
echo "the skip report holds: each program, CTest and the tally judged the fixtures as the suite relies on"
