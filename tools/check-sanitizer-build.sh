#!/usr/bin/env bash
# Keeps the AddressSanitizer and UndefinedBehaviorSanitizer build (-DQVLT_SANITIZE=ON) from breaking
# unseen, within a few minutes: it configures that build in a folder of its own and compiles the
# command table there, whose compile-time checks GCC judges differently under -fsanitize=null (it
# refuses to compare function pointers in a constant expression). Then it shows that the table's
# check still refuses a row whose Run disagrees with its body, in that build and in the plain one:
# a copy of the table with one row's Run turned must fail to compile with the check's message.
#
#   tools/check-sanitizer-build.sh PLAIN_BUILD [SANITIZER_BUILD]
#
# PLAIN_BUILD is a configured build folder (./test.sh's build/test); SANITIZER_BUILD defaults to
# build/sanitize.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
plain=${1:?usage: tools/check-sanitizer-build.sh PLAIN_BUILD [SANITIZER_BUILD]}
sanitize=${2:-build/sanitize}
object=src/command_table/CMakeFiles/qvlt_command_table.dir/command_table.cpp.o
table=backend/src/command_table/command_table.cpp
message="a row's Run disagrees with its body"

cmake -S backend -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_WERROR=ON -DQVLT_SANITIZE=ON \
  -DQVLT_BUILD_SHELL=OFF >/dev/null
ninja -C "$sanitize" "$object"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# save_profile is synchronous; as Run::Async its row disagrees with its body.
sed '/{"save_profile",/s/Run::Sync,/Run::Async,/' "$table" >"$work/turned_row.cpp"
if cmp -s "$table" "$work/turned_row.cpp"; then
  echo "check-sanitizer-build: no save_profile row with Run::Sync to turn in $table" >&2
  exit 1
fi

for build in "$plain" "$sanitize"; do
  # The build's own command for the table, on the copy, checked only: no object, no depfile.
  command=$(ninja -C "$build" -t commands "$object" | tail -n 1)
  command=$(sed -E -e 's/ -MD//; s/ -MT [^ ]+//; s/ -MF [^ ]+//; s/ -o [^ ]+//' \
    -e "s| -c [^ ]+| -fsyntax-only $work/turned_row.cpp|" <<<"$command")
  if output=$(cd "$build" && eval "$command" 2>&1); then
    echo "check-sanitizer-build: in $build a row whose Run disagrees with its body compiled" >&2
    exit 1
  fi
  if ! grep -qF "$message" <<<"$output"; then
    echo "check-sanitizer-build: in $build the turned row failed otherwise than by the table's check:" >&2
    echo "$output" | head -n 20 >&2
    exit 1
  fi
  echo "$build: the turned row is refused (\"$message\")"
done
echo "the sanitizer build ($root/$sanitize) compiles the command table"
