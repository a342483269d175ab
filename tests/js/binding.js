// The binding helpers as plug-ins use them: lookups, calls routed to the
// exception handler, the argument converter and byte-array ranges.
_native.core.load("harness.js");
const lib = _native.test;
const core = _native.core;
const ByteArray = core.ByteArray;

// Runs fn with a handler that records what it is given.
function withHandler(handler, fn) {
  const saved = core.exceptionHandler;
  core.exceptionHandler = handler;
  try {
    return fn();
  } finally {
    core.exceptionHandler = saved;
  }
}

cases("lookups", [
  [["test", "Thing"], [true, true, true]],
  [["test", "Nothing"], [true, false, false]],
  [["nolib", "Thing"], [false, false, false]],
  [["core", "ByteArray"], [true, true, true]],
], ([args, expected]) => {
  assert.deepEq(lib.lookup(...args), expected);
});

test("a property call passes this and the arguments", () => {
  const obj = { k: 3, f(a, b) { return this.k + a + b; } };
  assert.deepEq(lib.callProperty(obj, "f", 4, 5), { ok: true, value: 12 });
});

test("a missing or non-function property fails without an exception", () => {
  assert.eq(lib.callProperty({}, "nothing").ok, false);
  assert.eq(lib.callProperty({ nothing: 5 }, "nothing").ok, false);
});

test("an exception from the call goes to the handler, unchanged", () => {
  const seen = [];
  const err = new RangeError("boom");
  const r = withHandler((e) => seen.push(e), () =>
    lib.callProperty({ f() { throw err; } }, "f"));
  assert.eq(r.ok, false);
  assert.eq(seen.length, 1);
  assert.eq(seen[0], err);
});

cases("thrown primitives reach the handler as they are", [7, "text", null, undefined, false], (value) => {
  const seen = [];
  withHandler((e) => seen.push(e), () => lib.callProperty({ f() { throw value; } }, "f"));
  assert.eq(seen.length, 1);
  assert.eq(seen[0], value);
});

test("the handler in place at the time is the one called", () => {
  const seen = [];
  withHandler(() => seen.push("first"), () => {
    core.exceptionHandler = () => seen.push("second");
    lib.handle(1);
  });
  assert.deepEq(seen, ["second"]);
});

test("handleException answers 0, or -1 when the handler throws or is missing", () => {
  assert.eq(withHandler(() => {}, () => lib.handle("x")), 0);
  assert.eq(withHandler(() => { throw "handler failed"; }, () => lib.handle("x")), -1);
  assert.eq(withHandler(undefined, () => lib.handle("x")), -1);
});

// [format, arguments, expected conversion]
const P = { b: true, c: 7, i: -99, u: 99, d: -0.5 };
cases("argument conversion", [
  ["oo/i", [{}, {}, undefined], ["[object Object]", "[object Object]", P.i]],
  ["oo/i", [{}, {}, 5], ["[object Object]", "[object Object]", 5]],
  ["o", [undefined], "failed"],
  ["o", [null], [null]],
  ["o", [], "failed"],
  ["i", [4294967297], [1]],
  ["i", [-1.9], [-1]],
  ["i", ["0x10"], [16]],
  ["i", [NaN], [0]],
  ["i", [2147483648], [-2147483648]],
  ["u", [-1], [4294967295]],
  ["c", [65537], [1]],
  ["j", [2.5], [3]],
  ["j", [-2.5], [-2]],
  ["j", [2147483648], "failed"],
  ["j", [NaN], "failed"],
  ["d", ["1.5"], [1.5]],
  ["I", [-3.7], [-3]],
  ["I", [NaN], [0]],
  ["b", [0], [false]],
  ["b", ["x"], [true]],
  ["s", [12], ["12"]],
  ["s", ["grüße"], ["grüße"]],
  ["W", ["日本"], ["日本"]],
  ["S", [true], ["true"]],
  ["v", [undefined, 1], [undefined]],
  ["*i", [{}, 9], [9]],
  ["*i", [{}], "failed"],
  ["/b", [], [P.b]],
  ["/iud", [1], [1, P.u, P.d]],
  ["/iud", [1, undefined, undefined], [1, P.u, P.d]],
  ["f", [() => 1], ["() => 1"]],
  ["f", [{}], "failed"],
  ["i", [{ valueOf() { throw new Error("no"); } }], "failed"],
], ([format, args, expected]) => {
  lib.setFormat(format);
  const got = lib.convert(...args);
  const shown = Array.isArray(got) ? got.map((v) => (v !== null && typeof v === "object") || typeof v === "function" ? String(v) : v) : got;
  assert.deepEq(shown, expected);
});

test("trailing undefined counts only in the exact conversion", () => {
  lib.setFormat("oo/i");
  assert.deepEq(lib.convertExact({}, {}, undefined).length, 3);
  assert.eq(lib.convertExact({}, {}, undefined)[2], 0, "undefined converts to 0 when passed");
  lib.setFormat("o");
  assert.deepEq(lib.convertExact(undefined), [null], "the engine's own conversion gives a null object");
  assert.eq(lib.convert(undefined), "failed");
});

cases("byte ranges inside the array pass", [[0, 0], [0, 8], [7, 1], [8, 0], [3, 5]], ([off, count]) => {
  const ba = new ByteArray(8);
  new Uint8Array(ba.buffer).set([10, 11, 12, 13, 14, 15, 16, 17]);
  assert.eq(lib.byteRange(ba, off, count), count ? 10 + off : -1);
});

cases("byte ranges outside the array are refused", [[0, 9], [8, 1], [-1, 1], [1, -1], [9, 0], [4, 2 ** 40]],
  ([off, count]) => {
    assert.throws(() => lib.byteRange(new ByteArray(8), off, count),
      `byte array range out of bounds (offset ${off}, count ${count}, size 8)`);
  });

cases("objects that are not byte arrays are refused", [{}, new Uint8Array(8), new lib.Thing(1), null], (v) => {
  assert.throws(() => lib.byteRange(v, 0, 0), "invalid null byte array");
});
