// du: how many bytes each directory tree holds, walked with _native.io alone.
//
//   kiv du.js [-s] [-h] [-d DEPTH] [PATH ...]
//
// Prints "SIZE<TAB>PATH" for every directory (and for each PATH given), the
// deepest first, like `du --apparent-size -b -L`: sizes are apparent sizes
// and directories count their own size too. -s prints only the totals of the
// PATHs, -d only directories down to DEPTH, -h sizes in K, M, G. Names that
// are not UTF-8 come out as the bytes they are on disk. Errors go to stderr.
const io = _native.io;
const core = _native.core;

// Symbolic links are followed (there is no lstat here); a loop is cut here.
const MAX_DEPTH = 64;

function usage(message) {
  io.stderr.writeString("du: " + message + "\nusage: kiv du.js [-s] [-h] [-d DEPTH] [PATH ...]\n");
  throw new Error(message);
}

const opts = { summary: false, human: false, depth: Infinity, paths: [] };
const argv = core.arguments.slice();
while (argv.length) {
  const a = argv.shift();
  if (a === "-s") opts.summary = true;
  else if (a === "-h") opts.human = true;
  else if (a === "-d") {
    opts.depth = Number(argv.shift());
    if (!Number.isInteger(opts.depth) || opts.depth < 0) usage("-d needs a whole number");
  } else if (a.startsWith("-") && a !== "-") usage("unknown option " + a);
  else opts.paths.push(a);
}
if (!opts.paths.length) opts.paths.push(".");

// A path string as its bytes on disk: lone surrogates U+DC80..U+DCFF are
// the bytes that were not UTF-8 (the way io.list hands them over).
function pathBytes(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xdc80 && c <= 0xdcff) {
      out.push(c - 0xdc00);
      continue;
    }
    const cp = s.codePointAt(i);
    if (cp > 0xffff) i++;
    const utf8 = core.ByteArray.fromString(String.fromCodePoint(cp));
    for (let k = 0; k < utf8.length; k++) out.push(utf8.get(k));
  }
  const bytes = new core.ByteArray(out.length);
  out.forEach((b, k) => bytes.set(k, b));
  return bytes;
}

function human(n) {
  const units = ["", "K", "M", "G", "T", "P"];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  return (u && n < 10 ? Math.ceil(n * 10) / 10 : Math.ceil(n)) + units[u];
}

function report(size, path) {
  io.stdout.writeString((opts.human ? human(size) : String(size)) + "\t");
  const bytes = pathBytes(path);
  io.stdout.write(bytes, 0, bytes.length);
  io.stdout.writeString("\n");
}

let failed = false;
function complain(path, what) {
  failed = true;
  io.stderr.writeString("du: ");
  const bytes = pathBytes(path);
  io.stderr.write(bytes, 0, bytes.length);
  io.stderr.writeString(": " + what + "\n");
}

// Size of the tree at `path`; prints directories no deeper than opts.depth.
function walk(path, depth) {
  const type = io.getType(path);
  if (type === 0) {
    complain(path, "cannot read its information");
    return 0;
  }
  let total = Math.max(io.getSize(path), 0);
  if (type !== io.TYPE_DIRECTORY) return total;
  if (depth >= MAX_DEPTH) {
    complain(path, "deeper than " + MAX_DEPTH + " levels (a link loop?), not entered");
    return total;
  }
  // list() ends the script on a directory it cannot open: check first.
  if (!io.isReadable(path)) {
    complain(path, "cannot read directory");
    return total;
  }
  const base = path.endsWith("/") ? path : path + "/";
  for (const name of io.list(path)) total += walk(base + name, depth + 1);
  if (!opts.summary && depth <= opts.depth) report(total, path);
  return total;
}

for (const p of opts.paths) {
  const size = walk(p, 0);
  // A file argument, or -s: its line was not printed by the walk.
  if (opts.summary || io.getType(p) !== io.TYPE_DIRECTORY) report(size, p);
}
if (failed) io.stderr.writeString("du: some sizes are incomplete\n");
