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
  # Windows build check (mingw-w64 with std::thread; GoogleTest's sources) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64
)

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
