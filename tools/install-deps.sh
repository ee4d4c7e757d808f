#!/usr/bin/env bash
# Installs every package the project builds, runs and tests with: Debian packages first, then the
# page tooling from npm. Safe to run again; it only installs what is missing, so once everything is
# in place it runs no package manager and needs neither root nor the network.
#
#   tools/install-deps.sh [--run | --try-update] [--list]
#
# --run installs only what building and running the program needs (./run.sh): the Debian packages
# of the first list below, and no page tooling. --try-update installs what tools/try-update.sh
# needs: those and the second list, and no page tooling. --list prints the Debian packages it would
# install, one a line, and does nothing else.
#
# Node.js is not installed from here: Debian 12's nodejs (18.20) would replace a newer Node from
# another source with 18. Without --run or --try-update the script stops first, naming the Node it
# found, unless there is one that the page tooling takes (node_fits) and npm beside it. With
# --try-update it stops when there is no node at all: tools/try-update.sh's update server runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # shell (Qt 6 with the Chromium-based web view)
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6opengl6-dev
  libgl-dev libxkbcommon-dev qt6-qpa-plugins
  # back end
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev brotli libicu-dev libzip-dev
  libcpp-httplib-dev libssl-dev
  # a display and a session bus where there are none (tools/program-env.sh)
  xvfb xauth dbus
)
try_update_packages=(
  # the release's signature and its HTTPS server's certificates (tools/try-update.sh); the tests
  # use them too
  minisign openssl
)
test_packages=(
  # build of the tests (clang for the sanitizer checks)
  clang libclang-rt-14-dev
  # formatting check (tools/check-format.sh); the version matters, see tools/format.sh
  clang-format-14
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev wireguard-tools jq
  dbus-x11 libx11-dev python3 chromium
  python3-dbus python3-gi python3-xlib x11-utils
  # a window manager that draws title bars, for the real program's window frame test
  openbox
  # Windows build check (mingw-w64 with std::thread; GoogleTest's sources) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64
)

# The page tooling's own needs: eslint 10's `engines` ask for ^20.19.0 || ^22.13.0 || >=24,
# stylelint 17's for >=20.19.0, and the test runner uses Node 20's run({ forceExit }).
node_fits() { # VERSION, as `node --version` prints it
  [[ $1 =~ ^v([0-9]+)\.([0-9]+)\. ]] || return 1
  local major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}

mode=all
list=0
for argument in "$@"; do
  case "$argument" in
    --run) mode=run ;;
    --try-update) mode=try-update ;;
    --list) list=1 ;;
    *) echo "install-deps.sh: unknown argument $argument (usage: tools/install-deps.sh [--run | --try-update] [--list])" >&2; exit 2 ;;
  esac
done
apt_packages=("${run_packages[@]}")
if [ "$mode" != run ]; then apt_packages+=("${try_update_packages[@]}"); fi
if [ "$mode" = all ]; then apt_packages+=("${test_packages[@]}"); fi

if [ "$list" = 1 ]; then
  printf '%s\n' "${apt_packages[@]}"
  exit 0
fi

if [ "$mode" = all ]; then
  found=$(node --version 2>/dev/null || true)
  if ! node_fits "$found" || ! command -v npm >/dev/null; then
    if [ -z "$found" ]; then found="no Node.js"; elif node_fits "$found"; then found="Node.js $found without npm"; else found="Node.js $found"; fi
    echo "install-deps.sh: the page tooling needs Node.js 20.19 or newer in 20, 22.13 or newer in 22, or 24 or newer, with npm (Debian 12's own nodejs, 18.20, is too old); found $found" >&2
    exit 1
  fi
elif [ "$mode" = try-update ] && ! command -v node >/dev/null; then
  echo "install-deps.sh: tools/try-update.sh needs Node.js for its update server; found no Node.js" >&2
  exit 1
fi

# Each name must be a package of its own: a name that another package only provides never reads as
# installed, and would send every run to apt-get (tests/unit/tools/install_deps.test.js checks).
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page tooling (lint, the page's tests) serves the tests alone.
if [ "$mode" != all ]; then exit 0; fi
if [ -f package.json ] && [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  touch node_modules
fi
