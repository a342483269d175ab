// kiv:parallel: a function applied to many items over a pool of workers.
//
//   import { map } from "kiv:parallel";
//   const sizes = await map(paths, new URL("./work.js#measure", import.meta.url), { concurrency: 4 });
//
// The function is an export of a module (default: its default export) and
// runs in the workers as fn(item, index); it may be async. Items and results
// travel as structured clones; ByteArrays and ArrayBuffers in a result (at
// its top level, or directly in a top-level array or object) are
// transferred, and so are those of the items with {transfer: true}.
import { Worker } from "kiv:worker";

const core = _native.core;

// Online cores: the default size of a pool.
export const cpuCount = core.cpuCount;

// Items that failed: `errors[i]` is item i's error (undefined where it
// succeeded) and `results[i]` its value.
export class ParallelError extends Error {
  constructor(errors, results) {
    const failed = errors.reduce((n, e, i) => (i in errors && e !== undefined ? n + 1 : n), 0);
    const first = errors.findIndex((e) => e !== undefined);
    const firstError = errors[first];
    super(`${failed} of ${results.length} items failed; item ${first}: ` +
          (firstError instanceof Error ? `${firstError.name}: ${firstError.message}` : String(firstError)));
    this.name = "ParallelError";
    this.errors = errors;
    this.results = results;
  }
}

// "path#name", a file:// URL or a URL object; a relative path is taken from
// the working directory, as new Worker does.
function target(spec) {
  let s = typeof spec === "object" && spec !== null && typeof spec.href === "string" ? spec.href : spec;
  if (typeof s !== "string" || s === "") throw new TypeError("map: the function is named by a module path or URL");
  let name = "default";
  const hash = s.lastIndexOf("#");
  if (hash >= 0) {
    name = decodeURIComponent(s.slice(hash + 1)) || "default";
    s = s.slice(0, hash);
  }
  if (s.startsWith("file://")) s = decodeURIComponent(s.slice(7));
  if (!s.startsWith("/") && !s.startsWith("kiv:")) s = core.cwd() + "/" + s;
  return { module: s, name };
}

export function transferables(value) {
  const out = new Set();
  const add = (v) => {
    if (v instanceof core.ByteArray || v instanceof ArrayBuffer) out.add(v);
  };
  add(value);
  if (Array.isArray(value)) value.forEach(add);
  else if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype)
    Object.values(value).forEach(add);
  return [...out];
}

function rebuild(error, index) {
  const e = new Error(error.message);
  if (error.name) e.name = error.name;
  if (error.stack) e.stack = error.stack;
  e.index = index;
  return e;
}

// map(items, fn, {concurrency, transfer, settled, onResult}) -> results in
// the order of the items. A failed item rejects the whole with a
// ParallelError once every item is done; with {settled: true} the promise
// resolves to {status, value | reason} records instead, as allSettled's.
export function map(items, fn, options = {}) {
  const list = Array.from(items);
  const { module, name } = target(fn);
  const n = list.length;
  let concurrency = options.concurrency === undefined ? cpuCount : Math.floor(Number(options.concurrency));
  if (!(concurrency >= 1)) throw new RangeError("map: concurrency must be at least 1");
  concurrency = Math.min(concurrency, Math.max(n, 1));
  const results = new Array(n).fill(undefined);
  const errors = new Array(n).fill(undefined);
  let failed = 0, done = 0, next = 0;
  if (n === 0) return Promise.resolve([]);

  return new Promise((resolve, reject) => {
    const pool = new Set();

    function settle(index, error, value) {
      if (error !== undefined) {
        errors[index] = error;
        failed++;
      } else {
        results[index] = value;
      }
      done++;
      if (options.onResult) {
        try {
          options.onResult(error === undefined ? value : undefined, index, error);
        } catch (e) {
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    }

    function finish() {
      for (const w of pool) w.worker.terminate();
      pool.clear();
      if (options.settled) {
        resolve(results.map((value, i) =>
          errors[i] === undefined ? { status: "fulfilled", value } : { status: "rejected", reason: errors[i] }));
      } else if (failed) {
        reject(new ParallelError(errors, results));
      } else {
        resolve(results);
      }
    }

    function feed(slot) {
      if (done === n) return finish();
      if (next >= n) return;
      const index = next++;
      slot.index = index;
      try {
        slot.worker.postMessage({ module, name, index, item: list[index] },
                                options.transfer ? transferables(list[index]) : undefined);
      } catch (e) {
        slot.index = -1;
        settle(index, e);
        feed(slot);
      }
    }

    function start() {
      const slot = { worker: new Worker("kiv:parallel-worker", { type: "module" }), index: -1 };
      pool.add(slot);
      slot.worker.onmessage = (e) => {
        const { index, ok, value, error } = e.data;
        slot.index = -1;
        settle(index, ok ? undefined : rebuild(error, index), value);
        feed(slot);
      };
      // An uncaught error outside the function (a rejection it left behind)
      // ends that worker: its item fails and a new worker takes its place.
      slot.worker.onerror = (e) => e.preventDefault();
      slot.worker.addEventListener("error", (e) => (slot.lastError = e.error));
      slot.worker.addEventListener("exit", (e) => {
        if (!pool.has(slot)) return;
        pool.delete(slot);
        if (slot.index >= 0) {
          const error = slot.lastError instanceof Error ? slot.lastError
                                                         : new Error(`worker ended with code ${e.code} during item ${slot.index}`);
          error.index = slot.index;
          settle(slot.index, error);
        }
        if (done === n) return finish();
        if (next < n) start();
      });
      feed(slot);
    }

    for (let i = 0; i < concurrency; i++) start();
  });
}

export default map;
