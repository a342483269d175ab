// kiv:parallel: results in input order over pools of any size, errors per
// item, transfers, crashed workers replaced.
_native.core.load("../js/harness.js");
const { fixture, atest, runAll, ByteArray } = _native.core.load("common.js");
const { map, cpuCount, ParallelError } = await import("kiv:parallel");

const work = fixture("work.js");
const range = (n) => Array.from({ length: n }, (_, i) => i);

test("cpuCount is the number of online cores", () => {
  assert.ok(Number.isInteger(cpuCount) && cpuCount >= 1, String(cpuCount));
});

for (const concurrency of [1, 3, 8, undefined]) {
  atest("results come in input order with concurrency " + concurrency, async () => {
    const out = await map(range(40), "file://" + fixture("work.js#slowSquare"), { concurrency });
    assert.deepEq(out, range(40).map((x) => x * x));
  });
}

atest("the default export, a relative path, no items, one item", async () => {
  assert.deepEq(await map([1, 2, 3], work), [1, 4, 9]);
  process.chdir(fixture(""));
  assert.deepEq(await map([4], "./work.js"), [16]);
  process.chdir(harness.tmp);
  assert.deepEq(await map([], work), []);
  assert.deepEq(await map([2], work, null), [4], "null options are no options");
});

atest("errors per item: a ParallelError holds every error and every result", async () => {
  let caught;
  try {
    await map(range(6), work + "#failOdd", { concurrency: 2 });
  } catch (e) {
    caught = e;
  }
  assert.ok(caught instanceof ParallelError, String(caught));
  assert.eq(caught.message, "3 of 6 items failed; item 1: RangeError: odd 1");
  assert.deepEq(caught.results, [0, undefined, 2, undefined, 4, undefined]);
  assert.deepEq(caught.errors.map((e) => e && e.name + ":" + e.message + ":" + e.index),
                [undefined, "RangeError:odd 1:1", undefined, "RangeError:odd 3:3", undefined, "RangeError:odd 5:5"]);
  const settled = await map([1, 2], work + "#failOdd", { settled: true });
  assert.eq(settled[0].status, "rejected");
  assert.eq(settled[0].reason.message, "odd 1");
  assert.deepEq(settled[1], { status: "fulfilled", value: 2 });
});

atest("a module or export that is not there fails every item with the reason", async () => {
  // Named as the caller would write it, not as the pool worker's import.
  const missing = await map([1, 2], harness.tmp + "/./sub/../nothing.js", { settled: true });
  assert.deepEq(missing.map((r) => [r.status, r.reason && r.reason.message]),
                [1, 2].map(() => ["rejected", `cannot load ${harness.tmp}/nothing.js: no such file`]));
  const notFn = await map([1], work + "#notAFunction", { settled: true });
  assert.ok(/has no exported function "notAFunction"/.test(notFn[0].reason.message), notFn[0].reason.message);
});

atest("results with ByteArrays are transferred back, items with {transfer: true}", async () => {
  const out = await map([1000, 2 << 20], work + "#bytes");
  assert.ok(out[0].array instanceof ByteArray && out[0].thread, "a ByteArray from a worker");
  assert.eq(out[1].array.length, 2 << 20);
  assert.eq(out[1].array.get(12345), 0);
  assert.eq(out[0].array.get(999), 1000 & 255);
  const items = [new ByteArray(10).fill(3), new ByteArray(3 << 20).fill(1)];
  assert.deepEq(await map(items, work + "#sumBytes", { transfer: true }), [30, 3 << 20]);
  assert.ok(items.every((a) => a.length === 0), "the items moved");
  const kept = [new ByteArray(4).fill(2)];
  assert.deepEq(await map(kept, work + "#sumBytes"), [8]);
  assert.eq(kept[0].length, 4, "copied without {transfer: true}");
});

atest("a worker that dies fails its item only, and another takes its place", async () => {
  const out = await map([0, 1, 2, 3], work + "#crash", { settled: true, concurrency: 2 });
  assert.ok(out.every((r) => r.status === "rejected"), JSON.stringify(out));
  assert.ok(/left behind/.test(out[0].reason.message), out[0].reason.message);
  // An uncatchable end in the function, on the first call and on later ones.
  const ends = await map([harness.tmp + "/missing-1", harness.tmp + "/missing-2"], work + "#openMissing",
                         { settled: true, concurrency: 1 });
  assert.deepEq(ends.map((r) => r.reason.message), ["worker ended with code 1 during item 0",
                                                   "worker ended with code 1 during item 1"]);
  const exits = await map([7, 9], work + "#exitWorker", { settled: true, concurrency: 1 });
  assert.deepEq(exits.map((r) => r.reason.message), ["worker ended with code 7 during item 0",
                                                    "worker ended with code 9 during item 1"]);
});

atest("a pool worker starts no pool: its task module's top level, a task function", async () => {
  // The top level catches the refusal; every item gets its message.
  const refusals = await map([1, 2, 3], fixture("refused.mjs"), { concurrency: 2 });
  for (const m of refusals) {
    assert.ok(m.startsWith(`map: ${fixture("refused.mjs")} starts a pool while a pool worker loads it as a task module`), m);
    assert.ok(m.includes("guard the call with isMainThread from kiv:worker"), m);
  }
  const nested = await map([1, 2], work + "#nested", { settled: true });
  assert.deepEq(nested.map((r) => r.status), ["rejected", "rejected"]);
  assert.ok(nested[0].reason.message.startsWith(`map: a pool worker (of ${work}) cannot start a pool: pools do not nest`),
            nested[0].reason.message);
});

atest("a task module that fails to load fails every item with its error, naming it", async () => {
  const out = await map([1, 2], fixture("load-fails.mjs"), { settled: true });
  for (const r of out) {
    assert.eq(r.reason.name, "RangeError");
    assert.eq(r.reason.message, `cannot load ${fixture("load-fails.mjs")}: boom at load`);
  }
});

// A promise nothing is left to settle once ended the pool never: map
// waited for ever and kept the process running.
atest("a task or task module whose promise nothing can settle fails its items", async () => {
  let timer;
  const limit = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("map did not settle")), 15000)));
  const never = await Promise.race([map([1, 2, 3], work + "#never", { settled: true, concurrency: 2 }), limit]);
  assert.deepEq(never.map((r) => r.reason.message), [0, 1, 2].map((i) =>
    `worker ended with code 0 during item ${i} (it called process.exit(0), or its promise never settled: ` +
    "nothing was left to run that could settle it)"));
  const loads = await Promise.race([map([1], fixture("never-loads.mjs"), { settled: true }), limit]);
  clearTimeout(timer);
  assert.eq(loads[0].status, "rejected");
  // What a task waits on still keeps its worker: a timer.
  assert.deepEq(await map([3, 1], work + "#slowSquare"), [9, 1]);
});

atest("a task that closes its worker keeps its result, and the next items go to a new worker", async () => {
  const out = await map(range(4), work + "#closeAfter", { concurrency: 1, settled: true });
  assert.deepEq(out, range(4).map((value) => ({ status: "fulfilled", value })));
});

atest("a long run of items that cannot be cloned fails each of them", async () => {
  const items = Array.from({ length: 100000 }, (_, i) => (i === 0 ? 5 : () => {}));
  const out = await map(items, work, { concurrency: 2, settled: true });
  assert.deepEq(out[0], { status: "fulfilled", value: 25 });
  assert.eq(out.filter((r) => r.status === "rejected").length, items.length - 1);
});

atest("onResult sees each item as it finishes", async () => {
  const seen = [];
  await map(range(5), work, { onResult: (value, index) => seen.push(index + "=" + value) });
  assert.deepEq(seen.sort(), ["0=0", "1=1", "2=4", "3=9", "4=16"]);
});

atest("a worker with nothing left to do ends before the batch does", async () => {
  // Item 0 keeps its worker busy for 2 s; item 1's worker has nothing more
  // and its thread should be gone long before item 0 ends.
  const threads = () => _native.core.readDir("/proc/self/task")[0].length;
  let atResult = 0, dropped = false;
  const polling = new Promise((resolve) => {
    const started = Date.now();
    const timer = setInterval(() => {
      if (atResult && threads() < atResult) dropped = true;
      if (dropped || Date.now() - started > 1800) {
        clearInterval(timer);
        resolve();
      }
    }, 10);
  });
  const out = await map([2000, 1], work + "#sleep", {
    concurrency: 2,
    onResult: (value, index) => { if (index === 1) atResult = threads(); },
  });
  await polling;
  assert.deepEq(out, [2000, 1]);
  assert.ok(atResult > 0 && dropped, `threads at item 1's result: ${atResult}; dropped while item 0 ran: ${dropped}`);
});

cases("bad arguments throw at once", [
  [() => map([1], ""), /named by a module path/],
  [() => map([1], work, { concurrency: 0 }), /concurrency must be at least 1/],
], ([fn, message]) => assert.throws(fn, message));

await runAll();
