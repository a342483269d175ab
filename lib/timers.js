// kiv:timers: the loop's timers as promises, in the shape of Node's
// timers/promises (`await setTimeout(100)`), and the callback forms under
// their global names.
const g = globalThis;

// Node's AbortError, with the signal's reason as its cause.
function abortError(signal) {
  return Object.assign(new Error("The operation was aborted", { cause: signal.reason }), {
    name: "AbortError",
    code: "ABORT_ERR",
  });
}

// Node's checks of the arguments, with its codes and messages.
const argType = (name, type, v) => Object.assign(new TypeError(`The "${name}" argument must be ${type}. Received ${
  v === null || v === undefined ? String(v) : typeof v === "object" ? `an instance of ${v.constructor?.name ?? "Object"}`
    : `type ${typeof v} (${typeof v === "string" ? `'${v}'` : String(v)})`}`), { code: "ERR_INVALID_ARG_TYPE" });

// The options, or the TypeError Node's check gives: a signal is anything
// with `aborted`, `ref` a boolean.
function checkOptions(options) {
  if (options === null || typeof options !== "object") return argType("options", "of type object", options);
  const { signal, ref } = options;
  if (signal !== undefined && (signal === null || typeof signal !== "object" || !("aborted" in signal)))
    return argType("options.signal", "an instance of AbortSignal", signal);
  if (ref !== undefined && typeof ref !== "boolean") return argType("options.ref", "of type boolean", ref);
  return null;
}

// A number of milliseconds (NaN and the out-of-range are 1 ms, as the
// callback timers have them), or undefined for the default.
const badDelay = (ms) => (ms !== undefined && typeof ms !== "number" ? argType("delay", "of type number", ms) : null);

// One promise of `value` after `schedule` fires, rejected when `signal`
// aborts first; `ref: false` lets the process end meanwhile. A wrong
// argument rejects it, as in Node.
function later(schedule, cancel, value, options = {}, bad = null) {
  bad = bad || checkOptions(options);
  if (bad) return Promise.reject(bad);
  const { signal, ref = true } = options;
  if (signal && signal.aborted) return Promise.reject(abortError(signal));
  return new Promise((resolve, reject) => {
    let id = 0;
    const onAbort = () => {
      cancel(id);
      reject(abortError(signal));
    };
    id = schedule(() => {
      if (signal) signal.removeEventListener("abort", onAbort);
      resolve(value);
    });
    if (!ref) _native.core.timerKeepAlive(id, false);
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  });
}

// setTimeout(ms = 1, value, {signal, ref}) -> Promise of value after ms
export function setTimeout(ms, value, options) {
  return later((f) => g.setTimeout(f, ms ?? 1), (id) => g.clearTimeout(id), value, options, badDelay(ms));
}

// setImmediate(value, {signal, ref}) -> Promise of value after this turn
export function setImmediate(value, options) {
  return later((f) => g.setImmediate(f), (id) => g.clearImmediate(id), value, options);
}

// setInterval(ms = 1, value, {signal, ref}) -> an async iterator giving
// value every ms; ticks the loop is late for are counted, not lost.
export function setInterval(ms, value, options = {}) {
  // A wrong argument fails the first step, as Node's generator does.
  let bad = badDelay(ms) || checkOptions(options);
  const { signal, ref = true } = bad ? {} : options;
  const delay = ms ?? 1;
  let pending = 0, waiting = null, done = false, id = 0;
  const stop = () => {
    done = true;
    g.clearInterval(id);
    if (signal) signal.removeEventListener("abort", onAbort);
  };
  let aborted = false;
  const onAbort = () => {
    stop();
    // The next step fails, once: the one waiting now, or else the next asked for.
    if (waiting) waiting.reject(abortError(signal));
    else aborted = true;
    waiting = null;
  };
  const start = () => {
    id = g.setInterval(() => {
      if (waiting) {
        waiting.resolve({ value, done: false });
        waiting = null;
      } else pending++;
    }, delay);
    if (!ref) _native.core.timerKeepAlive(id, false);
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  };
  let started = false;
  return {
    next() {
      if (bad) {
        const e = bad;
        bad = null;
        done = started = true;
        return Promise.reject(e);
      }
      if (!started) {
        started = true;
        if (signal && signal.aborted) {
          done = true;
          return Promise.reject(abortError(signal));
        }
        start();
      }
      if (aborted) {
        aborted = false;
        return Promise.reject(abortError(signal));
      }
      if (done) return Promise.resolve({ value: undefined, done: true });
      if (pending) {
        pending--;
        return Promise.resolve({ value, done: false });
      }
      return new Promise((resolve, reject) => (waiting = { resolve, reject }));
    },
    return() {
      stop();
      if (waiting) waiting.resolve({ value: undefined, done: true });
      waiting = null;
      return Promise.resolve({ value: undefined, done: true });
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

// scheduler.wait(ms, {signal}) and scheduler.yield(), as in Node.
export const scheduler = {
  wait: (ms, options) => setTimeout(ms, undefined, options),
  yield: () => setImmediate(),
};

// The callback forms, as the globals have them.
export const { clearTimeout, clearInterval, clearImmediate } = g;
export const callbacks = {
  setTimeout: g.setTimeout, setInterval: g.setInterval, setImmediate: g.setImmediate,
  clearTimeout: g.clearTimeout, clearInterval: g.clearInterval, clearImmediate: g.clearImmediate,
};

// `import timers from "kiv:timers"`, as with Node's modules.
import * as self from "kiv:timers";
export default self;
