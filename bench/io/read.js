// Reads a whole file in chunks into one ByteArray; prints [ms, bytes].
const io = _native.io, F = io.FileDesc;
const [path, chunkText] = _native.core.arguments;
const chunk = Number(chunkText);
const buf = new _native.core.ByteArray(chunk);
const t0 = _native.core.now();
const f = new F(path);
let total = 0;
for (let n; (n = f.read(buf, 0, chunk)) > 0;) total += n;
f.close();
const t1 = _native.core.now();
print(JSON.stringify([t1 - t0, total]));
