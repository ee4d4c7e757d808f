// The reporter of tests/run-node-tests.mjs: Node's own (spec on a terminal, TAP otherwise, as Node
// picks), then a check that every file ran to its end. Node's runner counts only the results that
// reached it, so a file whose process ended early, before its last tests ran or before their
// results got through, would pass with them missing. Here it fails the run, by name, unless both
// hold:
// - its last word (tests/run-node-tests-child.mjs) arrived;
// - every test it started has a result.
// A file that Node failed itself (it crashed, exited non-zero or ran out of time) is left to Node's
// own report.
import { spec, tap } from "node:test/reporters";
import { Readable } from "node:stream";
import { relative, resolve, sep } from "node:path";
import { startOfFile, endOfFile } from "./run-node-tests-child.mjs";

export default async function* report(source) {
  const files = new Map();
  const fileOf = (path) => {
    const key = resolve(path);
    if (!files.has(key)) files.set(key, { started: 0, reported: 0, ended: false, failedByNode: false, out: "" });
    return files.get(key);
  };
  // The file whose results are arriving: Node's runner passes on one file's messages at a time.
  let current = null;

  async function* counted() {
    for await (const event of source) {
      const { data } = event;
      if (event.type === "test:stdout") {
        const file = fileOf(data.file);
        if (file !== current && file.out.length < startOfFile.length) {
          file.out += data.message;
          if (file.out.length < startOfFile.length) continue;
          if (file.out.startsWith(startOfFile)) {
            current = file;
            const rest = file.out.slice(startOfFile.length);
            if (rest === "") continue;
            event.data = { ...data, message: rest };
          }
        }
      } else if (event.type === "test:diagnostic" && data.message.startsWith(endOfFile)) {
        fileOf(data.message.slice(endOfFile.length).trim()).ended = true;
        continue;
      } else if (["test:enqueue", "test:pass", "test:fail"].includes(event.type)) {
        // Node's runner stands for each file with a test of the file's name; it reports that one
        // only when it fails the file itself.
        if (data.nesting === 0 && resolve(data.name) === data.file) {
          const file = fileOf(data.name);
          if (event.type === "test:fail") file.failedByNode = true;
        } else if (current && event.type === "test:enqueue") current.started++;
        else if (current) current.reported++;
      }
      yield event;
    }
  }

  const tapOutput = !process.stdout.isTTY;
  yield* tapOutput ? tap(counted()) : Readable.from(counted()).pipe(spec());

  let incomplete = 0;
  for (const [path, file] of files) {
    if (file.failedByNode || (file.ended && file.reported >= file.started)) continue;
    incomplete++;
    const name = path.startsWith(process.cwd() + sep) ? relative(process.cwd(), path) : path;
    const line = file.ended
      ? `${name}: ${file.started - file.reported} of the ${file.started} tests the file started have no result`
      : `${name}: the file's process ended before the file's run did (of the ${file.started} tests heard of, ${file.reported} have a result)`;
    yield `${tapOutput ? "# " : ""}${line}\n`;
  }
  if (incomplete > 0) {
    yield `${tapOutput ? "# " : ""}incomplete files ${incomplete}\n`;
    process.exitCode = 1;
  }
}
