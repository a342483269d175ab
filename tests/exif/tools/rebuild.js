// Rebuilds a photo's EXIF block through the tree: Loader, toObject,
// fromObject onto a new set in byte order ORDER, save. Writes the block
// ("Exif\0\0" and TIFF) to OUT.   usage: kiv rebuild.js - - PHOTO ORDER OUT
import { readFile, writeFile } from "kiv:fs";
import { subarray } from "kiv:bytes";

const exif = _native.exif, ByteArray = _native.core.ByteArray;
const [photo, order, out] = _native.core.arguments.slice(2);
const bytes = readFile(photo);
const loader = new exif.Loader();
for (let o = 0; o < bytes.length && loader.write(bytes, o, Math.min(4096, bytes.length - o)); o += 4096);
const data = loader.get();
loader.close();
const rebuilt = new exif.Data();
rebuilt.setByteOrder(Number(order));
rebuilt.fromObject(data.toObject());
const block = new ByteArray(1 << 20);
const n = rebuilt.save(block, 0, block.length);
writeFile(out, subarray(block, 0, n));
