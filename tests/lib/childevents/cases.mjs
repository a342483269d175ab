// Runs under node (node:child_process) and kiv (kiv:child_process, the driver
// swaps the name); test_child_events.py compares what the two print.
import { spawn } from "node:child_process";
const log = (...a) => console.log(JSON.stringify(a));
const seen = [];
const c = spawn("sh", ["-c", "printf 'h\\303'; sleep 0.05; printf '\\251llo\\n'; echo err >&2; exit 3"]);
let out = "", errBytes = 0;
c.stdout.setEncoding("utf8");
c.stdout.on("data", (d) => (out += d));
c.stdout.on("end", () => seen.push("stdout end"));
c.stderr.on("data", (d) => (errBytes += d.length));
c.on("spawn", () => seen.push("spawn"));
c.on("exit", (code, signal) => seen.push(["exit", code, signal]));
c.on("close", (code, signal) => {
  seen.push(["close", code, signal]);
  log("first", seen[0], "last", seen[seen.length - 1], seen.some((x) => x[0] === "exit"), seen.includes("stdout end"));
  log("output", out, errBytes);
  const k = spawn("sleep", ["5"]);
  k.on("exit", (code, signal) => log("killed", code, signal));
  k.on("spawn", () => k.kill());
});
