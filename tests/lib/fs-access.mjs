// kiv:fs where permissions refuse: run by test_fs_access.py as a user who
// may not read or write parts of the tree. Prints each call's error code as
// JSON; the natives behind them would end the script on several of these.
import * as fs from "kiv:fs";

const [tree] = _native.core.arguments;
const code = (call) => {
  try {
    const r = call();
    return r && typeof r.next === "function" ? [...r].length && "no error" : "no error";
  } catch (e) {
    return e instanceof fs.FsError ? `${e.code} ${e.operation} ${e.path.slice(tree.length)}` : String(e);
  }
};
const skipped = [];
const out = {
  "the link's target before": fs.readDir(tree + "/open", { types: false }),
  "readFile secret": code(() => fs.readFile(tree + "/secret")),
  "open secret": code(() => fs.open(tree + "/secret")),
  "copyFile secret": code(() => fs.copyFile(tree + "/secret", tree + "/copy")),
  "readDir locked": code(() => fs.readDir(tree + "/locked")),
  "walk locked": code(() => fs.walk(tree + "/locked").next()),
  "remove inside ro": code(() => fs.remove(tree + "/ro/file")),
  "remove ro recursively": code(() => fs.remove(tree + "/ro", { recursive: true })),
  "writeFile into ro": code(() => fs.writeFile(tree + "/ro/new", "x")),
  "mkdir in ro": code(() => fs.mkdir(tree + "/ro/sub")),
  "mkdir -p in ro": code(() => fs.mkdir(tree + "/ro/a/b", { recursive: true })),
  "rename out of ro": code(() => fs.rename(tree + "/ro/file", tree + "/moved")),
  "writeFile rofile": code(() => fs.writeFile(tree + "/rofile", "x")),
  "open rofile r+": code(() => fs.open(tree + "/rofile", "r+")),
  "setModifyTime rofile": code(() => fs.setModifyTime(tree + "/rofile", 0)),
  "readFile rofile": code(() => fs.readTextFile(tree + "/rofile")),
  "remove a link in a sticky directory": code(() => fs.remove(tree + "/sticky/link", { recursive: true })),
};
out["the link's target after"] = fs.readDir(tree + "/open", { types: false });
out.walk = [...fs.walk(tree, { onError: (e) => skipped.push(e.code + " " + e.path.slice(tree.length)) })]
  .map((e) => e.path.slice(tree.length)).sort();
out.skipped = skipped;
print(JSON.stringify(out));
