#!/usr/bin/env bash
# Compares what two builds' record readers answer for the same bodies: for every file and every
# record read from the control plane, parse_record's record written back or its error,
# rewritten_answer's text or error, and is_written_record (record_answers_driver answers). Any
# difference is printed and the script exits non-zero. The files are the fuzzer's seeds, the
# corpus a fuzzer run grew in either build, and any given on the command line.
# Usage: tools/compare-record-answers.sh BUILD_DIR OTHER_BUILD_DIR [FILE...]
# (either build may also be given as the driver program itself)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OTHER_BUILD_DIR [FILE...]" >&2
  exit 2
fi
driver() { if [ -f "$1" ]; then echo "$1"; else echo "$1/tests/control_plane/record_answers_driver"; fi; }
ours=$(driver "$1")
theirs=$(driver "$2")
shift 2
files=(backend/tests/control_plane/fuzz/corpus/*)
for dir in "${ours%/*}/record_fuzzer/corpus" "${theirs%/*}/record_fuzzer/corpus"; do
  [ -d "$dir" ] && files+=("$dir"/*)
done
files+=("$@")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Many files a run: the argument list is cut into batches by xargs, alike for both builds.
printf '%s\0' "${files[@]}" | xargs -0 "$ours" answers >"$out/ours"
printf '%s\0' "${files[@]}" | xargs -0 "$theirs" answers >"$out/theirs"
if cmp -s "$out/ours" "$out/theirs"; then
  echo "the same answers for ${#files[@]} files ($(wc -l <"$out/ours") lines)"
else
  diff "$out/theirs" "$out/ours" | head -40
  echo "answers differ" >&2
  exit 1
fi
