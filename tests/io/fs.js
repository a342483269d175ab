// The io library's path functions, pipes and roots on the scratch directory.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

function makeDir(name) {
  const path = scratch(name || "d");
  assert.ok(io.mkDir(path), "mkDir " + path);
  return path;
}

test("library functions and their declared arities", () => {
  const arities = { exists: 1, isReadable: 1, isWritable: 1, getType: 1, getSize: 1, getCreationTime: 1,
                    getModifyTime: 1, setModifyTime: 2, delete: 1, rename: 2, list: 1, mkDir: 2, rmDir: 1,
                    listRoots: 0, createPipe: 0 };
  for (const name in arities) assert.eq(io[name].length, arities[name], name);
  assert.deepEq([io.TYPE_FILE, io.TYPE_DIRECTORY, io.TYPE_OTHER], [1, 2, 3]);
});

cases("exists, getType, getSize", [
  { what: "file", exists: true, type: io.TYPE_FILE, size: 5 },
  { what: "empty file", exists: true, type: io.TYPE_FILE, size: 0 },
  { what: "directory", exists: true, type: io.TYPE_DIRECTORY },
  { what: "device", exists: true, type: io.TYPE_OTHER, size: 0 },
  { what: "missing", exists: false, type: 0, size: -1 },
  { what: "missing parent", exists: false, type: 0, size: -1 },
  { what: "empty path", exists: false, type: 0, size: -1 },
], (row) => {
  const path = {
    "file": () => makeFile("12345"),
    "empty file": () => makeFile(""),
    "directory": () => makeDir(),
    "device": () => "/dev/null",
    "missing": () => scratch("missing"),
    "missing parent": () => scratch("missing") + "/child",
    "empty path": () => "",
  }[row.what]();
  assert.eq(io.exists(path), row.exists, "exists");
  assert.eq(io.getType(path), row.type, "getType");
  if (row.size !== undefined) assert.eq(io.getSize(path), row.size, "getSize");
});

test("readable and writable: what the process may do", () => {
  const file = makeFile("x");
  assert.eq(io.isReadable(file), true);
  assert.eq(io.isWritable(file), true);
  for (const missing of [scratch("missing"), ""]) {
    assert.eq(io.isReadable(missing), false);
    assert.eq(io.isWritable(missing), false);
  }
});

test("the times of a missing path report an error", () => {
  const missing = scratch("missing");
  assert.throws(() => io.getCreationTime(missing), "Fail to get file information");
  assert.throws(() => io.getModifyTime(missing), "Fail to get file information");
});

test("a new file's times are the present, to the millisecond", () => {
  const wall = Date.now();
  const path = makeFile("now");
  for (const t of [io.getModifyTime(path), io.getCreationTime(path)]) {
    assert.ok(Number.isInteger(t), "whole milliseconds");
    assert.ok(Math.abs(t - wall) < 5000, t + " vs " + wall);
  }
});

// Seconds in, milliseconds out; the seconds are an unsigned 32-bit number.
cases("setModifyTime then getModifyTime", [
  { seconds: 0, ms: 0 },
  { seconds: 1, ms: 1000 },
  { seconds: 1000000000, ms: 1000000000000 },
  { seconds: 2147483648, ms: 2147483648000 },
  { seconds: 4294967295, ms: 4294967295000 },
  { seconds: -1, ms: 4294967295000 },
  { seconds: 4294967296 + 5, ms: 5000 },
  { seconds: 1234.9, ms: 1234000 },
  { seconds: 1700000000123, ms: (1700000000123 % 4294967296) * 1000 },
], (row) => {
  const path = makeFile("t");
  assert.eq(io.setModifyTime(path, row.seconds), true);
  assert.eq(io.getModifyTime(path), row.ms);
});

test("getModifyTime / 1000 fed back to setModifyTime keeps the second", () => {
  const a = makeFile("a"), b = makeFile("b");
  assert.ok(io.setModifyTime(a, 1234567890));
  assert.ok(io.setModifyTime(b, Math.trunc(io.getModifyTime(a) / 1000)));
  assert.eq(io.getModifyTime(b), io.getModifyTime(a));
});

cases("setModifyTime refusals", [
  { path: () => makeDir(), message: "Fail to get file handle" },
  { path: () => scratch("missing"), message: "Fail to get file handle" },
  { path: () => scratch("missing") + "/child", message: "Fail to get file handle" },
], (row) => {
  assert.throws(() => io.setModifyTime(row.path(), 1000), row.message);
});

test("delete removes files only", () => {
  const file = makeFile("x");
  assert.eq(io.delete(file), true);
  assert.eq(io.exists(file), false);
  assert.eq(io.delete(file), false, "already gone");
  const dir = makeDir();
  assert.eq(io.delete(dir), false);
  assert.eq(io.getType(dir), io.TYPE_DIRECTORY, "directory still there");
});

test("rename moves a file and a directory", () => {
  const from = makeFile("moved"), to = scratch("to");
  assert.eq(io.rename(from, to), true);
  assert.eq(io.exists(from), false);
  assert.eq(fileText(to), "moved");
  const dir = makeDir(), dirTo = scratch("dirto");
  const inside = dir + "/inner";
  assert.ok(io.mkDir(inside));
  assert.eq(io.rename(dir, dirTo), true);
  assert.eq(io.getType(dirTo + "/inner"), io.TYPE_DIRECTORY);
  assert.eq(io.exists(dir), false);
});

// An existing target is never replaced, not even an empty directory.
cases("rename onto an existing target answers false and leaves both", [
  { from: "file", to: "file" }, { from: "file", to: "dir" }, { from: "dir", to: "dir" },
  { from: "dir", to: "file" }, { from: "missing", to: "file" },
], (row) => {
  const make = { file: () => makeFile("content of " + row.from), dir: () => makeDir(), missing: () => scratch() };
  const from = make[row.from](), to = make[row.to]();
  const fromText = row.from === "file" ? fileText(from) : null, toText = row.to === "file" ? fileText(to) : null;
  assert.eq(io.rename(from, to), false);
  if (row.from !== "missing") assert.eq(io.getType(from), row.from === "file" ? io.TYPE_FILE : io.TYPE_DIRECTORY);
  if (fromText !== null) assert.eq(fileText(from), fromText);
  if (toText !== null) assert.eq(fileText(to), toText);
  else assert.eq(io.getType(to), io.TYPE_DIRECTORY);
});

test("list: an empty directory, then its entries without . and ..", () => {
  const dir = makeDir();
  assert.deepEq(io.list(dir), []);
  const names = ["a", "b.txt", "é😀", " spaced name ", ".hidden", "\uDCFF\uDC80raw"];
  for (const n of names) new FileDesc(dir + "/" + n, FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE).close();
  assert.ok(io.mkDir(dir + "/sub"));
  const listed = io.list(dir);
  assert.ok(Array.isArray(listed));
  assert.deepEq(listed.slice().sort(), names.concat("sub").sort());
  for (const n of listed) assert.ok(io.exists(dir + "/" + n), "listed name reaches its file: " + JSON.stringify(n));
  assert.deepEq(Object.keys(listed), listed.map((_, i) => String(i)), "enumerable elements");
});

test("mkDir and rmDir", () => {
  const a = scratch("mk"), b = scratch("mk");
  assert.eq(io.mkDir(a), true);
  assert.eq(io.mkDir(b, 0), true, "the mode is only logged");
  assert.eq(io.getType(a), io.TYPE_DIRECTORY);
  assert.eq(io.mkDir(a), false, "exists already");
  assert.eq(io.mkDir(scratch("missing") + "/child"), false, "no parent");
  new FileDesc(a + "/f", FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE).close();
  assert.eq(io.rmDir(a), false, "not empty");
  assert.eq(io.rmDir(a + "/f"), false, "a file");
  assert.ok(io.delete(a + "/f"));
  assert.eq(io.rmDir(a), true);
  assert.eq(io.exists(a), false);
  assert.eq(io.rmDir(a), false, "gone");
  assert.eq(io.rmDir(b), true);
});

test("listRoots: one root", () => {
  assert.deepEq(io.listRoots(), ["/"]);
  assert.eq(io.getType(io.listRoots()[0]), io.TYPE_DIRECTORY);
});

test("createPipe carries bytes from element 1 to element 0", () => {
  const pipe = io.createPipe();
  assert.eq(pipe.length, 2);
  assert.ok(pipe[0] instanceof FileDesc && pipe[1] instanceof FileDesc);
  const [r, w] = pipe;
  const data = ByteArray.fromString("through the pipe\x00\xff", "binary");
  assert.eq(w.write(data, 0, data.length), data.length);
  assert.eq(w.writeByte(0x1ff), true);
  assert.eq(w.writeString("!"), 1);
  const got = new ByteArray(64);
  assert.eq(r.read(got, 0, 64), data.length + 2);
  assert.eq(got.toString("binary", 0, data.length + 2), "through the pipe\x00\xff\xff!");
  assert.eq(r.write(data, 0, 1), -1, "element 0 is not writable");
  assert.eq(w.readByte(), -1, "element 1 is not readable");
  w.close();
  assert.eq(r.readByte(), -1, "end of input once the write end is closed");
  assert.eq(r.read(got, 0, 64), 0);
  r.close();
});

test("pipes are closed by their finalizers", () => {
  _native.core.gc();
  const before = openDescriptorCount();
  (function () {
    for (let i = 0; i < 10; i++) io.createPipe();
  })();
  assert.eq(openDescriptorCount(), before + 20);
  _native.core.gc(true);
  assert.eq(openDescriptorCount(), before);
});

// Each function with its arguments missing or not convertible to a path.
const lone = "\uD800", nul = harness.tmp + "/a\0b";
cases("argument errors", [
  ...["exists", "isReadable", "isWritable", "getType", "getSize", "getCreationTime", "getModifyTime", "delete",
      "list", "rmDir"].flatMap((f) => [[f, []], [f, [lone]], [f, [nul]], [f, ["x\uDC7F"]]]),
  ["setModifyTime", []], ["setModifyTime", [harness.tmp]], ["setModifyTime", [lone, 0]],
  ["rename", []], ["rename", [harness.tmp]], ["rename", [lone, harness.tmp + "/x"]],
  ["rename", [harness.tmp + "/x", nul]],
].map(([f, args]) => ({ f, args, message: "Invalid arguments" })).concat([
  { f: "mkDir", args: [], message: "invalid arguments" },
  { f: "mkDir", args: [lone], message: "invalid arguments" },
  { f: "mkDir", args: [nul, 0], message: "invalid arguments" },
]), (row) => {
  assert.throws(() => io[row.f](...row.args), row.message);
});

test("an escaped stray byte names the same file every time", () => {
  const dir = makeDir();
  const name = dir + "/caf\uDCE9";  // the single byte 0xE9, not UTF-8
  new FileDesc(name, FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE).writeString("latin-1");
  assert.deepEq(io.list(dir), ["caf\uDCE9"]);
  assert.eq(io.exists(dir + "/caf\u00E9"), false, "not the UTF-8 spelling");
  assert.eq(fileText(dir + "/" + io.list(dir)[0]), "latin-1");
  assert.ok(io.rename(name, dir + "/\uDCFF"));
  assert.deepEq(io.list(dir), ["\uDCFF"]);
});
