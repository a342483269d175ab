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

function checkSignal(who, signal) {
  if (signal !== undefined && (signal === null || typeof signal.aborted !== "boolean"))
    throw new TypeError(`${who}: options.signal must be an AbortSignal`);
}

// One promise of `value` after `schedule` fires, rejected when `signal`
// aborts first; `ref: false` lets the process end meanwhile.
function later(who, schedule, cancel, value, { signal, ref = true } = {}) {
  checkSignal(who, signal);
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

function delayOf(who, ms) {
  const n = ms === undefined ? 1 : Number(ms);
  if (Number.isNaN(n)) throw new TypeError(`${who}: the delay must be a number of milliseconds, not ${String(ms)}`);
  return n;
}

// setTimeout(ms = 1, value, {signal, ref}) -> Promise of value after ms
export function setTimeout(ms, value, options) {
  const delay = delayOf("setTimeout", ms);
  return later("setTimeout", (f) => g.setTimeout(f, delay), (id) => g.clearTimeout(id), value, options);
}

// setImmediate(value, {signal, ref}) -> Promise of value after this turn
export function setImmediate(value, options) {
  return later("setImmediate", (f) => g.setImmediate(f), (id) => g.clearImmediate(id), value, options);
}

// setInterval(ms = 1, value, {signal, ref}) -> an async iterator giving
// value every ms; ticks the loop is late for are counted, not lost.
export function setInterval(ms, value, { signal, ref = true } = {}) {
  const delay = delayOf("setInterval", ms);
  checkSignal("setInterval", signal);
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
