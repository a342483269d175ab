// kiv:bytes over ByteArray, Uint8Array and ArrayBuffer inputs.
import * as bytes from "kiv:bytes";

_native.core.load(import.meta.dirname + "/../js/harness.js");
const { ByteArray } = _native.core;

// The same bytes in each accepted form, so every case runs on all of them.
function forms(list) {
  const ba = new ByteArray(list.length);
  list.forEach((b, i) => ba.set(i, b));
  const padded = new Uint8Array(list.length + 3);
  padded.set(list, 2);
  return {
    ByteArray: ba,
    Uint8Array: Uint8Array.from(list),
    "offset view": padded.subarray(2, 2 + list.length),
    ArrayBuffer: Uint8Array.from(list).buffer,
  };
}
const list = (b) => Array.from(bytes.view(b));

// RFC 4648 test vectors, plus bytes that need every bit of the alphabets.
cases("encodings of the RFC 4648 vectors", [
  ["", "", "", ""],
  ["f", "66", "Zg==", "Zg"],
  ["fo", "666f", "Zm8=", "Zm8"],
  ["foo", "666f6f", "Zm9v", "Zm9v"],
  ["foob", "666f6f62", "Zm9vYg==", "Zm9vYg"],
  ["fooba", "666f6f6261", "Zm9vYmE=", "Zm9vYmE"],
  ["foobar", "666f6f626172", "Zm9vYmFy", "Zm9vYmFy"],
  ["\xfb\xff\xbf", "fbffbf", "+/+/", "-_-_"],
], ([text, hex, b64, b64url]) => {
  for (const [name, b] of Object.entries(forms(Array.from(text, (c) => c.charCodeAt(0))))) {
    assert.eq(bytes.toString(b, "hex"), hex, name + " hex");
    assert.eq(bytes.toString(b, "base64"), b64, name + " base64");
    assert.eq(bytes.toString(b, "base64url"), b64url, name + " base64url");
    assert.eq(bytes.toString(b, "latin1"), text, name + " latin1");
  }
  for (const [enc, s] of [["hex", hex], ["base64", b64], ["base64", b64url], ["base64url", b64]]) {
    const back = bytes.fromString(s, enc);
    assert.ok(back instanceof ByteArray, "fromString gives a ByteArray");
    assert.eq(back.toString("binary"), text, enc + " " + s);
  }
});

test("round trips of every length through every encoding", () => {
  let seed = 7;
  for (let n = 0; n < 70; n++) {
    const data = Array.from({ length: n }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
    for (const enc of ["hex", "base64", "base64url", "latin1"]) {
      const text = bytes.toString(Uint8Array.from(data), enc);
      assert.deepEq(list(bytes.fromString(text, enc)), data, enc + " length " + n);
    }
  }
});

cases("utf8 both ways", [
  { text: "héllo €😀", utf8: [104, 195, 169, 108, 108, 111, 32, 226, 130, 172, 240, 159, 152, 128] },
  { text: "\ud800x", utf8: [239, 191, 189, 120], back: "\ufffdx" },  // a lone surrogate
  { text: "", utf8: [] },
], (row) => {
  assert.deepEq(list(bytes.fromString(row.text)), row.utf8);
  const clean = row.back === undefined ? row.text : row.back;
  for (const [name, b] of Object.entries(forms(row.utf8))) {
    assert.eq(bytes.toString(b), clean, name);
    assert.eq(bytes.toString(b, "utf-8"), clean, name);
  }
});

test("invalid UTF-8 decodes to U+FFFD; a range decodes only its bytes", () => {
  assert.eq(bytes.toString(Uint8Array.from([0x61, 0xff, 0xc3, 0x62])), "a\ufffd\ufffdb");
  const b = bytes.fromString("abcdef");
  assert.eq(bytes.toString(b, "utf8", 1, 3), "bc");
  assert.eq(bytes.toString(b, "hex", -2), "6566");
});

cases("malformed text and unknown encodings throw", [
  ["abc", "hex", /odd number of digits/],
  ["zz", "hex", /invalid hex digit near offset 0/],
  ["Zm9v!", "base64", /invalid base64 character at offset 4/],
  ["Zg==Zg", "base64", /invalid base64 character at offset 4/],
  ["Z", "base64", /truncated base64 text/],
  ["Zm9v€", "base64", /invalid base64 character/],
  ["x", "ucs2", /unknown encoding "ucs2"/],
], ([text, enc, message]) => {
  assert.throws(() => bytes.fromString(text, enc), message);
});

test("base64 ignores whitespace and accepts missing padding", () => {
  assert.eq(bytes.fromString(" Zm9v\nYmE ", "base64").toString(), "fooba");
  assert.eq(bytes.fromString("Zm9vYg", "base64").toString(), "foob");
});

test("subarray is a view; slice and from copy", () => {
  const b = bytes.fromString("0123456789");
  const v = bytes.subarray(b, 2, -3);
  assert.eq(bytes.toString(v), "23456");
  assert.ok(v.buffer === b.buffer, "the view shares the ByteArray's memory");
  v[0] = 0x41;
  assert.eq(b.toString(), "01A3456789", "a write through the view reaches the array");
  const s = bytes.slice(b, 2, 4);
  assert.ok(s instanceof ByteArray);
  s.set(0, 0x42);
  assert.eq(b.toString(), "01A3456789", "the slice is a copy");
  assert.eq(bytes.toString(bytes.subarray(b, 8, 2)), "", "end before start is empty");
  assert.deepEq(list(bytes.from([1, 2, 300])), [1, 2, 44]);
});

test("nativeWindow names a view's bytes inside its ByteArray without a copy", () => {
  const b = bytes.alloc(16, 7);
  const w = bytes.nativeWindow(bytes.subarray(b, 4, 10));
  assert.ok(w.array === b);
  assert.deepEq([w.offset, w.count], [4, 6]);
  assert.eq(bytes.nativeWindow(new Uint8Array(4)), null, "plain memory has no ByteArray");
  assert.ok(bytes.toByteArray(bytes.view(b)) === b, "a whole view gives the array back");
  const copy = bytes.toByteArray(new Uint8Array([1, 2]));
  assert.ok(copy instanceof ByteArray && copy.length === 2);
});

cases("concat", [
  { parts: [[1, 2], [], [3], [4, 5, 6]], total: undefined, want: [1, 2, 3, 4, 5, 6] },
  { parts: [], total: undefined, want: [] },
  { parts: [[1, 2], [3, 4]], total: 3, want: [1, 2, 3] },
  { parts: [[1]], total: 3, want: [1, 0, 0] },
], (row) => {
  // Mixed forms in one call.
  const inputs = row.parts.map((p, i) => Object.values(forms(p))[i % 4]);
  const out = bytes.concat(inputs, row.total);
  assert.ok(out instanceof ByteArray);
  assert.deepEq(list(out), row.want);
});

cases("equals and compare", [
  { a: [], b: [], cmp: 0 },
  { a: [1, 2, 3], b: [1, 2, 3], cmp: 0 },
  { a: [1, 2, 3], b: [1, 2, 4], cmp: -1 },
  { a: [1, 2], b: [1, 2, 0], cmp: -1 },
  { a: [255], b: [1, 255], cmp: 1 },
  // Long enough for the word-at-a-time path, different only in the tail or the middle.
  { a: Array(101).fill(9), b: Array(100).fill(9).concat([8]), cmp: 1 },
  { a: Array(100).fill(9), b: Array(50).fill(9).concat([10], Array(49).fill(9)), cmp: -1 },
], (row) => {
  const a = forms(row.a), b = forms(row.b);
  for (const fa of Object.keys(a)) {
    for (const fb of Object.keys(b)) {
      assert.eq(bytes.compare(a[fa], b[fb]), row.cmp, fa + " vs " + fb);
      assert.eq(bytes.compare(b[fb], a[fa]), -row.cmp || 0, fb + " vs " + fa);
      assert.eq(bytes.equals(a[fa], b[fb]), row.cmp === 0, "equals " + fa + " vs " + fb);
    }
  }
});

cases("indexOf", [
  { hay: "hello world", needle: "o", from: 0, want: 4 },
  { hay: "hello world", needle: "o", from: 5, want: 7 },
  { hay: "hello world", needle: "world", from: 0, want: 6 },
  { hay: "hello world", needle: "worlds", from: 0, want: -1 },
  { hay: "aaab", needle: "aab", from: 0, want: 1 },
  { hay: "abc", needle: "", from: 2, want: 2 },
  { hay: "abc", needle: 0x63, from: 0, want: 2 },
  { hay: "abcabc", needle: "c", from: -2, want: 5 },
  { hay: "€uro", needle: "uro", from: 0, want: 3 },
], (row) => {
  const hay = bytes.fromString(row.hay);
  assert.eq(bytes.indexOf(hay, row.needle, row.from), row.want, "string needle");
  if (typeof row.needle === "string") {
    assert.eq(bytes.indexOf(bytes.view(hay), bytes.fromString(row.needle), row.from), row.want, "bytes needle");
    assert.eq(bytes.includes(hay, row.needle, row.from), row.want >= 0);
  }
});

test("a JPEG marker search over a real file's bytes", () => {
  const f = new _native.io.FileDesc(harness.data + "/samples/Canon_40D.jpg");
  const b = new ByteArray(4096);
  const n = f.read(b, 0, b.length);
  f.close();
  const head = bytes.subarray(b, 0, n);
  assert.eq(bytes.toString(head, "hex", 0, 2), "ffd8", "SOI");
  const app1 = bytes.indexOf(head, Uint8Array.of(0xff, 0xe1));
  assert.ok(app1 > 0, "an APP1 marker");
  assert.eq(bytes.toString(head, "latin1", app1 + 4, app1 + 8), "Exif");
});

test("bad arguments throw TypeErrors that say what was wrong", () => {
  assert.throws(() => bytes.view("text"), /bytes must be a ByteArray, Uint8Array or ArrayBuffer, not string/);
  assert.throws(() => bytes.concat([new Uint8Array(1), {}]), /concat item 1 must be/);
  assert.throws(() => bytes.concat(5), /concat needs a list/);
  assert.throws(() => bytes.indexOf(new Uint8Array(1), null), /needle must be/);
  assert.throws(() => bytes.toString(new Uint8Array(1), "nope"), /unknown encoding "nope"/);
});

test("a 16 MiB array through hex and base64 and back", () => {
  const big = bytes.alloc(16 << 20);
  const v = bytes.view(big);
  for (let i = 0; i < v.length; i += 4093) v[i] = i & 0xff;
  const t0 = _native.core.now();
  for (const enc of ["base64", "hex"]) assert.ok(bytes.equals(bytes.fromString(bytes.toString(big, enc), enc), big), enc);
  print("16 MiB base64 and hex round trips: " + (_native.core.now() - t0).toFixed(0) + " ms");
});

// Plain loops in script, the reference for the native codecs: the same text
// or the same error for each input.
const REF_B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const REF_B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const reference = {
  hex: (v) => Array.from(v, (x) => (x < 16 ? "0" : "") + x.toString(16)).join(""),
  base64: (v, url) => {
    const abc = url ? REF_B64URL : REF_B64;
    let out = "";
    for (let i = 0; i < v.length; i += 3) {
      const n = Math.min(3, v.length - i);
      const t = (v[i] << 16) | ((n > 1 ? v[i + 1] : 0) << 8) | (n > 2 ? v[i + 2] : 0);
      for (let k = 0; k <= n; k++) out += abc[(t >> (18 - 6 * k)) & 63];
      if (!url) out += "=".repeat(3 - n);
    }
    return out;
  },
  fromHex: (s) => {
    if (s.length % 2) return "hex text has an odd number of digits";
    const out = [];
    for (let i = 0; i < s.length; i += 2) {
      if (!/^[0-9a-fA-F]{2}$/.test(s.slice(i, i + 2))) return `invalid hex digit near offset ${i}`;
      out.push(parseInt(s.slice(i, i + 2), 16));
    }
    return out;
  },
  fromBase64: (s) => {
    const out = [];
    let acc = 0, bits = 0, padding = 0;
    for (let i = 0; i < s.length; i++) {
      if (" \t\r\n\f".includes(s[i])) continue;
      if (s[i] === "=") {
        padding++;
        continue;
      }
      const d = Math.max(REF_B64.indexOf(s[i]), REF_B64URL.indexOf(s[i]));
      if (d < 0 || padding) return `invalid base64 character at offset ${i}`;
      acc = ((acc << 6) | d) & 0xffffff;
      bits += 6;
      if (bits >= 8) out.push((acc >> (bits -= 8)) & 0xff);
    }
    return bits === 6 || padding > 2 ? "truncated base64 text" : out;
  },
};
const decoded = (s, enc) => {
  try {
    return list(bytes.fromString(s, enc));
  } catch (e) {
    assert.ok(e instanceof SyntaxError, enc + " " + JSON.stringify(s) + ": " + e);
    return e.message.replace("kiv:bytes: ", "");
  }
};

test("hex and base64 agree with a plain reference on edge and random inputs", () => {
  let seed = 11;
  const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  for (let n = 0; n < 300; n += n < 20 ? 1 : 37) {
    const data = Array.from({ length: n }, random);
    for (const [name, b] of Object.entries(forms(data))) {
      assert.eq(bytes.toString(b, "hex"), reference.hex(data), name + " hex " + n);
      assert.eq(bytes.toString(b, "base64"), reference.base64(data, false), name + " base64 " + n);
      assert.eq(bytes.toString(b, "base64url"), reference.base64(data, true), name + " base64url " + n);
      assert.eq(bytes.toString(b, "hex", 1, -1), reference.hex(data.slice(1, -1)), name + " hex window " + n);
    }
  }
  const texts = [
    "", "0", "00", "0g", "g0", "AbCdEf", "aBcDeF09", "0x", "1 ", " 1", "ff\u0130f", "f\u0066", "\u0100\u0130",
    "Zg", "Zg=", "Zg==", "Zg===", "Z", "Zm9", "Zm9v", "Zm9vY", "=", "==", "Zg==Zg", "Zg=g", "Z=g=",
    " Zm 9v\n\tYg \r\f", "+/-_", "-_+/AA", "Zm9v\u00e9", "Zm9v\u20ac", "\u0130Zm9", "Zm\0", "Zm9vYmFy====", "A===",
    "AAAA".repeat(40) + "A", "AAAA".repeat(40) + "=", "Zm9v\u00a0", "Zm9v\u000b",
  ];
  for (const s of texts) {
    assert.deepEq(decoded(s, "hex"), reference.fromHex(s), "hex " + JSON.stringify(s));
    for (const enc of ["base64", "base64url"])
      assert.deepEq(decoded(s, enc), reference.fromBase64(s), enc + " " + JSON.stringify(s));
  }
  assert.throws(() => _native.core.bytesToHex("ab"), /bytesToHex: the argument must be bytes/);
  assert.throws(() => _native.core.hexDecodeInto("ab", [0]), /hexDecodeInto: takes a string and a Uint8Array/);
});
