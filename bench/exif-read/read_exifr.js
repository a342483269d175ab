// exifr.parse of every photo (a path: it reads only what it needs), ROUNDS times.
const exifr = require("exifr");
const [rounds, ...paths] = process.argv.slice(2);
(async () => {
  let best = Infinity, tags = 0;
  for (let r = 0; r < Number(rounds); r++) {
    const t0 = performance.now();
    tags = 0;
    for (const p of paths) {
      try {
        const t = await exifr.parse(p, { tiff: true, exif: true, gps: true, interop: true, ifd1: true });
        if (t) tags += Object.keys(t).length;
      } catch (e) {}
    }
    best = Math.min(best, performance.now() - t0);
  }
  console.log(`ms ${best.toFixed(3)} tags ${tags}`);
})();
