#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Control Center beside the local development
# control plane (http://localhost:18080, portal at http://localhost:3000).
#
#   ./run.sh               no tunnel comes up: Linux has no WireGuard for Windows
#   ./run.sh --stand-ins   the recording stand-ins of wireguard.exe, wg.exe, sc and powershell
#                          (tests/fakes/fake-tool) come first on the program's PATH for this run, so
#                          Connect ends at "Tunnel active"; their calls go to a calls.jsonl that the
#                          banner names. The tunnel is a record: nothing is installed, no packet moves.
#
# QVLT_JOBS sets the build's parallel jobs (all cores by default). Qt WebEngine's start-up report
# and Chromium's own log lines are kept out of the terminal unless QVLT_VERBOSE=1; the program's
# own messages and the control plane's still reach it.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
source tools/program-env.sh
jobs=${QVLT_JOBS:-$(nproc)} # parallel jobs; a shared machine sets fewer

stand_ins=0
for argument in "$@"; do
  case "$argument" in
    --stand-ins) stand_ins=1 ;;
    -h | --help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $argument (usage: ./run.sh [--stand-ins])" >&2; exit 2 ;;
  esac
done

bash tools/install-deps.sh --run
build=build/run
# Only what this script starts: the program and the local control plane, no test program.
cmake -S backend -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target quorvelt dev_control_plane

pids=()
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/qvlt-run.XXXXXX")
record="" # the stand-ins' record, kept after the run
cleanup() {
  end_started
  rm -rf "$run_dir"
  if [ -n "$record" ]; then echo "run.sh: the stand-ins' calls are kept in $record/calls.jsonl" >&2; fi
}
trap cleanup EXIT

# Sign in as dev@quorvelt.test (or pair: the portal's /pair page approves the code); the edge list
# takes the admin token "dev-admin-token". `dev_control_plane --help` tells the rest. Its first
# line, the two addresses, says that it listens.
"$build/dev_control_plane/dev_control_plane" --port 18080 --portal-port 3000 >"$run_dir/control-plane" &
pids+=($!)
if ! wait_for_line "$run_dir/control-plane" "${pids[-1]}"; then
  echo "run.sh: the local control plane did not start (is another one on port 18080 or 3000?)" >&2
  exit 1
fi
export QUORVELT_PORTAL_URL=${QUORVELT_PORTAL_URL:-http://localhost:3000}
export QUORVELT_ADMIN_TOKEN=${QUORVELT_ADMIN_TOKEN:-dev-admin-token}

program_environment run.sh "$run_dir"

if [ "$stand_ins" = 1 ]; then
  bin="$run_dir/stand-ins"
  mkdir "$bin"
  for name in wireguard.exe wg.exe sc powershell; do ln -s "$root/tests/fakes/fake-tool" "$bin/$name"; done
  record=$(mktemp -d "${TMPDIR:-/tmp}/qvlt-stand-in-calls.XXXXXX")
  export PATH="$bin:$PATH" FAKE_TOOL_DIR="$record"
  export WIREGUARD_EXE="$bin/wireguard.exe" WG_EXE="$bin/wg.exe"
fi

cat >&2 <<EOF

== Quorvelt Control Center (run.sh)
   control plane  http://localhost:18080, portal http://localhost:3000
   sign in        dev@quorvelt.test (Provision view), or Start pairing and approve on the portal
   tokens         admin dev-admin-token (filled in), enrollment dev-enrollment-token
EOF
if [ "$stand_ins" = 1 ]; then
  cat >&2 <<EOF
   stand-ins      wireguard.exe, wg.exe, sc, powershell: recording only, no tunnel comes up
   their calls    $record/calls.jsonl (tunnels installed: $record/state.json)
EOF
else
  echo "   tunnel         none on Linux: Connect stops at \"WireGuard missing\" (./run.sh --stand-ins)" >&2
fi
if [ "${QVLT_VERBOSE:-0}" != 1 ]; then
  echo "   engine log     hidden (QVLT_VERBOSE=1 shows it)" >&2
fi
echo >&2

# A signal to this script (Ctrl+C, kill, a closed terminal) ends the program, then the rest.
run_program "$build/src/shell/qt/quorvelt"
