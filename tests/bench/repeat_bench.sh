#!/usr/bin/env bash
# How often the steps that once failed at random fail on busy cores (not run by ./test.sh):
#   - the two real-program files that answer the program's own question box (page_guards,
#     page_look), ROUNDS times each;
#   - the Windows tests under Wine, ROUNDS times, each in a fresh prefix: as tools/check-windows.sh
#     runs them (the prefix set up first), and, for comparison, started at once in a new prefix, as
#     the step did before.
# Every run is pinned to CORES, and a busy loop on each of those cores keeps them loaded for as
# long as the benchmark runs (each loop ends by itself after an hour at most). It prints one line
# per run and the failure counts.
# Usage: QVLT_BUILD_DIR=build/test bash tests/bench/repeat_bench.sh [ROUNDS=10] [CORES=0,1]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${1:-10}
cores=${2:-0,1}
export QVLT_BUILD_DIR=${QVLT_BUILD_DIR:-$root/build/test}
windows_build=${QVLT_WINDOWS_BUILD_DIR:-$root/build/windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

loads=()
stop_loads() { for pid in "${loads[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_loads EXIT
IFS=, read -ra core_list <<<"$cores"
for core in "${core_list[@]}"; do
  taskset -c "$core" timeout 3600 sh -c 'while :; do :; done' &
  loads+=($!)
done
echo "load: ${#loads[@]} busy loops on cores $cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A failures=()
record() { # name status seconds
  echo "$1: exit $2 in $3 s"
  if [ "$2" != 0 ]; then failures[$1]=$((${failures[$1]:-0} + 1)); fi
}

# The build must be there before the loop; each round then runs the Wine step alone.
[ -f "$windows_build/windows_tests.exe" ] || QVLT_JOBS=2 bash tools/check-windows.sh >/dev/null

for ((round = 1; round <= rounds; round++)); do
  for file in page_guards page_look; do
    started=$SECONDS
    status=0
    taskset -c "$cores" node tests/run-node-tests.mjs "tests/e2e/$file.test.js" >"/tmp/qvlt-repeat-$file.log" 2>&1 || status=$?
    record "$file" "$status" $((SECONDS - started))
    if [ "$status" != 0 ]; then grep -E '^not ok|error:' "/tmp/qvlt-repeat-$file.log" | head -5; fi
  done

  started=$SECONDS
  status=0
  taskset -c "$cores" bash tools/check-windows.sh --wine-only >/tmp/qvlt-repeat-wine.log 2>&1 || status=$?
  record "Wine, prefix set up first" "$status" $((SECONDS - started))
  if [ "$status" != 0 ]; then tail -5 /tmp/qvlt-repeat-wine.log; fi

  prefix=$(mktemp -d)
  started=$SECONDS
  status=0
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 \
    taskset -c "$cores" timeout 600 "$wine" "$windows_build/windows_tests.exe" --gtest_brief=1 \
    >/tmp/qvlt-repeat-wine-raw.log 2>&1 || status=$?
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
  record "Wine, started at once in a new prefix (as before)" "$status" $((SECONDS - started))
  if [ "$status" != 0 ]; then grep -E 'FAILED|error|c0000' /tmp/qvlt-repeat-wine-raw.log | head -5; fi
done

echo "== after $rounds rounds on cores $cores (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for name in page_guards page_look "Wine, prefix set up first" "Wine, started at once in a new prefix (as before)"; do
  echo "$name: ${failures[$name]:-0} of $rounds failed"
done
