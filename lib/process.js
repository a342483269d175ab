// kiv:process: facts about the running process and control of its end,
// named as Node's `process` where the names fit.
const core = _native.core;
let env = null;

function write(fd) {
  return {
    fd,
    write(data) {
      core.write(fd, data);
      return true;
    },
  };
}

// Signal listeners, by number. Only the main thread hears signals, as in
// Node: in a worker they are accepted and never called.
const signalListeners = new Map();
let signalFd = -1, signalBytes = null;

function signalOf(name) {
  const n = core.signalNumber(name);
  if (n < 0) throw new TypeError(`process.on: unknown signal ${name}`);
  return n;
}

function listenSignal(name, fn, once) {
  if (typeof fn !== "function") throw new TypeError(`process.on: the listener must be a function, not ${typeof fn}`);
  const n = signalOf(name);
  let list = signalListeners.get(n);
  if (!list) {
    if (core.parentPort === undefined) {
      const fd = core.signalListen(n, true);
      if (fd < 0) throw Object.assign(new Error(`process.on: ${name} cannot be listened for`), { code: "EINVAL" });
      if (signalFd < 0) {
        signalFd = fd;
        // A listener alone does not keep the process running, as in Node.
        core.watch(fd, core.READ, deliverSignals, false);
      }
    }
    signalListeners.set(n, (list = []));
  }
  list.push({ fn, once, name });
}

function unlistenSignal(name, fn) {
  const n = signalOf(name);
  const list = signalListeners.get(n);
  if (!list) return;
  let i = list.length - 1;
  while (i >= 0 && list[i].fn !== fn) i--;
  if (i >= 0) list.splice(i, 1);
  if (!list.length) {
    signalListeners.delete(n);
    if (core.parentPort === undefined) core.signalListen(n, false);
  }
}

function deliverSignals() {
  signalBytes ??= new Uint8Array(64);
  for (let got; (got = core.readFd(signalFd, signalBytes)) > 0; ) {
    core.signalsTaken();
    for (const n of signalBytes.subarray(0, got)) {
      for (const l of (signalListeners.get(n) || []).slice()) {
        if (l.once) unlistenSignal(l.name, l.fn);
        l.fn(l.name, n);
      }
    }
  }
}

const nowNs = () => BigInt(Math.round(core.now() * 1e6));

// hrtime(previous): [seconds, nanoseconds] of a monotonic clock, or the
// time since `previous`, a value it returned.
function hrtime(previous) {
  const ns = nowNs();
  let s = Number(ns / 1000000000n);
  let n = Number(ns % 1000000000n);
  if (previous !== undefined) {
    if (!Array.isArray(previous) || previous.length !== 2 || !previous.every(Number.isFinite))
      throw new TypeError("hrtime: the previous time must be an array of 2 numbers");
    s -= previous[0];
    n -= previous[1];
    if (n < 0) {
      s--;
      n += 1e9;
    }
  }
  return [s, n];
}
hrtime.bigint = nowNs;

function memoryUsage() {
  return core.memoryUsage();
}
memoryUsage.rss = () => core.memoryUsage().rss;

// A status as Node takes it: an integer, or a string of one; anything else
// (a typo such as exitCode = "fail") is an error, not a silent 0.
function checkCode(code) {
  if (code === undefined || code === null) return;
  if (typeof code === "string" && code.trim() !== "" && Number.isInteger(+code)) return;
  if (typeof code !== "number")
    throw Object.assign(new TypeError(`The "code" argument must be of type number. Received ${typeof code === "string"
      ? `type string ('${code}')` : typeof code === "object" ? "an instance of " + (code.constructor?.name ?? "Object") : `type ${typeof code}`}`),
    { code: "ERR_INVALID_ARG_TYPE" });
  if (!Number.isSafeInteger(code))
    throw Object.assign(new RangeError(`The value of "code" is out of range. It must be an integer. Received ${code}`),
      { code: "ERR_OUT_OF_RANGE" });
}

export const process = {
  get argv() {
    return [core.execPath, ...(core.mainPath ? [core.mainPath] : []), ...core.arguments];
  },
  get env() {
    if (env === null) env = core.environ();
    return env;
  },
  set env(value) {
    env = value;
  },
  get exitCode() {
    return core.getExitCode();
  },
  set exitCode(code) {
    checkCode(code);
    core.setExitCode(code === undefined || code === null ? 0 : +code);
  },
  exit(code) {
    checkCode(code);
    core.exit(code === null ? undefined : code === undefined ? code : +code);
  },
  cwd: () => core.cwd(),
  chdir: (dir) => core.chdir(dir),
  pid: core.pid,
  execPath: core.executable,
  argv0: core.execPath,
  platform: "linux",
  arch: "x64",
  version: "v" + core.version,
  versions: { kiv: core.version, mozjs: "102" },
  // Standard input as a reader (read, bytes, text, lines, for await): made
  // on first use, waiting on the loop.
  get stdin() {
    const reader = new (core.importBuiltin("kiv:child_process").PipeReader)(0);
    Object.defineProperty(process, "stdin", { value: reader, enumerable: true });
    return reader;
  },
  stdout: write(1),
  stderr: write(2),
  nextTick(fn, ...args) {
    queueMicrotask(() => fn(...args));
  },
  hrtime,
  uptime: () => performance.now() / 1000,
  memoryUsage,
  // kill(pid, signal = "SIGTERM"): a name from SIGHUP to SIGSYS, or a
  // number; 0 only checks that the process exists.
  kill(pid, signal = "SIGTERM") {
    if (!Number.isInteger(pid)) throw new TypeError(`kill: the pid must be an integer (got ${String(pid)})`);
    const number = typeof signal === "number" ? signal : core.signalNumber(signal);
    if (!Number.isInteger(number) || number < 0) throw new TypeError(`kill: unknown signal ${String(signal)}`);
    const code = core.kill(pid, number);
    if (code) throw Object.assign(new Error(`kill ${code}`), { code, syscall: "kill" });
    return true;
  },
  // umask(mask): a number or an octal string of 0 to 0o777; anything else
  // throws rather than setting a mask of 0 by mistake.
  umask(mask) {
    if (mask === undefined) return core.umask();
    const n = typeof mask === "string" && /^[0-7]{1,3}$/.test(mask) ? parseInt(mask, 8) : mask;
    if (!Number.isInteger(n) || n < 0 || n > 0o777) throw new TypeError(`umask: the mask must be 0 to 0o777 (got ${String(mask)})`);
    return core.umask(n);
  },
  getuid: () => core.ids()[0],
  geteuid: () => core.ids()[1],
  getgid: () => core.ids()[2],
  getegid: () => core.ids()[3],
  // "exit" listeners run as hooks, after the loop; signal listeners
  // ("SIGINT", "SIGTERM"...) run on the loop when the signal comes.
  on(event, fn) {
    if (typeof fn !== "function") throw new TypeError(`process.on: the listener must be a function, not ${typeof fn}`);
    if (event === "exit") core.addHook(() => fn(process.exitCode));
    else if (Object.hasOwn(coreEvents, event)) coreEvents[event].add(fn, false);
    else if (typeof event === "string" && event.startsWith("SIG")) listenSignal(event, fn, false);
    return process;
  },
  once(event, fn) {
    if (typeof event === "string" && event.startsWith("SIG")) listenSignal(event, fn, true);
    else if (Object.hasOwn(coreEvents, event) && typeof fn === "function") coreEvents[event].add(fn, true);
    else process.on(event, fn);
    return process;
  },
  off(event, fn) {
    if (typeof event === "string" && event.startsWith("SIG")) unlistenSignal(event, fn);
    else if (Object.hasOwn(coreEvents, event)) coreEvents[event].remove(fn);
    return process;
  },
  removeListener(event, fn) {
    return process.off(event, fn);
  },
  // removeAllListeners(signal) or removeAllListeners(): every signal's
  // default action comes back, as the last off() brings it back.
  removeAllListeners(event) {
    const names = event === undefined ? [...signalListeners.values()].map((list) => list[0].name)
      : typeof event === "string" && event.startsWith("SIG") ? [event] : [];
    for (const name of names)
      for (const l of (signalListeners.get(signalOf(name)) || []).slice()) unlistenSignal(name, l.fn);
    for (const [name, listeners] of Object.entries(coreEvents))
      if (event === undefined || event === name) for (const l of listeners.list.slice()) listeners.remove(l.fn);
    return process;
  },
  listenerCount(event) {
    if (Object.hasOwn(coreEvents, event)) return coreEvents[event].list.length;
    return (signalListeners.get(core.signalNumber(event)) || []).length;
  },
};

// Listeners of an event that a core handler delivers (exceptionHandler,
// rejectionHandler): the first one added puts `deliver` in the core's slot,
// and the last one removed puts back what was there before.
class CoreListeners {
  constructor(slot, deliver) {
    this.slot = slot;
    this.deliver = deliver;
    this.list = [];
    this.before = undefined;
  }
  add(fn, once) {
    if (!this.list.length) {
      this.before = core[this.slot];
      core[this.slot] = this.deliver;
    }
    this.list.push({ fn, once });
  }
  remove(fn) {
    const i = this.list.findIndex((l) => l.fn === fn);
    if (i < 0) return;
    this.list.splice(i, 1);
    if (!this.list.length && core[this.slot] === this.deliver) core[this.slot] = this.before;
  }
  // Each listener in turn, once-listeners removed first.
  each(call) {
    for (const l of this.list.slice()) {
      if (l.once) this.remove(l.fn);
      call(l.fn);
    }
  }
}

// "uncaughtException" listeners take the place of the default report, as
// in Node: the exception is theirs, the status stays as it was and the loop
// goes on. One that throws hands its own exception to the default.
const uncaught = new CoreListeners("exceptionHandler", (e) => {
  // Still called with no listeners left when another handler was installed
  // over it (kiv:test's) and keeps it as its own fallback.
  if (!uncaught.list.length) return uncaught.before(e);
  try {
    uncaught.each((fn) => fn(e, "uncaughtException"));
  } catch (again) {
    return (uncaught.before ?? core.exceptionHandler)(again);
  }
});

// "unhandledRejection" listeners take the rejections nobody handled, as in
// Node: (reason, promise), and the status stays as it was and the loop goes
// on. One that throws makes that an uncaught exception.
const rejection = new CoreListeners("rejectionHandler", (reason, promise) => {
  rejection.each((fn) => fn(reason, promise));
});

const coreEvents = { uncaughtException: uncaught, unhandledRejection: rejection };

export default process;
export const { argv, pid, platform, arch, version, versions, exit, cwd, chdir } = process;
