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
import { normalize } from "kiv:path";
import { Worker } from "kiv:worker";

const core = _native.core;

// Online cores: the default size of a pool.
export const cpuCount = core.cpuCount;

// Set in a pool worker by kiv:parallel-worker: the task module it loads,
// if any. A pool worker starts no pool: a task module's top level runs in
// every worker that loads it, so a pool started there would start in each
// of them, and in each of theirs, without end; a task function that maps its
// own module does the same one item later, and pools nested in a pool of
// cpuCount workers make cpuCount times as many threads as cores anyway.
const POOL = Symbol.for("kiv:parallel pool worker");

function refuseInPoolWorker() {
  const pool = globalThis[POOL];
  if (!pool) return;
  if (pool.loading)
    throw new Error(`map: ${pool.loading} starts a pool while a pool worker loads it as a task module ` +
                    "(each of the pool's workers would start one too); guard the call with isMainThread " +
                    "from kiv:worker (if (isMainThread) ...), or call map from a main script apart from the task module");
  throw new Error(`map: a pool worker (of ${pool.module}) cannot start a pool: pools do not nest ` +
                  "(a task function that maps its own module would start them without end); call map from " +
                  "the main thread or a worker of your own, and guard a task module's own call with isMainThread from kiv:worker");
}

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
  if (!s.startsWith("kiv:")) s = normalize(s);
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
export function map(items, fn, options) {
  options ??= {};
  refuseInPoolWorker();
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
    const retired = [];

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
      end().then(report);
    }

    function report() {
      if (options.settled) {
        resolve(results.map((value, i) =>
          errors[i] === undefined ? { status: "fulfilled", value } : { status: "rejected", reason: errors[i] }));
      } else if (failed) {
        reject(new ParallelError(errors, results));
      } else {
        resolve(results);
      }
    }

    // Ends the pool's workers; map settles once they are gone, so that the
    // next pool can have as many (workers alive are limited). One stuck in a
    // native wait that nothing ends is not waited for past terminate()'s 3 s.
    function end() {
      const ended = [...pool].map(stop);
      pool.clear();
      return Promise.all(ended.concat(retired));
    }

    function stop(slot) {
      slot.worker.terminate();
      let timer;
      return Promise.race([slot.exited, new Promise((resolve) => (timer = setTimeout(resolve, 3500)))])
        .then(() => clearTimeout(timer));
    }

    // A worker with nothing left to do ends at once, so that its teardown
    // runs while the others finish their last items instead of all of them
    // ending together after the last one.
    function retire(slot) {
      pool.delete(slot);
      retired.push(stop(slot));
    }

    // The next item that can be sent; one that cannot (not cloneable) fails
    // at once, in a loop: a long run of them must not recurse.
    function feed(slot) {
      while (next < n) {
        const index = next++;
        slot.index = index;
        try {
          slot.worker.postMessage({ module, name, index, item: list[index] },
                                  options.transfer ? transferables(list[index]) : undefined);
          return;
        } catch (e) {
          slot.index = -1;
          settle(index, e);
        }
      }
      if (done === n) finish();
      else retire(slot);
    }

    function start() {
      const slot = { worker: new Worker("kiv:parallel-worker", { type: "module" }), index: -1 };
      slot.exited = new Promise((resolve) => slot.worker.addEventListener("exit", () => resolve()));
      pool.add(slot);
      slot.worker.onmessage = (e) => {
        const { index, ok, value, error, ending } = e.data;
        slot.index = -1;
        settle(index, ok ? undefined : rebuild(error, index), value);
        // A worker that is ending (its task called close()) would drop the
        // next item: its exit brings a new worker instead.
        if (ending) {
          if (done === n) finish();
        } else {
          feed(slot);
        }
      };
      // An uncaught error outside the function (a rejection it left behind)
      // ends that worker: its item fails and a new worker takes its place.
      slot.worker.onerror = (e) => e.preventDefault();
      slot.worker.addEventListener("error", (e) => (slot.lastError = e.error));
      slot.worker.addEventListener("exit", (e) => {
        if (!pool.has(slot)) return;
        pool.delete(slot);
        if (slot.index >= 0) {
          // Code 0: process.exit(0), or the item's promise was left with
          // nothing to settle it (the worker does not wait for it then).
          const why = e.code === 0 ? " (it called process.exit(0), or its promise never settled: nothing was left to run that could settle it)" : "";
          const error = slot.lastError instanceof Error ? slot.lastError
                                                         : new Error(`worker ended with code ${e.code} during item ${slot.index}${why}`);
          error.index = slot.index;
          settle(slot.index, error);
        }
        if (done === n) return finish();
        if (next < n) replace();
      });
      feed(slot);
    }

    // A worker that cannot be had (too many alive, no thread): the pool goes
    // on with those it has; with none left, the items not yet given out fail.
    function replace() {
      try {
        start();
      } catch (e) {
        if (pool.size) return;
        for (; next < n; next++) {
          const error = new Error(e.message);
          error.index = next;
          settle(next, error);
        }
        if (done === n) finish();
      }
    }

    // The whole pool or nothing: a pool that cannot start fails with why.
    try {
      for (let i = 0; i < concurrency; i++) start();
    } catch (e) {
      end().then(() => reject(e));
    }
  });
}

export default map;
