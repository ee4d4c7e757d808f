#!/usr/bin/env bash
# Checks, without changing anything, that the C++ under backend/ follows .clang-format and the
# page's JavaScript and CSS follow .prettierrc.json. Prints every file that is off and exits
# non-zero if any is; tools/format.sh fixes them in place.
exec "$(dirname "$0")/format.sh" --check
