// Loaded (--import) by tests/run-node-tests.mjs into every process of a run: Node's runner and each
// test file's own process, which hands its results to the runner as messages on its stdout.
//
// That stdout is a socket, and Node writes to a socket asynchronously. With --test-force-exit a
// file's process calls process.exit() as soon as its last message is queued, and whatever the
// socket had not yet taken (what passed 64 KiB or so while the runner was busy printing) was
// dropped: the runner never heard of the file's last tests, and the file passed with them missing.
// A blocking write is done when write() returns, so nothing is left to drop.
for (const stream of [process.stdout, process.stderr]) stream._handle?.setBlocking?.(true);

// A test file's first and last words, read and hidden by the run's reporter
// (tests/run-node-tests-reporter.mjs), which fails a file that ended without the last one. The
// first is plain text on stdout, which Node's runner passes on with the file's name; the results
// that follow are the file's. The last is a diagnostic of the file's run, sent after every result
// once all its tests and after hooks have run; Node passes it on without the file's name, so it
// carries it.
//
// Node runs the after hooks, and --test-force-exit ends the process, as soon as the tests known so
// far are done, even when the file's own code is still waiting at a top-level await: the tests it
// would declare after the await are never heard of. So the last word is said only once the file's
// module has been evaluated. A second import of the module waits for that; once evaluated, it
// settles before the next turn of the event loop.
export const startOfFile = "qvlt: the file starts\n";
export const endOfFile = "qvlt: the file ran to its end:";

// Only in a process the runner started itself: a node that a test starts with fork() inherits
// both the options and the environment.
if (process.env.NODE_TEST_CONTEXT === "child-v8" && process.env.QVLT_TEST_RUNNER === String(process.ppid)) {
  const { after } = await import("node:test");
  const { resolve } = await import("node:path");
  const { realpathSync } = await import("node:fs");
  const { pathToFileURL } = await import("node:url");
  // The URL Node loaded the file by (it resolves links), so that the import finds that module.
  const file = realpathSync(resolve(process.argv[1]));
  process.stdout.write(startOfFile);
  after(async (t) => {
    let evaluated = false;
    import(pathToFileURL(file).href).then(
      () => (evaluated = true),
      () => {},
    );
    await new Promise((done) => setImmediate(done));
    if (evaluated) t.diagnostic(`${endOfFile} ${resolve(process.argv[1])}`);
  });
}
