// kiv sender: TOTAL bytes to 127.0.0.1:PORT in 64 KiB sends.
const net = _native.net;
const [port, total] = _native.core.arguments.map(Number);
const CHUNK = 64 * 1024;
const buffer = new _native.core.ByteArray(CHUNK);
new Uint8Array(buffer.buffer).forEach((v, i, a) => (a[i] = i * 31));
const s = new net.Socket();
s.connect("127.0.0.1", port, 10);
for (let left = total; left > 0;) {
  const n = s.send(buffer, 0, Math.min(CHUNK, left));
  if (n <= 0) throw new Error("send failed with " + left + " bytes left");
  left -= n;
}
s.close();
