// The parts of kiv:fs that meet links, FIFOs and names that are not UTF-8,
// on a tree test_fs_links.py builds (kiv cannot make links). Prints one
// JSON object for the driver to compare with what Python sees.
import * as fs from "kiv:fs";

const [tree, outside] = _native.core.arguments;
const rel = (p) => p.slice(tree.length);
const walked = (options) =>
  [...fs.walk(tree, options)].map((e) => [rel(e.path), e.type, e.depth].concat(e.loop ? ["loop"] : []));

function code(call) {
  try {
    call();
    return "no error";
  } catch (e) {
    return e.code ? e.code + (e.message.includes("symbolic link") ? " dangling" : "") : String(e);
  }
}

const out = {
  walk: walked(),
  walkFollow: walked({ followSymlinks: true }),
  readDir: fs.readDir(tree + "/a").map((e) => [e.name, e.type]),
  errors: {
    "readFile dangling": code(() => fs.readFile(tree + "/dangling")),
    "readFile fifo": code(() => fs.readFile(tree + "/fifo")),
    "open fifo": code(() => fs.open(tree + "/fifo", "r+")),
    "writeFile fifo": code(() => fs.writeFile(tree + "/fifo", "x")),
    "writeFile dangling": code(() => fs.writeFile(tree + "/dangling", "x")),
    "mkdir dangling": code(() => fs.mkdir(tree + "/dangling")),
    "stat dangling": code(() => fs.stat(tree + "/dangling")),
    "readFile link to file": code(() => fs.readFile(tree + "/flink")),
  },
  linkText: fs.readTextFile(tree + "/flink"),
  oddName: fs.readTextFile(tree + "/caf\udce9/\udcff"),
};
// New files take the mode asked for (less the umask), through the temporary name too.
fs.writeFile(outside + "/moded", "m", { mode: 0o640 });
fs.open(outside + "/opened", "wx", { mode: 0o600 }).close();
fs.remove(tree + "/a/out/", { recursive: true });  // the link, not what it points to
out.linkGone = !fs.readDir(tree + "/a", { types: false }).includes("out");
fs.remove(tree + "/dangling");
out.danglingGone = !fs.readDir(tree, { types: false }).includes("dangling");
fs.remove(tree, { recursive: true });
out.treeGone = !fs.exists(tree);
out.outsideKept = fs.readDir(outside, { types: false });
print(JSON.stringify(out));
