// Rebuilds a photo's EXIF block through the tree: Loader, toObject,
// fromObject onto a new set in byte order ORDER, save. Writes the block
// ("Exif\0\0" and TIFF) to OUT.   usage: kiv rebuild.js - - PHOTO ORDER OUT
const io = _native.io, exif = _native.exif, ByteArray = _native.core.ByteArray;
const [photo, order, out] = _native.core.arguments.slice(2);
const bytes = new ByteArray(io.getSize(photo));
const f = new io.FileDesc(photo);
for (let done = 0; done < bytes.length;) {
  const n = f.read(bytes, done, bytes.length - done);
  if (n <= 0) throw new Error("cannot read " + photo);
  done += n;
}
f.close();
const loader = new exif.Loader();
for (let o = 0; o < bytes.length && loader.write(bytes, o, Math.min(4096, bytes.length - o)); o += 4096);
const data = loader.get();
loader.close();
const rebuilt = new exif.Data();
rebuilt.setByteOrder(Number(order));
rebuilt.fromObject(data.toObject());
const block = new ByteArray(1 << 20);
const n = rebuilt.save(block, 0, block.length);
const w = new io.FileDesc(out, io.FileDesc.WRITE_ONLY | io.FileDesc.CREATE_FILE | io.FileDesc.TRUNCATE);
w.write(block, 0, n);
w.close();
