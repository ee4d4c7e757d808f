// Shared by the real-program update tests: a CA made for this run with a certificate for
// 127.0.0.1, and signing with the test key pair the test build trusts.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const secretKey = join(here, "../fixtures/updater-test.key");

export function tool(argv) {
  const result = spawnSync(argv[0], argv.slice(1), { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  if (result.status !== 0) throw new Error(`${argv[0]} failed: ${result.stderr}`);
}

// Writes ca.pem (to trust through SSL_CERT_FILE), server.pem and server.key into `dir`.
export function makeCertificates(dir) {
  const ext = join(dir, "server.ext");
  writeFileSync(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  tool([
    "openssl",
    "req",
    "-x509",
    ...ec,
    "-keyout",
    join(dir, "ca.key"),
    "-out",
    join(dir, "ca.pem"),
    "-days",
    "2",
    "-subj",
    "/CN=Quorvelt e2e update CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
  ]);
  tool(["openssl", "req", ...ec, "-keyout", join(dir, "server.key"), "-out", join(dir, "server.csr"), "-subj", "/CN=127.0.0.1"]);
  tool([
    "openssl",
    "x509",
    "-req",
    "-in",
    join(dir, "server.csr"),
    "-CA",
    join(dir, "ca.pem"),
    "-CAkey",
    join(dir, "ca.key"),
    "-CAcreateserial",
    "-out",
    join(dir, "server.pem"),
    "-days",
    "2",
    "-extfile",
    ext,
  ]);
}

// Signs `file` with the test key; the signature lands beside it as FILE.minisig.
export function sign(file) {
  tool(["minisign", "-S", "-s", secretKey, "-m", file, "-t", "e2e"]);
}
