# Runs named suites one after another and keeps going after a failure; sourced by test.sh.
#
#   suite NAME COMMAND...      runs COMMAND, noting NAME as passed or failed
#   suite_after NEEDED NAME COMMAND...
#                              the same, once the suite NEEDED has passed; else NAME is "not run"
#   suites_summary             one line per suite and its result, then the count; returns
#                              non-zero if any failed or did not run (counted as failed)
#
# A suite's COMMAND is one command (a function for several steps), and runs in a subshell with
# errexit on, so a failing step inside it ends that suite alone.

declare -a suite_names=() suite_results=()

_suite_note() {
  suite_names+=("$1")
  suite_results+=("$2")
}

suite() {
  local name=$1 started=$SECONDS status errexit=$-
  shift
  echo "== $name"
  # Not `( ... ) || status=$?`: inside a || list bash ignores errexit, in the subshell too.
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  [[ $errexit == *e* ]] && set -e
  if [ "$status" = 0 ]; then
    _suite_note "$name" "passed ($((SECONDS - started)) s)"
  else
    _suite_note "$name" "FAILED (exit $status, $((SECONDS - started)) s)"
  fi
}

suite_after() {
  local needed=$1 name=$2 i
  shift 2
  for i in "${!suite_names[@]}"; do
    if [ "${suite_names[$i]}" = "$needed" ] && [[ ${suite_results[$i]} == passed* ]]; then
      suite "$name" "$@"
      return
    fi
  done
  echo "== $name: not run, $needed did not pass"
  _suite_note "$name" "not run ($needed did not pass)"
}

suites_summary() {
  local i passed=0 failed=0
  echo "== summary"
  for i in "${!suite_names[@]}"; do
    echo "${suite_names[$i]}: ${suite_results[$i]}"
    if [[ ${suite_results[$i]} == passed* ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  echo "suites: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
