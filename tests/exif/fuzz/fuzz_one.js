// What the fuzz driver does with every input: the bytes as an EXIF block for
// Data.load (into a new set and into one that already holds entries), and
// as a JPEG stream for a Loader in pieces whose size the input's first byte
// picks; each set found goes through toObject, save and a rebuild with
// fromObject in the other byte order, with its exact bytes, thumbnail and
// maker note place as given or spoiled in ways the input's second byte picks.
(function (global) {
  const exif = _native.exif, ByteArray = _native.core.ByteArray;
  const room = new ByteArray(1 << 18);
  const big = new Uint8Array(65535 - 2 - 6 - 8 + 1);

  // Spoils some entries' bytes and the thumbnail: wrong lengths, elements
  // that are not byte values, thumbnails of every accepted and refused kind.
  function spoil(tree, how) {
    let i = 0;
    for (const ifd of ["0", "1", "EXIF", "GPS", "Interoperability"]) {
      for (const key of Object.keys(tree[ifd])) {
        const e = tree[ifd][key];
        switch ((how + i++) % 7) {
          case 1: if (e.bytes) e.bytes.pop(); break;
          case 2: if (e.bytes) e.bytes.push(300); break;
          case 3: if (e.bytes && e.bytes.length) e.bytes[0] = "x"; break;
          case 4: e.bytes = new Array(e.size).fill(how & 255); delete e.data; break;
          case 5: e.bytes = { length: e.size }; break;
          case 6: delete e.bytes; break;
        }
        // maker notes said to be made for another place, of a maker whose
        // offsets count from the block's start
        if (e.tag === 0x927c && ifd === "EXIF" && how % 3) {
          e.offset = (how * 7919 + i) % (how % 5 ? 70000 : 8);
          e.byteOrder = (how >> 1) & 1;
          tree["0"].Make = { tag: 0x010f, format: 2, components: 6, size: 6, bytes: [67, 97, 110, 111, 110, 0] };
        }
      }
    }
    const t = tree.thumbnail;
    switch (how % 6) {
      case 1: tree.thumbnail = t ? new Uint8Array(t.buffer) : [0xff, 0xd8]; break;
      case 2: tree.thumbnail = t ? Array.from(new Uint8Array(t.buffer)) : []; break;
      case 3: tree.thumbnail = big; break;
      case 4: tree.thumbnail = [1, 2, -1]; break;
      case 5: tree.thumbnail = "thumbnail"; break;
    }
  }

  function exercise(d, how) {
    const tree = d.toObject();
    JSON.stringify(tree);
    d.save(room, 0, room.length);
    const rebuilt = new exif.Data();
    rebuilt.setByteOrder(1 - d.getByteOrder());
    spoil(tree, how);
    try {
      rebuilt.fromObject(tree, Object.keys(tree["0"]).length % 2 === 1);
    } catch (e) {
      // only a refused thumbnail throws
      if (!/^thumbnail /.test(e.message)) throw e;
    }
    const n = rebuilt.save(room, 0, room.length);
    if (n > 0) {
      const again = new exif.Data();
      again.load(room, 0, n);
      again.toObject();
      // and once more into a set that holds entries
      again.load(room, 0, n);
      again.toObject();
      again.close();
    }
    rebuilt.close();
  }

  global.fuzzOne = function (bytes) {
    const how = bytes.length > 1 ? bytes.get(1) : 0;
    const d = new exif.Data();
    d.load(bytes, 0, bytes.length);
    exercise(d, how);
    d.close();

    const loader = new exif.Loader();
    const piece = bytes.length ? 1 + (bytes.get(0) % 61) * 97 : 1;
    for (let o = 0; o < bytes.length; o += piece)
      if (!loader.write(bytes, o, Math.min(piece, bytes.length - o))) break;
    const found = loader.get();
    loader.close();
    if (found) {
      // a set that holds entries takes the block too
      found.load(bytes, 0, bytes.length);
      exercise(found, how >> 3);
      found.close();
    }
  };
})(globalThis);
