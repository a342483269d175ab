// Helpers of the worker tests: fixture paths, awaiting events with a time
// limit, async tests counted by the harness, deep comparison of clones.
(function (global) {
  const fixtures = _native.core.mainPath.replace(/[^/]*$/, "") + "fixtures/";

  function fixture(name) {
    return fixtures + name;
  }

  // The next event of `type` from `target`; fails after `ms`.
  function next(target, type = "message", ms = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no " + type + " event within " + ms + " ms")), ms);
      target.addEventListener(type, (e) => {
        clearTimeout(timer);
        resolve(e);
      }, { once: true });
    });
  }

  // Tests run one after another; a failure is counted and reported by the harness.
  const queue = [];
  function atest(name, fn) {
    queue.push({ name, fn });
  }
  async function runAll() {
    for (const { name, fn } of queue) {
      try {
        await fn();
        test(name, () => {});
      } catch (e) {
        test(name, () => {
          throw e;
        });
      }
    }
  }

  const ByteArray = _native.core.ByteArray;

  // Deep equality for what structured clones carry, cycles included.
  function same(a, b, seen = new Map()) {
    if (Object.is(a, b)) return true;
    if (typeof a !== typeof b || a === null || b === null || typeof a !== "object") return false;
    if (seen.has(a)) return seen.get(a) === b;
    seen.set(a, b);
    const tag = Object.prototype.toString.call(a);
    if (tag !== Object.prototype.toString.call(b)) return false;
    if (a instanceof ByteArray) return b instanceof ByteArray && same(new Uint8Array(a.buffer), new Uint8Array(b.buffer), seen);
    if (a instanceof Date) return a.getTime() === b.getTime();
    if (a instanceof Error)
      return b instanceof Error && a.name === b.name && a.message === b.message && a.stack === b.stack &&
             Object.getPrototypeOf(a) === Object.getPrototypeOf(b).constructor.prototype;
    if (a instanceof RegExp) return a.source === b.source && a.flags === b.flags;
    if (a instanceof ArrayBuffer) return same(new Uint8Array(a), new Uint8Array(b), seen);
    if (ArrayBuffer.isView(a)) {
      if (a.byteLength !== b.byteLength || a.constructor !== b.constructor) return false;
      const x = new Uint8Array(a.buffer, a.byteOffset, a.byteLength), y = new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
      return x.every((v, i) => v === y[i]);
    }
    if (a instanceof Map) {
      if (a.size !== b.size) return false;
      const bk = [...b.entries()];
      return [...a.entries()].every(([k, v], i) => same(k, bk[i][0], seen) && same(v, bk[i][1], seen));
    }
    if (a instanceof Set) {
      const bv = [...b];
      return a.size === b.size && [...a].every((v, i) => same(v, bv[i], seen));
    }
    const ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && same(a[k], b[k], seen));
  }

  function bytes(values) {
    const a = new ByteArray(values.length);
    values.forEach((v, i) => a.set(i, v));
    return a;
  }

  return { fixture, next, atest, runAll, same, bytes, ByteArray };
})(globalThis);
