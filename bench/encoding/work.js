// The same work for kiv and node: TextEncoder/TextDecoder on large and
// small texts, btoa/atob. Prints one JSON object of best times in ms.
const rounds = 5;
const ascii = "The quick brown fox jumps over the lazy dog. ".repeat(1 << 16);  // ~2.9 MB
const mixed = "naïve café – 東京 😀 ".repeat(1 << 15);  // ~1.2 M units, multi-byte
const small = Array.from({ length: 100000 }, (_, i) => `item ${i} é`);
const enc = new TextEncoder();
const dec = new TextDecoder();
const asciiBytes = enc.encode(ascii);
const mixedBytes = enc.encode(mixed);
const smallBytes = small.map((s) => enc.encode(s));
const latin1 = String.fromCharCode(...Array.from({ length: 256 }, (_, i) => i)).repeat(4096);  // 1 MiB
const b64 = btoa(latin1);

function best(fn) {
  let min = Infinity;
  let sink = 0;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    sink += fn();
    min = Math.min(min, performance.now() - t0);
  }
  if (sink < 0) throw new Error("unreachable");
  return Math.round(min * 1000) / 1000;
}

const result = {
  "encode ascii 2.9 MB": best(() => enc.encode(ascii).length),
  "decode ascii 2.9 MB": best(() => dec.decode(asciiBytes).length),
  "encode mixed 2.3 MB": best(() => enc.encode(mixed).length),
  "decode mixed 2.3 MB": best(() => dec.decode(mixedBytes).length),
  "encode 100k small": best(() => {
    let n = 0;
    for (const s of small) n += enc.encode(s).length;
    return n;
  }),
  "decode 100k small": best(() => {
    let n = 0;
    for (const b of smallBytes) n += dec.decode(b).length;
    return n;
  }),
  "btoa 1 MiB": best(() => btoa(latin1).length),
  "atob 1.3 MB": best(() => atob(b64).length),
};
const out = JSON.stringify(result);
if (typeof print === "function" && typeof process === "undefined") print(out);
else console.log(out);
