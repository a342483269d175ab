// _native.core: arguments, hooks, load, now, and the exception handler.
_native.core.load("harness.js");
const core = _native.core;

test("arguments are the script's own, as strings", () => {
  // The runner passes the scratch directory and the data directory first.
  assert.deepEq(harness.args, ["a b", "ü€😀"]);
  assert.ok(core.arguments.every((a) => typeof a === "string"));
});

test("load evaluates a file relative to the calling script", () => {
  const path = harness.tmp + "/lib.js";
  const f = new _native.core.ByteArray(0);
  assert.ok(f);
  assert.throws(() => core.load("no-such-file.js"), /cannot load 'no-such-file.js': No such file/);
  assert.eq(core.load("fixtures/answer.js"), 42);
  assert.eq(globalThis.loadedFromFixture, "yes");
});

test("errors in a loaded file carry its name and line", () => {
  const e = assert.throws(() => core.load("fixtures/throws.js"), "thrown from fixture");
  assert.ok(/fixtures\/throws\.js$/.test(e.fileName), e.fileName);
  assert.eq(e.lineNumber, 3);
  const s = assert.throws(() => core.load("fixtures/syntax.js"));
  assert.ok(s instanceof SyntaxError);
  assert.eq(s.lineNumber, 2);
});

// The file natives answer an error's name as Node and Python name it.
cases("file natives name their errors", [
  [() => _native.core.readFile("/dev/null"), "ENOTSUP"],   // not a regular file
  [() => _native.core.readFile("/"), "EISDIR"],
  [() => _native.core.readFile("/no/such/file"), "ENOENT"],
  [() => _native.core.readDir("/dev/null"), "ENOTDIR"],
  [() => _native.core.stat("/no/such/file", true), "ENOENT"],
], ([call, name]) => {
  assert.eq(call(), name);
});

test("now is monotonic milliseconds", () => {
  const a = core.now();
  let x = 0;
  for (let i = 0; i < 1e5; i++) x += i;
  const b = core.now();
  assert.ok(typeof a === "number" && b >= a && b - a < 10000);
});

test("hooks run in order after the script", () => {
  const order = [];
  core.addHook(() => order.push(1));
  core.addHook(() => {
    order.push(2);
    if (order.join() !== "1,2") print("FAIL hooks ran out of order: " + order.join());
  });
  assert.throws(() => core.addHook(5), /needs a function/);
});

test("print joins its values with spaces", () => {
  // Read back by the CLI test; here it must not throw.
  print("print", 1, null, undefined, { toString: () => "obj" });
});

test("promise jobs run", () => {
  let ran = false;
  Promise.resolve().then(() => { ran = true; });
  core.addHook(() => {
    if (!ran) print("FAIL promise job did not run");
  });
});

test("deep recursion is an exception, not a crash", () => {
  function down(n) { return down(n + 1) + 1; }
  assert.throws(() => down(0), /too much recursion/);
});

test("recursion through native calls is an exception too", () => {
  const obj = { f() { return core.load("fixtures/recurse.js"); } };
  globalThis.recurseInto = obj;
  assert.throws(() => obj.f(), /too much recursion/);
});
