// SharedArrayBuffer and Atomics: memory sent in a message is shared, not
// copied; Atomics.wait blocks a worker until notified, and terminate() still
// ends one blocked without a time limit.
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll } = _native.core.load("common.js");
const { map } = await import("kiv:parallel");

atest("four workers add to one counter in memory they share with the owner", async () => {
  const memory = new SharedArrayBuffer(8);
  const workers = Array.from({ length: 4 }, () => new Worker(fixture("shared.js")));
  const done = workers.map((w) => next(w));
  for (const w of workers) w.postMessage({ op: "add", memory, times: 10000 });
  for (const d of done) assert.eq((await d).data, "added");
  assert.eq(Atomics.load(new Int32Array(memory), 0), 40000);
  for (const w of workers) w.terminate();
});

atest("Atomics.wait in a worker returns \"ok\" when the owner notifies, and sees what the owner stored", async () => {
  const memory = new SharedArrayBuffer(8);
  const cells = new Int32Array(memory);
  // Stored before the wait, in another cell: a store into the cell waited on
  // before the worker sleeps would make the wait return "not-equal".
  Atomics.store(cells, 0, 42);
  const w = new Worker(fixture("shared.js"));
  let timer;
  try {
    const waiting = next(w);
    w.postMessage({ op: "wait", memory });
    assert.eq((await waiting).data, "waiting");
    const woke = next(w);
    // The worker may not be asleep yet: notify until it has been woken.
    timer = setInterval(() => Atomics.notify(cells, 1), 5);
    assert.deepEq((await woke).data, { result: "ok", seen: 42 });
  } finally {
    clearInterval(timer);
    w.terminate();
  }
});

atest("terminate() ends a worker blocked in Atomics.wait without a time limit", async () => {
  const w = new Worker(fixture("shared.js"));
  const waiting = next(w);
  w.postMessage({ op: "wait", memory: new SharedArrayBuffer(8) });
  assert.eq((await waiting).data, "waiting");
  await new Promise((r) => setTimeout(r, 50));
  const exit = next(w, "exit", 5000);
  const t0 = performance.now();
  w.terminate();
  assert.eq((await exit).code, 1);
  assert.ok(performance.now() - t0 < 3000, "took " + (performance.now() - t0) + " ms");
});

atest("kiv:parallel items share one SharedArrayBuffer", async () => {
  const memory = new SharedArrayBuffer(4);
  const items = Array.from({ length: 8 }, () => ({ memory, times: 500 }));
  const out = await map(items, fixture("work.js") + "#addShared", { concurrency: 4 });
  assert.deepEq(out, Array(8).fill(500));
  assert.eq(Atomics.load(new Int32Array(memory), 0), 4000);
});

test("structuredClone of a SharedArrayBuffer shares its memory; one cannot be transferred", () => {
  const memory = new SharedArrayBuffer(4);
  const copy = structuredClone(memory);
  assert.ok(copy instanceof SharedArrayBuffer && copy !== memory);
  new Int32Array(copy)[0] = 7;
  assert.eq(new Int32Array(memory)[0], 7);
  assert.throws(() => structuredClone(memory, { transfer: [memory] }), "Shared memory objects must not be in the transfer list");
});

await runAll();
