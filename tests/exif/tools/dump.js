// Prints, for each JPEG path given after the two harness arguments, one line
// of JSON: {"file", "order", "tree"} as the Loader and toObject see it, read
// through _native.io in 64 KiB pieces.
const io = _native.io, ByteArray = _native.core.ByteArray;
const chunk = new ByteArray(65536);
for (const path of _native.core.arguments.slice(2)) {
  const f = new io.FileDesc(path);
  const loader = new _native.exif.Loader();
  for (;;) {
    const n = f.read(chunk, 0, chunk.length);
    if (n <= 0 || !loader.write(chunk, 0, n)) break;
  }
  f.close();
  const data = loader.get();
  print(JSON.stringify({ file: path, order: data ? data.getByteOrder() : null, tree: data ? data.toObject() : null }));
}
