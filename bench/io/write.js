// Writes `total` bytes in chunks from one ByteArray to a new file; prints [ms, bytes].
const io = _native.io, F = io.FileDesc;
const [path, chunkText, totalText] = _native.core.arguments;
const chunk = Number(chunkText), total = Number(totalText);
const buf = new _native.core.ByteArray(chunk);
for (let i = 0; i < chunk; i += 4096) buf.set(i, i & 0xff);
const t0 = _native.core.now();
const f = new F(path, F.WRITE_ONLY | F.CREATE_FILE | F.TRUNCATE);
let written = 0;
while (written < total) {
  const n = f.write(buf, 0, chunk);
  if (n <= 0) throw new Error("write failed");
  written += n;
}
f.close();
const t1 = _native.core.now();
print(JSON.stringify([t1 - t0, written]));
