// The same logging for kiv and node, standard output sent to /dev/null by
// the runner: plain strings, format placeholders, and nested objects that
// go through the inspector. Best of 5 rounds, in ms, on standard error.
const rounds = 5;
const n = 20000;
const record = { id: 7, name: "photo.jpg", tags: ["a", "b"], exif: { w: 4000, h: 3000, date: new Date(0) } };
const table = Array.from({ length: 50 }, (_, i) => i * 3);

function best(fn) {
  let min = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return Math.round(min * 1000) / 1000;
}

const result = {
  "log 20k strings": best(() => {
    for (let i = 0; i < n; i++) console.log("a plain line of text");
  }),
  "log 20k %s %d": best(() => {
    for (let i = 0; i < n; i++) console.log("file %s has %d bytes", "photo.jpg", i);
  }),
  "log 20k objects": best(() => {
    for (let i = 0; i < n; i++) console.log(record);
  }),
  "log 20k arrays of 50": best(() => {
    for (let i = 0; i < n; i++) console.log(table);
  }),
};
console.error(JSON.stringify(result));
