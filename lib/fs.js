// kiv:fs — synchronous files and directories over _native.io.
//
// Every failure is a catchable FsError naming the operation, the path and
// the reason, with an errno-style `code`. Some io natives end the script
// instead of failing (a FileDesc that cannot be opened, a directory list()
// cannot open, a second close), so each call is preceded by the checks that
// make it succeed; natives that only answer false are tried first and the
// reason is found afterwards from the state of the paths.
import { LineSplitter, fromString, nativeWindow, slice, toString as bytesToString, view } from "kiv:bytes";
import { dirname, normalize } from "kiv:path";

const io = _native.io;
const { FileDesc } = io;
const core = _native.core;
const { ByteArray } = core;

const REASONS = {
  EACCES: "permission denied",
  EBADF: "file is closed",
  EEXIST: "file already exists",
  EINVAL: "invalid argument",
  EIO: "input/output error",
  EISDIR: "is a directory",
  ENAMETOOLONG: "file name too long",
  ENOENT: "no such file or directory",
  ENOTDIR: "not a directory",
  ENOTEMPTY: "directory not empty",
  ENOTSUP: "not a regular file",
  ELOOP: "too many levels of symbolic links",
  EPERM: "operation not permitted",
  EXDEV: "not on the same file system",
  EROFS: "read-only file system",
  EBUSY: "resource busy",
  ENOSPC: "no space left on device",
  EFBIG: "file too large",
  EDQUOT: "disk quota exceeded",
};

/** The error of every failed kiv:fs call. */
export class FsError extends Error {
  constructor(code, operation, path, { dest, reason } = {}) {
    const target = dest === undefined ? `'${path}'` : `'${path}' -> '${dest}'`;
    super(`${operation} ${target}: ${reason || REASONS[code] || code} (${code})`);
    this.name = "FsError";
    this.code = code;
    this.operation = operation;
    this.path = path;
    if (dest !== undefined) this.dest = dest;
  }
}

function fail(code, operation, path, extra) {
  return new FsError(code, operation, path, extra);
}

function checkPath(operation, path, name = "path") {
  if (typeof path !== "string" || path === "" || path.includes("\0")) {
    const got = typeof path === "string" ? JSON.stringify(path) : typeof path;
    throw new TypeError(`kiv:fs ${operation}: the ${name} must be a non-empty string without NUL, not ${got}`);
  }
  return path;
}

const FILE = io.TYPE_FILE, DIRECTORY = io.TYPE_DIRECTORY;
const PATH_MAX = 4096, NAME_MAX = 255;  // Linux's, in bytes
const TYPE_NAMES = { [io.TYPE_FILE]: "file", [io.TYPE_DIRECTORY]: "directory", [io.TYPE_OTHER]: "other" };

function childPath(dir, name) {
  return dir.endsWith("/") ? dir + name : dir + "/" + name;
}

// Longer than the system takes a path or a name (in UTF-8 bytes).
function tooLong(path) {
  const bytes = (s) => (s.length * 3 < 256 ? s.length : ByteArray.fromString(s).length);
  return bytes(path) >= PATH_MAX || path.split("/").some((name) => bytes(name) > NAME_MAX);
}

// Why `path` cannot be found: it is too long for the system, the nearest
// ancestor that exists is not a directory (ENOTDIR), or the name is missing.
function missingCode(path) {
  if (tooLong(path)) return "ENAMETOOLONG";
  for (let p = dirname(path), last = path; p !== last; last = p, p = dirname(p)) {
    const t = io.getType(p);
    if (t === DIRECTORY) return "ENOENT";
    if (t !== 0) return "ENOTDIR";
  }
  return "ENOENT";
}

// The directory a new entry `path` goes into must exist and be writable.
function checkParentWritable(operation, path) {
  const parent = dirname(path);
  const t = io.getType(parent);
  if (t === 0) throw fail(missingCode(parent), operation, path);
  if (t !== DIRECTORY) throw fail("ENOTDIR", operation, path);
  if (!io.isWritable(parent)) throw fail("EACCES", operation, path);
}

// A regular file that may be opened for reading; anything else throws.
function checkReadableFile(operation, path) {
  const t = io.getType(path);
  if (t === 0) throw fail(missingCode(path), operation, path);
  if (t === DIRECTORY) throw fail("EISDIR", operation, path);
  if (t !== FILE) throw fail("ENOTSUP", operation, path);
  if (!io.isReadable(path)) throw fail("EACCES", operation, path);
}

// A stat-based identity: the same inode always gives the same triple.
function fingerprint(path) {
  try {
    return io.getModifyTime(path) + ":" + io.getCreationTime(path) + ":" + io.getSize(path);
  } catch (e) {
    return null;
  }
}

// The io natives follow symbolic links and have no lstat. A real
// subdirectory's ".." is its parent and holds its name; a link's ".." is
// the parent of the link's target, another directory (times kept to the
// millisecond can match by chance, the name there rarely does). A link to
// a directory beside it, in the same parent, passes for a directory; one
// cannot loop by following it.
function isLinkedDirectory(path, name, parent, parentPrint) {
  const up = fingerprint(path + "/..");
  if (up === null) return false;  // not searchable: nothing in it can be read either way
  if (parentPrint.value === undefined) parentPrint.value = fingerprint(parent);
  if (up !== parentPrint.value) {
    // The parent may have changed since its print was taken: look again.
    parentPrint.value = fingerprint(parent);
    if (up !== parentPrint.value) return true;
  }
  const again = path + "/../" + name;
  return io.getType(again) !== DIRECTORY && !tooLong(again);
}

function entryType(parent, name, parentPrint) {
  const path = childPath(parent, name);
  const t = io.getType(path);
  if (t === 0) return "unknown";  // a dangling link, or gone since listing
  if (t === DIRECTORY && isLinkedDirectory(path, name, parent, parentPrint)) return "symlink";
  return TYPE_NAMES[t];
}

function listDirectory(operation, path) {
  const t = io.getType(path);
  if (t === 0) throw fail(missingCode(path), operation, path);
  if (t !== DIRECTORY) throw fail("ENOTDIR", operation, path);
  if (!io.isReadable(path)) throw fail("EACCES", operation, path);
  return io.list(path);
}

// --- whole files -------------------------------------------------------

const MAX_IO = 1 << 30;
// Only ever read into and copied out of at once, so one serves every call;
// made on first use, as most scripts that import this never need it.
let probe = null;

function openChecked(path, flags, mode) {
  return mode === undefined ? new FileDesc(path, flags) : new FileDesc(path, flags, mode);
}

// Reads everything from `fd` (at its position) into one ByteArray of
// `expected` bytes, so a plain file takes one read and no copy; a file that
// grew, or reports no size (/proc), is read on into a larger array.
function readRest(fd, expected, operation, path) {
  // The pages are made before the read: many workers reading files at once
  // would otherwise fault them in one by one under one lock.
  let buffer = new ByteArray(expected > 0 ? expected : 65536).prefault();
  let n = 0;
  for (;;) {
    if (n === buffer.length) {
      // Full: the end is most likely here, which one small read shows.
      probe ??= new ByteArray(65536);
      const r = fd.read(probe, 0, probe.length);
      if (r < 0) throw fail("EIO", operation, path, { reason: "read failed" });
      if (r === 0) return buffer;
      const bigger = new ByteArray(Math.max(buffer.length * 2, n + r + 65536));
      const b = new Uint8Array(bigger.buffer);
      b.set(new Uint8Array(buffer.buffer));
      b.set(new Uint8Array(probe.buffer, 0, r), n);
      buffer = bigger;
      n += r;
    }
    const r = fd.read(buffer, n, Math.min(buffer.length - n, MAX_IO));
    if (r < 0) throw fail("EIO", operation, path, { reason: "read failed" });
    if (r === 0) break;
    n += r;
  }
  return n === buffer.length ? buffer : slice(buffer, 0, n);
}

function encodingOf(options) {
  return typeof options === "string" ? options : options && options.encoding;
}

/** The whole file as a new ByteArray; with an encoding ("utf8", "latin1",
 *  "hex", "base64", or `{encoding}`) as a string instead. `path` 0 reads
 *  standard input. */
export function readFile(path, options) {
  const encoding = encodingOf(options);
  const bytes = readWhole("readFile", path);
  return encoding === undefined ? bytes : bytesToString(bytes, encoding);
}

/** The whole file decoded as text (UTF-8 unless `encoding` says otherwise). */
export function readTextFile(path, encoding = "utf8") {
  return bytesToString(readWhole("readTextFile", path), encoding);
}

function readWhole(operation, path) {
  // 0 is standard input, as in Node: read to its end (a pipe, a file, or a
  // terminal until end-of-file), through the descriptor already open.
  if (path === 0) return readRest(io.stdin, 0, operation, "<stdin>");
  checkPath(operation, path);
  const bytes = core.readFile(path);
  if (typeof bytes !== "string") return bytes;
  // The reason, told as the other calls tell it (a FIFO, a directory...).
  checkReadableFile(operation, path);
  throw fail(bytes === "ENOENT" ? missingCode(path) : bytes, operation, path,
    bytes === "EIO" ? { reason: "read failed" } : undefined);
}

// The lines of `fd` from its position (see LineSplitter), read 64 KiB at a
// time; `fd` is closed at the end or when the loop is left if `close`. One
// generator yielding from a loop: each yield* in between made every line
// cost another resume.
const LINE_CHUNK = 1 << 16;  // larger reads were no faster and held more memory
function* linesOf(fd, operation, path, close) {
  try {
    const chunk = new ByteArray(LINE_CHUNK);
    const bytes = new Uint8Array(chunk.buffer);
    const splitter = new LineSplitter();
    for (;;) {
      const n = fd.read(chunk, 0, LINE_CHUNK);
      if (n < 0) throw fail("EIO", operation, path, { reason: "read failed" });
      if (n === 0) break;
      const lines = splitter.push(bytes.subarray(0, n));
      for (let i = 0; i < lines.length; i++) yield lines[i];
    }
    const last = splitter.end();
    if (last.length) yield last[0];
  } finally {
    if (close) fd.close();
  }
}

/** The lines of a file (0: standard input) as text, read a piece at a time,
 *  as Python's `for line in open(path)`. The file is checked and opened at
 *  the call, and closed at the end or when the loop is left. */
export function readLines(path) {
  if (path === 0) return linesOf(io.stdin, "readLines", "<stdin>", false);
  checkPath("readLines", path);
  checkReadableFile("readLines", path);
  return linesOf(new FileDesc(path, FileDesc.READ_ONLY), "readLines", path, true);
}

// Writes all of `data` (bytes or a string) to `fd`, however short the writes.
const COPY_CHUNK = 1 << 20;
// Small writes (a log line at a time) go through one reused buffer: a new
// byte array for each took most of the time of a short write.
const SCRATCH_SIZE = 1 << 16;
let scratch = null, scratchBytes = null;

function writeScratch(fd, fill, operation, path) {
  if (!scratch) {
    scratch = new ByteArray(SCRATCH_SIZE);
    scratchBytes = new Uint8Array(scratch.buffer);
  }
  const n = fill(scratchBytes);
  writeWindow(fd, scratch, 0, n, operation, path);
  return n;
}

function writeAll(fd, data, encoding, operation, path) {
  let w;
  if (typeof data === "string") {
    // Three bytes at most for each UTF-16 unit, so it fits.
    if (data.length <= SCRATCH_SIZE / 3 && (encoding === undefined || /^utf-?8$/i.test(encoding)))
      return writeScratch(fd, (b) => core.utf8EncodeInto(data, b)[1], operation, path);
    const b = fromString(data, encoding);
    w = { array: b, offset: 0, count: b.length };
  } else {
    let v;
    try {
      v = view(data);
    } catch (e) {
      throw new TypeError(`kiv:fs ${operation}: data must be a string or bytes`);
    }
    w = nativeWindow(v);
    if (!w && v.length <= SCRATCH_SIZE) {
      return writeScratch(fd, (b) => {
        b.set(v);
        return v.length;
      }, operation, path);
    }
    if (!w) {
      // Memory that no ByteArray owns reaches the native through a bounce buffer.
      const bounce = new ByteArray(Math.min(v.length, COPY_CHUNK));
      const b = new Uint8Array(bounce.buffer);
      for (let at = 0; at < v.length; at += bounce.length) {
        const part = v.subarray(at, at + bounce.length);
        b.set(part);
        writeWindow(fd, bounce, 0, part.length, operation, path);
      }
      return v.length;
    }
  }
  writeWindow(fd, w.array, w.offset, w.count, operation, path);
  return w.count;
}

function writeWindow(fd, array, offset, count, operation, path) {
  for (let done = 0; done < count;) {
    const n = fd.write(array, offset + done, Math.min(count - done, MAX_IO));
    if (n <= 0) {
      // The system's reason, when the write failed with one (a full disk, a file size limit).
      const code = (n < 0 && core.systemError()) || "EIO";
      throw fail(code, operation, path, code === "EIO" ? { reason: "write failed (is the disk full?)" } : undefined);
    }
    done += n;
  }
}

// A free name beside `path`, short so that it fits wherever `path` does;
// an open refused for the length alone would end the script.
let serial = 0;
function temporaryName(operation, path) {
  const parent = dirname(path);
  for (;;) {
    const tag = Date.now().toString(36) + Math.random().toString(36).slice(2, 10) + (serial++).toString(36);
    const tmp = childPath(parent, ".kiv-" + tag + ".tmp");
    if (tmp.length * 3 >= PATH_MAX && ByteArray.fromString(tmp).length >= PATH_MAX)
      throw fail("ENAMETOOLONG", operation, path);
    if (io.getType(tmp) === 0 && !io.exists(tmp)) return tmp;
  }
}

// Opens `path` for writing. A new file is made under a fresh temporary
// name and moved into place by a rename that never replaces, so exclusive
// creation is atomic and a name taken meanwhile (or a dangling link) is an
// error here rather than an uncatchable failed open. `fill(fd)` runs
// before a new file appears, so it appears complete.
function openForWriting(operation, path, { append = false, exclusive = false, read = false, mode, fill }) {
  const base = (read ? FileDesc.READ_WRITE : FileDesc.WRITE_ONLY) | (append ? FileDesc.APPEND : 0);
  for (let attempt = 0; ; attempt++) {
    const t = io.getType(path);
    if (t === DIRECTORY || path.endsWith("/")) throw fail("EISDIR", operation, path);
    if (t !== 0 && t !== FILE) throw fail("ENOTSUP", operation, path);
    if (t === FILE) {
      if (exclusive) throw fail("EEXIST", operation, path);
      if (!io.isWritable(path) || (read && !io.isReadable(path))) throw fail("EACCES", operation, path);
      // CREATE_FILE: should the file vanish meanwhile, the open still succeeds.
      const fd = openChecked(path, base | FileDesc.CREATE_FILE | (append ? 0 : FileDesc.TRUNCATE), mode);
      if (fill) {
        try {
          fill(fd);
        } catch (e) {
          fd.close();
          throw e;
        }
      }
      return fd;
    }
    checkParentWritable(operation, path);
    const tmp = temporaryName(operation, path);
    const fd = openChecked(tmp, base | FileDesc.CREATE_FILE | FileDesc.EXCL, mode === undefined ? 0o666 : mode);
    try {
      if (fill) fill(fd);
    } catch (e) {
      fd.close();
      io.delete(tmp);
      throw e;
    }
    if (io.rename(tmp, path)) return fd;
    fd.close();
    io.delete(tmp);
    const now = io.getType(path);
    // Someone made a file there meanwhile: overwrite it as asked, once.
    if (now === FILE && !exclusive && attempt === 0) continue;
    if (now === 0 && io.exists(path) === false && !exclusive)
      throw fail("EEXIST", operation, path, { reason: "a dangling symbolic link or other entry is in the way" });
    throw fail("EEXIST", operation, path);
  }
}

/** Writes `data` (a string, as UTF-8 or `encoding`, or bytes) to `path`,
 *  completely. Options: `append`, `exclusive` (fail with EEXIST if the path
 *  exists), `mode` (of a new file, default 0o666 less the umask). Returns
 *  the number of bytes written. */
export function writeFile(path, data, options = {}) {
  checkPath("writeFile", path);
  if (typeof options === "string") options = { encoding: options };
  if (typeof data !== "string" && !(data instanceof ByteArray) && !ArrayBuffer.isView(data) &&
      !(data instanceof ArrayBuffer))
    throw new TypeError("kiv:fs writeFile: data must be a string or bytes");
  let written = 0;
  const fd = openForWriting("writeFile", path, {
    append: !!options.append, exclusive: !!options.exclusive, mode: options.mode,
    fill: (f) => (written = writeAll(f, data, options.encoding, "writeFile", path)),
  });
  fd.close();
  return written;
}

/** Copies the bytes of file `src` to `dest` (replaced unless `exclusive`). */
export function copyFile(src, dest, { exclusive = false } = {}) {
  checkPath("copyFile", src, "source");
  checkPath("copyFile", dest, "destination");
  const where = (code) => fail(code, "copyFile", src, { dest });
  try {
    checkReadableFile("copyFile", src);
  } catch (e) {
    throw where(e.code);
  }
  // The same file under another name would be emptied by truncation
  // before being read: such a copy goes through a new file and a swap.
  const same = io.getType(dest) === FILE && fingerprint(dest) === fingerprint(src);
  const from = new FileDesc(src);
  try {
    const chunk = new ByteArray(Math.max(1, Math.min(COPY_CHUNK * 8, io.getSize(src) + 1)));
    const copy = (to) => {
      from.seek(0, FileDesc.SEEK_SET);  // a second attempt copies from the start again
      for (;;) {
        const n = from.read(chunk, 0, chunk.length);
        if (n < 0) throw where("EIO");
        if (n === 0) break;
        writeWindow(to, chunk, 0, n, "copyFile", dest);
      }
    };
    if (same && !exclusive) {
      copyThroughSwap(src, dest, copy, where);
      return;
    }
    let to;
    try {
      to = openForWriting("copyFile", dest, { exclusive, fill: copy });
    } catch (e) {
      if (e instanceof FsError && e.path === dest) throw where(e.code);
      throw e;
    }
    to.close();
  } finally {
    from.close();
  }
}

function copyThroughSwap(src, dest, copy, where) {
  if (!io.isWritable(dest)) throw where("EACCES");
  const tmp = temporaryName("copyFile", dest);
  checkParentWritable("copyFile", dest);
  const to = new FileDesc(tmp, FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE | FileDesc.EXCL, 0o666);
  try {
    copy(to);
  } catch (e) {
    to.close();
    io.delete(tmp);
    throw e;
  }
  to.close();
  if (!io.delete(dest) || !io.rename(tmp, dest)) {
    io.delete(tmp);
    throw where("EIO");
  }
}

// --- directories ---------------------------------------------------------

/** Creates directory `path`; with `recursive` its missing parents too, and
 *  an existing directory is no error. Returns the first directory made
 *  (undefined when none was). */
export function mkdir(path, { recursive = false } = {}) {
  checkPath("mkdir", path);
  const target = normalize(path);
  if (!recursive) {
    if (io.mkDir(target)) return target;
    throw fail(mkdirCode(target), "mkdir", path);
  }
  const missing = [];
  for (let p = target; ; p = dirname(p)) {
    const t = io.getType(p);
    if (t === DIRECTORY) break;
    if (t !== 0) throw fail(p === target ? "EEXIST" : "ENOTDIR", "mkdir", path);
    missing.push(p);
    if (dirname(p) === p) break;
  }
  let first;
  for (let i = missing.length - 1; i >= 0; i--) {
    const p = missing[i];
    if (io.mkDir(p)) {
      if (first === undefined) first = p;
    } else if (io.getType(p) !== DIRECTORY) {  // made by someone else meanwhile is fine
      throw fail(mkdirCode(p), "mkdir", path);
    }
  }
  return first;
}

function mkdirCode(path) {
  if (tooLong(path)) return "ENAMETOOLONG";
  if (io.getType(path) !== 0 || io.exists(path)) return "EEXIST";
  const parent = dirname(path);
  const t = io.getType(parent);
  if (t === 0) return missingCode(parent);
  if (t !== DIRECTORY) return "ENOTDIR";
  if (!io.isWritable(parent)) return "EACCES";
  return "EEXIST";  // a dangling link by that name
}

/** Creates a new directory named `prefix` and six random characters
 *  ("/tmp/photos-" gives e.g. "/tmp/photos-k3x9qa") and returns its path. */
export function mkdtemp(prefix) {
  checkPath("mkdtemp", prefix, "prefix");
  const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (let attempt = 0; ; attempt++) {
    let path = prefix;
    for (let i = 0; i < 6; i++) path += letters[Math.floor(Math.random() * letters.length)];
    if (io.mkDir(path)) return path;
    const code = mkdirCode(path);
    if (code !== "EEXIST" || attempt >= 100) throw fail(code, "mkdtemp", path);
  }
}

/** The entries of directory `path` (not "." and ".."), in directory order,
 *  as `{name, type}` with type "file", "directory", "symlink" (a link to a
 *  directory), "other" (devices, FIFOs, sockets) or "unknown" (a dangling
 *  link). Links to files show as "file". With `{types: false}` the names only. */
export function readDir(path, { types = true } = {}) {
  checkPath("readDir", path);
  const [names, kinds] = listing("readDir", path);
  if (!types) return names;
  const print = { value: undefined };
  return names.map((name, i) => ({ name, type: kindName(path, name, kinds[i], print) }));
}

// A directory's names and the kinds the system listed them with, in one
// call (the io natives would take a stat for each name).
function listing(operation, path, sorted = false) {
  const got = core.readDir(path, sorted);
  if (typeof got === "string") throw fail(got === "ENOENT" ? missingCode(path) : got, operation, path);
  return got;
}

// The type readDir gives an entry of a listed kind: files, directories and
// the rest as they are; a link by what it leads to ("symlink" for a
// directory, "unknown" when dangling). A file system that lists no kinds
// falls back on the stat-based test.
function kindName(dir, name, kind, print) {
  if (kind === 1) return "file";
  if (kind === 2) return "directory";
  if (kind === 3) return "other";
  if (kind !== 4) return entryType(dir, name, print);
  const t = io.getType(childPath(dir, name));
  return t === 0 ? "unknown" : t === DIRECTORY ? "symlink" : TYPE_NAMES[t];
}

/** Every entry below directory `dir`, depth first, each directory's names
 *  in sorted order, as `{path, name, type, depth}` (depth 1 for `dir`'s own
 *  entries; types as readDir gives them). A directory is yielded before its
 *  contents. Links to directories are not entered unless `followSymlinks`;
 *  then a link back to a directory being walked is yielded with `loop: true`
 *  but not entered.
 *  Options: `maxDepth`, and `onError(error)` to skip a directory that cannot
 *  be read instead of throwing. */
export function walk(dir, { followSymlinks = false, maxDepth = Infinity, onError } = {}) {
  checkPath("walk", dir);
  if (typeof maxDepth !== "number" || Number.isNaN(maxDepth))
    throw new TypeError(`kiv:fs walk: maxDepth must be a number, not ${typeof maxDepth}`);
  if (onError !== undefined && typeof onError !== "function")
    throw new TypeError("kiv:fs walk: onError must be a function");
  const t = io.getType(dir);
  if (t === 0) throw fail(missingCode(dir), "walk", dir);
  if (t !== DIRECTORY) throw fail("ENOTDIR", "walk", dir);
  return walkFrom(dir, followSymlinks, maxDepth, onError);
}

// One generator with a stack of open directories, not one per level: each
// step is then a single resume however deep the walk is.
function* walkFrom(dir, followSymlinks, maxDepth, onError) {
  const stack = [];
  const enter = (path, depth) => {
    let listed;
    try {
      listed = listing("walk", path, true);
    } catch (e) {
      if (onError && e instanceof FsError) return onError(e);
      throw e;
    }
    const [names, kinds] = listed;
    // Taken when a subdirectory needs it. A directory is known by its print
    // and its names: what a link loop would show again.
    const print = { value: followSymlinks ? fingerprint(path) : undefined };
    const key = followSymlinks ? print.value + "\0" + names.join("\0") : null;
    const prefix = path.endsWith("/") ? path : path + "/";
    stack.push({ path, prefix, names, kinds, next: 0, depth, print, key });
  };
  const isAncestor = (path) => {
    if (!io.isReadable(path)) return false;  // enter() reports it
    const key = fingerprint(path) + "\0" + io.list(path).sort().join("\0");
    return stack.some((d) => d.key === key);
  };
  if (maxDepth >= 1) enter(dir, 1);
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (top.next === top.names.length) {
      stack.pop();
      continue;
    }
    const kind = top.kinds[top.next];
    const name = top.names[top.next++];
    const path = top.prefix + name;
    const type = kindName(top.path, name, kind, top.print);
    const entry = { path, name, type, depth: top.depth };
    const loop = type === "symlink" && followSymlinks && isAncestor(path);
    if (loop) entry.loop = true;
    yield entry;
    if (top.depth >= maxDepth || loop) continue;
    if (type === "directory" || (type === "symlink" && followSymlinks)) enter(path, top.depth + 1);
  }
}

/** The paths that match a shell pattern, sorted: `*`, `?` and `[...]`
 *  (`[!...]`) within a name, `**` for any number of directories, `{a,b}`
 *  for either. As in Python's glob with recursive=True: names starting with
 *  "." match only a part that starts with "." (unless `dot`), a pattern
 *  ending in "/" matches directories (given back with the "/"), and a part
 *  without wildcards must exist. `**` does not enter links to directories.
 *  Options: `cwd` (where a relative pattern starts), `dot`, `nocase`. */
export function glob(pattern, { cwd, dot = false, nocase = false } = {}) {
  if (typeof pattern !== "string" || pattern.includes("\0"))
    throw new TypeError(`kiv:fs glob: the pattern must be a string without NUL, not ${typeof pattern}`);
  if (cwd !== undefined) checkPath("glob", cwd, "cwd");
  const found = new Set();
  // Each directory is listed and each name pattern compiled once a call.
  const options = { dot, nocase, flags: nocase ? "isu" : "su", listed: new Map(), matchers: new Map() };
  for (const p of braces(pattern, 0)) {
    if (!p) continue;
    const absolute = p.startsWith("/");
    // "**/**" is "**", which each further "**" would make a power of the tree's size to walk.
    const parts = p
      .split("/")
      .filter((part, i, all) => part !== "" || i === all.length - 1)
      .filter((part, i, all) => part !== "**" || all[i - 1] !== "**");
    if (absolute && parts.length === 1 && parts[0] === "") {
      found.add("/");
      continue;
    }
    const base = absolute ? "/" : cwd === undefined ? "." : cwd;
    globFrom(base, absolute ? "/" : "", parts, 0, options, found);
  }
  return [...found].sort();
}

// Every pattern that {a,b} stands for, outermost first; a brace that does
// not close, or holds no comma, is a plain character.
function braces(pattern, depth) {
  if (depth > 16) return [pattern];
  for (let open = pattern.indexOf("{"); open !== -1; open = pattern.indexOf("{", open + 1)) {
    let level = 0, close = -1;
    const commas = [];
    for (let i = open; i < pattern.length; i++) {
      const c = pattern[i];
      if (c === "{") level++;
      else if (c === "}" && --level === 0) {
        close = i;
        break;
      } else if (c === "," && level === 1) commas.push(i);
    }
    if (close === -1 || !commas.length) continue;
    const head = pattern.slice(0, open), tail = pattern.slice(close + 1);
    const options = [];
    let from = open + 1;
    for (const comma of [...commas, close]) {
      options.push(pattern.slice(from, comma));
      from = comma + 1;
    }
    const all = options.flatMap((o) => braces(head + o + tail, depth + 1));
    // Each group multiplies the patterns: sixteen of four would be four
    // billion, which would not end.
    if (all.length > MAX_PATTERNS)
      throw new RangeError(`kiv:fs glob: the pattern's braces stand for more than ${MAX_PATTERNS} patterns`);
    return all;
  }
  return [pattern];
}
const MAX_PATTERNS = 100000;

const hasMagic = (part) => /[*?[]/.test(part);

// A name pattern as a regular expression, matching by code points (an
// emoji is one character for "?"; names hold no "/" for "." to match). Each "*" but the last takes the shortest
// run that lets the fixed part after it match and never gives it back (a
// lookahead does not backtrack), as Python's fnmatch does: tried every way,
// "*a*a*a*b" would take years on a long name.
const STAR = {};
function nameMatcher(part, flags) {
  const atoms = [];  // a piece of expression for one character each, or STAR
  for (let i = 0; i < part.length; i++) {
    const c = part[i];
    if (c === "*") {
      if (atoms[atoms.length - 1] !== STAR) atoms.push(STAR);
    } else if (c === "?") atoms.push(".");
    else if (c === "[") {
      let j = i + 1;
      if (part[j] === "!" || part[j] === "^") j++;
      if (part[j] === "]") j++;
      while (j < part.length && part[j] !== "]") j++;
      if (j >= part.length) {
        atoms.push("\\[");
        continue;
      }
      atoms.push(charClass(part.slice(i + 1, j)));
      i = j;
    } else atoms.push(c.replace(/[.+^${}()|[\\\]]/g, "\\$&"));
  }
  let re = "", k = 0, group = 0;
  while (k < atoms.length && atoms[k] !== STAR) re += atoms[k++];
  while (k < atoms.length) {
    k++;
    let fixed = "";
    while (k < atoms.length && atoms[k] !== STAR) fixed += atoms[k++];
    re += k === atoms.length ? ".*" + fixed : `(?=(.*?${fixed}))\\${++group}`;
  }
  return new RegExp("^" + re + "$", flags);
}

// The inside of [...] as a class: a range whose ends are out of order holds
// nothing, and a set left empty matches nothing, as in Python.
function charClass(set) {
  const negated = set[0] === "!" || set[0] === "^";
  const chars = Array.from(negated ? set.slice(1) : set);
  const esc = (c) => (/[\\\]\[^-]/.test(c) ? "\\" + c : c);
  let items = "";
  for (let k = 0; k < chars.length; k++) {
    if (chars[k + 1] === "-" && k + 2 < chars.length) {
      if (chars[k].codePointAt(0) <= chars[k + 2].codePointAt(0)) items += esc(chars[k]) + "-" + esc(chars[k + 2]);
      k += 2;
    } else items += esc(chars[k]);
  }
  // Not [^...]: this engine's negated classes can take half of a pair.
  if (!items) return negated ? "." : "(?!)";
  return negated ? `(?![${items}]).` : `[${items}]`;
}

function globFrom(dir, shown, parts, i, options, found) {
  if (i === parts.length) {
    if (shown) found.add(shown);
    return;
  }
  const part = parts[i];
  const last = i === parts.length - 1;
  if (part === "") {
    // A trailing "/": only directories.
    if (shown && io.getType(dir) === DIRECTORY) found.add(shown.endsWith("/") ? shown : shown + "/");
    return;
  }
  if (part === "**") {
    // No directory: the rest of the pattern here ("d/**" gives "d/" itself).
    if (!last) globFrom(dir, shown, parts, i + 1, options, found);
    else if (shown) found.add(shown.endsWith("/") ? shown : shown + "/");
    below(dir, shown, parts, i, options, found);
    return;
  }
  // "." and ".." are in no listing: taken as they are, whatever the case rule.
  if (!hasMagic(part) && (!options.nocase || part === "." || part === "..")) {
    const path = childPath(dir, part), next = shown ? childPath(shown, part) : part;
    if (last ? io.getType(path) !== 0 || isLink(path) : io.getType(path) === DIRECTORY)
      globFrom(path, next, parts, i + 1, options, found);
    return;
  }
  let matcher = options.matchers.get(part);
  if (!matcher) options.matchers.set(part, (matcher = nameMatcher(part, options.flags)));
  const [names, kinds] = entries(dir, options);
  for (let k = 0; k < names.length; k++) {
    const name = names[k];
    if (name[0] === "." && !options.dot && part[0] !== ".") continue;
    if (!matcher.test(name)) continue;
    // Further parts need a directory here, or a link to one.
    if (!last && kinds[k] !== 2 && io.getType(childPath(dir, name)) !== DIRECTORY) continue;
    globFrom(childPath(dir, name), shown ? childPath(shown, name) : name, parts, i + 1, options, found);
  }
}

// One or more directories for the `**` at parts[i].
function below(dir, shown, parts, i, options, found) {
  const last = i === parts.length - 1;
  const [names, kinds] = entries(dir, options);
  for (let k = 0; k < names.length; k++) {
    const name = names[k];
    if (!options.dot && name[0] === ".") continue;
    const next = shown ? childPath(shown, name) : name;
    if (last) found.add(next);
    // Not through links to directories (a loop of them would not end).
    if (kinds[k] !== 2 && (kinds[k] !== 0 || kindName(dir, name, 0, { value: undefined }) !== "directory")) continue;
    const path = childPath(dir, name);
    if (!last) globFrom(path, next, parts, i + 1, options, found);
    below(path, next, parts, i, options, found);
  }
}

// A directory's [names, kinds] as core.readDir lists them, or none when it
// cannot be read.
function entries(dir, options) {
  let list = options.listed.get(dir);
  if (list) return list;
  list = core.readDir(dir);
  if (typeof list === "string") list = [[], []];
  options.listed.set(dir, list);
  return list;
}

// A dangling link still matches a name written out in full, as in Python.
function isLink(path) {
  const slash = path.lastIndexOf("/");
  const parent = slash <= 0 ? (slash === 0 ? "/" : ".") : path.slice(0, slash);
  const listed = io.getType(parent) === DIRECTORY && core.readDir(parent);
  return Array.isArray(listed) && listed[0].includes(path.slice(slash + 1));
}

// inotify's event bits (the kernel's interface, which does not change).
const IN_MODIFY = 0x2, IN_ATTRIB = 0x4, IN_MOVED_FROM = 0x40, IN_MOVED_TO = 0x80, IN_CREATE = 0x100,
  IN_DELETE = 0x200, IN_DELETE_SELF = 0x400, IN_MOVE_SELF = 0x800, IN_Q_OVERFLOW = 0x4000, IN_IGNORED = 0x8000,
  IN_ONLYDIR = 0x1000000, IN_ISDIR = 0x40000000;
// What Node's watchers ask for, so that the same changes are reported.
const WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
  IN_MOVE_SELF;
let notices = null;

/** watch(path, {recursive, persistent = true, signal}, listener?) -> a
 *  Watcher of the changes to a file or directory, as Node's fs.watch:
 *  `listener(eventType, filename)` and `for await (const {eventType,
 *  filename} of watcher)`, eventType "rename" (made, removed, moved) or
 *  "change" (written, attributes). */
export function watch(path, options, listener) {
  if (typeof options === "function") [options, listener] = [{}, options];
  options ??= {};
  checkPath("watch", path);
  if (typeof options !== "object") throw new TypeError(`kiv:fs watch: options must be an object, not ${typeof options}`);
  if (listener !== undefined && typeof listener !== "function")
    throw new TypeError(`kiv:fs watch: the listener must be a function, not ${typeof listener}`);
  const { recursive = false, persistent = true, signal } = options;
  return new Watcher(path, !!recursive, !!persistent, signal, listener);
}

export class Watcher {
  constructor(path, recursive, persistent, signal, listener) {
    const type = io.getType(path);
    if (type === 0) throw fail(missingCode(path), "watch", path);
    const fd = core.inotifyInit();
    if (typeof fd === "string") throw fail(fd, "watch", path, { reason: "cannot make a watch (too many open?)" });
    this.path = path;
    this.closed = false;
    this._fd = fd;
    this._root = -1;
    this._dirs = new Map();        // watch number -> directory relative to path ("" for path)
    this._moves = new Map();       // cookie of a directory's IN_MOVED_FROM -> its watch numbers
    this._recursive = recursive && type === DIRECTORY;
    this._listener = listener;
    this._events = [];
    this._waiters = [];
    this._persistent = persistent;
    try {
      this._root = this._add(path, "", true);
      if (this._recursive) this._addBelow(path, "");
    } catch (e) {
      core.closeFd(fd);
      throw e;
    }
    core.watch(fd, core.READ, () => this._read(), persistent);
    if (signal) {
      if (signal.aborted) this.close();
      else signal.addEventListener("abort", () => this.close(), { once: true });
    }
  }

  _add(full, rel, first = false) {
    // A directory below may have been replaced by a file since it was reported.
    const wd = core.inotifyAdd(this._fd, full, first ? WATCH_MASK : WATCH_MASK | IN_ONLYDIR);
    if (typeof wd === "string") {
      if (!first) return -1;  // a directory gone meanwhile
      const reason = wd === "ENOSPC" ? "too many watches (see /proc/sys/fs/inotify/max_user_watches)" : undefined;
      throw fail(wd, "watch", full, reason ? { reason } : undefined);
    }
    this._dirs.set(wd, rel);
    return wd;
  }

  _addBelow(full, rel) {
    try {
      for (const e of walk(full, { onError() {} }))
        if (e.type === "directory") this._add(e.path, (rel ? rel + "/" : "") + e.path.slice(childPath(full, "").length));
    } catch (e) {
      if (!(e instanceof FsError)) throw e;  // gone, or no longer a directory, since it was watched
    }
  }

  // A directory moved: what comes for it and below it until it is seen
  // again is not told. Moved inside the tree, its IN_MOVED_TO (next to the
  // IN_MOVED_FROM) watches it again under its new name (the kernel gives the
  // same watch numbers back); moved out, its watches go once the batch is
  // read, or they would report what happens to it elsewhere under its old name.
  _movedAway(rel, cookie) {
    const wds = [];
    for (const [wd, r] of this._dirs)
      if (wd !== this._root && (r === rel || r.startsWith(rel + "/"))) {
        wds.push(wd);
        this._dirs.delete(wd);
      }
    this._moves.set(cookie, wds);
  }

  _forgetMoved() {
    for (const wds of this._moves.values())
      for (const wd of wds) if (!this._dirs.has(wd)) core.inotifyRemove(this._fd, wd);
    this._moves.clear();
  }

  _read() {
    notices ??= new Uint8Array(65536);
    const view = new DataView(notices.buffer);
    // A listener may close the watcher, and its descriptor's number may then
    // be another file's: nothing is read once closed.
    while (!this.closed) {
      const n = core.readFd(this._fd, notices);
      if (typeof n === "string" || n <= 0) break;
      for (let at = 0; at + 16 <= n && !this.closed; ) {
        const wd = view.getInt32(at, true), mask = view.getUint32(at + 4, true), cookie = view.getUint32(at + 8, true),
          len = view.getUint32(at + 12, true);
        let end = at + 16;
        while (end < at + 16 + len && notices[end] !== 0) end++;
        const name = end > at + 16 ? core.pathString(notices.subarray(at + 16, end)) : "";
        at += 16 + len;
        this._notice(wd, mask, name, cookie);
      }
    }
    if (this._moves.size && !this.closed) this._forgetMoved();
  }

  _notice(wd, mask, name, cookie) {
    if (mask & IN_Q_OVERFLOW) {
      this._emit({ eventType: "rename", filename: null });  // too many: look again
      // The notice that the path itself went may be among those dropped.
      if (!this.closed && io.getType(this.path) === 0) this.close();
      return;
    }
    const rel = this._dirs.get(wd);
    if (mask & IN_IGNORED) {
      this._dirs.delete(wd);
      if (wd === this._root) this.close();  // the path itself is gone: nothing more can come
      return;
    }
    if (rel === undefined || (!name && wd !== this._root)) return;
    const filename = name ? (rel ? rel + "/" + name : name) : this.path.replace(/\/+$/, "").split("/").pop();
    if (this._recursive && mask & IN_ISDIR && mask & IN_MOVED_FROM) this._movedAway(filename, cookie);
    if (this._recursive && mask & IN_ISDIR && mask & (IN_CREATE | IN_MOVED_TO)) {
      const full = childPath(this.path, filename);
      if (this._add(full, filename) >= 0) this._addBelow(full, filename);
      if (mask & IN_MOVED_TO) this._moves.delete(cookie);
    }
    this._emit({ eventType: mask & (IN_MODIFY | IN_ATTRIB) ? "change" : "rename", filename });
  }

  _emit(event) {
    if (this._listener) this._listener(event.eventType, event.filename);
    else if (this._waiters.length) this._waiters.shift()({ value: event, done: false });
    else this._events.push(event);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    core.unwatch(this._fd);
    core.closeFd(this._fd);
    for (const w of this._waiters.splice(0)) w({ value: undefined, done: true });
  }

  // Whether the watcher keeps the process running (it does unless
  // `persistent: false` or unref()).
  ref() {
    if (!this.closed) core.watch(this._fd, core.READ, () => this._read(), true);
    return this;
  }

  unref() {
    if (!this.closed) core.watch(this._fd, core.READ, () => this._read(), false);
    return this;
  }

  [Symbol.asyncIterator]() {
    const done = { value: undefined, done: true };
    return {
      next: () => {
        if (this._events.length) return Promise.resolve({ value: this._events.shift(), done: false });
        if (this.closed) return Promise.resolve(done);
        return new Promise((resolve) => this._waiters.push(resolve));
      },
      return: () => {
        this.close();
        return Promise.resolve(done);
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

/** Removes a file, a link, or an empty directory; with `recursive` a
 *  directory and everything in it (links are removed, never followed).
 *  With `force`, a missing path is no error. */
export function remove(path, { recursive = false, force = false } = {}) {
  checkPath("remove", path);
  // "link/" would name the directory a link points to: the link is meant.
  const target = path.length > 1 ? path.replace(/\/+$/, "") || "/" : path;
  removeEntry(target, recursive, force);
}

function removeEntry(path, recursive, force) {
  const t = io.getType(path);
  // unlink() takes files and links, a link to a directory included, and
  // never a directory: what it removes is never followed.
  if (io.delete(path)) return;
  if (t === 0 && !io.exists(path)) {
    const code = missingCode(path);
    if (force && code === "ENOENT") return;
    throw fail(code, "remove", path);
  }
  const parent = dirname(path);
  if (!io.isWritable(parent)) throw fail("EACCES", "remove", path);
  if (t !== DIRECTORY) throw fail("EIO", "remove", path);
  // A link unlink() was refused (a sticky directory, say) must not be
  // emptied through.
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (name && isLinkedDirectory(path, name, parent, { value: fingerprint(parent) }))
    throw fail("EACCES", "remove", path, { reason: "permission denied (a link that cannot be removed)" });
  if (recursive) {
    for (const child of listDirectory("remove", path)) removeEntry(childPath(path, child), true, force);
  }
  if (io.rmDir(path)) return;
  if (io.isReadable(path) && io.list(path).length) throw fail("ENOTEMPTY", "remove", path);
  throw fail("EIO", "remove", path);
}

/** Moves `from` to `to`; an existing `to` is never replaced (EEXIST). */
export function rename(from, to, { replace = false } = {}) {
  checkPath("rename", from, "source");
  checkPath("rename", to, "destination");
  if (replace) {
    // One step of the system's: a reader sees the old `to` or the new one.
    const code = core.rename(from, to);
    if (code) throw fail(code, "rename", from, { dest: to });
    return;
  }
  if (io.rename(from, to)) return;
  const where = (code, reason) => fail(code, "rename", from, { dest: to, reason });
  if (io.getType(from) === 0 && !io.exists(from)) throw where(missingCode(from));
  if (io.getType(to) !== 0 || io.exists(to)) throw where("EEXIST");
  const parent = io.getType(dirname(to));
  if (parent === 0) throw where(missingCode(dirname(to)));
  if (parent !== DIRECTORY) throw where("ENOTDIR");
  if (!io.isWritable(dirname(from)) || !io.isWritable(dirname(to))) throw where("EACCES");
  throw where("EIO", "the system refused (another file system, or a directory into itself?)");
}

// --- information -------------------------------------------------------

const STAT_TYPES = ["", "file", "directory", "other", "symlink"];

/** `{type, size, mode, mtime, mtimeMs, ctime, ctimeMs, atime, atimeMs, ino,
 *  dev, nlink, uid, gid, isFile, isDirectory, isSymbolicLink}` of `path`,
 *  links followed unless `followSymlinks: false` (then a link is
 *  type "symlink"). ctime is the inode's last change. */
export function stat(path, { followSymlinks = true } = {}) {
  return statOf("stat", path, followSymlinks);
}

/** stat of the link itself, as Node's lstatSync. */
export function lstat(path) {
  return statOf("lstat", path, false);
}

function statOf(operation, path, followSymlinks) {
  checkPath(operation, path);
  const got = core.stat(path, followSymlinks);
  if (typeof got === "string") throw fail(got, operation, path);
  return new Stats(got);
}

// A time to the nanosecond, as Node's bigint stats give it, from its whole
// milliseconds and the nanoseconds within its second.
function exactTime(ms, nanos) {
  return BigInt(Math.floor(ms / 1000)) * 1000000000n + BigInt(nanos);
}

// The exact times are made when asked for: three BigInts cost more than the
// rest of a stat, and being getters they stay out of JSON, which has none.
class Stats {
  #facts;
  constructor(facts) {
    const [kind, size, mode, mtimeMs, ctimeMs, atimeMs, ino, dev, nlink, uid, gid] = facts;
    this.#facts = facts;
    this.type = STAT_TYPES[kind];
    this.size = size;
    this.mode = mode;
    this.mtimeMs = mtimeMs;
    this.mtime = new Date(mtimeMs);
    this.ctimeMs = ctimeMs;
    this.ctime = new Date(ctimeMs);
    this.atimeMs = atimeMs;
    this.atime = new Date(atimeMs);
    this.ino = ino;
    this.dev = dev;
    this.nlink = nlink;
    this.uid = uid;
    this.gid = gid;
    this.isFile = kind === 1;
    this.isDirectory = kind === 2;
    this.isSymbolicLink = kind === 4;
  }
  get mtimeNs() {
    return exactTime(this.#facts[3], this.#facts[11]);
  }
  get ctimeNs() {
    return exactTime(this.#facts[4], this.#facts[12]);
  }
  get atimeNs() {
    return exactTime(this.#facts[5], this.#facts[13]);
  }
}

/** Makes `path` a symbolic link holding `target` (as written: relative
 *  targets are read from the link's directory; it need not exist). */
export function symlink(target, path) {
  checkPath("symlink", target, "target");
  checkPath("symlink", path);
  const code = core.symlink(target, path);
  if (code) throw fail(code, "symlink", target, { dest: path });
}

/** What the symbolic link `path` holds (EINVAL: not a link). */
export function readLink(path) {
  checkPath("readLink", path);
  const got = core.readLink(path);
  if (typeof got === "string") throw fail(got, "readLink", path);
  return got[0];
}

/** The absolute path of `path` with every link, "." and ".." resolved. */
export function realPath(path) {
  checkPath("realPath", path);
  const got = core.realPath(path);
  if (typeof got === "string") throw fail(got, "realPath", path);
  return got[0];
}

/** Sets the permission bits of `path` (links followed): a number such as
 *  0o644, or the octal digits as a string ("755"). */
export function chmod(path, mode) {
  checkPath("chmod", path);
  const bits = typeof mode === "string" && /^[0-7]{1,4}$/.test(mode) ? parseInt(mode, 8) : mode;
  if (!Number.isInteger(bits) || bits < 0 || bits > 0o7777)
    throw new TypeError(`kiv:fs chmod: mode must be a number from 0 to 0o7777 or octal digits, not ${typeof mode === "string" ? JSON.stringify(mode) : mode}`);
  const code = core.chmod(path, bits);
  if (code) throw fail(code, "chmod", path);
}

// A time for utimes as [seconds, nanoseconds]: a Date, a number of seconds
// (Node's unit, its fraction kept), a BigInt of nanoseconds (stat's
// mtimeNs), or null/undefined to leave it; [NaN, 0] leaves the time.
function timeParts(operation, name, value) {
  if (value === null || value === undefined) return [NaN, 0];
  let ns;
  if (typeof value === "bigint") ns = value;
  else if (value instanceof Date && Number.isFinite(value.getTime())) ns = BigInt(value.getTime()) * 1000000n;
  else {
    const seconds = typeof value === "number" ? value : NaN;
    if (!Number.isFinite(seconds) || Math.abs(seconds) > 1e15)
      throw new TypeError(`kiv:fs ${operation}: ${name} must be a Date, seconds or a BigInt of nanoseconds, not ${typeof value === "object" ? Object.prototype.toString.call(value) : String(value)}`);
    const whole = Math.floor(seconds);
    return [whole, Math.min(999999999, Math.round((seconds - whole) * 1e9))];
  }
  if (ns > 9007199254740991n * 1000000000n || ns < -9007199254740991n * 1000000000n)
    throw new RangeError(`kiv:fs ${operation}: ${name} is out of range: ${value}`);
  let sec = ns / 1000000000n, rest = ns % 1000000000n;
  if (rest < 0n) {
    rest += 1000000000n;
    sec -= 1n;
  }
  return [Number(sec), Number(rest)];
}

function setTimes(operation, path, atime, mtime, follow) {
  checkPath(operation, path);
  const a = timeParts(operation, "atime", atime), m = timeParts(operation, "mtime", mtime);
  const code = core.utimes(path, follow, a[0], a[1], m[0], m[1]);
  if (code) throw fail(code, operation, path);
}

/** Sets the access and modification times of any file or directory, links
 *  followed, as Node's utimesSync: Dates, seconds, or BigInt nanoseconds
 *  (stat's atimeNs and mtimeNs, for an exact copy); null leaves one. */
export function utimes(path, atime, mtime) {
  setTimes("utimes", path, atime, mtime, true);
}

/** utimes of a symbolic link itself, as Node's lutimesSync. */
export function lutimes(path, atime, mtime) {
  setTimes("lutimes", path, atime, mtime, false);
}

/** True when `path` names something (links followed: a dangling link is false). */
export function exists(path) {
  return typeof path === "string" && path !== "" && !path.includes("\0") && io.exists(path);
}

/** Sets the modification time of file `path` (a Date or milliseconds; whole seconds kept). */
export function setModifyTime(path, time) {
  checkPath("setModifyTime", path);
  const ms = time instanceof Date ? time.getTime() : Number(time);
  if (!Number.isFinite(ms) || ms < 0 || ms > 4294967295000)
    throw new RangeError(`kiv:fs setModifyTime: time must lie between 1970 and 2106, not ${time}`);
  checkReadableFile("setModifyTime", path);
  if (!io.isWritable(path)) throw fail("EACCES", "setModifyTime", path);
  if (!io.setModifyTime(path, Math.floor(ms / 1000))) throw fail("EIO", "setModifyTime", path);
}

// --- open files --------------------------------------------------------

const FLAGS = {
  "r": { read: true }, "r+": { read: true, write: true },
  "w": { write: true, create: true }, "w+": { read: true, write: true, create: true },
  "a": { write: true, create: true, append: true }, "a+": { read: true, write: true, create: true, append: true },
};
for (const [f, x] of [["w", "wx"], ["w+", "wx+"], ["a", "ax"], ["a+", "ax+"]]) FLAGS[x] = { ...FLAGS[f], exclusive: true };

const WHENCE = { set: FileDesc.SEEK_SET, current: FileDesc.SEEK_CUR, end: FileDesc.SEEK_END };

/** Opens `path` as a File: flags as Node's ("r", "r+", "w", "w+", "a", "a+",
 *  and "wx", "ax"... for exclusive creation); `mode` of a new file. */
export function open(path, flags = "r", { mode } = {}) {
  checkPath("open", path);
  const f = FLAGS[flags];
  if (!f) throw new TypeError(`kiv:fs open: unknown flags ${JSON.stringify(flags)} (use r, r+, w, w+, a, a+, wx, ax...)`);
  if (!f.create) {
    checkReadableFile("open", path);
    if (f.write && !io.isWritable(path)) throw fail("EACCES", "open", path);
    return new File(new FileDesc(path, f.write ? FileDesc.READ_WRITE : FileDesc.READ_ONLY), path, f);
  }
  const fd = openForWriting("open", path, { append: !!f.append, exclusive: !!f.exclusive, read: !!f.read, mode });
  return new File(fd, path, f);
}

/** An open file: read, write, seek, close. */
export class File {
  #fd;
  #flags;
  constructor(fd, path, flags) {
    if (!(fd instanceof FileDesc)) throw new TypeError("kiv:fs: Files come from open()");
    this.#fd = fd;
    this.#flags = flags;
    this.path = path;
  }

  #check(operation, need) {
    if (!this.#fd) throw fail("EBADF", operation, this.path);
    if (need && !this.#flags[need]) throw fail("EBADF", operation, this.path, { reason: `not open for ${need === "read" ? "reading" : "writing"}` });
    return this.#fd;
  }

  get closed() {
    return this.#fd === null;
  }

  /** Reads up to `length` bytes into `buffer` at `offset`; the count, 0 at the end. */
  read(buffer, offset = 0, length) {
    const fd = this.#check("read", "read");
    const v = view(buffer);
    if (length === undefined) length = v.length - offset;
    if (!(offset >= 0 && length >= 0 && offset + length <= v.length))
      throw new RangeError(`kiv:fs read: offset ${offset} and length ${length} do not fit a buffer of ${v.length}`);
    const w = nativeWindow(v);
    let n;
    if (w) {
      n = fd.read(w.array, w.offset + offset, Math.min(length, MAX_IO));
    } else {
      const bounce = new ByteArray(Math.min(length, COPY_CHUNK));
      n = fd.read(bounce, 0, bounce.length);
      if (n > 0) v.set(new Uint8Array(bounce.buffer, 0, n), offset);
    }
    if (n < 0) throw fail("EIO", "read", this.path, { reason: "read failed" });
    return n;
  }

  /** The lines from the position to the end, as text (see readLines). */
  lines() {
    return linesOf(this.#check("lines", "read"), "lines", this.path, false);
  }

  /** Everything from the position to the end, as a new ByteArray. */
  readAll() {
    const fd = this.#check("readAll", "read");
    const here = fd.seek(0, FileDesc.SEEK_CUR);
    const end = fd.seek(0, FileDesc.SEEK_END);
    fd.seek(here, FileDesc.SEEK_SET);
    return readRest(fd, here >= 0 && end >= here ? end - here : 0, "readAll", this.path);
  }

  /** Writes all of `data` (bytes, or a string as UTF-8); returns the byte count. */
  write(data, encoding) {
    const fd = this.#check("write", "write");
    return writeAll(fd, data, encoding, "write", this.path);
  }

  /** Moves the position: whence "set" (default), "current" or "end"; returns it. */
  seek(offset, whence = "set") {
    const fd = this.#check("seek");
    const origin = WHENCE[whence];
    if (origin === undefined) throw new TypeError(`kiv:fs seek: whence must be "set", "current" or "end", not ${JSON.stringify(whence)}`);
    const position = fd.seek(offset, origin);
    if (position < 0) throw fail("EINVAL", "seek", this.path, { reason: `cannot seek to ${offset} from ${whence}` });
    return position;
  }

  /** The current position. */
  tell() {
    return this.#check("tell").seek(0, FileDesc.SEEK_CUR);
  }

  /** Pushes written data to the device. */
  sync() {
    if (!this.#check("sync").sync()) throw fail("EIO", "sync", this.path);
  }

  /** Closes the file; closing again does nothing. */
  close() {
    const fd = this.#fd;
    this.#fd = null;
    if (fd) fd.close();
  }
}

// `import fs from "kiv:fs"`, as with Node's modules: the namespace itself.
import * as self from "kiv:fs";
export default self;
