// node's side of bench/lib: the same work as kiv.mjs with node's modules.
import fs from "node:fs";
import path from "node:path";
import { createHash } from "node:crypto";
import { EventEmitter } from "node:events";
import readline from "node:readline";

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
const big = Buffer.alloc(8 << 20);
for (let i = 0; i < big.length; i++) big[i] = (i * 2654435761) >>> 24;
const bigHex = big.toString("hex"), bigB64 = big.toString("base64");
const kib = big.subarray(0, 1024);
const linesFile = dir + "/lines.txt";
const cloneValue = Array.from({ length: 20000 }, (_, i) => ({ id: i, name: "item " + i, tags: ["a", "b"], at: i * 1.5 }));
const r = {
  "hex encode 8 MiB": best(() => big.toString("hex").length),
  "hex decode 8 MiB": best(() => Buffer.from(bigHex, "hex").length),
  "base64 encode 8 MiB": best(() => big.toString("base64").length),
  "base64 decode 8 MiB": best(() => Buffer.from(bigB64, "base64").length),
  "latin1 decode 8 MiB": best(() => big.toString("latin1").length),
  "sha256 1 KiB x 20000": best(() => { let n = 0; for (let i = 0; i < 20000; i++) n += createHash("sha256").update(kib).digest("hex").length; return n; }),
  "md5 hex 1 KiB x 20000": best(() => { let n = 0; for (let i = 0; i < 20000; i++) n += createHash("md5").update(kib).digest("hex").length; return n; }),
  "sha256 8 MiB": best(() => createHash("sha256").update(big).digest("hex").length),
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
  // node has no synchronous line reader: its lines from a whole read
  "readTextFile+split 200000 lines": best(() => fs.readFileSync(linesFile, "utf8").split("\n").length),
  "readDir 5000": best(() => fs.readdirSync(dir + "/many", { withFileTypes: true }).length),
  "copyFile 500 x 4 KiB": best(() => {
    for (let i = 0; i < 500; i++) fs.copyFileSync(dir + "/many/f" + i, dir + "/copy/f" + i);
    return 500;
  }),
  "writeFile+readFile 4 KiB x 2000": best(() => {
    const d = big.subarray(0, 4096);
    let n = 0;
    for (let i = 0; i < 2000; i++) { fs.writeFileSync(dir + "/w", d); n += fs.readFileSync(dir + "/w").length; }
    return n;
  }),
};
console.log(JSON.stringify(r));
