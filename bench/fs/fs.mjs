// kiv side of bench/fs, timed inside the process; prints one JSON line
// [best ms, check value].
//   kiv fs.mjs read FILE ROUNDS      readFile of one big file
//   kiv fs.mjs write FILE MIB ROUNDS writeFile of MIB MiB
//   kiv fs.mjs small DIR ROUNDS      readFile of every file in DIR
//   kiv fs.mjs stat DIR ROUNDS       stat of every file in DIR
//   kiv fs.mjs lines FILE N ROUNDS   N writes of a 70-byte line to an open File
//   kiv fs.mjs walk DIR ROUNDS       walk of the tree under DIR
//   kiv fs.mjs glob DIR ROUNDS       glob("**/*.jpg") from DIR
import * as fs from "kiv:fs";
import { alloc } from "kiv:bytes";

const [mode, path, a, b] = _native.core.arguments;
const now = _native.core.now;

function best(rounds, fn) {
  let ms = Infinity, value;
  for (let i = 0; i < rounds; i++) {
    const t = now();
    value = fn();
    ms = Math.min(ms, now() - t);
  }
  return [ms, value];
}

let result;
if (mode === "read") {
  result = best(Number(a), () => fs.readFile(path).length);
} else if (mode === "write") {
  const data = alloc(Number(a) << 20, 7);
  result = best(Number(b), () => fs.writeFile(path, data));
} else if (mode === "small") {
  const names = fs.readDir(path, { types: false });
  result = best(Number(a), () => names.reduce((n, name) => n + fs.readFile(path + "/" + name).length, 0));
} else if (mode === "stat") {
  const names = fs.readDir(path, { types: false });
  result = best(Number(a), () => names.reduce((n, name) => n + fs.stat(path + "/" + name).size, 0));
} else if (mode === "lines") {
  const line = "x".repeat(69) + "\n";
  result = best(Number(b), () => {
    const f = fs.open(path, "w");
    for (let i = 0; i < Number(a); i++) f.write(line);
    f.close();
    return fs.stat(path).size;
  });
} else if (mode === "glob") {
  result = best(Number(a), () => fs.glob("**/*.jpg", { cwd: path }).length);
} else {
  result = best(Number(a), () => {
    let n = 0;
    for (const e of fs.walk(path)) n += e.type === "file" ? 1 : 0;
    return n;
  });
}
print(JSON.stringify(result));
