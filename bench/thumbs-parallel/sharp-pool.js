// The thumbnail job with sharp and its default thread pool, every photo at once.
// usage: node sharp-pool.js DIR OUT BOX QUALITY
const sharp = require("sharp");
const fs = require("fs");
const path = require("path");

sharp.cache(false);
const [dir, out, box, quality] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
Promise.all(fs.readdirSync(dir).filter((n) => /\.jpe?g$/i.test(n)).sort().map((name) =>
  sharp(path.join(dir, name)).rotate().resize(Number(box), Number(box), { fit: "inside" })
    .jpeg({ quality: Number(quality) }).toFile(path.join(out, name))));
