// Failures in workers reach the owner's onerror, never its exit status: an
// exception at the top level, in a handler, an unhandled rejection, a
// syntax error, and workers that cannot start, each naming the reason.
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll } = _native.core.load("common.js");

// The error event (cancelled, so nothing is printed) and the exit code.
async function failure(worker, post) {
  const error = next(worker, "error");
  const exit = next(worker, "exit");
  worker.addEventListener("error", (e) => e.preventDefault());
  if (post !== undefined) worker.postMessage(post);
  return { error: await error, code: (await exit).code };
}

atest("an exception at the top level reaches onerror with its place", async () => {
  const w = new Worker(fixture("throws.js"));
  let started = false;
  w.onmessage = (e) => (started = e.data === "started");
  const { error, code } = await failure(w);
  assert.ok(started, "the message sent before the throw arrived");
  assert.ok(/RangeError: top-level boom/.test(error.message), error.message);
  assert.eq(error.filename, fixture("throws.js"));
  assert.eq(error.lineno, 3);
  assert.ok(error.error instanceof Error && error.error.name === "RangeError", String(error.error));
  assert.eq(error.error.message, "top-level boom");
  assert.ok(/throws\.js/.test(error.error.stack), "stack: " + error.error.stack);
  assert.eq(code, 1);
});

cases("failures inside a worker", [
  ["throw", { op: "throw", message: "in a handler" }, /Error: in a handler/],
  ["reject", { op: "reject", message: "nobody caught" }, /TypeError: nobody caught/],
  // Was "<value that cannot be converted to a string>".
  ["a symbol thrown", { op: "throwSymbol", message: "odd" }, /^Symbol\(odd\)$/],
], ([name, post, message]) => {
  atest("failure: " + name, async () => {
    const w = new Worker(fixture("echo.js"));
    const { error, code } = await failure(w, post);
    assert.ok(message.test(error.message), error.message);
    assert.eq(code, 1);
  });
});

// Once ended with code 0, as if the module had run to its end.
atest("a module whose top-level await never settles fails as the main module does", async () => {
  const w = new Worker(fixture("never-settles.mjs"));
  const first = next(w);
  const { error, code } = await failure(w);
  assert.eq((await first).data, "before the await");
  assert.eq(error.message, "Error: its top-level await never settled (nothing was left to run that could settle it)");
  assert.eq(code, 13);
});

atest("onerror and error listeners both see the event", async () => {
  const w = new Worker(fixture("throws.js"));
  const seen = [];
  w.onerror = (e) => seen.push("onerror:" + e.type);
  w.addEventListener("error", (e) => {
    seen.push("listener");
    e.preventDefault();
  });
  await next(w, "exit");
  assert.deepEq(seen, ["onerror:error", "listener"]);
});

atest("a syntax error names the file and line", async () => {
  const { error, code } = await failure(new Worker(fixture("syntax.js")));
  assert.ok(/SyntaxError/.test(error.message), error.message);
  assert.eq(error.filename, fixture("syntax.js"));
  assert.eq(error.lineno, 2);
  assert.eq(code, 1);
});

atest("a worker whose script cannot be read names the reason", async () => {
  const missing = harness.tmp + "/no-such-worker.js";
  const { error, code } = await failure(new Worker(missing));
  assert.eq(error.message, "Error: worker " + missing + " did not start: cannot read " + missing +
            ": No such file or directory");
  assert.eq(code, 1);
  const dir = await failure(new Worker(harness.tmp));
  assert.ok(/did not start: cannot read .*: Is a directory/.test(dir.error.message), dir.error.message);
});

cases("a worker that cannot be made throws at once", [
  [() => new Worker(), /a script path or URL is needed/],
  [() => new Worker(fixture("echo.js"), { type: "json" }), /type must be "classic" or "module"/],
  [() => new Worker("kiv:no-such-module"), /no built-in module 'kiv:no-such-module'/],
  [() => new Worker("kiv:../etc/passwd"), /no built-in module/],
  // Cut at the NUL, the path named another file, which ran.
  [() => new Worker(fixture("echo.js") + "\0.txt"), "new Worker: the script path must not contain NUL"],
], ([make, message]) => {
  assert.throws(make, message);
});

atest("exit(n) in a worker ends the worker only, with n as its code", async () => {
  const w = new Worker(fixture("echo.js"));
  const exit = next(w, "exit");
  w.postMessage({ op: "exit", code: 3 });
  assert.eq((await exit).code, 3);
  assert.eq(process.exitCode, 0);
});

atest("close() ends the worker after the running task; what it posts first arrives", async () => {
  const w = new Worker(fixture("echo.js"));
  const got = [];
  w.onmessage = (e) => got.push(e.data);
  const exit = next(w, "exit");
  w.postMessage({ op: "close" });
  assert.eq((await exit).code, 0);
  assert.deepEq(got, ["sent after close"]);
});

atest("a worker with no listener ends by itself", async () => {
  const w = new Worker(fixture("quiet.js"));
  const message = next(w);
  const exit = next(w, "exit");
  assert.eq((await message).data, "scope ok");
  assert.eq((await exit).code, 0);
});

atest("module workers: imports, top-level await, import.meta, strict code", async () => {
  const w = new Worker(fixture("module.js"), { type: "module", name: "mod" });
  const { data } = await next(w);
  assert.deepEq(data, { later: "awaited", url: "file://" + fixture("module.js"), names: "a+b", strict: true,
                        name: "mod" });
  await next(w, "exit");
});

atest("a file:// URL and a relative path name the same script", async () => {
  for (const url of ["file://" + fixture("quiet.js"), { href: "file://" + fixture("quiet.js") }]) {
    const w = new Worker(url);
    assert.eq((await next(w)).data, "scope ok");
  }
  process.chdir(fixture(""));
  const w = new Worker("./quiet.js");
  assert.eq((await next(w)).data, "scope ok");
  process.chdir(harness.tmp);
});

atest("an exception in the owner's onmessage is the owner's own", async () => {
  const w = new Worker(fixture("echo.js"));
  const core = _native.core;
  const handler = core.exceptionHandler;
  const caught = new Promise((resolve) => {
    core.exceptionHandler = (e) => {
      core.exceptionHandler = handler;
      resolve(e);
    };
  });
  w.onmessage = () => {
    throw new Error("owner side");
  };
  w.postMessage(1);
  assert.eq((await caught).message, "owner side");
  w.terminate();
});

await runAll();
