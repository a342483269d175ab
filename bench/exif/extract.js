// Extracts a JPEG's EXIF and converts it to a tree, reading the file through
// _native.io in 64 KiB pieces only until the loader has the block.
// usage: kiv extract.js FILE ROUNDS -> one JSON line of timings
const io = _native.io, exif = _native.exif, now = _native.core.now;
const [path, roundsText] = _native.core.arguments;
const rounds = Number(roundsText);
const chunk = new _native.core.ByteArray(65536);

function extract() {
  const f = new io.FileDesc(path);
  const loader = new exif.Loader();
  let read = 0;
  for (;;) {
    const n = f.read(chunk, 0, chunk.length);
    if (n <= 0) break;
    read += n;
    if (!loader.write(chunk, 0, n)) break;
  }
  f.close();
  const data = loader.get();
  loader.close();
  const tree = data.toObject();
  data.close();
  return { tree, read };
}

const times = [];
let last;
for (let i = 0; i < rounds; i++) {
  const start = now();
  last = extract();
  times.push(now() - start);
}
times.sort((a, b) => a - b);
const entries = Object.values(last.tree).reduce((n, ifd) => n + Object.keys(ifd).length, 0);
print(JSON.stringify({ median: times[times.length >> 1], best: times[0], read: last.read, entries }));
