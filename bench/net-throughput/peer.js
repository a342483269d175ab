// Node.js net peer: `node peer.js recv PORT` or `node peer.js send PORT TOTAL`.
const net = require("net");
const [mode, port, total] = process.argv.slice(2);
const CHUNK = 64 * 1024;
if (mode === "recv") {
  const server = net.createServer((s) => {
    const t0 = process.hrtime.bigint();
    let bytes = 0;
    s.on("data", (d) => (bytes += d.length));
    s.on("end", () => {
      console.log(bytes + " " + Number(process.hrtime.bigint() - t0) / 1e9);
      server.close();
    });
  });
  server.listen(Number(port), "127.0.0.1", () => console.log("ready"));
} else {
  const chunk = Buffer.alloc(CHUNK, 7);
  const s = net.connect(Number(port), "127.0.0.1", () => {
    let left = Number(total);
    const pump = () => {
      while (left > 0) {
        const n = Math.min(CHUNK, left);
        left -= n;
        if (!s.write(n === CHUNK ? chunk : chunk.subarray(0, n))) return s.once("drain", pump);
      }
      s.end();
    };
    pump();
  });
}
