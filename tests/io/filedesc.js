// FileDesc and StaticFileDesc on real files in the scratch directory.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const F = FileDesc;

test("library shape: classes, declared arities, constants on FileDesc only", () => {
  const methods = { close: 0, read: 3, write: 3, readByte: 0, writeByte: 1, writeString: 1, sync: 0,
                    setInheritable: 1, seek: 2 };
  for (const cls of [io.FileDesc, io.StaticFileDesc]) {
    assert.eq(cls.length, 0, cls.name + " constructor arity");
    for (const m in methods) assert.eq(cls.prototype[m].length, methods[m], cls.name + "." + m);
  }
  assert.eq(io.StaticFileDesc.READ_ONLY, undefined);
  assert.eq(io.StaticFileDesc.SEEK_END, undefined);
  for (const s of ["stdin", "stdout", "stderr"]) {
    assert.ok(io[s] instanceof io.StaticFileDesc, s);
    assert.ok(!(io[s] instanceof io.FileDesc), s + " is not a FileDesc");
  }
});

// Each row: initial content (null: no file), flags, what to do, and the
// expected file content afterwards (null: no file).
cases("open flags", [
  { init: null, flags: F.WRITE_ONLY | F.CREATE_FILE, op: "write:ab", rv: 2, after: "ab" },
  { init: "abcdef", flags: F.WRITE_ONLY | F.CREATE_FILE | F.TRUNCATE, op: "none", after: "" },
  { init: "abcdef", flags: F.WRITE_ONLY, op: "write:XY", rv: 2, after: "XYcdef" },
  { init: "abc", flags: F.WRITE_ONLY | F.APPEND, op: "write:XY", rv: 2, after: "abcXY" },
  { init: "abc", flags: F.READ_WRITE, op: "read-then-write:d", rv: 1, after: "abcd" },
  { init: "abc", flags: F.READ_ONLY, op: "write:XY", rv: -1, after: "abc" },
  { init: "abc", flags: F.WRITE_ONLY, op: "read", rv: -1, after: "abc" },
  { init: "abc", flags: F.READ_ONLY, op: "read", rv: 3, after: "abc" },
  { init: "abc", flags: undefined, op: "read", rv: 3, after: "abc" },
  { init: null, flags: F.WRITE_ONLY | F.CREATE_FILE | F.EXCL, op: "write:z", rv: 1, after: "z" },
  { init: null, flags: F.WRITE_ONLY | F.CREATE_FILE | F.SYNC, op: "write:sync", rv: 4, after: "sync" },
  { init: "", flags: F.READ_WRITE | F.APPEND, op: "write:1", rv: 1, after: "1" },
], (row) => {
  const path = row.init === null ? scratch("open") : makeFile(row.init, "open");
  const f = row.flags === undefined ? new F(path) : new F(path, row.flags);
  const buf = new ByteArray(16);
  const [op, arg] = row.op.split(":");
  let rv;
  if (op === "write") {
    rv = f.write(ByteArray.fromString(arg, "binary"), 0, arg.length);
  } else if (op === "read") {
    rv = f.read(buf, 0, 16);
  } else if (op === "read-then-write") {
    assert.eq(f.read(buf, 0, 16), row.init.length);
    rv = f.writeString(arg);
  }
  f.close();
  if (row.rv !== undefined) assert.eq(rv, row.rv, "result");
  assert.eq(fileText(path), row.after, "content");
});

test("read: bytes land at the offset, short read at the end, 0 at end of file", () => {
  const f = new F(makeFile("0123456789"));
  const buf = ByteArray.fromString("..........", "binary");
  assert.eq(f.read(buf, 3, 4), 4);
  assert.eq(buf.toString("binary"), "...0123...");
  assert.eq(f.read(buf, 0, 10), 6, "only what is left");
  assert.eq(buf.toString("binary"), "4567893...");
  const before = buf.toString("binary");
  assert.eq(f.read(buf, 0, 10), 0, "end of file");
  assert.eq(f.read(buf, 0, 10), 0, "still end of file");
  assert.eq(buf.toString("binary"), before, "nothing written at end of file");
  assert.eq(f.read(buf, 10, 0), 0, "empty window at the very end");
  f.close();
});

test("write: exactly the window is written, bytes of every value survive", () => {
  let all = "";
  for (let i = 0; i < 256; i++) all += String.fromCharCode(i);
  const path = scratch("write");
  const f = new F(path, F.WRITE_ONLY | F.CREATE_FILE);
  const buf = ByteArray.fromString("xx" + all + "yy", "binary");
  assert.eq(f.write(buf, 2, 256), 256);
  assert.eq(f.write(buf, 0, 0), 0);
  f.close();
  assert.eq(fileText(path), all);
  assert.eq(io.getSize(path), 256);
});

// A window outside the byte array is refused before any byte moves.
cases("read/write windows outside the byte array", [
  { offset: 0, count: 11, message: "byte array range out of bounds (offset 0, count 11, size 10)" },
  { offset: 10, count: 1, message: "byte array range out of bounds (offset 10, count 1, size 10)" },
  { offset: 11, count: 0, message: "byte array range out of bounds (offset 11, count 0, size 10)" },
  { offset: 5, count: 6, message: "byte array range out of bounds (offset 5, count 6, size 10)" },
  { offset: -1, count: 1, message: "byte array range out of bounds (offset 4294967295, count 1, size 10)" },
  { offset: 0, count: -1, message: "byte array range out of bounds (offset 0, count 4294967295, size 10)" },
  { offset: 4294967296 + 8, count: 4, message: "byte array range out of bounds (offset 8, count 4, size 10)" },
], (row) => {
  const path = makeFile("abcdefghijklmnop");
  const f = new F(path, F.READ_WRITE);
  const buf = ByteArray.fromString("0123456789", "binary");
  assert.throws(() => f.read(buf, row.offset, row.count), row.message);
  assert.throws(() => f.write(buf, row.offset, row.count), row.message);
  assert.eq(buf.toString("binary"), "0123456789", "byte array untouched");
  assert.eq(f.readByte(), 0x61, "file position untouched");
  f.close();
  assert.eq(fileText(path), "abcdefghijklmnop", "file untouched");
});

cases("read/write refuse what is not a byte array", [
  undefined, null, 0, 5, "abc", true, {}, [1, 2, 3], new Uint8Array(8), new ArrayBuffer(8),
  () => 1, io.stdout,
], (value) => {
  const f = new F(makeFile("abc"), F.READ_WRITE);
  assert.throws(() => f.read(value, 0, 1), "invalid null byte array");
  assert.throws(() => f.write(value, 0, 1), "invalid null byte array");
  assert.eq(f.readByte(), 0x61, "nothing was read");
  f.close();
});

// Argument counts are exact; writeString checks its count before the object.
cases("argument counts", [
  { method: "read", args: [], expected: 3 },
  { method: "read", args: ["b", 0], expected: 3 },
  { method: "read", args: ["b", 0, 1, 2], expected: 3 },
  { method: "write", args: ["b"], expected: 3 },
  { method: "write", args: ["b", 0, 1, undefined], expected: 3 },
  { method: "writeByte", args: [], expected: 1 },
  { method: "writeByte", args: [1, 2], expected: 1 },
  { method: "writeString", args: [], expected: 1 },
  { method: "writeString", args: ["a", "b"], expected: 1 },
  { method: "seek", args: [0], expected: 2 },
  { method: "seek", args: [0, 0, 0], expected: 2 },
], (row) => {
  const f = new F(makeFile("abc"), F.READ_WRITE);
  const args = row.args.map((a) => (a === "b" ? new ByteArray(4) : a));
  assert.throws(() => f[row.method](...args),
                "invalid argument count (found " + args.length + ", expected " + row.expected + ")");
  f.close();
  // Closed: the descriptor check comes first, except for writeString.
  const message = row.method === "writeString"
      ? "invalid argument count (found " + args.length + ", expected " + row.expected + ")"
      : "cannot get private";
  assert.throws(() => f[row.method](...args), message, "closed");
});

const everyCall = [
  ["read", [new ByteArray(4), 0, 1]], ["write", [new ByteArray(4), 0, 1]], ["readByte", []],
  ["writeByte", [1]], ["writeString", ["a"]], ["sync", []], ["setInheritable", []],
  ["setInheritable", [false]], ["seek", [0, 0]],
];

cases("a closed object reports cannot get private", everyCall, ([method, args]) => {
  const f = new F(makeFile("abc"), F.READ_WRITE);
  assert.eq(f.close(), undefined);
  assert.throws(() => f[method](...args), "cannot get private");
});

cases("objects without a descriptor report cannot get private", everyCall, ([method, args]) => {
  for (const self of [F.prototype, io.StaticFileDesc.prototype, {}, new ByteArray(4), undefined])
    assert.throws(() => F.prototype[method].apply(self, args), "cannot get private", String(self));
});

test("close releases the OS descriptor; the object is then closed for good", () => {
  const before = openDescriptorCount();
  const files = [];
  for (let i = 0; i < 5; i++) files.push(new F(makeFile("x")));
  assert.eq(openDescriptorCount(), before + 5);
  for (const f of files) f.close();
  assert.eq(openDescriptorCount(), before);
});

test("readByte: every byte value, then -1 at end of file", () => {
  const f = new F(makeFile("\x00\x01\x7f\x80\xfe\xff"));
  const got = [];
  for (let i = 0; i < 8; i++) got.push(f.readByte());
  assert.deepEq(got, [0, 1, 127, 128, 254, 255, -1, -1]);
  f.close();
  const w = new F(makeFile("abc"), F.WRITE_ONLY);
  assert.eq(w.readByte(), -1, "write-only descriptor");
  w.close();
});

// The low 8 bits of the value, after the engine's unsigned 32-bit conversion.
cases("writeByte", [
  [0, 0x00], [65, 0x41], [255, 0xff], [256, 0x00], [511, 0xff], [-1, 0xff], [65.9, 0x41], ["66", 0x42],
  [4294967296 + 7, 0x07], [NaN, 0x00], [true, 0x01],
], ([value, byte]) => {
  const path = scratch("wb");
  const f = new F(path, F.WRITE_ONLY | F.CREATE_FILE);
  assert.eq(f.writeByte(value), true);
  f.close();
  assert.eq(fileText(path), String.fromCharCode(byte));
});

test("writeByte answers false when nothing can be written", () => {
  const path = makeFile("abc");
  const f = new F(path);
  assert.eq(f.writeByte(0x41), false);
  f.close();
  assert.eq(fileText(path), "abc");
});

// UTF-8 bytes of the string up to its first NUL.
cases("writeString", [
  { value: "abc", count: 3, bytes: "abc" },
  { value: "", count: 0, bytes: "" },
  { value: "a\0b", count: 1, bytes: "a" },
  { value: "\0tail", count: 0, bytes: "" },
  { value: "é", count: 2, bytes: "\xc3\xa9" },
  { value: "€😀", count: 7, bytes: "\xe2\x82\xac\xf0\x9f\x98\x80" },
  { value: 123, count: 3, bytes: "123" },
  { value: null, count: 4, bytes: "null" },
  { value: { toString: () => "obj" }, count: 3, bytes: "obj" },
  { value: "x".repeat(100000), count: 100000, bytes: "x".repeat(100000) },
], (row) => {
  const path = scratch("ws");
  const f = new F(path, F.WRITE_ONLY | F.CREATE_FILE);
  assert.eq(f.writeString(row.value), row.count);
  f.close();
  assert.eq(fileText(path), row.bytes);
});

test("writeString: -1 on a read-only file, a throwing toString propagates", () => {
  const f = new F(makeFile("abc"));
  assert.eq(f.writeString("zz"), -1);
  assert.throws(() => f.writeString({ toString() { throw new Error("no string"); } }), "no string");
  f.close();
});

// On a 10-byte file; each row starts from position `from`.
cases("seek", [
  { from: 0, offset: 0, origin: F.SEEK_SET, rv: 0, next: 0x30 },
  { from: 0, offset: 3, origin: F.SEEK_SET, rv: 3, next: 0x33 },
  { from: 3, offset: 2, origin: F.SEEK_CUR, rv: 5, next: 0x35 },
  { from: 5, offset: -2, origin: F.SEEK_CUR, rv: 3, next: 0x33 },
  { from: 0, offset: -1, origin: F.SEEK_END, rv: 9, next: 0x39 },
  { from: 0, offset: 0, origin: F.SEEK_END, rv: 10, next: -1 },
  { from: 0, offset: 20, origin: F.SEEK_SET, rv: 20, next: -1 },
  { from: 4, offset: -1, origin: F.SEEK_SET, rv: -1, next: 0x34 },
  { from: 4, offset: -11, origin: F.SEEK_END, rv: -1, next: 0x34 },
  { from: 4, offset: 0, origin: 7, rv: -1, next: 0x34 },
  { from: 0, offset: 2.9, origin: F.SEEK_SET, rv: 2, next: 0x32 },
  { from: 0, offset: "6", origin: "0", rv: 6, next: 0x36 },
], (row) => {
  const f = new F(makeFile("0123456789"));
  assert.eq(f.seek(row.from, F.SEEK_SET), row.from);
  assert.eq(f.seek(row.offset, row.origin), row.rv);
  assert.eq(f.readByte(), row.next);
  f.close();
});

test("seek and write beyond 4 GiB (sparse), read back", () => {
  const path = scratch("big");
  const f = new F(path, F.READ_WRITE | F.CREATE_FILE);
  const far = 5 * 1024 * 1024 * 1024 + 3;
  assert.eq(f.seek(far, F.SEEK_SET), far);
  assert.eq(f.writeString("END"), 3);
  assert.eq(f.seek(0, F.SEEK_END), far + 3);
  assert.eq(f.seek(-3, F.SEEK_CUR), far);
  assert.eq(f.readByte(), 0x45);
  assert.eq(f.seek(-(far + 1), F.SEEK_CUR), 0);
  assert.eq(f.readByte(), 0);
  f.close();
  assert.eq(io.getSize(path), far + 3);
  assert.ok(io.delete(path));
});

test("sync: true on a file, false where the device cannot sync", () => {
  const f = new F(scratch("sync"), F.WRITE_ONLY | F.CREATE_FILE);
  f.writeString("data");
  assert.eq(f.sync(), true);
  f.close();
  const dev = new F("/dev/null", F.WRITE_ONLY);
  assert.eq(dev.sync(), false);
  dev.close();
});

// The close-on-exec bit of the OS descriptor, as the kernel reports it.
cases("setInheritable", [
  { start: [false], args: [], cloexec: false },
  { start: [false], args: [true], cloexec: false },
  { start: [false], args: [undefined], cloexec: false },
  { start: [false], args: [1], cloexec: false },
  { start: [true], args: [false], cloexec: true },
  { start: [true], args: [0], cloexec: true },
  { start: [true], args: [""], cloexec: true },
  { start: [true], args: [null], cloexec: true },
], (row) => {
  const f = new F(makeFile("abc"));
  f.setInheritable(...row.start);
  assert.eq(closeOnExec(f), !row.start[0], "start state");
  assert.eq(f.setInheritable(...row.args), undefined);
  assert.eq(closeOnExec(f), row.cloexec);
  f.close();
});

cases("constructor refuses bad paths and calls without new", [
  { call: () => new F(), message: "invalid arguments" },
  { call: () => new F(undefined), message: "invalid arguments" },
  { call: () => new F("\uD800x"), message: "invalid arguments" },
  { call: () => new F("a\uDC00"), message: "invalid arguments" },
  { call: () => new F(harness.tmp + "/a\0b"), message: "invalid arguments" },
  { call: () => new F({ toString() { throw new Error("x"); } }), message: "invalid arguments" },
  { call: () => F(harness.tmp + "/x"), message: "FileDesc must be called with new" },
  { call: () => io.StaticFileDesc("/dev/null"), message: "StaticFileDesc must be called with new" },
], (row) => {
  assert.throws(row.call, row.message);
});

test("StaticFileDesc opens like FileDesc", () => {
  const path = makeFile("static");
  const s = new io.StaticFileDesc(path, F.READ_ONLY);
  assert.ok(s instanceof io.StaticFileDesc);
  assert.eq(readAll(s), "static");
  s.close();
  assert.throws(() => s.readByte(), "cannot get private");
});

test("the collector closes a forgotten FileDesc", () => {
  const path = makeFile("gc");
  _native.core.gc();  // earlier tests' leftovers first
  const before = openDescriptorCount();
  (function () {
    for (let i = 0; i < 20; i++) new F(path);
  })();
  assert.eq(openDescriptorCount(), before + 20);
  _native.core.gc();
  assert.eq(openDescriptorCount(), before, "FileDesc finalized");
});

test("open descriptors keep working across a compacting collection", () => {
  const files = [];
  for (let i = 0; i < 50; i++) files.push(new F(makeFile("n" + i)));
  let junk = [];
  for (let i = 0; i < 10000; i++) junk.push({ i });
  junk = null;
  _native.core.gc(true);
  files.forEach((f, i) => {
    assert.eq(readAll(f), "n" + i);
    f.close();
  });
});
