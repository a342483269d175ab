// du: how many bytes each directory tree holds, on kiv:fs.
//
//   kiv du.js [-s] [-h] [-d DEPTH] [PATH ...]
//
// Prints "SIZE<TAB>PATH" for every directory (and for each PATH given), the
// deepest first, like `du --apparent-size -b -L`: sizes are apparent sizes,
// directories count their own size too, and links are followed (a link back
// into the directories being walked is not). -s prints only the totals of
// the PATHs, -d only directories down to DEPTH, -h sizes in K, M, G. Names
// that are not UTF-8 come out as the bytes they are on disk.
import * as fs from "kiv:fs";
import { concat, fromString } from "kiv:bytes";

const opts = { summary: false, human: false, depth: Infinity, paths: [] };
const argv = process.argv.slice(2);
while (argv.length) {
  const a = argv.shift();
  if (a === "-s") opts.summary = true;
  else if (a === "-h") opts.human = true;
  else if (a === "-d" && /^\d+$/.test(argv[0])) opts.depth = Number(argv.shift());
  else if (a.startsWith("-") && a !== "-") usage(a === "-d" ? "-d needs a whole number" : "unknown option " + a);
  else opts.paths.push(a);
}
if (!opts.paths.length) opts.paths.push(".");

function usage(message) {
  process.stderr.write(`du: ${message}\nusage: kiv du.js [-s] [-h] [-d DEPTH] [PATH ...]\n`);
  process.exit(1);
}

// The path's bytes on disk: a byte that was not UTF-8 arrives as a lone U+DC80..U+DCFF.
function pathBytes(s) {
  return concat(s.split(/((?<![\ud800-\udbff])[\udc80-\udcff])/).map((part, i) =>
    i % 2 ? Uint8Array.of(part.charCodeAt(0) - 0xdc00) : fromString(part)));
}

function human(n) {
  const units = ["", "K", "M", "G", "T", "P"];
  let u = 0;
  for (; n >= 1024 && u < units.length - 1; u++) n /= 1024;
  return (u && n < 10 ? Math.ceil(n * 10) / 10 : Math.ceil(n)) + units[u];
}

function report(size, path) {
  process.stdout.write(concat([fromString((opts.human ? human(size) : size) + "\t"), pathBytes(path), fromString("\n")]));
}

function complain(error) {
  process.stderr.write(concat([fromString("du: "), pathBytes(error.message), fromString("\n")]));
  process.exitCode = 1;
}

function sizeOf(path) {
  try {
    return fs.stat(path).size;
  } catch (e) {
    complain(e);
    return 0;
  }
}

// Directories open on a stack (stack[k] at depth k) collect their entries'
// sizes; one is done, and printed, when the walk leaves it.
function du(root) {
  const stack = [{ path: root, total: sizeOf(root), depth: 0 }];
  const done = () => {
    const d = stack.pop();
    if (stack.length) stack[stack.length - 1].total += d.total;
    if (!opts.summary && d.depth <= opts.depth) report(d.total, d.path);
    return d.total;
  };
  for (const e of fs.walk(root, { followSymlinks: true, onError: complain })) {
    if (e.loop) continue;  // counted once already, as du counts each directory once
    while (stack.length > e.depth) done();
    const size = sizeOf(e.path);
    if (e.type === "directory" || e.type === "symlink") stack.push({ path: e.path, total: size, depth: e.depth });
    else stack[stack.length - 1].total += size;
  }
  while (stack.length > 1) done();
  const total = stack[0].total;
  if (opts.summary) report(total, root);
  else done();
}

for (const p of opts.paths) {
  if (fs.exists(p) && fs.stat(p).isDirectory) du(p);
  else if (fs.exists(p)) report(sizeOf(p), p);
  else complain(new Error(`cannot access '${p}': no such file or directory`));
}
