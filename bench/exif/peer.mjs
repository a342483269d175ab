// exifr.parse of the same file, timed in-process like kiv's extraction.
// usage: node peer.mjs FILE ROUNDS
import exifr from "exifr";
const [path, roundsText] = process.argv.slice(2);
const times = [];
let tags;
for (let i = 0; i < Number(roundsText); i++) {
  const start = process.hrtime.bigint();
  tags = await exifr.parse(path, { tiff: true, exif: true, gps: true, interop: true, ifd1: true });
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median: times[times.length >> 1], best: times[0], entries: Object.keys(tags).length }));
