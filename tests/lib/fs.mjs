// kiv:fs on the scratch directory: whole files, directories, open files,
// and the errors of each, none of which may end the script.
import * as fs from "kiv:fs";
import * as bytes from "kiv:bytes";

_native.core.load(import.meta.dirname + "/../js/harness.js");
const { ByteArray } = _native.core;
const root = harness.tmp;
let serial = 0;
const fresh = (name = "f") => `${root}/${name}-${serial++}`;

function pattern(n, seed = 1) {
  const b = bytes.alloc(n), v = bytes.view(b);
  let x = seed;
  for (let i = 0; i < n; i++) v[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return b;
}
const names = (dir) => fs.readDir(dir, { types: false }).sort();

// Sizes around the read chunking and the byte array's allocation switch.
cases("writeFile then readFile", [0, 1, 4095, 65535, 65536, 65537, (1 << 20) + 3, 3 << 20], (n) => {
  const data = pattern(n, n);
  const padded = new Uint8Array(n + 5);
  padded.set(bytes.view(data), 5);
  const inputs = {
    ByteArray: data,
    "Uint8Array of its own": Uint8Array.from(bytes.view(data)),
    "view into a ByteArray": bytes.subarray(bytes.concat([new Uint8Array(3), data]), 3),
    "view at an offset": padded.subarray(5),
    ArrayBuffer: Uint8Array.from(bytes.view(data)).buffer,
  };
  for (const [what, input] of Object.entries(inputs)) {
    const p = fresh();
    assert.eq(fs.writeFile(p, input), n, what + " count");
    const back = fs.readFile(p);
    assert.ok(back instanceof ByteArray, "readFile gives a ByteArray");
    assert.eq(back.length, n, what + " size");
    assert.ok(bytes.equals(back, data), what + " bytes");
    assert.eq(fs.stat(p).size, n, what + " stat size");
  }
});

test("text in and out, with encodings", () => {
  const p = fresh();
  assert.eq(fs.writeFile(p, "héllo €"), 10);
  assert.eq(fs.readTextFile(p), "héllo €");
  assert.eq(fs.readFile(p, "utf8"), "héllo €");
  assert.eq(fs.readFile(p, { encoding: "hex" }), "68c3a96c6c6f20e282ac");
  fs.writeFile(p, "aGk=", { encoding: "base64" });
  assert.eq(fs.readTextFile(p), "hi");
  fs.writeFile(p, "\xe9", "latin1");
  assert.eq(fs.readTextFile(p, "latin1"), "\xe9");
  assert.eq(fs.readFile(p).length, 1);
});

// Short writes share one buffer: strings of every width and lengths around
// where they stop fitting it, each write's bytes its own even when the next
// one is shorter, bytes and text interleaved on one open file.
test("many small writes of text and bytes, one after another", () => {
  const limit = 65536 / 3;
  const pieces = ["a", "héllo €", "😀x", "\uDC80 lone", "", "z".repeat(limit), "é".repeat(limit - 1) + "ab",
    "€".repeat(Math.floor(limit)), "€".repeat(Math.floor(limit) + 1), "y".repeat(70000), "short again"];
  const p = fresh(), f = fs.open(p, "w");
  const want = [];
  for (const [i, text] of pieces.entries()) {
    const b = new TextEncoder().encode(text);
    assert.eq(f.write(text), b.length, `text ${i} count`);
    const raw = Uint8Array.from([i, 255 - i, 10]);
    assert.eq(f.write(raw), 3, `bytes ${i} count`);
    want.push(b, raw);
  }
  f.close();
  assert.ok(bytes.equals(fs.readFile(p), bytes.concat(want)), "the file holds every write in order");
  const q = fresh();
  for (const text of pieces) fs.writeFile(q, text, { append: true });
  assert.eq(fs.readTextFile(q), pieces.join("").replace("\uDC80", "\uFFFD"));
});

test("a file whose size is not its length is read to its end", () => {
  const text = fs.readTextFile("/proc/self/status");
  assert.ok(/^Name:/m.test(text) && /^Pid:/m.test(text), "the whole of /proc/self/status");
  // Larger than one read of the kernel's, which gives it a page at a time.
  const maps = fs.readTextFile("/proc/self/maps");
  assert.ok(maps.length > 8192 && maps.endsWith("\n") && /\[stack\]/.test(maps), "the whole of /proc/self/maps");
  // sysfs reports a page and holds a few bytes.
  assert.eq(fs.stat("/sys/devices/system/cpu/online").size, 4096);
  assert.ok(/^[0-9][0-9,-]*\n$/.test(fs.readTextFile("/sys/devices/system/cpu/online")), "sysfs attribute whole");
});

test("append, exclusive, and no temporary files left behind", () => {
  const dir = fresh("d");
  fs.mkdir(dir);
  const p = dir + "/log";
  fs.writeFile(p, "one\n", { append: true });
  fs.writeFile(p, "two\n", { append: true });
  assert.eq(fs.readTextFile(p), "one\ntwo\n");
  const e = assert.throws(() => fs.writeFile(p, "x", { exclusive: true }), /EEXIST/);
  assert.eq(fs.readTextFile(p), "one\ntwo\n", "an exclusive write leaves the file alone");
  fs.writeFile(dir + "/new", "n", { exclusive: true });
  fs.writeFile(p, "short");
  assert.eq(fs.readTextFile(p), "short", "a plain write truncates");
  assert.deepEq(names(dir), ["log", "new"]);
});

test("a failed write of a new file leaves nothing", () => {
  const dir = fresh("d");
  fs.mkdir(dir);
  assert.throws(() => fs.writeFile(dir + "/x", { not: "bytes" }), /data must be a string or bytes/);
  assert.deepEq(names(dir), []);
});

test("mkdir: one level, recursive, and what it returns", () => {
  const base = fresh("m");
  assert.eq(fs.mkdir(base), base);
  assert.eq(fs.stat(base).type, "directory");
  assert.eq(fs.mkdir(base + "/a/b/c", { recursive: true }), base + "/a");
  assert.eq(fs.mkdir(base + "/a/b/c", { recursive: true }), undefined, "nothing new to make");
  assert.eq(fs.mkdir(base + "/a/x/../y/", { recursive: true }), base + "/a/y/");
  assert.deepEq(names(base + "/a"), ["b", "y"]);
});

test("mkdtemp makes a new directory each time", () => {
  const made = new Set();
  for (let i = 0; i < 20; i++) {
    const d = fs.mkdtemp(root + "/t-");
    assert.ok(/\/t-[a-z0-9]{6}$/.test(d), d);
    assert.eq(fs.stat(d).type, "directory");
    made.add(d);
  }
  assert.eq(made.size, 20);
  assert.eq(assert.throws(() => fs.mkdtemp(root + "/missing/t-")).code, "ENOENT");
});

test("readDir types and walk order", () => {
  const top = fresh("w");
  fs.mkdir(top + "/b/d", { recursive: true });
  fs.mkdir(top + "/a");
  fs.writeFile(top + "/c", "c");
  fs.writeFile(top + "/b/e", "e");
  fs.writeFile(top + "/b/d/f", "f");
  const listed = fs.readDir(top).sort((x, y) => (x.name < y.name ? -1 : 1));
  assert.deepEq(listed, [{ name: "a", type: "directory" }, { name: "b", type: "directory" },
                         { name: "c", type: "file" }]);
  const seen = [...fs.walk(top)].map((e) => [e.path.slice(top.length), e.name, e.type, e.depth]);
  assert.deepEq(seen, [["/a", "a", "directory", 1], ["/b", "b", "directory", 1], ["/b/d", "d", "directory", 2],
                       ["/b/d/f", "f", "file", 3], ["/b/e", "e", "file", 2], ["/c", "c", "file", 1]]);
  assert.deepEq([...fs.walk(top + "/", { maxDepth: 1 })].map((e) => e.path.slice(top.length)), ["/a", "/b", "/c"]);
  assert.deepEq([...fs.walk(top, { maxDepth: 0 })], []);
  assert.throws(() => fs.walk(top, { maxDepth: "2" }), /maxDepth must be a number/);
  assert.throws(() => fs.walk(top, { onError: true }), /onError must be a function/);
  // Names whose bytes sort otherwise than their strings: walk gives the
  // strings' order, which is what a script's own sort() gives.
  const mixed = fresh("order");
  const odd = ["b", "Z", "a", "é", "ｚ", "😀", "\uDCFF", "a0", "A"];
  fs.mkdir(mixed);
  for (const name of odd) fs.writeFile(mixed + "/" + name, name);
  assert.deepEq([...fs.walk(mixed)].map((e) => e.name), [...odd].sort());
  const devices = fs.readDir("/dev").filter((e) => e.name === "null");
  assert.deepEq(devices, [{ name: "null", type: "other" }]);
});

test("remove: files, empty directories, trees", () => {
  const top = fresh("r");
  fs.mkdir(top + "/x/y/z", { recursive: true });
  for (const p of ["/f", "/x/g", "/x/y/h", "/x/y/z/i"]) fs.writeFile(top + p, p);
  fs.remove(top + "/f");
  assert.eq(fs.exists(top + "/f"), false);
  const e = assert.throws(() => fs.remove(top + "/x"), /ENOTEMPTY/);
  assert.eq(e.code, "ENOTEMPTY");
  assert.ok(fs.exists(top + "/x/y/z/i"), "a refused remove removes nothing");
  fs.remove(top + "/x", { recursive: true });
  assert.deepEq(names(top), []);
  fs.remove(top);
  assert.eq(fs.exists(top), false);
  fs.remove(top, { force: true });
});

test("remove: recursive through relative paths, a bare name included", () => {
  const base = fresh("rel");
  fs.mkdir(base + "/sub", { recursive: true });
  const cwd = _native.core.cwd();
  _native.core.chdir(base);
  try {
    for (const [made, given] of [["out", "out"], ["out", "out/"], ["out", "./out"], ["sub/out", "sub/out"]]) {
      fs.mkdir(made + "/2024/05", { recursive: true });
      fs.writeFile(made + "/2024/05/a.jpg", "x");
      fs.remove(given, { recursive: true });
      assert.eq(fs.exists(made), false, given);
    }
  } finally {
    _native.core.chdir(cwd);
  }
});

test("rename moves, never replaces", () => {
  const a = fresh(), b = fresh();
  fs.writeFile(a, "A");
  fs.rename(a, b);
  assert.eq(fs.exists(a), false);
  assert.eq(fs.readTextFile(b), "A");
  fs.writeFile(a, "new A");
  const e = assert.throws(() => fs.rename(a, b), /EEXIST/);
  assert.deepEq([e.path, e.dest, e.operation], [a, b, "rename"]);
  assert.eq(fs.readTextFile(b), "A", "the target is kept");
});

test("copyFile, onto itself too", () => {
  const src = fresh(), dest = fresh();
  const data = pattern(300000, 3);
  fs.writeFile(src, data);
  fs.copyFile(src, dest);
  assert.ok(bytes.equals(fs.readFile(dest), data));
  fs.writeFile(dest, "older and longer than nothing");
  fs.copyFile(src, dest);
  assert.ok(bytes.equals(fs.readFile(dest), data), "an existing target is replaced");
  assert.throws(() => fs.copyFile(src, dest, { exclusive: true }), /EEXIST/);
  // The same file under two names must not be truncated before it is read.
  const dir = src.slice(0, src.lastIndexOf("/"));
  fs.copyFile(src, dir + "/./" + src.slice(dir.length + 1));
  assert.ok(bytes.equals(fs.readFile(src), data), "copied onto itself, the data stays");
  fs.writeFile(src, "");
  fs.copyFile(src, dest);
  assert.eq(fs.readFile(dest).length, 0, "an empty file");
});

test("stat and setModifyTime", () => {
  const p = fresh();
  const before = Date.now();
  fs.writeFile(p, "12345");
  const s = fs.stat(p);
  assert.deepEq([s.type, s.size, s.isFile, s.isDirectory], ["file", 5, true, false]);
  assert.ok(s.mtime instanceof Date && s.mtime.getTime() === s.mtimeMs);
  assert.ok(Math.abs(s.mtimeMs - before) < 5000, "now");
  assert.eq(s.mtimeMs, _native.io.getModifyTime(p));
  // A stat goes into JSON (its BigInt times are getters), as Node's does.
  const json = JSON.parse(JSON.stringify(s));
  assert.deepEq([json.size, json.mtimeMs, "mtimeNs" in json], [5, s.mtimeMs, false]);
  fs.setModifyTime(p, new Date("2020-05-06T07:08:09.900Z"));
  assert.eq(fs.stat(p).mtime.toISOString(), "2020-05-06T07:08:09.000Z");
  fs.setModifyTime(p, 0);
  assert.eq(fs.stat(p).mtimeMs, 0);
  assert.throws(() => fs.setModifyTime(p, -1), RangeError && /between 1970 and 2106/);
  const d = fs.stat(root);
  assert.deepEq([d.type, d.isDirectory], ["directory", true]);
  assert.eq(fs.stat("/dev/null").type, "other");
});

test("open: read, write, seek, readAll, close twice", () => {
  const p = fresh();
  const f = fs.open(p, "w+");
  assert.eq(f.write("hello world"), 11);
  assert.eq(f.write(Uint8Array.of(33)), 1);
  assert.eq(f.tell(), 12);
  assert.eq(f.seek(6), 6);
  assert.eq(bytes.toString(f.readAll()), "world!");
  assert.eq(f.seek(-6, "end"), 6);
  const into = new Uint8Array(8);
  assert.eq(f.read(into, 2, 5), 5, "into memory no ByteArray owns");
  assert.deepEq(Array.from(into.subarray(2, 7)), [119, 111, 114, 108, 100]);
  const ba = new ByteArray(4);
  f.seek(0);
  assert.eq(f.read(ba), 4);
  assert.eq(ba.toString(), "hell");
  f.sync();
  f.close();
  f.close();
  assert.ok(f.closed);
  // Each call on a closed file is named in its error by itself.
  for (const [operation, call] of [["read", () => f.read(ba)], ["write", () => f.write("x")], ["seek", () => f.seek(0)],
    ["tell", () => f.tell()], ["readAll", () => f.readAll()], ["lines", () => f.lines()], ["sync", () => f.sync()]]) {
    const e = assert.throws(call, /EBADF/);
    assert.eq(e.code, "EBADF");
    assert.eq(e.operation, operation);
    assert.ok(e.message.startsWith(operation + " '"), e.message);
  }
  const r = fs.open(p);
  assert.eq(assert.throws(() => r.write("x"), /not open for writing/).code, "EBADF");
  assert.throws(() => r.read(ba, 2, 3), /do not fit a buffer of 4/);
  assert.eq(r.read(ba, 0, 0), 0);
  r.close();
  const a = fs.open(p, "a");
  a.write("?");
  a.close();
  const u = fs.open(p, "r+");
  u.write("J");
  u.close();
  assert.eq(fs.readTextFile(p), "Jello world!?");
  assert.throws(() => fs.open(p, "wx"), /EEXIST/);
  const x = fs.open(fresh(), "ax");
  x.write("new");
  x.close();
  assert.throws(() => fs.open(p, "rw"), /unknown flags "rw"/);
});

// Lines against the whole text split by hand, around the 64 KiB reads: a
// character, a "\r\n" and a byte-order mark cut by a read's end, a line
// longer than two reads, bytes that are not UTF-8.
const CHUNK = 1 << 16;
const euro = bytes.fromString("\u20ac");
const at = (n, ...parts) => bytes.concat([bytes.fromString("a".repeat(n)), ...parts.map((x) => typeof x === "string" ? bytes.fromString(x) : x)]);
cases("readLines gives the lines of the whole text", [
  ["empty", bytes.alloc(0)],
  ["no newline at the end", bytes.fromString("one\ntwo")],
  ["blank lines and \\r\\n", bytes.fromString("\n\r\na\r\n\nb\rc\n")],
  ["a character cut by the first read", at(CHUNK - 1, euro, "\nnext\n")],
  ["\\r\\n cut by the first read", at(CHUNK - 1, "\r\nnext")],
  ["a newline the last byte of a read", at(CHUNK - 1, "\n", "tail")],
  ["a byte-order mark at the start and after a read", bytes.concat([bytes.fromString("\ufeffx\n"), at(CHUNK - 6, "\n\ufeffy\n")])],
  ["a line over two reads", at(2 * CHUNK + 17, "\nshort\n")],
  ["bytes that are not UTF-8", bytes.concat([Uint8Array.of(0x61, 0xff, 0x0a, 0xc3), bytes.fromString("\n")])],
], ([, data]) => {
  const p = fresh("lines");
  fs.writeFile(p, data);
  const text = fs.readTextFile(p);
  const want = text === "" ? [] : (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n").map((l) => l.replace(/\r$/, ""));
  const got = [...fs.readLines(p)];
  assert.eq(got.length, want.length, "line count");
  assert.ok(got.every((l, i) => l === want[i]), "the lines");
});

test("readLines: the file closes when the loop is left, errors at the call", () => {
  const p = fresh("lines");
  fs.writeFile(p, "a\nb\nc\n");
  const open = () => fs.readDir("/proc/self/fd", { types: false }).length;
  const before = open();
  for (const line of fs.readLines(p)) if (line === "b") break;
  assert.eq(open(), before, "no descriptor left open after break");
  assert.deepEq([...fs.readLines(p)], ["a", "b", "c"]);
  assert.eq(open(), before, "nor after the end");
  assert.throws(() => {
    for (const line of fs.readLines(p)) if (line === "b") throw new Error("stop");
  }, /stop/);
  assert.eq(open(), before, "nor when the loop throws");
  assert.eq(assert.throws(() => fs.readLines(p + "-missing")).code, "ENOENT");
  assert.eq(assert.throws(() => fs.readLines(root)).code, "EISDIR");
  assert.eq(assert.throws(() => fs.open(p, "a").lines()).code, "EBADF");
  fs.writeFile(p, "skip\na\r\nb");
  const f = fs.open(p);
  f.seek(5);
  assert.deepEq([...f.lines()], ["a", "b"], "File.lines from the position");
  assert.ok(!f.closed, "and the File stays open");
  f.close();
});

// Each failure: the code, and a message naming the operation and the path.
const file = fresh("plain");
fs.writeFile(file, "x");
const dir = fresh("dir");
fs.mkdir(dir + "/full", { recursive: true });
fs.writeFile(dir + "/full/x", "x");
const missing = fresh("missing");
cases("failures are FsErrors with a code", [
  ["readFile", () => fs.readFile(missing), "ENOENT", missing],
  ["readFile", () => fs.readFile(missing + "/x"), "ENOENT", missing + "/x"],
  ["readFile", () => fs.readFile(file + "/x"), "ENOTDIR", file + "/x"],
  ["readFile", () => fs.readFile(dir), "EISDIR", dir],
  ["readFile", () => fs.readFile("/dev/null"), "ENOTSUP", "/dev/null"],
  ["readTextFile", () => fs.readTextFile(missing), "ENOENT", missing],
  ["stat", () => fs.stat(missing), "ENOENT", missing],
  ["readDir", () => fs.readDir(missing), "ENOENT", missing],
  ["readDir", () => fs.readDir(file), "ENOTDIR", file],
  ["walk", () => fs.walk(missing).next(), "ENOENT", missing],
  ["walk", () => fs.walk(file).next(), "ENOTDIR", file],
  ["open", () => fs.open(missing), "ENOENT", missing],
  ["open", () => fs.open(dir, "r+"), "EISDIR", dir],
  ["open", () => fs.open(missing + "/x", "w"), "ENOENT", missing + "/x"],
  ["open", () => fs.open(dir, "a"), "EISDIR", dir],
  ["writeFile", () => fs.writeFile(missing + "/x", "x"), "ENOENT", missing + "/x"],
  ["writeFile", () => fs.writeFile(file + "/x", "x"), "ENOTDIR", file + "/x"],
  ["writeFile", () => fs.writeFile(dir, "x"), "EISDIR", dir],
  ["writeFile", () => fs.writeFile(dir + "/new/", "x"), "EISDIR", dir + "/new/"],
  ["writeFile", () => fs.writeFile(file, "x", { exclusive: true }), "EEXIST", file],
  ["writeFile", () => fs.writeFile("/dev/null", "x"), "ENOTSUP", "/dev/null"],
  ["mkdir", () => fs.mkdir(dir), "EEXIST", dir],
  ["mkdir", () => fs.mkdir(file), "EEXIST", file],
  ["mkdir", () => fs.mkdir(missing + "/a"), "ENOENT", missing + "/a"],
  ["mkdir", () => fs.mkdir(file + "/a"), "ENOTDIR", file + "/a"],
  ["mkdir", () => fs.mkdir(file, { recursive: true }), "EEXIST", file],
  ["mkdir", () => fs.mkdir(file + "/a/b", { recursive: true }), "ENOTDIR", file + "/a/b"],
  ["remove", () => fs.remove(missing), "ENOENT", missing],
  ["remove", () => fs.remove(file + "/x", { force: true }), "ENOTDIR", file + "/x"],
  ["remove", () => fs.remove(dir + "/full"), "ENOTEMPTY", dir + "/full"],
  ["rename", () => fs.rename(missing, missing + "2"), "ENOENT", missing],
  ["rename", () => fs.rename(file, dir), "EEXIST", file],
  ["rename", () => fs.rename(file, missing + "/x"), "ENOENT", file],
  ["rename", () => fs.rename(dir, dir + "/full/inside"), "EIO", dir],
  ["copyFile", () => fs.copyFile(missing, file), "ENOENT", missing],
  ["copyFile", () => fs.copyFile(dir, file), "EISDIR", dir],
  ["copyFile", () => fs.copyFile(file, dir), "EISDIR", file],
  ["copyFile", () => fs.copyFile(file, missing + "/x"), "ENOENT", file],
  ["setModifyTime", () => fs.setModifyTime(dir, 0), "EISDIR", dir],
  ["setModifyTime", () => fs.setModifyTime(missing, 0), "ENOENT", missing],
], ([operation, call, code, path]) => {
  const e = assert.throws(call);
  assert.ok(e instanceof fs.FsError && e instanceof Error, "an FsError: " + e);
  assert.deepEq([e.code, e.operation, e.path], [code, operation, path]);
  assert.ok(e.message.startsWith(`${operation} '${path}'`), e.message);
  assert.ok(e.message.endsWith(`(${code})`), e.message);
});

test("the error's message reads as a sentence", () => {
  assert.throws(() => fs.readFile(missing), `readFile '${missing}': no such file or directory (ENOENT)`);
  assert.throws(() => fs.rename(file, dir), `rename '${file}' -> '${dir}': file already exists (EEXIST)`);
});

cases("bad arguments are TypeErrors", [
  () => fs.readFile(""), () => fs.readFile(7), () => fs.writeFile("a\0b", "x"), () => fs.mkdir(undefined),
  () => fs.rename(file), () => fs.copyFile(file, null),
], (call) => {
  const e = assert.throws(call, /kiv:fs \w+: the \w+ must be a non-empty string without NUL/);
  assert.ok(e instanceof TypeError);
});

test("exists", () => {
  assert.eq(fs.exists(file), true);
  assert.eq(fs.exists(dir), true);
  assert.eq(fs.exists(missing), false);
  assert.eq(fs.exists(""), false);
  assert.eq(fs.exists(undefined), false);
});

test("walk reports an unreadable directory through onError and goes on", () => {
  // No directory is unreadable to root; a directory that vanishes between
  // its listing and its visit fails the same way.
  const top = fresh("gone");
  fs.mkdir(top + "/a", { recursive: true });
  fs.mkdir(top + "/b");
  fs.writeFile(top + "/b/x", "x");
  const errors = [], seen = [];
  for (const e of fs.walk(top, { onError: (err) => errors.push(err.code + " " + err.path.slice(top.length)) })) {
    seen.push(e.path.slice(top.length));
    if (e.name === "b") fs.remove(top + "/b", { recursive: true });
  }
  assert.deepEq(seen, ["/a", "/b"]);
  assert.deepEq(errors, ["ENOENT /b"]);
  fs.mkdir(top + "/b");
  fs.writeFile(top + "/b/x", "x");
  const it = fs.walk(top);
  it.next();
  assert.eq(it.next().value.name, "b");
  fs.remove(top + "/b", { recursive: true });
  assert.throws(() => it.next(), /walk '.*\/b': no such file or directory \(ENOENT\)/, "without onError it throws");
});

test("paths too long for the system are refused, never fatal", () => {
  // A directory whose own path fits, but a temporary name beside a new
  // file in it would not.
  let dir = fresh("long");
  while (dir.length < 4070) dir += "/" + "d".repeat(Math.min(200, 4070 - dir.length - 1));
  fs.mkdir(dir, { recursive: true });
  assert.eq(fs.stat(dir).type, "directory");
  for (const call of [() => fs.writeFile(dir + "/x", "x"), () => fs.open(dir + "/x", "w"),
                      () => fs.copyFile(file, dir + "/x")])
    assert.eq(assert.throws(call, /file name too long \(ENAMETOOLONG\)/).code, "ENAMETOOLONG");
  const tooLong = dir + "/" + "x".repeat(100);
  for (const call of [() => fs.readFile(tooLong), () => fs.stat(tooLong), () => fs.mkdir(tooLong),
                      () => fs.readFile(root + "/" + "n".repeat(256))])
    assert.eq(assert.throws(call).code, "ENAMETOOLONG");
  fs.remove(dir.slice(0, dir.indexOf("/", root.length + 1)), { recursive: true });
});
