// kiv:util mapConcurrent: order, the bound on calls at once, the first
// failure, settled results, async iterables, aborts and bad arguments.
import { mapConcurrent } from "kiv:util";
import { setTimeout as sleep } from "kiv:timers";

_native.core.load(import.meta.dirname + "/../js/harness.js");

// A job that takes `ms` and records how many ran at once.
function tracker() {
  const t = { now: 0, most: 0, started: [] };
  t.job = async (ms, i) => {
    t.started.push(i);
    t.most = Math.max(t.most, ++t.now);
    await sleep(ms);
    t.now--;
    return ms * 10;
  };
  return t;
}

const rejection = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  return "resolved";
};

testAsync("results in the items' order, never more calls at once than asked", async () => {
  for (const [concurrency, delays] of [[1, [5, 1, 3]], [3, [30, 1, 20, 2, 10, 1, 1]], [100, [4, 3, 2, 1]], [Infinity, [2, 1]]]) {
    const t = tracker();
    const got = await mapConcurrent(delays, t.job, { concurrency });
    assert.deepEq(got, delays.map((d) => d * 10), `concurrency ${concurrency}`);
    assert.eq(t.most, Math.min(concurrency, delays.length), `at most ${concurrency} at once`);
  }
  assert.deepEq(await mapConcurrent([], () => 1), []);
  // Plain values, sync throws caught as rejections, indexes, promises as items.
  assert.deepEq(await mapConcurrent(new Set(["a", "b"]), (x, i) => x + i), ["a0", "b1"]);
  assert.deepEq(await mapConcurrent([Promise.resolve(2), 3], (x) => x * 2), [4, 6]);
});

testAsync("the first failure rejects at once and starts no more items", async () => {
  const t = tracker();
  const boom = new Error("item 2 failed");
  const started = Date.now();
  const e = await rejection(mapConcurrent([1, 200, 0, 1, 1, 1], (ms, i) => (i === 2 ? Promise.reject(boom) : t.job(ms, i)),
                                          { concurrency: 3 }));
  assert.eq(e, boom);
  assert.ok(Date.now() - started < 150, "not after the 200 ms item");
  await sleep(250);
  assert.deepEq(t.started, [0, 1], "nothing started after the failure");
  const sync = await rejection(mapConcurrent([1], () => { throw new TypeError("sync"); }));
  assert.eq(sync.message, "sync");
});

testAsync("settled: every item's outcome, in order", async () => {
  const got = await mapConcurrent([1, 2, 3], async (x) => { if (x === 2) throw new Error("two"); return x; },
                                  { settled: true, concurrency: 2 });
  assert.deepEq(got.map((r) => r.status), ["fulfilled", "rejected", "fulfilled"]);
  assert.deepEq([got[0].value, got[1].reason.message, got[2].value], [1, "two", 3]);
});

testAsync("async iterables are asked one at a time, and let go after a failure", async () => {
  let asking = 0, most = 0, returned = false;
  async function* photos() {
    try {
      for (let i = 0; i < 6; i++) {
        most = Math.max(most, ++asking);
        await sleep(1);
        asking--;
        yield i;
      }
    } finally {
      returned = true;
    }
  }
  assert.deepEq(await mapConcurrent(photos(), async (x) => x * x, { concurrency: 4 }), [0, 1, 4, 9, 16, 25]);
  assert.eq(most, 1, "one pull at a time");
  returned = false;
  const e = await rejection(mapConcurrent(photos(), async (x) => { if (x === 1) throw new Error("one"); await sleep(5); },
                                          { concurrency: 1 }));
  assert.eq(e.message, "one");
  await sleep(20);
  assert.ok(returned, "the generator was closed");
  const broken = { [Symbol.iterator]: () => ({ next() { throw new Error("iterator broke"); } }) };
  assert.eq((await rejection(mapConcurrent(broken, (x) => x))).message, "iterator broke");
});

testAsync("an aborted signal rejects with its reason and starts no more", async () => {
  const t = tracker();
  const ac = new AbortController();
  const run = mapConcurrent([20, 20, 20, 20], t.job, { concurrency: 2, signal: ac.signal });
  setTimeout(() => ac.abort(new Error("stopped")), 5);
  assert.eq((await rejection(run)).message, "stopped");
  await sleep(60);
  assert.deepEq(t.started, [0, 1]);
  const before = AbortSignal.abort(new Error("already"));
  assert.eq((await rejection(mapConcurrent([1], (x) => x, { signal: before }))).message, "already");
});

testAsync("bad arguments", async () => {
  for (const [args, message] of [
    [[[1], "f"], "mapConcurrent: fn must be a function, not string"],
    [[5, (x) => x], "mapConcurrent: items must be iterable"],
    [[null, (x) => x], "mapConcurrent: items must be iterable"],
    [[[1], (x) => x, { concurrency: 0 }], "mapConcurrent: concurrency must be an integer of at least 1, not 0"],
    [[[1], (x) => x, { concurrency: 1.5 }], "mapConcurrent: concurrency must be an integer of at least 1, not 1.5"],
    [[[1], (x) => x, { concurrency: "2" }], "mapConcurrent: concurrency must be an integer of at least 1, not 2"],
  ])
    assert.eq((await rejection(mapConcurrent(...args))).message, message);
});
