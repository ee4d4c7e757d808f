#!/usr/bin/env bash
# Formats in place the C++ under backend/ (by .clang-format) and the page's JavaScript and CSS (by
# .prettierrc.json). With --check it changes nothing: it prints every file that is off and exits
# non-zero if any is (tools/check-format.sh runs that).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=write
case "${1:-}" in
  --check) mode=check ;;
  "") ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

# The version Debian ships as clang-format-14: another version lays some lines out differently.
clang_format=clang-format-14
if ! command -v "$clang_format" >/dev/null; then
  if command -v clang-format >/dev/null && clang-format --version | grep -q 'version 14\.'; then
    clang_format=clang-format
  else
    echo "clang-format-14 is missing: run tools/install-deps.sh" >&2
    exit 1
  fi
fi

# Every C++ source and header under backend/, tracked or new, but none that git ignores and none
# under a build folder (generated sources land there).
cpp_files() {
  git ls-files --cached --others --exclude-standard -- backend \
    | grep -E '\.(cpp|cc|cxx|h|hh|hpp|hxx|ipp|inl)$' \
    | grep -Ev '(^|/)build[^/]*/' \
    | while IFS= read -r file; do if [ -f "$file" ]; then printf '%s\n' "$file"; fi; done
}

# The page's JavaScript and CSS, the scripts the program injects into it, the tests and the root
# config files; .prettierignore drops data.
page_patterns=("src/**/*.js" "src/**/*.css" "backend/src/**/*.js" "tests/**/*.js" "tests/**/*.mjs" "*.js" "*.mjs")
prettier=(npx --no-install prettier --log-level warn --no-error-on-unmatched-pattern)

if [ "$mode" = write ]; then
  cpp_files | xargs -r -d '\n' -n 20 -P 3 "$clang_format" --style=file -i
  "${prettier[@]}" --write "${page_patterns[@]}"
  exit 0
fi

status=0
# clang-format names each file that is off in its "file:line:col: error:" lines. The runs go one
# at a time: parallel runs would write into each other's lines.
report=$(cpp_files | xargs -r -d '\n' -n 40 "$clang_format" --style=file --dry-run -Werror 2>&1) && ran=0 || ran=$?
mapfile -t off < <(grep -oE '^backend/[^: ]+:[0-9]+:[0-9]+: error:' <<<"$report" | cut -d: -f1 | sort -u)
if [ ${#off[@]} -gt 0 ]; then
  echo "clang-format: ${#off[@]} file(s) not formatted:" >&2
  printf '  %s\n' "${off[@]}" >&2
  status=1
fi
# xargs answers 123 when a run found something; anything else, or 123 without a finding, is
# clang-format itself failing (a crash, an unreadable file, a bad option).
if [ "$ran" -ne 0 ] && { [ "$ran" -ne 123 ] || [ ${#off[@]} -eq 0 ]; }; then
  grep -vE '^backend/[^: ]+:[0-9]+:[0-9]+: error:' <<<"$report" | head -40 >&2 || true
  echo "clang-format failed (exit $ran)" >&2
  status=1
fi
# prettier prints one "[warn] file" line for each file that differs and exits 1 when any does.
if ! "${prettier[@]}" --check "${page_patterns[@]}"; then
  echo "prettier: the files above are not formatted" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "tools/format.sh formats them in place" >&2
fi
exit "$status"
