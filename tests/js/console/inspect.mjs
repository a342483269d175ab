// What Node cannot show for the oracle: byte arrays, the engine's own error
// stacks, kiv's text natives on byte arrays, the encoding labels kiv refuses.
import { inspect, format } from "kiv:util";
import { TextDecoder } from "kiv:encoding";

_native.core.load("../harness.js");
const { ByteArray, utf8Decode, utf8Encode } = _native.core;

const filled = (n) => {
  const ba = new ByteArray(n);
  for (let i = 0; i < n; i++) ba.set(i, i + 1);
  return ba;
};

cases(
  "byte arrays",
  [
    [filled(5), "ByteArray(5) [ 1, 2, 3, 4, 5 ]"],
    [new ByteArray(0), "ByteArray(0) []"],
    [{ data: filled(2) }, "{ data: ByteArray(2) [ 1, 2 ] }"],
    [{ a: { b: { c: { d: filled(1) } } } }, "{ a: { b: { c: [Object] } } }"],
    [[filled(3)], "[ ByteArray(3) [ 1, 2, 3 ] ]"],
  ],
  ([value, want]) => assert.eq(inspect(value), want),
);

test("a long byte array shows its first 100 bytes and the rest as a count", () => {
  const text = inspect(filled(250));
  assert.ok(text.startsWith("ByteArray(250) [\n   1,  2,  3,"), text);
  assert.ok(text.includes(" 100,\n"), text);
  assert.ok(!text.includes(" 101"), text);
  assert.ok(text.endsWith("\n  ... 150 more items\n]"), text);
});

test("a byte array's own properties follow its bytes", () => {
  const ba = filled(2);
  ba.tag = "t";
  assert.eq(inspect(ba), "ByteArray(2) [ 1, 2, tag: 't' ]");
});

test("the engine's stack frames read as Node's", () => {
  function thrower() {
    throw new TypeError("bad");
  }
  let e;
  try {
    thrower();
  } catch (x) {
    e = x;
  }
  const lines = inspect(e).split("\n");
  assert.eq(lines[0], "TypeError: bad");
  assert.ok(/^    at thrower \(.*inspect\.mjs:\d+:\d+\)$/.test(lines[1]), lines[1]);
  assert.ok(lines.length >= 3, lines.join("|"));
  const nested = inspect({ e }).split("\n");
  assert.eq(nested[1], "  e: TypeError: bad");
  assert.ok(nested[2].startsWith("      at thrower ("), nested[2]);
});

test("an error without frames is bracketed", () => {
  const e = new Error("bare");
  e.stack = "";
  assert.eq(inspect(e), "[Error: bare]");
  assert.eq(format("%s", new RangeError("r")).split("\n")[0], "RangeError: r");
});

test("errors from natives are inspected like any other", () => {
  let e;
  try {
    new ByteArray(-1);
  } catch (x) {
    e = x;
  }
  assert.ok(inspect(e).startsWith("Error: ByteArray: size -1 out of range"), inspect(e));
});

cases(
  "the engine's class of a value",
  [
    [new Map(), "Map"],
    [new Set(), "Set"],
    [[], "Array"],
    [new Date(0), "Date"],
    [/x/, "RegExp"],
    [new TypeError("t"), "Error"],
    [Promise.resolve(), "Promise"],
    [new Number(1), "Number"],
    [Object(1n), "BigInt"],
    [() => 1, "Function"],
    [new Uint8Array(1), "Other"],
    [new ByteArray(1), "Other"],
    [{ [Symbol.toStringTag]: "Map" }, "Object"],
    [1, undefined],
    ["text", undefined],
    [null, undefined],
  ],
  ([value, name]) => assert.eq(_native.core.builtinClass(value), name),
);

cases(
  "labels kiv does not decode",
  ["latin1", "utf-16le", "ascii", "", "utf-8x"],
  (label) => assert.throws(() => new TextDecoder(label), `The "${label}" encoding is not supported`),
);

test("decoding a byte array or its buffer gives its text", () => {
  const ba = ByteArray.fromString("héllo €");
  assert.eq(new TextDecoder().decode(ba), "héllo €");
  assert.eq(new TextDecoder().decode(ba.buffer), "héllo €");
  assert.eq(utf8Decode(ba, true, false), "héllo €");
});

test("large text round-trips through the natives", () => {
  const text = "ascii-".repeat(50000) + "é😀€".repeat(30000);
  const bytes = utf8Encode(text);
  assert.eq(bytes.length, 300000 + 9 * 30000);
  assert.eq(utf8Decode(bytes), text);
  assert.eq(new TextDecoder().decode(bytes.subarray(0, 300000)), "ascii-".repeat(50000));
});

test("utf8Decode answers undefined for what holds no bytes, decode throws", () => {
  for (const v of [{}, "text", 5, null, undefined]) assert.eq(utf8Decode(v), undefined);
  assert.throws(() => new TextDecoder().decode({}), /the input must be an ArrayBuffer/);
  assert.throws(() => new TextDecoder().decode("text", { stream: true }), /the input must be an ArrayBuffer/);
});

cases(
  "base64 natives",
  [
    ["", ""],
    ["\xff", "/w=="],
    ["ab\u00e9", "YWLp"],
  ],
  ([text, b64]) => {
    assert.eq(_native.core.base64Encode(text), b64);
    assert.eq(_native.core.base64Decode(b64), text);
  },
);

test("base64 natives refuse what is not base64 or not Latin-1", () => {
  assert.eq(_native.core.base64Encode("\u0100"), null);
  assert.eq(_native.core.base64Encode("ab\ud83d\ude00"), null);
  assert.eq(_native.core.base64Decode("Zm9v\u00e9"), 1);
  assert.eq(_native.core.base64Decode("Zm9vZ"), 2);
  assert.eq(_native.core.base64Decode("=Zg="), 1);
});

test("atob and btoa round-trip a large binary string", () => {
  let s = "";
  for (let i = 0; i < 70000; i++) s += String.fromCharCode((i * 31) & 0xff);
  const b = btoa(s);
  assert.eq(b.length, Math.ceil(s.length / 3) * 4);
  assert.eq(atob(b), s);
  assert.eq(atob(b.replace(/(.{76})/g, "$1\n")), s);
});
