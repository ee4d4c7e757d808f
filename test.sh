#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ unit and integration tests, the page's
# tests in Chromium, and the real program under Xvfb. Every suite runs even after one fails (one
# that needs the build runs only once it is built); the run ends with one line per suite and exits
# non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=${QVLT_JOBS:-$(nproc)} # parallel jobs; a shared machine sets fewer
source tools/suites.sh

bash tools/install-deps.sh

# The test build trusts the test key pair of tests/fixtures, so tests can sign updates, and its
# built-in update endpoint is a loopback address that nothing serves, so that no test (a program
# started without an endpoint override checks for updates at start-up) reaches the update host.
build=build/test
export QVLT_BUILD_DIR="$root/$build"
build_all() {
  cmake -S backend -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_WERROR=ON \
    -DQVLT_UPDATER_PUBKEY_FILE="$root/tests/fixtures/updater-test.pub" \
    -DQVLT_UPDATER_ENDPOINT="https://127.0.0.1:9/desktop/update.json"
  cmake --build "$build" -j "$jobs"
}

suite "includes: each back-end folder includes only what its row in the guide's table allows" \
  node tools/check-includes.mjs
suite "page imports: each module of the page imports only what its rows in the guide's table allow" \
  node tools/check-page-imports.mjs
suite "formatting (tools/format.sh lays the files out)" bash tools/check-format.sh
suite "build" build_all
# The whole sanitizer build and its tests take longer than a run on two cores can spare: this
# configures that build and compiles the command table there, where it once broke unseen.
suite_after build "sanitizer build: configures, compiles the command table, whose check still refuses a bad row" \
  bash tools/check-sanitizer-build.sh "$build"
suite_after build "Windows build check and the Win32 layer's tests under Wine" \
  env QVLT_JOBS="$jobs" bash tools/check-windows.sh
suite_after build "C++ tests" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
suite "page lint" npm run --silent lint
suite "page unit tests" npm run --silent test:unit
suite "page tests in Chromium" npm run --silent test:page
suite_after build "the real program under Xvfb" npm run --silent test:e2e

suites_summary
