// A chain of awaited promises and a burst of zero-delay timers; prints ms.
const N = Number((typeof process !== "undefined" && process.argv[2]) || 1000000);
const T = Number((typeof process !== "undefined" && process.argv[3]) || 100000);
const now = () => performance.now();
(async () => {
  let t0 = now();
  let x = 0;
  for (let i = 0; i < N; i++) x += await i;
  const awaitMs = now() - t0;
  t0 = now();
  await new Promise((resolve) => {
    let left = T;
    for (let i = 0; i < T; i++) setTimeout(() => { if (--left === 0) resolve(); }, 0);
  });
  const timerMs = now() - t0;
  const out = `awaits ${awaitMs.toFixed(2)} timers ${timerMs.toFixed(2)} check ${x}`;
  if (typeof print === "function") print(out); else console.log(out);
})();
