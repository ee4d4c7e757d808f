#!/usr/bin/env bash
# The Windows build as far as this machine takes it (backend/windows/CMakeLists.txt):
# 1. every source of the Windows quorvelt and qvlt-invoke compiles with mingw-w64 and -Werror;
# 2. every function that a POSIX-only file defines for the shared headers has a Windows definition;
# 3. the Windows test programs (the Win32 layer and what links with it, and the leak probe) pass
#    under Wine.
# Reads the Linux build from QVLT_BUILD_DIR (default build/test) for step 2 and builds the Windows
# one in QVLT_WINDOWS_BUILD_DIR (default build/windows).
# With --wine-only it runs step 3 alone, on the Windows build already there (for repeated runs).
set -euo pipefail
cd "$(dirname "$0")/.."
wine_only=0
if [ "${1:-}" = --wine-only ]; then wine_only=1; fi
root=$PWD
jobs=${QVLT_JOBS:-3}
linux_build=${QVLT_BUILD_DIR:-$root/build/test}
build=${QVLT_WINDOWS_BUILD_DIR:-$root/build/windows}
started=$SECONDS

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "check-windows: x86_64-w64-mingw32-g++-posix is missing (run tools/install-deps.sh)" >&2
  exit 1
fi

if [ "$wine_only" = 0 ]; then
  cmake -S backend/windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/backend/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "check-windows: every Windows source compiles ($((SECONDS - started)) s)"

  # 2. The Linux definitions that live in POSIX-only files, against the Windows objects. Files that
  # implement POSIX-only headers (private_files_posix.h, secret_box.h, data_protection_posix.h) are
  # left out.
  defined() { # nm tool, objects...: the external qvlt:: functions they define, demangled
    local nm=$1; shift
    "$nm" --defined-only --extern-only -C "$@" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
      grep '^qvlt::' | sort -u
  }
  # size_t is unsigned long on Linux and unsigned long long on 64-bit Windows.
  as_linux_names() { sed -e 's/unsigned long long/unsigned long/g' -e 's/\([0-9]\)ull\b/\1ul/g' | sort -u; }
  mapfile -t posix_objects < <(find "$linux_build" \( -name '*_posix.cpp.o' -o -name 'desktop_notifications.cpp.o' \) \
    ! -name 'data_protection_posix.cpp.o' ! -name 'private_files_posix.cpp.o' | sort)
  if [ ${#posix_objects[@]} -lt 5 ]; then
    echo "check-windows: the POSIX-only objects are missing under $linux_build (build it first)" >&2
    exit 1
  fi
  mapfile -t windows_objects < <(find "$build/CMakeFiles/qvlt_win_linked.dir" "$build/CMakeFiles/qvlt_win_shell.dir" -name '*.cpp.obj' | sort)
  missing=$(comm -23 <(defined nm "${posix_objects[@]}") <(defined x86_64-w64-mingw32-nm "${windows_objects[@]}" | as_linux_names))
  if [ -n "$missing" ]; then
    echo "check-windows: declared for both systems but defined only for POSIX:" >&2
    echo "$missing" >&2
    exit 1
  fi
  echo "check-windows: every function of the POSIX-only files has a Windows definition"
fi

# 3. Under Wine, in a prefix of its own. With the C.UTF-8 locale Wine's file names are UTF-8 while
# its ANSI code page is 1252, so a path outside that code page shows what fopen would do to it.
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "check-windows: $wine is missing (run tools/install-deps.sh)" >&2
  exit 1
fi
prefix=$(mktemp -d)
cleanup() {
  # -k returns once the server has ended. Debian's Wine keeps the server's socket in a folder
  # $TMPDIR/wine-XXXXXX/server-DEV-INODE of the prefix's own, names it in the prefix's `wineserver`
  # file, and leaves it behind.
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  local server_dir
  server_dir=$(cat "$prefix/wineserver" 2>/dev/null || true)
  if [[ $server_dir =~ ^wine-[A-Za-z0-9]+$ ]]; then rm -rf "${TMPDIR:-/tmp}/$server_dir"; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine_started=$SECONDS
# A new prefix is set up by the first program started in it while that program runs, and children
# started meanwhile fail (error 1359, or c0000135 for the program itself). Set it up first and wait
# until every Wine process of the prefix has ended.
if ! timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || ! timeout 300 /usr/lib/wine/wineserver --wait; then
  echo "check-windows: the Wine prefix could not be set up" >&2
  exit 1
fi
echo "check-windows: Wine prefix ready ($((SECONDS - wine_started)) s)"
# Links for the tests of the download-folder sweep and the folder walk (WindowsStaleFolders,
# WindowsFileTree): Wine reads a Unix symbolic link as a reparse point, and its CreateSymbolicLinkW
# answers TRUE and makes nothing, so they are made here. The tests read the folder from
# QVLT_LINK_SWEEP_FOLDER, and the walk's test plants one more link from Linux through
# QVLT_LINK_SWEEP_UNIX_FOLDER.
links=$prefix/link-sweep
stale=$links/temp/Quorvelt-0.1.0-1111111111111111-pid4294967292
for target in top-target inner-target swap-target; do
  mkdir -p "$links/$target/sub"
  echo precious >"$links/$target/precious.txt"
  echo deep >"$links/$target/sub/deep.txt"
done
mkdir -p "$stale"
echo "MZ half" >"$stale/Quorvelt-0.1.0.part"
ln -s "$links/top-target" "$links/temp/Quorvelt-0.1.0-0123456789abcdef-pid4294967292"
ln -s "$links/inner-target" "$stale/inner-link"
mkdir -p "$links/is-link"
ln -s "$links/top-target" "$links/is-link/dir-link"
ln -s "$links/nothing" "$links/is-link/dangling"
export QVLT_LINK_SWEEP_FOLDER="Z:${links//\//\\}" QVLT_LINK_SWEEP_UNIX_FOLDER="$links"
status=0
# Bounded: a test that waits on a child that never ends must not hold the whole run.
timeout 600 "$wine" "$build/windows_tests.exe" --gtest_brief=1 || status=$?
# The leak probe replaces the global operator new, so it is a program of its own.
timeout 300 "$wine" "$build/windows_leak_probe.exe" --gtest_brief=1 || status=$?
echo "check-windows: Windows tests under Wine ended with $status ($((SECONDS - wine_started)) s; whole step $((SECONDS - started)) s)"
exit "$status"
