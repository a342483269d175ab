// The library operations of bench/lib for kiv; node.mjs and lib.py do the same
// work. Prints one JSON object: name -> best ms of the rounds.
import * as fs from "kiv:fs";
import * as path from "kiv:path";
import * as bytes from "kiv:bytes";
import { createHash, hash } from "kiv:crypto";
import { EventEmitter } from "kiv:events";

const [dir, roundsArg] = [process.argv[2], process.argv[3]];
const rounds = Number(roundsArg ?? 5);
function best(fn) {
  let min = Infinity, sink = 0;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    sink += fn();
    min = Math.min(min, performance.now() - t0);
  }
  if (Number.isNaN(sink)) throw new Error("no result");
  return Math.round(min * 1000) / 1000;
}
const big = bytes.alloc(8 << 20);
{ const v = bytes.view(big); for (let i = 0; i < v.length; i++) v[i] = (i * 2654435761) >>> 24; }
const bigHex = bytes.toString(big, "hex"), bigB64 = bytes.toString(big, "base64");
const kib = bytes.subarray(big, 0, 1024);
const linesFile = dir + "/lines.txt";
const cloneValue = Array.from({ length: 20000 }, (_, i) => ({ id: i, name: "item " + i, tags: ["a", "b"], at: i * 1.5 }));
const r = {
  "hex encode 8 MiB": best(() => bytes.toString(big, "hex").length),
  "hex decode 8 MiB": best(() => bytes.fromString(bigHex, "hex").length),
  "base64 encode 8 MiB": best(() => bytes.toString(big, "base64").length),
  "base64 decode 8 MiB": best(() => bytes.fromString(bigB64, "base64").length),
  "latin1 decode 8 MiB": best(() => bytes.toString(big, "latin1").length),
  "sha256 1 KiB x 20000": best(() => { let n = 0; for (let i = 0; i < 20000; i++) n += hash("sha256", kib).length; return n; }),
  "md5 hex 1 KiB x 20000": best(() => { let n = 0; for (let i = 0; i < 20000; i++) n += createHash("md5").update(kib).digest("hex").length; return n; }),
  "sha256 8 MiB": best(() => hash("sha256", big).length),
  "path join+dirname+basename+extname x 100000": best(() => {
    let n = 0;
    for (let i = 0; i < 100000; i++) {
      const p = path.join("/photos/2024", "album" + (i & 15), "IMG_" + i + ".jpg");
      n += path.dirname(p).length + path.basename(p, ".jpg").length + path.extname(p).length;
    }
    return n;
  }),
  "path normalize+relative x 50000": best(() => {
    let n = 0;
    for (let i = 0; i < 50000; i++) n += path.relative("/a/b/c/d", path.normalize("/a/b/../b/x/./y" + i)).length;
    return n;
  }),
  "new URL x 50000": best(() => {
    let n = 0;
    for (let i = 0; i < 50000; i++) n += new URL("http://example.com:8080/a/b/c?x=" + i + "#h").pathname.length;
    return n;
  }),
  "URLSearchParams parse+get x 50000": best(() => {
    let n = 0;
    for (let i = 0; i < 50000; i++) n += new URLSearchParams("a=1&b=" + i + "&c=hello%20world&d=x+y").get("c").length;
    return n;
  }),
  "EventEmitter emit x 1000000": best(() => {
    const e = new EventEmitter();
    let n = 0;
    e.on("data", (x) => { n += x; });
    e.on("data", (x) => { n -= x >> 1; });
    for (let i = 0; i < 1000000; i++) e.emit("data", i);
    return n;
  }),
  "structuredClone 20000 objects": best(() => structuredClone(cloneValue).length),
  "JSON stringify+parse 20000 objects": best(() => JSON.parse(JSON.stringify(cloneValue)).length),
  "readLines 200000 lines": best(() => { let n = 0; for (const l of fs.readLines(linesFile)) n += l.length; return n; }),
  "readTextFile+split 200000 lines": best(() => fs.readTextFile(linesFile).split("\n").length),
  "readDir 5000": best(() => fs.readDir(dir + "/many").length),
  "copyFile 500 x 4 KiB": best(() => {
    for (let i = 0; i < 500; i++) fs.copyFile(dir + "/many/f" + i, dir + "/copy/f" + i);
    return 500;
  }),
  "writeFile+readFile 4 KiB x 2000": best(() => {
    const d = bytes.subarray(big, 0, 4096);
    let n = 0;
    for (let i = 0; i < 2000; i++) { fs.writeFile(dir + "/w", d); n += fs.readFile(dir + "/w").length; }
    return n;
  }),
};
console.log(JSON.stringify(r));
