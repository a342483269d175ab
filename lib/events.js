// kiv:events: the DOM's Event, CustomEvent and EventTarget, AbortController
// and AbortSignal, and DOMException, as browsers and Node have them.
import { inspect } from "kiv:console";

const core = _native.core;

// Legacy codes of the DOMException names that have one.
const CODES = {
  IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
  NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
  InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15, TypeMismatchError: 17,
  SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21, QuotaExceededError: 22,
  TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25,
};

export class DOMException extends Error {
  constructor(message = "", options = "Error") {
    super(String(message), options && typeof options === "object" && "cause" in options ? { cause: options.cause } : undefined);
    const name = options && typeof options === "object" ? String(options.name ?? "Error") : String(options);
    Object.defineProperty(this, "name", { value: name, writable: true, configurable: true });
  }
  get code() {
    return CODES[this.name] ?? 0;
  }
}
// The legacy constants. (One assignment: defining them one by one cost a
// third of this module's start.)
Object.assign(DOMException, {
  INDEX_SIZE_ERR: 1, DOMSTRING_SIZE_ERR: 2, HIERARCHY_REQUEST_ERR: 3, WRONG_DOCUMENT_ERR: 4,
  INVALID_CHARACTER_ERR: 5, NO_DATA_ALLOWED_ERR: 6, NO_MODIFICATION_ALLOWED_ERR: 7, NOT_FOUND_ERR: 8,
  NOT_SUPPORTED_ERR: 9, INUSE_ATTRIBUTE_ERR: 10, INVALID_STATE_ERR: 11, SYNTAX_ERR: 12,
  INVALID_MODIFICATION_ERR: 13, NAMESPACE_ERR: 14, INVALID_ACCESS_ERR: 15, VALIDATION_ERR: 16,
  TYPE_MISMATCH_ERR: 17, SECURITY_ERR: 18, NETWORK_ERR: 19, ABORT_ERR: 20, URL_MISMATCH_ERR: 21,
  QUOTA_EXCEEDED_ERR: 22, TIMEOUT_ERR: 23, INVALID_NODE_TYPE_ERR: 24, DATA_CLONE_ERR: 25,
});

// What console.log shows, as Node shows it.
const INSPECT = Symbol.for("nodejs.util.inspect.custom");
const shown = (name, fields) => Object.assign(new ({ [name]: class {} })[name](), fields);

const STOP = Symbol("stop");
const STOP_NOW = Symbol("stop immediate");

export class Event {
  static NONE = 0;
  static CAPTURING_PHASE = 1;
  static AT_TARGET = 2;
  static BUBBLING_PHASE = 3;
  constructor(type, init = {}) {
    if (arguments.length === 0) throw new TypeError("Event: the type is required");
    this.type = String(type);
    this.bubbles = !!init?.bubbles;
    this.cancelable = !!init?.cancelable;
    this.composed = !!init?.composed;
    this.defaultPrevented = false;
    this.target = null;
    this.currentTarget = null;
    this.eventPhase = 0;
    this.isTrusted = false;
    this.timeStamp = performance.now();
    this[STOP] = false;
    this[STOP_NOW] = false;
  }
  preventDefault() {
    if (this.cancelable) this.defaultPrevented = true;
  }
  get returnValue() {
    return !this.defaultPrevented;
  }
  set returnValue(value) {
    if (!value) this.preventDefault();
  }
  stopPropagation() {
    this[STOP] = true;
  }
  get cancelBubble() {
    return this[STOP];
  }
  set cancelBubble(value) {
    if (value) this[STOP] = true;
  }
  stopImmediatePropagation() {
    this[STOP] = this[STOP_NOW] = true;
  }
  composedPath() {
    return this.eventPhase === 0 || !this.currentTarget ? [] : [this.currentTarget];
  }
  get [Symbol.toStringTag]() {
    return "Event";
  }
  [INSPECT]() {
    const { type, defaultPrevented, cancelable, timeStamp } = this;
    return shown(this.constructor.name, { type, defaultPrevented, cancelable, timeStamp });
  }
}

export class CustomEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.detail = init?.detail ?? null;
  }
  get [Symbol.toStringTag]() {
    return "CustomEvent";
  }
}

const LISTENERS = Symbol("listeners");

const captureOf = (options) => (typeof options === "boolean" ? options : !!options?.capture);

export class EventTarget {
  constructor() {
    this[LISTENERS] = new Map();
  }
  addEventListener(type, listener, options) {
    if (listener === null || listener === undefined) return;
    if (typeof listener !== "function" && typeof listener !== "object")
      throw new TypeError("addEventListener: the listener must be a function or an object");
    const signal = typeof options === "object" && options !== null ? options.signal : undefined;
    if (signal !== undefined && !(signal instanceof AbortSignal))
      throw new TypeError("addEventListener: signal must be an AbortSignal");
    if (signal?.aborted) return;
    type = String(type);
    const capture = captureOf(options);
    const list = this[LISTENERS].get(type) ?? [];
    if (list.some((l) => l.listener === listener && l.capture === capture)) return;
    const entry = { listener, capture, once: !!(typeof options === "object" && options?.once), removed: false };
    list.push(entry);
    this[LISTENERS].set(type, list);
    if (signal) signal.addEventListener("abort", () => this.removeEventListener(type, listener, { capture }), { once: true });
  }
  removeEventListener(type, listener, options) {
    const list = this[LISTENERS].get(String(type));
    if (!list) return;
    const capture = captureOf(options);
    const i = list.findIndex((l) => l.listener === listener && l.capture === capture);
    if (i < 0) return;
    list[i].removed = true;
    list.splice(i, 1);
  }
  // Listeners run in the order added, each with the event; an exception in
  // one is reported as uncaught (after this call), and the others still run.
  dispatchEvent(event) {
    if (!(event instanceof Event)) throw new TypeError("dispatchEvent: the argument must be an Event");
    if (event.eventPhase !== 0) throw new DOMException("The event is already being dispatched", "InvalidStateError");
    event.target = this;
    event.currentTarget = this;
    event.eventPhase = 2;
    try {
      for (const entry of [...(this[LISTENERS].get(event.type) ?? [])]) {
        if (event[STOP_NOW]) break;
        if (entry.removed) continue;
        if (entry.once) this.removeEventListener(event.type, entry.listener, { capture: entry.capture });
        const fn = entry.listener;
        try {
          if (typeof fn === "function") fn.call(this, event);
          else if (typeof fn.handleEvent === "function") fn.handleEvent(event);
        } catch (e) {
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    } finally {
      // The stop flags stay set, as in Node (the DOM clears them): a stopped
      // event dispatched again reaches no listener.
      event.eventPhase = 0;
      event.currentTarget = null;
    }
    return !event.defaultPrevented;
  }
  get [Symbol.toStringTag]() {
    return "EventTarget";
  }
  [INSPECT]() {
    return shown(this.constructor.name, Object.fromEntries(Object.entries(this)));
  }
}

// on<type> handlers: one listener each, kept in its place when replaced.
const HANDLERS = Symbol("handlers");
function defineHandler(proto, type) {
  Object.defineProperty(proto, "on" + type, {
    configurable: true,
    enumerable: true,
    get() {
      return this[HANDLERS]?.get(type)?.fn ?? null;
    },
    set(fn) {
      if (!this[HANDLERS]) this[HANDLERS] = new Map();
      const current = this[HANDLERS].get(type);
      if (typeof fn !== "function" && (typeof fn !== "object" || fn === null)) fn = null;
      if (current) {
        if (fn === null) {
          this.removeEventListener(type, current.wrapper);
          this[HANDLERS].delete(type);
        } else {
          current.fn = fn;
        }
        return;
      }
      if (fn === null) return;
      const entry = { fn, wrapper: null };
      entry.wrapper = function (event) {
        return typeof entry.fn === "function" ? entry.fn.call(this, event) : undefined;
      };
      this[HANDLERS].set(type, entry);
      this.addEventListener(type, entry.wrapper);
    },
  });
}

const ABORTED = Symbol("aborted");
const REASON = Symbol("reason");
const SIGNAL = Symbol("signal");
// AbortSignal.any: a source holds its dependent signals weakly, so that the
// signals made per request from one long-lived source can be collected (as
// in Node); a dependent with abort listeners is held in `listened` until it
// aborts, since its listeners must still hear it.
const DEPENDENTS = Symbol("dependents");
const SOURCES = Symbol("sources");
const listened = new Set();
let creating = false;

function abortSignal(signal, reason) {
  if (signal[ABORTED]) return;
  signal[ABORTED] = true;
  signal[REASON] = reason === undefined ? new DOMException("This operation was aborted", "AbortError") : reason;
  listened.delete(signal);
  signal.dispatchEvent(new Event("abort"));
  const dependents = signal[DEPENDENTS];
  if (!dependents) return;
  signal[DEPENDENTS] = undefined;
  for (const ref of dependents) {
    const dependent = ref.deref();
    if (dependent) abortSignal(dependent, signal[REASON]);
  }
}

function newSignal() {
  creating = true;
  try {
    return new AbortSignal();
  } finally {
    creating = false;
  }
}

export class AbortSignal extends EventTarget {
  constructor() {
    if (!creating) throw new TypeError("AbortSignal: use AbortController or AbortSignal.abort/timeout/any");
    super();
    this[ABORTED] = false;
    this[REASON] = undefined;
  }
  get aborted() {
    return this[ABORTED];
  }
  get reason() {
    return this[REASON];
  }
  throwIfAborted() {
    if (this[ABORTED]) throw this[REASON];
  }
  static abort(reason) {
    const s = newSignal();
    abortSignal(s, reason);
    return s;
  }
  // A signal aborted with a TimeoutError after `ms`; its timer does not keep
  // the loop running, as in Node.
  static timeout(ms) {
    const delay = Number(ms);
    if (!(delay >= 0) || !Number.isFinite(delay)) throw new RangeError("AbortSignal.timeout: the delay must be a finite number of 0 or more");
    const s = newSignal();
    const id = setTimeout(() => abortSignal(s, new DOMException("The operation was aborted due to timeout", "TimeoutError")), delay);
    core.timerKeepAlive(id, false);
    return s;
  }
  static any(signals) {
    const s = newSignal();
    const list = [...signals];
    for (const other of list) {
      if (!(other instanceof AbortSignal)) throw new TypeError("AbortSignal.any: every item must be an AbortSignal");
      if (other.aborted) {
        abortSignal(s, other.reason);
        return s;
      }
    }
    // Hung on the sources themselves: an intermediate signal made by any()
    // may be collected while this one lives.
    const sources = new Set();
    for (const other of list) for (const source of other[SOURCES] ?? [other]) sources.add(source);
    s[SOURCES] = sources;
    const ref = new WeakRef(s);
    for (const source of sources) {
      const dependents = (source[DEPENDENTS] ??= new Set());
      // Drop the references to signals already collected, now and then.
      if (dependents.size >= 64 && (dependents.size & (dependents.size - 1)) === 0)
        for (const r of dependents) if (!r.deref()) dependents.delete(r);
      dependents.add(ref);
    }
    return s;
  }
  addEventListener(type, listener, options) {
    super.addEventListener(type, listener, options);
    if (this[SOURCES] && String(type) === "abort" && !this[ABORTED] && this[LISTENERS].get("abort")?.length) listened.add(this);
  }
  removeEventListener(type, listener, options) {
    super.removeEventListener(type, listener, options);
    if (this[SOURCES] && String(type) === "abort" && !this[LISTENERS].get("abort")?.length) listened.delete(this);
  }
  get [Symbol.toStringTag]() {
    return "AbortSignal";
  }
  [INSPECT]() {
    return shown("AbortSignal", { aborted: this.aborted });
  }
}
defineHandler(AbortSignal.prototype, "abort");

export class AbortController {
  constructor() {
    this[SIGNAL] = newSignal();
  }
  get signal() {
    return this[SIGNAL];
  }
  abort(reason) {
    abortSignal(this[SIGNAL], reason);
  }
  get [Symbol.toStringTag]() {
    return "AbortController";
  }
  [INSPECT]() {
    return shown("AbortController", { signal: this.signal });
  }
}

// --- EventEmitter ---------------------------------------------------------------

const EMITTED = Symbol("emitter listeners");

// Node's description of a wrong argument: "type number (5)", "null".
const received = (v) => v === null || v === undefined ? String(v)
  : typeof v === "function" ? `function ${v.name}` : typeof v === "object" ? `an instance of ${v.constructor?.name ?? "Object"}`
  : `type ${typeof v} (${inspect(v)})`;

function checkListener(listener) {
  if (typeof listener !== "function")
    throw Object.assign(new TypeError(`The "listener" argument must be of type function. Received ${received(listener)}`),
      { code: "ERR_INVALID_ARG_TYPE" });
}

// Node's AbortError, with the signal's reason as its cause.
const abortError = (signal) => Object.assign(new Error("The operation was aborted", { cause: signal.reason }),
  { name: "AbortError", code: "ABORT_ERR" });

// Listeners of this name hear every "error" event before the others, and
// do not count as handling it.
export const errorMonitor = Symbol("events.errorMonitor");

// Node's EventEmitter: listeners by name, called in order with emit()'s
// arguments; "error" with no listener throws; "newListener" and
// "removeListener" tell of changes.
export class EventEmitter {
  constructor() {
    Object.defineProperty(this, EMITTED, { value: new Map(), writable: true });
    this._maxListeners = undefined;
  }

  _list(name, make) {
    if (!this[EMITTED]) Object.defineProperty(this, EMITTED, { value: new Map(), writable: true });
    let list = this[EMITTED].get(name);
    if (!list && make) this[EMITTED].set(name, (list = []));
    return list;
  }

  _add(name, listener, prepend, once) {
    checkListener(listener);
    if (this[EMITTED] && this[EMITTED].has("newListener"))
      this.emit("newListener", name, listener.listener ?? listener);
    const entry = once ? onceWrapper(this, name, listener) : listener;
    const list = this._list(name, true);
    if (!list.calls) {
      list.calls = [];
      list.owner = this;
    }
    const call = boundTo(entry, list.owner);
    if (prepend) {
      list.unshift(entry);
      list.calls.unshift(call);
    } else {
      list.push(entry);
      list.calls.push(call);
    }
    const max = this.getMaxListeners();
    if (max > 0 && list.length > max && !list.warned) {
      list.warned = true;
      console.warn(`MaxListenersExceededWarning: Possible EventEmitter memory leak detected. ${list.length} ${String(name)} ` +
        `listeners added to ${inspect(this, { depth: -1 })}. MaxListeners is ${max}. Use emitter.setMaxListeners() to increase limit`);
    }
    return this;
  }

  on(name, listener) {
    return this._add(name, listener, false, false);
  }
  addListener(name, listener) {
    return this._add(name, listener, false, false);
  }
  prependListener(name, listener) {
    return this._add(name, listener, true, false);
  }
  once(name, listener) {
    return this._add(name, listener, false, true);
  }
  prependOnceListener(name, listener) {
    return this._add(name, listener, true, true);
  }

  // The most recently added instance of the listener goes.
  off(name, listener) {
    checkListener(listener);
    const list = this._list(name, false);
    if (!list) return this;
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i] === listener || list[i].listener === listener) {
        const [removed] = list.splice(i, 1);
        list.calls.splice(i, 1);
        if (!list.length) this[EMITTED].delete(name);
        if (this[EMITTED].has("removeListener")) this.emit("removeListener", name, removed.listener ?? removed);
        break;
      }
    }
    return this;
  }
  removeListener(name, listener) {
    return this.off(name, listener);
  }

  removeAllListeners(name) {
    if (!this[EMITTED]) return this;
    const names = name === undefined ? [...this[EMITTED].keys()].filter((n) => n !== "removeListener") : [name];
    for (const n of names) for (const l of [...(this._list(n, false) || [])].reverse()) this.off(n, l.listener ?? l);
    if (name === undefined) this[EMITTED].delete("removeListener");
    return this;
  }

  // Up to three arguments go to the listeners as they are: a rest array, a
  // copy of the list and apply() for each call were most of an emit's time.
  emit(name, a, b, c) {
    const map = this[EMITTED];
    const list = map && map.get(name);
    const n = arguments.length - 1;
    if (name === "error" || !list || !list.length || n > 3) {
      const args = Array.prototype.slice.call(arguments, 1);
      return emitSlow(this, name, args, list);
    }
    // Each listener bound to its emitter at on(): calling a bound function
    // directly costs a tenth of call() when the listeners differ. An object
    // that inherits the lists calls them with itself as `this`.
    const calls = list.owner === this ? list.calls : null;
    if (calls && calls.length === 1) {
      callBound(calls[0], n, a, b, c);
      return true;
    }
    // Listeners added or removed by one of these are heard from the next emit.
    const snapshot = (calls || list).slice();
    if (calls) for (let i = 0; i < snapshot.length; i++) callBound(snapshot[i], n, a, b, c);
    else for (let i = 0; i < snapshot.length; i++) snapshot[i].apply(this, [a, b, c].slice(0, n));
    return true;
  }

  listenerCount(name) {
    const list = this._list(name, false);
    return list ? list.length : 0;
  }
  listeners(name) {
    return (this._list(name, false) || []).map((l) => l.listener ?? l);
  }
  rawListeners(name) {
    return (this._list(name, false) || []).slice();
  }
  eventNames() {
    return this[EMITTED] ? Reflect.ownKeys(Object.fromEntries([...this[EMITTED].keys()].map((k) => [k, 1]))) : [];
  }
  setMaxListeners(n) {
    if (typeof n !== "number")
      throw Object.assign(new TypeError(`The "setMaxListeners" argument must be of type number. Received ${received(n)}`),
        { code: "ERR_INVALID_ARG_TYPE" });
    if (n < 0 || Number.isNaN(n))
      throw Object.assign(new RangeError(`The value of "setMaxListeners" is out of range. It must be >= 0. Received ${String(n)}`),
        { code: "ERR_OUT_OF_RANGE" });
    this._maxListeners = n;
    return this;
  }
  getMaxListeners() {
    return this._maxListeners === undefined ? EventEmitter.defaultMaxListeners : this._maxListeners;
  }
}
EventEmitter.defaultMaxListeners = 10;
// As Node's emit(name, ...args).
Object.defineProperty(EventEmitter.prototype.emit, "length", { value: 1 });
// The old static form of emitter.listenerCount(name).
EventEmitter.listenerCount = (emitter, name) => emitter.listenerCount(name);

const bind = Function.prototype.bind;
const proxyTarget = _native.core.proxyTarget;
const APPLY = Function.prototype.apply;
// `listener` bound to `emitter`. Emits call listener.apply(), as Node's do: a
// Proxy (whose traps binding would run at on()) or a function with an apply()
// of its own is still called that way.
function boundTo(listener, emitter) {
  if (proxyTarget(listener) !== undefined || listener.apply !== APPLY) return (...args) => listener.apply(emitter, args);
  return Reflect.apply(bind, listener, [emitter]);
}

function callBound(f, n, a, b, c) {
  if (n === 0) f();
  else if (n === 1) f(a);
  else if (n === 2) f(a, b);
  else f(a, b, c);
}

function emitSlow(emitter, name, args, list) {
  if (name === "error" && emitter[EMITTED] && emitter[EMITTED].has(errorMonitor)) emitter.emit(errorMonitor, ...args);
  if (name === "error") list = emitter._list(name, false);
  if (!list || !list.length) {
    if (name === "error") {
      const e = args[0];
      if (e instanceof Error) throw e;
      throw Object.assign(new Error(`Unhandled error. (${inspect(e)})`), { code: "ERR_UNHANDLED_ERROR", context: e });
    }
    return false;
  }
  for (const l of list.slice()) l.apply(emitter, args);
  return true;
}

function onceWrapper(emitter, name, listener) {
  let fired = false;
  const wrapped = function (...args) {
    if (fired) return undefined;
    fired = true;
    emitter.off(name, wrapped);
    return listener.apply(this, args);
  };
  wrapped.listener = listener;
  return wrapped;
}

// once(emitter, name, {signal}) -> Promise of the arguments of the next
// `name` event (an EventTarget's: [event]); rejects on "error".
export function once(emitter, name, { signal } = {}) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(abortError(signal));
    let stop;
    const onAbort = () => {
      stop();
      reject(abortError(signal));
    };
    const settle = (fn, value) => {
      stop();
      if (signal) signal.removeEventListener("abort", onAbort);
      fn(value);
    };
    if (typeof emitter.addEventListener === "function" && !(emitter instanceof EventEmitter)) {
      const onEvent = (event) => settle(resolve, [event]);
      stop = () => emitter.removeEventListener(name, onEvent);
      emitter.addEventListener(name, onEvent, { once: true });
    } else {
      const onError = (e) => settle(reject, e);
      const onEvent = (...args) => settle(resolve, args);
      stop = () => {
        emitter.off(name, onEvent);
        if (name !== "error") emitter.off("error", onError);
      };
      emitter.once(name, onEvent);
      if (name !== "error") emitter.once("error", onError);
    }
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  });
}

// on(emitter, name, {signal}) -> an async iterator of the arguments of each
// `name` event (an EventTarget's: [event]), queued while nobody waits; an
// "error" event or the signal ends it with that error.
export function on(emitter, name, { signal } = {}) {
  if (signal && signal.aborted) throw abortError(signal);
  const events = [], waiting = [];
  let failure = null, done = false;
  const target = typeof emitter.addEventListener === "function" && !(emitter instanceof EventEmitter);
  const push = (args) => {
    if (waiting.length) waiting.shift().resolve({ value: args, done: false });
    else events.push(args);
  };
  const onEvent = target ? (event) => push([event]) : (...args) => push(args);
  const stop = () => {
    done = true;
    if (target) emitter.removeEventListener(name, onEvent);
    else {
      emitter.off(name, onEvent);
      if (name !== "error") emitter.off("error", onError);
    }
    if (signal) signal.removeEventListener("abort", onAbort);
    for (const w of waiting.splice(0)) w.resolve({ value: undefined, done: true });
  };
  const fail = (e) => {
    const first = waiting.shift();
    stop();
    if (first) first.reject(e);
    else failure = e;
  };
  function onError(e) {
    fail(e);
  }
  function onAbort() {
    fail(abortError(signal));
  }
  if (target) emitter.addEventListener(name, onEvent);
  else {
    emitter.on(name, onEvent);
    if (name !== "error") emitter.on("error", onError);
  }
  if (signal) signal.addEventListener("abort", onAbort, { once: true });
  return {
    next() {
      if (events.length) return Promise.resolve({ value: events.shift(), done: false });
      if (failure) {
        const e = failure;
        failure = null;
        return Promise.reject(e);
      }
      if (done) return Promise.resolve({ value: undefined, done: true });
      return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    },
    return() {
      stop();
      events.length = 0;
      return Promise.resolve({ value: undefined, done: true });
    },
    throw(e) {
      stop();
      return Promise.reject(e);
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

// `import EventEmitter from "kiv:events"`, as with Node's module, which is
// the class; the class also carries the module's other exports.
import * as self from "kiv:events";
for (const k of Reflect.ownKeys(self))
  if (typeof k === "string" && k !== "default" && !(k in EventEmitter)) EventEmitter[k] = self[k];
export default EventEmitter;
