#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Control Center beside the local development
# control plane (http://localhost:18080, portal at http://localhost:3000).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

bash tools/install-deps.sh
build=build/run
# Only what this script starts: the program and the local control plane, no test program.
cmake -S backend -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target quorvelt dev_control_plane

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Sign in as dev@quorvelt.test (or pair: the portal's /pair page approves the code); the edge list
# takes the admin token "dev-admin-token".
"$build/dev_control_plane/dev_control_plane" --port 18080 --portal-port 3000 &
pids+=($!)
export QUORVELT_PORTAL_URL=${QUORVELT_PORTAL_URL:-http://localhost:3000}
export QUORVELT_ADMIN_TOKEN=${QUORVELT_ADMIN_TOKEN:-dev-admin-token}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; starting the program under Xvfb on :99" >&2
  Xvfb :99 -screen 0 1400x900x24 -nolisten tcp &
  pids+=($!)
  export DISPLAY=:99
  sleep 1
fi
if [ "$(id -u)" = 0 ]; then
  # Chromium refuses its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
"$build/src/shell/qt/quorvelt"
