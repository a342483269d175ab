// Reads the EXIF of every photo named on the command line with kiv:exif,
// ROUNDS times; prints the best round in milliseconds and the tag count.
import { read } from "kiv:exif";

const [rounds, ...paths] = _native.core.arguments;
let best = Infinity, tags = 0;
for (let r = 0; r < Number(rounds); r++) {
  const t0 = performance.now();
  tags = 0;
  for (const p of paths) {
    const t = read(p);
    if (t) tags += Object.keys(t).length;
  }
  best = Math.min(best, performance.now() - t0);
}
print(`ms ${best.toFixed(3)} tags ${tags}`);
