// Messages between threads: structured clones of every kind of value, order,
// and transfers that move ByteArrays and ArrayBuffers, leaving the sender's
// object detached.
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll, same, bytes, ByteArray } = _native.core.load("common.js");

// null options are no options, as on the Web (they threw "options is null").
const echo = new Worker(fixture("echo.js"), null);
async function roundTrip(value, transfer) {
  const answer = next(echo);
  echo.postMessage(value, transfer);
  return (await answer).data;
}

const cyclic = { name: "loop" };
cyclic.self = cyclic;
const sparse = [1, , 3];
sparse[10] = "ten";
const view = new Uint8Array([9, 8, 7, 6]);
const values = [
  undefined, null, true, false, 0, -0, 1.5, NaN, Infinity, -2147483649, 12345678901234567890n, "",
  "ü€😀 \u0000 lone \ud800", new Date(86400000), /ab+c/giu, [1, [2, [3]]], sparse,
  { a: { b: { c: "deep" } }, "key with space": 1 }, new Map([[1, { x: 2 }], ["k", [3]]]), new Set([1, "a", null]),
  new Uint8Array([1, 2, 255]), new Float64Array([1.5, -0, NaN]), new Int32Array([-1, 2 ** 31 - 1]),
  new DataView(new ArrayBuffer(4)), view.subarray(1, 3), new ArrayBuffer(16), new Boolean(false), new String("boxed"),
  new Number(7), cyclic, bytes([0, 1, 2, 254, 255]), new ByteArray(0), { nested: [bytes([5, 6])] },
  new Error("plain"), new RangeError("range"), new TypeError(""), { error: new SyntaxError("inside") },
];

atest("an Error of another type clones as the nearest standard one, as on the Web", async () => {
  class Custom extends RangeError {}
  const custom = new Custom("mine");
  custom.name = "Custom";
  const back = await roundTrip([custom, Object.assign(new Error("x"), { code: 5 })]);
  assert.ok(back[0] instanceof Error && back[0].constructor === Error, back[0].constructor.name);
  assert.eq(back[0].message, "mine");
  assert.eq(back[1].code, undefined, "only name, message and stack travel");
});

for (const [i, v] of values.entries()) {
  atest("clone [" + i + "] " + Object.prototype.toString.call(v), async () => {
    const back = await roundTrip(v);
    assert.ok(same(v, back), "came back different: " + String(back));
    if (v !== null && typeof v === "object") assert.ok(back !== v, "a copy, not the same object");
  });
}

atest("a cycle through a ByteArray keeps one object", async () => {
  const shared = bytes([1, 2, 3]);
  const back = await roundTrip({ a: shared, b: [shared] });
  assert.ok(back.a === back.b[0], "both places hold one array");
  assert.eq(back.a.get(2), 3);
});

// Each error names what could not be cloned ("this object cannot be
// cloned", "unsupported type for structured data" did not).
const detachedBuffer = new ArrayBuffer(4);
structuredClone(detachedBuffer, { transfer: [detachedBuffer] });
cases("values that cannot be cloned throw at the sender, naming what", [
  [() => {}, "structured clone: a function cannot be cloned"],
  [{ f() {} }, "structured clone: a function cannot be cloned"],
  [Symbol("s"), "structured clone: a symbol cannot be cloned"],
  [[1, Symbol("in an array")], "structured clone: a symbol cannot be cloned"],
  [new Proxy({}, {}), "structured clone: a Proxy cannot be cloned"],
  [new WeakMap(), "structured clone: an object of class WeakMap cannot be cloned"],
  [Promise.resolve(), "structured clone: an object of class Promise cannot be cloned"],
  [{ detachedBuffer }, "structured clone: a detached ArrayBuffer cannot be cloned"],
  [ByteArray.prototype, "structured clone: the ByteArray prototype cannot be cloned"],
], ([value, message]) => {
  // Named DataCloneError (code 25), as Node's DOMException is.
  for (const send of [() => echo.postMessage(value), () => structuredClone(value)]) {
    const e = assert.throws(send, message);
    assert.eq(`${e.name} ${e.code}`, "DataCloneError 25");
  }
});

atest("1000 messages arrive in the order they were sent", async () => {
  const got = [];
  const all = new Promise((resolve) => {
    const listener = (e) => {
      got.push(e.data);
      if (got.length === 1000) {
        echo.removeEventListener("message", listener);
        resolve();
      }
    };
    echo.addEventListener("message", listener);
  });
  for (let i = 0; i < 1000; i++) echo.postMessage(i);
  await all;
  assert.ok(got.every((v, i) => v === i), "out of order");
});

// Both sizes: a mapping (1 MiB and more) moves its pages; a small array
// is copied; both leave the sender detached.
for (const size of [3 << 20, 1 << 20, 1000, 1]) {
  atest("transferring a ByteArray of " + size + " bytes detaches it and the worker sees its bytes", async () => {
    const ba = new ByteArray(size);
    const v = new Uint8Array(ba.buffer);
    let expect = 0;
    for (let i = 0; i < size; i += 4093) {
      v[i] = (i * 7) & 255;
      expect += v[i];
    }
    const buffer = ba.buffer;
    const answer = roundTrip({ op: "sum", value: ba }, [ba]);
    assert.eq(ba.length, 0, "sender's length");
    assert.eq(buffer.byteLength, 0, "sender's buffer is detached");
    assert.eq(v.length, 0, "views of the buffer are detached");
    assert.throws(() => ba.get(0), /transferred and is detached/);
    assert.throws(() => ba.fill(1), /transferred and is detached/);
    // Plug-ins find no byte array in it.
    const f = new _native.io.FileDesc("/dev/null", _native.io.FileDesc.WRITE_ONLY);
    assert.throws(() => f.write(ba, 0, 1), "invalid null byte array");
    f.close();
    assert.throws(() => structuredClone(ba), /detached/);
    assert.throws(() => echo.postMessage(ba, [ba]), /already transferred/);
    const got = await answer;
    assert.eq(got.length, size);
    assert.eq(got.sum, expect);
  });
}

atest("a ByteArray transferred back and forth keeps its bytes", async () => {
  const ba = bytes([10, 20, 30]);
  const back = await roundTrip({ op: "back", value: ba, transfer: true }, [ba]);
  assert.ok(back instanceof ByteArray);
  assert.eq(ba.length, 0);
  assert.deepEq([back.get(0), back.get(1), back.get(2)], [10, 20, 30]);
});

atest("an ArrayBuffer in the transfer list moves and is detached", async () => {
  const ab = new ArrayBuffer(1 << 16);
  new Uint8Array(ab)[100] = 42;
  const back = await roundTrip({ op: "back", value: ab, transfer: true }, { transfer: [ab] });
  assert.eq(ab.byteLength, 0);
  assert.eq(new Uint8Array(back)[100], 42);
});

cases("the buffer of a ByteArray cannot be transferred alone", [1000, 2 << 20], (size) => {
  const ba = new ByteArray(size);
  ba.set(0, 5);
  assert.throws(() => echo.postMessage(ba.buffer, [ba.buffer]), /./);
  assert.throws(() => structuredClone(ba.buffer, { transfer: [ba.buffer] }), /./);
  assert.eq(ba.length, size, "the array is untouched");
  assert.eq(ba.get(0), 5);
});

test("structuredClone moves a transferred ByteArray", () => {
  const ba = bytes([1, 2, 3]);
  const copy = structuredClone({ ba }, { transfer: [ba] });
  assert.eq(ba.length, 0);
  assert.eq(copy.ba.get(1), 2);
  assert.throws(() => structuredClone(5, { transfer: [{}] }), /only ByteArray and ArrayBuffer/);
  assert.throws(() => echo.postMessage(5, [{}]), /only ByteArray and ArrayBuffer/);
});

// A transfer list that cannot move as a whole moves nothing: the objects the
// engine would have moved before the one it stops at keep their bytes (they
// were detached, their bytes lost and leaked), whether that one was detached
// before the call or by a getter of the value during it.
{
  const gone = bytes([1]);
  structuredClone(gone, { transfer: [gone] });
  const goneBuffer = new ArrayBuffer(8);
  structuredClone(goneBuffer, { transfer: [goneBuffer] });
  const detachLater = (victim) => ({ get x() { structuredClone(victim, { transfer: [victim] }); return 1; } });
  const rows = [
    ["a detached ByteArray", () => ({ bad: gone }), /already transferred/],
    ["a detached ArrayBuffer", () => ({ bad: goneBuffer }), /ArrayBuffer in the transfer list is detached/],
    ["the ByteArray prototype", () => ({ bad: ByteArray.prototype }), /prototype cannot be transferred/],
    ["a ByteArray a getter transfers away", () => { const bad = bytes([2]); return { bad, value: detachLater(bad) }; }, /already transferred/],
    ["an ArrayBuffer a getter transfers away", () => { const bad = new ArrayBuffer(4); return { bad, value: detachLater(bad) }; }, /ArrayBuffer in the transfer list is detached/],
  ];
  const send = { structuredClone: (v, t) => structuredClone(v, { transfer: t }), postMessage: (v, t) => echo.postMessage(v, t) };
  for (const [how, post] of Object.entries(send)) {
    cases("a transfer list with " + how + " that cannot move moves nothing", rows, ([, make, message]) => {
      const { bad, value } = make();
      const small = bytes([7, 8, 9]), big = new ByteArray(2 << 20), buffer = new ArrayBuffer(16);
      big.set(5, 6);
      new Uint8Array(buffer)[3] = 4;
      assert.throws(() => post({ small, big, buffer, value }, [small, big, buffer, bad]), message);
      assert.deepEq([small.length, small.get(2), big.length, big.get(5), buffer.byteLength, new Uint8Array(buffer)[3]],
                    [3, 9, 2 << 20, 6, 16, 4]);
    });
  }
}

test("a transfer list leaves the value's shape alone", () => {
  const a = bytes([3]);
  assert.deepEq(structuredClone([1, {}], { transfer: [a] }), [1, {}]);
  const b = bytes([4]);
  const back = structuredClone([b, 5], { transfer: [b] });
  assert.ok(Array.isArray(back) && back.length === 2 && back[0].get(0) === 4 && back[1] === 5);
});

// Errors are made by the realm's own constructors: what a script put in the
// global's names neither runs nor changes what comes out.
cases("an error clones as its standard type when the global's constructor is replaced", [
  ["RangeError", () => new RangeError("r")],
  ["TypeError", () => new TypeError("t")],
  ["Error", () => new Error("e")],
], ([name, make]) => {
  const error = make(), proto = Object.getPrototypeOf(error);
  const saved = globalThis[name];
  let ran = false;
  globalThis[name] = function () {
    ran = true;
    return {};
  };
  try {
    const back = structuredClone(error);
    assert.ok(Object.getPrototypeOf(back) === proto, "the standard prototype");
    assert.eq(back.message, error.message);
    assert.ok(!ran, "the replacement ran");
  } finally {
    globalThis[name] = saved;
  }
});

test("an error whose name is not a string clones as Error", () => {
  for (const name of [Symbol("n"), new String("RangeError"), 5]) {
    const e = new RangeError("m");
    e.name = name;
    const back = structuredClone(e);
    assert.ok(Object.getPrototypeOf(back) === Error.prototype, String(name));
    assert.eq(back.message, "m");
  }
});

atest("an error sent to a worker whose global constructor is replaced arrives as itself", async () => {
  const w = new Worker(fixture("replaced-error.js"));
  const answer = next(w);
  w.postMessage(new URIError("u"));
  assert.deepEq((await answer).data, ["URIError", "u", true, false]);
  w.terminate();
});

// The decoder keeps a pointer into its source window between calls: after
// the array moves away it must read this thread's memory only (the
// sanitizer builds check that), and go on or fail with a catchable error.
for (const size of [0, 2 << 20]) {
  atest("a JPEG decoder whose source array was transferred mid-stream" + (size ? " (mapped)" : ""), async () => {
    const { readFile } = await import("kiv:fs");
    const file = readFile(harness.data + "/samples/gps-DSCN0010.jpg");
    const photo = new ByteArray(Math.max(size, file.length));
    new Uint8Array(photo.buffer).set(new Uint8Array(file.buffer));
    let expect = 0;
    const v = new Uint8Array(photo.buffer);
    for (let i = 0; i < v.length; i += 4093) expect += v[i];
    const decoder = new _native.jpeg.JpegDecompressor();
    let position = 0;
    decoder.initialize({
      sourceByteArray: photo,
      fillSource() {
        const n = Math.min(65536, photo.length - position);
        this.sourceOffset = position;
        this.sourceCapacity = n;
        position += n;
      },
      termSource() {},
    });
    decoder.setColorSpace(_native.jpeg.COLOR_SPACE_RGB);
    decoder.start();
    const width = decoder.getWidth(), height = decoder.getHeight();
    const rows = new ByteArray(width * 3 * 8);
    decoder.read(rows, 8);
    const answer = roundTrip({ op: "sum", value: photo }, [photo]);
    assert.eq(photo.length, 0);
    let outcome = "finished";
    try {
      for (let y = 8; y < height; y += 8) decoder.read(rows, 8);
      decoder.finish();
    } catch (e) {
      outcome = e;
    }
    decoder.close();
    assert.ok(outcome === "finished" || outcome instanceof Error, "outcome " + outcome);
    const got = await answer;
    assert.eq(got.sum, expect, "the worker has the photo's bytes");
  });
}

atest("messages and transfers reach a worker's own worker", async () => {
  const outer = new Worker(fixture("nested.js"), { type: "module" });
  const answer = next(outer);
  const ba = bytes([4, 5]);
  outer.postMessage({ op: "back", value: ba, transfer: true }, [ba]);
  const { data } = await answer;
  assert.eq(data.relayed.get(1), 5);
  const ended = next(outer, "exit");
  outer.postMessage("stop");
  assert.eq((await ended).code, 0);
});

await runAll();
echo.terminate();
