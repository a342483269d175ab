// kiv:image for the Python drivers: one operation per run, files in and out.
//   decode IN OUT.raw [MAXW MAXH]           prints "W H BPP"
//   encode IN.raw W H OUT.jpg Q SUBSAMPLING PROGRESSIVE(0|1)
//   resize IN.raw W H DW DH FILTER OUT.raw
//   thumbnail IN OUT.jpg BOX Q [embedded]
//   square IN OUT.raw; sheet W H R G B OUT.raw TILE.raw:TW:TH:LEFT:TOP ...
import * as image from "kiv:image";
import { readFile, writeFile } from "kiv:fs";

const [op, ...a] = _native.core.arguments;
const raw = (path, width, height) => ({ width, height, bpp: 3, bytes: readFile(path) });
const save = writeFile;

if (op === "decode") {
  const options = a[2] ? { maxWidth: Number(a[2]), maxHeight: Number(a[3]) } : {};
  const img = image.decode(readFile(a[0]), options);
  save(a[1], img.bytes);
  print(img.width, img.height, img.bpp);
} else if (op === "encode") {
  const img = raw(a[0], Number(a[1]), Number(a[2]));
  save(a[3], image.encode(img, { quality: Number(a[4]), subsampling: a[5], progressive: a[6] === "1" }));
} else if (op === "resize") {
  const out = image.resize(raw(a[0], Number(a[1]), Number(a[2])), Number(a[3]), Number(a[4]), { filter: a[5] });
  save(a[6], out.bytes);
} else if (op === "thumbnail") {
  save(a[1], image.thumbnail(readFile(a[0]), Number(a[2]), { quality: Number(a[3]), useEmbedded: a[4] === "embedded" }));
} else if (op === "square") {
  // square IN OUT.raw: the upright photo's centred square, printed "SIDE"
  const bytes = readFile(a[0]);
  const img = image.orient(image.decode(bytes), image.orientation(bytes));
  const s = Math.min(img.width, img.height);
  save(a[1], image.crop(img, (img.width - s) >> 1, (img.height - s) >> 1, s, s).bytes);
  print(s);
} else if (op === "sheet") {
  // sheet W H R G B OUT.raw TILE.raw:TW:TH:LEFT:TOP ...: the tiles drawn in order on a plain image
  const base = image.create(Number(a[0]), Number(a[1]), { color: a.slice(2, 5).map(Number) });
  const layers = a.slice(6).map((t) => {
    const [path, w, h, left, top] = t.split(":");
    return { image: raw(path, Number(w), Number(h)), left: Number(left), top: Number(top) };
  });
  save(a[5], image.composite(base, layers).bytes);
} else {
  throw new Error("unknown operation " + op);
}
