// What the fuzz driver does with every input: the bytes as an EXIF block for
// Data.load, and as a JPEG stream for a Loader in pieces whose size the
// input's first byte picks; each set found goes through toObject, save and a
// rebuild with fromObject in the other byte order.
(function (global) {
  const exif = _native.exif, ByteArray = _native.core.ByteArray;
  const room = new ByteArray(1 << 18);

  function exercise(d) {
    const tree = d.toObject();
    JSON.stringify(tree);
    d.save(room, 0, room.length);
    const rebuilt = new exif.Data();
    rebuilt.setByteOrder(1 - d.getByteOrder());
    rebuilt.fromObject(tree, Object.keys(tree["0"]).length % 2 === 1);
    const n = rebuilt.save(room, 0, room.length);
    if (n > 0) {
      const again = new exif.Data();
      again.load(room, 0, n);
      again.toObject();
      again.close();
    }
    rebuilt.close();
  }

  global.fuzzOne = function (bytes) {
    const d = new exif.Data();
    d.load(bytes, 0, bytes.length);
    exercise(d);
    d.close();

    const loader = new exif.Loader();
    const piece = bytes.length ? 1 + (bytes.get(0) % 61) * 97 : 1;
    for (let o = 0; o < bytes.length; o += piece)
      if (!loader.write(bytes, o, Math.min(piece, bytes.length - o))) break;
    const found = loader.get();
    loader.close();
    if (found) {
      exercise(found);
      found.close();
    }
  };
})(globalThis);
