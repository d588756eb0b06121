# The tally of one ctest run for scripts/test; sourced, not run (the
# suite's own tests source it too: tests/scripts).

# tally LOG STATUS SKIPS: adds the per-test result lines of a ctest log to
# passed, failed and skipped, and the skipped cases that the test programs
# listed in SKIPS to cases, printing them. A ctest that failed without
# naming a failed test (it stopped early, or found no test program) counts
# as one failure.
tally() {
  local log=$1 status=$2 skips=$3 line p=0 f=0 s=0
  while IFS= read -r line; do
    case $line in
      *" Passed "*) p=$((p + 1)) ;;
      *"***Skipped"* | *"(Disabled)"*) s=$((s + 1)) ;;
      *) f=$((f + 1)) ;;
    esac
  done < <(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" || true)
  [ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  [ -s "$skips" ] || return 0
  while IFS= read -r line; do
    printf '   %-10s %s\n' skipped "$line"
    cases=$((cases + 1))
  done < <(sort "$skips")
}
