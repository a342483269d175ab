// kiv:crypto and the global crypto: random values into exactly the given
// window, UUIDs of version 4, and the errors Node gives.
_native.core.load("harness.js");

test("getRandomValues fills every integer array type, only within its window", () => {
  for (const T of [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
                   BigInt64Array, BigUint64Array]) {
    const buffer = new ArrayBuffer(64);
    const bytes = new Uint8Array(buffer);
    const window = new T(buffer, 8, 32 / T.BYTES_PER_ELEMENT);
    assert.ok(crypto.getRandomValues(window) === window, T.name + " is returned");
    assert.ok(bytes.subarray(0, 8).every((b) => b === 0) && bytes.subarray(40).every((b) => b === 0),
              T.name + ": bytes outside the window stay zero");
    assert.ok(bytes.subarray(8, 40).some((b) => b !== 0), T.name + ": the window changed");
  }
  assert.eq(crypto.getRandomValues(new Uint8Array(0)).length, 0);
});

test("the bytes look uniform: 65,536 of them hit every value, none far too often", () => {
  const counts = new Array(256).fill(0);
  for (const b of crypto.getRandomValues(new Uint8Array(65536))) counts[b]++;
  // 256 expected each; a constant, a counter or a short cycle would fail this.
  assert.ok(counts.every((c) => c > 150 && c < 380), "counts " + Math.min(...counts) + ".." + Math.max(...counts));
});

test("randomUUID gives distinct version 4 UUIDs", () => {
  const seen = new Set();
  for (let i = 0; i < 10000; i++) {
    const id = crypto.randomUUID();
    assert.ok(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), id);
    seen.add(id);
  }
  assert.eq(seen.size, 10000);
});

test("errors as in Node", () => {
  const cases = [
    [new Float32Array(1), "TypeMismatchError", "The data argument must be an integer-type TypedArray"],
    [new DataView(new ArrayBuffer(4)), "TypeMismatchError", "The data argument must be an integer-type TypedArray"],
    [[1, 2], "TypeMismatchError", "The data argument must be an integer-type TypedArray"],
    [new Uint8Array(65537), "QuotaExceededError", "The requested length exceeds 65,536 bytes"],
    [new Uint32Array(16385), "QuotaExceededError", "The requested length exceeds 65,536 bytes"],
  ];
  for (const [value, name, message] of cases) {
    let got = null;
    try {
      crypto.getRandomValues(value);
    } catch (e) {
      got = [e.name, e.message, e instanceof DOMException];
    }
    assert.deepEq(got, [name, message, true]);
  }
  assert.eq(crypto.getRandomValues(new Uint8Array(65536)).length, 65536);
});

testAsync("the global is kiv:crypto's, and works in a worker", async () => {
  const mod = await import("kiv:crypto");
  assert.ok(globalThis.crypto === mod.crypto && mod.default === mod.crypto);
  const path = harness.tmp + "/crypto-worker.js";
  (await import("kiv:fs")).writeFile(path, "postMessage(crypto.randomUUID());");
  const id = await new Promise((resolve, reject) => {
    const w = new Worker(path);
    w.onmessage = (e) => { w.terminate(); resolve(e.data); };
    w.onerror = (e) => reject(new Error(e.message));
  });
  assert.ok(/^[0-9a-f-]{36}$/.test(id), id);
});
