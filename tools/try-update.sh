#!/usr/bin/env bash
# Tries an update on this machine: builds the Control Center in build/try so that it trusts the test
# key of tests/fixtures (the release key signs nothing here), serves it one newer release signed
# with that key from an HTTPS server on 127.0.0.1 whose certificate comes from a CA made for this
# run, and starts it beside a local control plane of its own (as run.sh does, but on ports of its
# own) pointed at that server.
#
#   tools/try-update.sh
#
# The local control plane listens on QVLT_TRY_API_PORT and its portal on QVLT_TRY_PORTAL_PORT, the
# update server on QVLT_TRY_UPDATE_PORT; each one not set gets a free port. The banner names all
# three addresses, and the program starts with the control plane's as its first-run address.
#
# The start-up check finds the release: the Overview's Updates card says "Update available
# (X.Y.Z)" and shows "Install update". Installing downloads the package, checks its signature and
# hands it to the system's "open" action, and the program ends, as it does before an installer
# runs. The package is a harmless stand-in for an installer: started, it writes one line to a
# record that this script names, and installs nothing. The program finds no other `xdg-open` here
# than the one this script puts first on its PATH, which starts the package and passes anything
# else on to the system's own `xdg-open`.
#
# QVLT_JOBS sets the build's parallel jobs; QVLT_VERBOSE=1 lets Qt WebEngine's and Chromium's log
# lines through, as in run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/program-env.sh
jobs=${QVLT_JOBS:-$(nproc)}

bash tools/install-deps.sh --try-update
build=build/try
# The built-in endpoint is a closed loopback port, as in test.sh: a build that trusts the test key
# never asks the real update host.
cmake -S backend -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVLT_BUILD_TESTS=OFF \
  -DQVLT_UPDATER_PUBKEY_FILE="$root/tests/fixtures/updater-test.pub" \
  -DQVLT_UPDATER_ENDPOINT="https://127.0.0.1:9/desktop/update.json"
cmake --build "$build" -j "$jobs" --target quorvelt dev_control_plane

current=$(sed -n 's/^project(quorvelt VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' backend/CMakeLists.txt)
version="${current%.*}.$((${current##*.} + 1))"

pids=()
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/qvlt-try-update.XXXXXX")
record="$run_dir/installer-started.log"
cleanup() {
  end_started
  # What is left: the installer's record and the folder the package was downloaded to (tmp).
  find "$run_dir" -mindepth 1 -maxdepth 1 -not -name installer-started.log -not -name tmp -exec rm -rf {} +
  echo "tools/try-update.sh: the installer's record and the downloaded package are kept in $run_dir" >&2
}
trap cleanup EXIT

# The package. The updater takes a package for an installer by its first bytes: "MZ", as a Windows
# program begins, or a zip archive holding one. "MZ=..." is also a shell assignment, so the same
# file runs as a script.
mkdir "$run_dir/server"
package="$run_dir/server/Quorvelt-$version-setup.exe"
cat >"$package" <<EOF
MZ="Quorvelt $version, a stand-in installer made by tools/try-update.sh"
# Installs nothing: it records that it was started and with what.
echo "\$(date -u +%Y-%m-%dT%H:%M:%SZ) started: \$0 \$*" >>"$record"
echo "tools/try-update.sh: the installer of \$MZ was started (\$0); see $record" >&2
EOF
minisign -S -s tests/fixtures/updater-test.key -m "$package" -t "tools/try-update.sh $version" >/dev/null

# A CA for this run and a certificate for 127.0.0.1 signed by it; the program trusts the CA alone,
# through SSL_CERT_FILE, and only for this run.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
(
  cd "$run_dir/server"
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=Quorvelt try-update CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null
)
cp "$run_dir/server/ca.pem" "$run_dir/ca.pem"

# Its first line, the two addresses, says that it listens.
api_port=${QVLT_TRY_API_PORT:-0}
portal_port=${QVLT_TRY_PORTAL_PORT:-0}
"$build/dev_control_plane/dev_control_plane" --port "$api_port" --portal-port "$portal_port" >"$run_dir/control-plane" &
pids+=($!)
if ! wait_for_line "$run_dir/control-plane" "${pids[-1]}"; then
  echo "tools/try-update.sh: the local control plane did not start (API port $api_port, portal port $portal_port; 0 is a free one)" >&2
  exit 1
fi
api=$(sed -n '1s/.*"api":"\([^"]*\)".*/\1/p' "$run_dir/control-plane")
portal=$(sed -n '1s/.*"portal":"\([^"]*\)".*/\1/p' "$run_dir/control-plane")

# The update server: the release manifest at /update.json and the package beside it. It also gives
# the control plane's update feed the same release, which the Updates card shows beside the
# updater's answer. It writes its address once it listens.
cat >"$run_dir/server/serve.mjs" <<'EOF'
import { createServer } from "node:https";
import { readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

const [dir, version, packagePath, controlPlane, addressFile] = process.argv.slice(2);
const name = basename(packagePath);
const body = readFileSync(packagePath);
const signature = readFileSync(`${packagePath}.minisig`).toString("base64");
const tls = { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
let manifest;
const server = createServer(tls, (request, response) => {
  const path = request.url.split("?")[0];
  console.error(`update server: ${request.method} ${request.url}`);
  if (path === "/update.json") {
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(manifest));
  } else if (path === `/${name}`) {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    response.end(body);
  } else {
    response.writeHead(404);
    response.end();
  }
});
server.listen(Number(process.env.QVLT_TRY_UPDATE_PORT || 0), "127.0.0.1", async () => {
  const url = `https://127.0.0.1:${server.address().port}/${name}`;
  const notes = "A release served by tools/try-update.sh\nIts installer records that it was started and installs nothing.";
  const pub_date = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  manifest = { version, notes, pub_date, url, signature };
  const feed = { version, notes, pub_date, platforms: { "windows-x86_64": { url, signature } } };
  const put = await fetch(`${controlPlane}/dev/update-feed`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(feed),
  });
  if (!put.ok) console.error(`update server: the control plane refused the update feed: ${put.status}`);
  writeFileSync(addressFile, `https://127.0.0.1:${server.address().port}\n`);
});
EOF
node "$run_dir/server/serve.mjs" "$run_dir/server" "$version" "$package" "$api" "$run_dir/update-server" &
pids+=($!)
if ! wait_for_line "$run_dir/update-server" "${pids[-1]}"; then
  echo "tools/try-update.sh: the update server did not start" >&2
  exit 1
fi
endpoint="$(head -n 1 "$run_dir/update-server")/update.json"

program_environment tools/try-update.sh "$run_dir"

# The system's "open" action for this run: the package is started as the script it also is.
mkdir "$run_dir/bin"
cat >"$run_dir/bin/xdg-open" <<EOF
#!/bin/sh
case "\$1" in
  */Quorvelt-$version-setup.exe) exec sh "\$1" ;;
esac
PATH="$PATH"
exec xdg-open "\$@"
EOF
chmod +x "$run_dir/bin/xdg-open"

# Its own profile (page storage, secret key, web cache) under the run's folder, so that the state of
# run.sh's program is left alone; the downloaded package's folder lands there too.
mkdir -p "$run_dir/data" "$run_dir/config" "$run_dir/cache" "$run_dir/tmp"
export XDG_DATA_HOME="$run_dir/data" XDG_CONFIG_HOME="$run_dir/config" XDG_CACHE_HOME="$run_dir/cache"
export TMPDIR="$run_dir/tmp"
export PATH="$run_dir/bin:$PATH"
export QUORVELT_UPDATER_ENDPOINTS="$endpoint" SSL_CERT_FILE="$run_dir/ca.pem"
export QUORVELT_CONTROL_PLANE_URL="$api"
export QUORVELT_PORTAL_URL=${QUORVELT_PORTAL_URL:-$portal}
export QUORVELT_ADMIN_TOKEN=${QUORVELT_ADMIN_TOKEN:-dev-admin-token}

cat >&2 <<EOF

== Quorvelt Control Center $current, offered $version (tools/try-update.sh)
   control plane  $api, portal $portal
   update         $endpoint, signed with tests/fixtures/updater-test.key
   trusts         the test key (build/try) and, for HTTPS, only the run's CA ($run_dir/ca.pem)
   try it         Overview, Updates: "Update available ($version)", then "Install update"
   installer      a stand-in that records its start in $record
EOF
if [ "${QVLT_VERBOSE:-0}" != 1 ]; then
  echo "   engine log     hidden (QVLT_VERBOSE=1 shows it)" >&2
fi
echo >&2

status=0
# A signal to this script ends the program, then the servers.
run_program "$build/src/shell/qt/quorvelt" || status=$?
# The installer runs on its own after the program has ended; a moment's wait for its line.
for _ in $(seq 50); do
  if [ -s "$record" ]; then break; fi
  sleep 0.1
done
if [ -s "$record" ]; then
  echo "tools/try-update.sh: the program handed the update over and ended ($status); the installer wrote:" >&2
  cat "$record" >&2
else
  echo "tools/try-update.sh: the program ended ($status) without starting the installer" >&2
fi
exit "$status"
