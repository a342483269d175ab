// Node's side of bench/workers, the same two runs with worker_threads (the
// byte arrays are 1 MiB ArrayBuffers, transferred).
import { Worker } from "node:worker_threads";
const [mode, countText] = process.argv.slice(2);
const count = Number(countText);
const WINDOW = 4;
const worker = new Worker(new URL("./node-worker.mjs", import.meta.url));
const t0 = performance.now();
let done = 0;

if (mode === "roundtrip") {
  worker.on("message", () => {
    if (++done === count) return finish();
    worker.postMessage({ i: done, text: "hello" });
  });
  worker.postMessage({ i: 0, text: "hello" });
} else {
  let sent = 0;
  const send = () => {
    const a = new ArrayBuffer(1 << 20);
    new Uint8Array(a)[0] = sent & 255;
    worker.postMessage(a, [a]);
    sent++;
  };
  worker.on("message", () => {
    if (++done === count) return finish();
    if (sent < count) send();
  });
  for (let i = 0; i < Math.min(WINDOW, count); i++) send();
}

function finish() {
  const ms = performance.now() - t0;
  console.log(JSON.stringify({ ms, count }));
  worker.terminate();
}
