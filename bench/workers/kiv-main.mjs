// kiv side of bench/workers: `roundtrip N` sends N small messages one after
// another, each answered; `transfer N` moves N byte arrays of 1 MiB to a
// worker, at most WINDOW in flight, each acknowledged.
const [mode, countText] = _native.core.arguments;
const count = Number(countText);
const WINDOW = 4;
const worker = new Worker(import.meta.dirname + "/kiv-worker.js");
const t0 = performance.now();
let done = 0;

if (mode === "roundtrip") {
  worker.onmessage = (e) => {
    if (++done === count) return finish();
    worker.postMessage({ i: done, text: "hello" });
  };
  worker.postMessage({ i: 0, text: "hello" });
} else {
  let sent = 0;
  const send = () => {
    const a = new _native.core.ByteArray(1 << 20);
    a.set(0, sent & 255);
    worker.postMessage(a, [a]);
    sent++;
  };
  worker.onmessage = () => {
    if (++done === count) return finish();
    if (sent < count) send();
  };
  for (let i = 0; i < Math.min(WINDOW, count); i++) send();
}

function finish() {
  const ms = performance.now() - t0;
  print(JSON.stringify({ ms, count }));
  worker.terminate();
}
