#!/usr/bin/env bash
# Compile-checks the Windows sources of the platform layer (and the portable ones they use) with
# Debian's mingw-w64, and links them into a small program, so that code written for Windows keeps
# building although it never runs here.
set -euo pipefail
cd "$(dirname "$0")/.."

# The posix threading variant has std::thread and std::mutex, as every Windows toolchain we build with does.
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null; then
  echo "check-windows: $compiler is missing (install mingw-w64)" >&2
  exit 1
fi

# Only nlohmann's headers from the host: the rest of /usr/include is Linux's and must not be seen.
include_dir=$(mktemp -d)
trap 'rm -rf "$include_dir"' EXIT
ln -s /usr/include/nlohmann "$include_dir/nlohmann"

sources=(
  backend/src/platform/system_windows.cpp
  backend/src/platform/files_windows.cpp
  backend/src/platform/system_common.cpp
  backend/src/platform/paths.cpp
  backend/src/platform/windows_command_line.cpp
  backend/src/platform/utf16.cpp
)
pids=()
for source in "${sources[@]}"; do
  "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
    -I backend/src -I "$include_dir" -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE "$source" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

# Then link them into a small program, so that every Windows call resolves in the system libraries.
cat > "$include_dir/probe.cpp" <<'PROBE'
#include "platform/system.h"
int main() { return qvlt::platform::real_system().env("PATH") ? 0 : 1; }
PROBE
"$compiler" -std=c++20 -O0 -I backend/src -I "$include_dir" -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE \
  "$include_dir/probe.cpp" "${sources[@]}" backend/src/shell/text.cpp -o "$include_dir/probe.exe" -static \
  -lbcrypt -lcrypt32 -lshell32 -lole32 -luuid
echo "check-windows: ${#sources[@]} sources compile and link for Windows"
