// kiv:worker: the Web's Worker, on threads of the core runtime. Each worker
// has its own global, plug-ins and event loop; messages are structured
// clones, and ByteArrays or ArrayBuffers in the transfer list move.
//
// In a worker this module also makes its scope: self, name, postMessage,
// onmessage, onmessageerror, addEventListener, removeEventListener, close.
const core = _native.core;

export const isMainThread = !core.parentPort;

const MESSAGE = 0, ERROR = 1, EXIT = 2, MESSAGE_ERROR = 3;

// Its own small Event, not kiv:events' (which every worker would then load
// at start): these have the members a worker's events use.
export class Event {
  constructor(type, init = {}) {
    this.type = String(type);
    this.defaultPrevented = false;
    this.cancelable = !!init.cancelable;
    this.target = null;
  }
  preventDefault() {
    if (this.cancelable) this.defaultPrevented = true;
  }
  stopImmediatePropagation() {
    this._stopped = true;
  }
}

export class MessageEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.data = init.data;
    this.ports = [];
  }
}

export class ErrorEvent extends Event {
  constructor(type, init = {}) {
    super(type, { cancelable: true, ...init });
    this.message = init.message ?? "";
    this.filename = init.filename ?? "";
    this.lineno = init.lineno ?? 0;
    this.colno = init.colno ?? 0;
    this.error = init.error;
  }
}

// Listeners by type; the `on<type>` handler runs first, as on the Web.
class Listeners {
  constructor(target) {
    this.target = target;
    this.map = new Map();
  }
  add(type, fn, options) {
    if (typeof fn !== "function" && !(fn && typeof fn.handleEvent === "function")) return;
    const list = this.map.get(type) ?? [];
    if (list.some((l) => l.fn === fn)) return;
    list.push({ fn, once: !!(options && typeof options === "object" && options.once) });
    this.map.set(type, list);
  }
  remove(type, fn) {
    const list = this.map.get(type);
    if (!list) return;
    const i = list.findIndex((l) => l.fn === fn);
    if (i >= 0) list.splice(i, 1);
  }
  count(type) {
    return (this.map.get(type) ?? []).length;
  }
  // Every listener runs; the first exception is rethrown after the others.
  fire(event, handler) {
    event.target = this.target;
    let failure = null;
    const call = (fn) => {
      try {
        if (typeof fn === "function") fn.call(this.target, event);
        else fn.handleEvent(event);
      } catch (e) {
        if (!failure) failure = { e };
      }
    };
    if (typeof handler === "function") call(handler);
    for (const l of [...(this.map.get(event.type) ?? [])]) {
      if (event._stopped) break;
      if (l.once) this.remove(event.type, l.fn);
      call(l.fn);
    }
    if (failure) throw failure.e;
    return !event.defaultPrevented;
  }
}

// postMessage(value, [transfer]) or postMessage(value, {transfer}).
function transferList(t) {
  if (t === undefined || t === null) return undefined;
  if (Array.isArray(t)) return t;
  if (typeof t === "object" && !(Symbol.iterator in t)) return t.transfer == null ? undefined : [...t.transfer];
  return [...t];
}

function rebuildError(data) {
  if (!data.name && !data.message) return data.text;
  const e = new Error(data.message);
  if (data.name) e.name = data.name;
  if (data.stack) e.stack = data.stack;
  return e;
}

function errorEvent(data) {
  return new ErrorEvent("error", {
    message: data.text,
    filename: data.filename,
    lineno: data.lineno,
    colno: data.colno,
    error: rebuildError(data),
  });
}

// A path or URL: absolute, relative to the working directory, file://, or
// kiv:NAME for a built-in module.
function scriptPath(url) {
  let s = typeof url === "object" && url !== null && typeof url.href === "string" ? url.href : String(url);
  if (s.startsWith("kiv:")) return s;
  if (s.startsWith("file://")) s = decodeURIComponent(s.slice(7));
  if (!s.startsWith("/")) s = core.cwd() + "/" + s;
  const parts = [];
  for (const part of s.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "" && part !== ".") parts.push(part);
  }
  return "/" + parts.join("/");
}

export class Worker {
  #port;
  #listeners = new Listeners(this);
  #path;
  #ending = null;

  constructor(url, options) {
    options ??= {};
    if (url === undefined) throw new TypeError("new Worker: a script path or URL is needed");
    const type = options.type ?? "classic";
    if (type !== "classic" && type !== "module")
      throw new TypeError(`new Worker: type must be "classic" or "module", not ${JSON.stringify(type)}`);
    this.#path = scriptPath(url);
    this.onmessage = null;
    this.onmessageerror = null;
    this.onerror = null;
    this.onexit = null;
    this.#port = core.startWorker(this.#path, type === "module", String(options.name ?? ""));
    this.#port.dispatch = (kind, data) => this.#dispatch(kind, data);
  }

  postMessage(value, transfer) {
    this.#port.post(value, transferList(transfer));
  }

  // The owner waits for the exit event, for a while: a worker stuck in a
  // native wait that nothing ends does not hold it for ever.
  terminate() {
    if (this.#ending) return;
    this.#port.terminate();
    this.#ending = setTimeout(() => this.#port.ref(false), 3000);
  }

  // As Node's: an unref'd worker does not keep its owner running.
  ref() {
    this.#port.ref(true);
    return this;
  }
  unref() {
    this.#port.ref(false);
    return this;
  }

  addEventListener(type, fn, options) {
    this.#listeners.add(String(type), fn, options);
  }
  removeEventListener(type, fn) {
    this.#listeners.remove(String(type), fn);
  }
  dispatchEvent(event) {
    return this.#listeners.fire(event, this["on" + event.type]);
  }

  #dispatch(kind, data) {
    if (kind === MESSAGE) {
      this.dispatchEvent(new MessageEvent("message", { data }));
    } else if (kind === MESSAGE_ERROR) {
      this.dispatchEvent(new MessageEvent("messageerror", { data }));
    } else if (kind === ERROR) {
      const event = errorEvent(data);
      // An error nobody cancels is reported, as a browser's console would;
      // the exit status stays the main thread's. That of a worker that could
      // not be had goes on up to the main thread instead, which reports it
      // and fails (the core sees the result).
      const uncancelled = this.dispatchEvent(event);
      if (uncancelled && (isMainThread || !data.limit)) {
        const where = data.filename ? `${data.filename}:${data.lineno}: ` : "";
        const stack = data.stack ? "\nStack:\n" + data.stack.replace(/\n$/, "").replace(/^/gm, "  ") : "";
        core.write(2, `kiv: ${data.prefix} in worker ${this.#path}: ${where}${data.text}${stack}\n`);
      }
      return uncancelled;
    } else if (kind === EXIT) {
      if (this.#ending) clearTimeout(this.#ending);
      this.#ending = true;
      const event = new Event("exit");
      event.code = data;
      this.dispatchEvent(event);
    }
  }
}

// --- the scope of a worker ----------------------------------------------------

function setUpScope(port) {
  const g = globalThis;
  const listeners = new Listeners(g);
  let onmessage = null;
  let onmessageerror = null;
  // Listening for messages keeps the worker alive, as on the Web.
  const listen = () => port.ref(onmessage !== null || listeners.count("message") > 0);
  const handler = (set) => ({
    configurable: true,
    enumerable: true,
    get: () => (set === "message" ? onmessage : onmessageerror),
    set(fn) {
      const value = typeof fn === "function" ? fn : null;
      if (set === "message") onmessage = value;
      else onmessageerror = value;
      listen();
    },
  });
  Object.defineProperties(g, {
    self: { value: g, writable: true, configurable: true, enumerable: true },
    name: { value: core.workerName, writable: true, configurable: true, enumerable: true },
    postMessage: {
      value: function postMessage(value, transfer) {
        port.post(value, transferList(transfer));
      },
      writable: true,
      configurable: true,
    },
    close: {
      value: function close() {
        port.close();
      },
      writable: true,
      configurable: true,
    },
    addEventListener: {
      value: function addEventListener(type, fn, options) {
        listeners.add(String(type), fn, options);
        listen();
      },
      writable: true,
      configurable: true,
    },
    removeEventListener: {
      value: function removeEventListener(type, fn) {
        listeners.remove(String(type), fn);
        listen();
      },
      writable: true,
      configurable: true,
    },
    onmessage: handler("message"),
    onmessageerror: handler("messageerror"),
  });
  port.dispatch = (kind, data) => {
    if (kind === MESSAGE) listeners.fire(new MessageEvent("message", { data }), onmessage);
    else if (kind === MESSAGE_ERROR) listeners.fire(new MessageEvent("messageerror", { data }), onmessageerror);
    // A "once" listener that went away may end the wait.
    listen();
  };
}

if (core.parentPort) setUpScope(core.parentPort);

export default Worker;
