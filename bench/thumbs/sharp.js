// The thumbnail job with sharp, one photo at a time on one libvips thread.
// usage: node sharp.js DIR OUT BOX QUALITY
const sharp = require("sharp");
const fs = require("fs");
const path = require("path");

sharp.concurrency(1);
sharp.cache(false);
const [dir, out, box, quality] = process.argv.slice(2);

(async () => {
  fs.mkdirSync(out, { recursive: true });
  for (const name of fs.readdirSync(dir).filter((n) => /\.jpe?g$/i.test(n)).sort()) {
    await sharp(path.join(dir, name))
      .rotate()
      .resize(Number(box), Number(box), { fit: "inside" })
      .jpeg({ quality: Number(quality) })
      .toFile(path.join(out, name));
  }
})();
