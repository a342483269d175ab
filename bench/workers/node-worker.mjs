import { parentPort } from "node:worker_threads";
parentPort.on("message", (d) => parentPort.postMessage(d instanceof ArrayBuffer ? new Uint8Array(d)[0] : d));
