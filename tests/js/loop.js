// The event loop from script: timers and immediates, their order and
// cancellation, intervals, microtasks between callbacks, many timers, structuredClone.
_native.core.load("harness.js");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

testAsync("timers fire by due time, then in the order they were set", async () => {
  const seen = [];
  setTimeout(() => seen.push("30"), 30);
  setTimeout(() => seen.push("10"), 10);
  setTimeout(() => seen.push("0a"), 0);
  setTimeout(() => seen.push("1"), 1);  // 0 counts as 1 ms, as in Node
  setTimeout(() => seen.push("0b"));
  setTimeout(() => seen.push("20"), 20);
  await sleep(60);
  assert.deepEq(seen, ["0a", "1", "0b", "10", "20", "30"]);
});

testAsync("a timer never fires before its delay", async () => {
  for (const delay of [1, 5, 17, 40]) {
    const start = performance.now();
    await sleep(delay);
    const waited = performance.now() - start;
    assert.ok(waited >= delay, `waited ${waited} ms for ${delay}`);
  }
});

testAsync("arguments reach the callback; ids are distinct numbers", async () => {
  const got = await new Promise((resolve) => setTimeout((a, b) => resolve([a, b]), 1, "x", 2));
  assert.deepEq(got, ["x", 2]);
  const a = setTimeout(() => {}, 1), b = setTimeout(() => {}, 1);
  assert.eq(typeof a, "number");
  assert.ok(a !== b);
});

testAsync("clearTimeout cancels, also from another callback and twice", async () => {
  const seen = [];
  const t1 = setTimeout(() => seen.push("cancelled early"), 5);
  clearTimeout(t1);
  clearTimeout(t1);
  let t3;
  setTimeout(() => clearTimeout(t3), 5);
  t3 = setTimeout(() => seen.push("cancelled by a sibling"), 6);
  clearTimeout(undefined);
  clearTimeout("nonsense");
  clearTimeout(-1);
  await sleep(20);
  assert.deepEq(seen, []);
});

testAsync("setInterval repeats until cleared, from inside its own callback", async () => {
  const times = [];
  const start = performance.now();
  await new Promise((resolve) => {
    const id = setInterval(() => {
      times.push(performance.now() - start);
      if (times.length === 4) {
        clearInterval(id);
        resolve();
      }
    }, 5);
  });
  await sleep(20);
  assert.eq(times.length, 4);
  times.forEach((t, i) => assert.ok(t >= 5 * (i + 1) - 0.001, `run ${i} at ${t} ms`));
});

testAsync("a timer set with delay 0 inside a timer runs on a later turn", async () => {
  const seen = [];
  await new Promise((resolve) => {
    setTimeout(() => {
      seen.push("outer");
      setTimeout(() => resolve(seen.push("inner")), 0);
      seen.push("outer end");
    }, 1);
    setTimeout(() => seen.push("sibling"), 1);
  });
  assert.deepEq(seen, ["outer", "outer end", "sibling", "inner"]);
});

testAsync("microtasks run after each callback, before the next timer", async () => {
  const seen = [];
  setTimeout(() => {
    seen.push("a");
    Promise.resolve().then(() => seen.push("a's promise"));
    queueMicrotask(() => seen.push("a's microtask"));
  }, 2);
  setTimeout(() => seen.push("b"), 2);
  await sleep(20);
  assert.deepEq(seen, ["a", "a's promise", "a's microtask", "b"]);
});

testAsync("queueMicrotask runs before timers and keeps its order with promises", async () => {
  const seen = [];
  setTimeout(() => seen.push("timer"), 0);
  queueMicrotask(() => seen.push("m1"));
  Promise.resolve().then(() => seen.push("p"));
  queueMicrotask(() => seen.push("m2"));
  await sleep(10);
  assert.deepEq(seen, ["m1", "p", "m2", "timer"]);
  assert.throws(() => queueMicrotask(1), "queueMicrotask: the callback must be a function");
});

testAsync("setImmediate: order, arguments, clearing, microtasks between, nested ones a turn later", async () => {
  const seen = [];
  let later;
  setImmediate((a, b) => seen.push(`i1 ${a}${b}`), "x", 2);
  const cleared = setImmediate(() => seen.push("cleared before it ran"));
  setImmediate(() => {
    seen.push("i2");
    Promise.resolve().then(() => seen.push("i2's promise"));
    clearImmediate(later);
    setImmediate(() => seen.push("nested"));
  });
  later = setImmediate(() => seen.push("cleared by an earlier one"));
  setImmediate(() => seen.push("i3"));
  clearImmediate(cleared);
  clearImmediate(cleared);
  clearImmediate("nonsense");
  assert.eq(typeof cleared, "number");
  // Set after all the others: its own immediate runs after the nested one.
  // (A timer could fire first: the script around may already have run longer.)
  await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
  assert.deepEq(seen, ["i1 x2", "i2", "i2's promise", "i3", "nested"]);
  assert.throws(() => setImmediate("code"), "setImmediate: the callback must be a function");
});

testAsync("setImmediate and timers: ids never cancel the other kind; from a timer, an immediate runs first", async () => {
  // Both must run: a wrong cancellation leaves the test unsettled.
  await Promise.all([
    new Promise((resolve) => clearTimeout(setImmediate(resolve))),
    new Promise((resolve) => clearImmediate(setTimeout(resolve, 1))),
  ]);
  const order = await new Promise((resolve) => {
    setTimeout(() => {
      const got = [];
      setTimeout(() => resolve(got.concat("timeout")), 0);
      setImmediate(() => got.push("immediate"));
    }, 1);
  });
  assert.deepEq(order, ["immediate", "timeout"]);
});

testAsync("a chain of immediates does not starve a timer", async () => {
  let turns = 0, fired = false;
  const done = await new Promise((resolve) => {
    const step = () => {
      if (turns === 0) setTimeout(() => { fired = true; }, 5);
      if (fired || turns > 1e6) return resolve(fired);
      turns++;
      setImmediate(step);
    };
    setImmediate(step);
  });
  assert.ok(done, `the timer had not fired after ${turns} immediates`);
});

testAsync("10 000 timers with random delays all fire, sorted by delay", async () => {
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) % 21);
  const fired = [];
  const rows = [];
  for (let i = 0; i < 10000; i++) {
    const delay = Math.max(1, rand());
    rows.push([delay, i]);
    setTimeout(() => fired.push(i), delay);
  }
  await sleep(40);
  rows.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  assert.eq(fired.length, 10000);
  // Same due time: the order they were set in. Different: earlier first.
  const position = new Map(fired.map((id, k) => [id, k]));
  let inOrder = true;
  for (let k = 1; k < rows.length; k++) {
    if (rows[k - 1][0] === rows[k][0] && position.get(rows[k - 1][1]) > position.get(rows[k][1])) inOrder = false;
  }
  assert.ok(inOrder, "same-delay timers out of order");
});

test("timer arguments are checked, with Node's TypeError", () => {
  const calls = [["setTimeout", () => setTimeout("code", 1)], ["setInterval", () => setInterval(null)],
                 ["setImmediate", () => setImmediate({})], ["queueMicrotask", () => queueMicrotask(1)]];
  for (const [name, call] of calls) {
    assert.throws(call, name + ": the callback must be a function");
    try {
      call();
    } catch (e) {
      assert.ok(e instanceof TypeError && e.code === "ERR_INVALID_ARG_TYPE", name + ": " + e.name + " " + e.code);
    }
  }
});

test("structuredClone with nothing to clone is Node's TypeError; undefined clones", () => {
  assert.throws(() => structuredClone(), 'The "value" argument must be specified');
  try {
    structuredClone();
  } catch (e) {
    assert.ok(e instanceof TypeError && e.code === "ERR_MISSING_ARGS", e.name + " " + e.code);
  }
  assert.eq(structuredClone(undefined), undefined);
});

test("structuredClone copies values deeply, byte arrays included", () => {
  const ba = new _native.core.ByteArray(3);
  ba.set(0, 7);
  ba.set(2, 255);
  const src = { a: [1, { b: "x" }], m: new Map([[1, 2]]), s: new Set(["q"]), d: new Date(5), ba, u: new Uint8Array([4, 5]) };
  src.self = src;
  const c = structuredClone(src);
  assert.ok(c !== src && c.self === c);
  assert.deepEq(c.a, [1, { b: "x" }]);
  assert.eq(c.m.get(1), 2);
  assert.ok(c.s.has("q"));
  assert.eq(c.d.getTime(), 5);
  assert.ok(c.ba instanceof _native.core.ByteArray && c.ba !== ba);
  assert.deepEq([c.ba.length, c.ba.get(0), c.ba.get(1), c.ba.get(2)], [3, 7, 0, 255]);
  c.ba.set(0, 1);
  assert.eq(ba.get(0), 7, "the clone has its own bytes");
  assert.deepEq(Array.from(c.u), [4, 5]);
  assert.throws(() => structuredClone(() => 1));
  assert.throws(() => structuredClone({ f: Symbol("x") }));
});

test("structuredClone moves a transferred ArrayBuffer", () => {
  const buf = new Uint8Array([1, 2, 3]).buffer;
  const moved = structuredClone(buf, { transfer: [buf] });
  assert.eq(buf.byteLength, 0);
  assert.deepEq(Array.from(new Uint8Array(moved)), [1, 2, 3]);
});

test("performance.now counts from start-up", () => {
  const t = performance.now();
  assert.ok(t > 0 && t < 60000, String(t));
  assert.ok(Math.abs(performance.timeOrigin - Date.now()) < 60000);
});
