#!/usr/bin/env bash
# Builds the record-reader fuzzer with clang (libFuzzer, ASan, UBSan) and runs it for a bounded
# time over the seed corpus. Usage: run_record_fuzzer.sh BUILD_DIR SECONDS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../../src"
out="$1"
seconds="${2:-30}"
mkdir -p "$out/corpus"
# -O0: with AddressSanitizer, clang -O1 took 356 s to compile the record reader's grammar alone
# (-O0: 49 s), most of this test's time; at -O0 the fuzzer runs about 5 times fewer inputs a
# second, so ctest gives it a longer run instead.
clang++ -std=c++20 -O0 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$src" \
  "$here/record_fuzzer.cpp" "$src/control_plane/json_lexer.cpp" "$src/control_plane/record_reader.cpp" \
  "$src/control_plane/record_writer.cpp" "$src/base/text.cpp" \
  -o "$out/record_fuzzer"
# New inputs go to a scratch corpus in the build folder; the seeds in the source tree stay as they
# are. A fixed seed keeps runs repeatable; the mutations still differ with the corpus that grew.
cp "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
cd "$out"  # a crashing input is written here
ASAN_OPTIONS=detect_leaks=1 "$out/record_fuzzer" -seed=1 -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$out/corpus"
