#!/usr/bin/env bash
# `npm test`: the page's lint, unit tests, tests in Chromium and the real program's tests (which
# need the build of ./test.sh, or QVLT_BUILD_DIR), each run even after one fails, then one line
# per suite; non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/suites.sh
suite "page lint" npm run --silent lint
suite "page unit tests" npm run --silent test:unit
suite "page tests in Chromium" npm run --silent test:page
suite "the real program under Xvfb" npm run --silent test:e2e
suites_summary
