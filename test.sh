#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ unit and integration tests, the page's
# tests in Chromium, and the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=${QVLT_JOBS:-$(nproc)} # parallel jobs; a shared machine sets fewer

bash tools/install-deps.sh

# The test build trusts the test key pair of tests/fixtures, so tests can sign updates, and its
# built-in update endpoint is a loopback address that nothing serves, so that no test (a program
# started without an endpoint override checks for updates at start-up) reaches the update host.
build=build/test
echo "== the back end's folders include only downward"
node tools/check-includes.mjs
echo "== formatting (tools/format.sh lays the files out)"
bash tools/check-format.sh

cmake -S backend -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_WERROR=ON \
  -DQVLT_UPDATER_PUBKEY_FILE="$root/tests/fixtures/updater-test.pub" \
  -DQVLT_UPDATER_ENDPOINT="https://127.0.0.1:9/desktop/update.json"
cmake --build "$build" -j "$jobs"
export QVLT_BUILD_DIR="$root/$build"

echo "== Windows build check and the Win32 layer's tests under Wine"
QVLT_JOBS="$jobs" bash tools/check-windows.sh

echo "== C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

if [ -f package.json ] && grep -q '"test"' package.json; then
  echo "== page and program tests"
  npm test
fi
