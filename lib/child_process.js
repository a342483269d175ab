// kiv:child_process: other programs, started as Node's child_process and
// Python's subprocess start them. The pipes and the child's end are watched
// by the loop, so waiting on a child costs nothing and blocks no timer.
const core = _native.core;
const { READ, WRITE } = core;

const PIPE = -1, INHERIT = -2, IGNORE = -3;
const READ_AHEAD = 1 << 20;
const MAX_DELAY = 2 ** 31 - 1;
let SHARED = null;  // every pipe reads into one buffer, made on first read
let bytesModule = null;

// The name of a signal the system reports by number.
let signals = null;
function signalName(n) {
  signals ??= core.signals();
  for (const s in signals) if (signals[s] === n) return s;
  return "SIG" + n;
}

function signalNumber(who, signal) {
  const n = typeof signal === "number" ? signal : core.signalNumber(signal);
  if (!Number.isInteger(n) || n < 0 || n > 64) throw new TypeError(`${who}: unknown signal ${String(signal)}`);
  return n;
}

function text(who, what, v) {
  if (typeof v === "number" || typeof v === "bigint") v = String(v);
  if (typeof v !== "string") throw new TypeError(`${who}: ${what} must be a string, not ${v === null ? "null" : typeof v}`);
  if (v.includes("\0")) throw new TypeError(`${who}: ${what} must not contain NUL`);
  return v;
}

function stdioOf(who, stdio) {
  const one = (s, i) => {
    if (s === undefined || s === null || s === "pipe") return PIPE;
    if (s === "inherit") return INHERIT;
    if (s === "ignore") return IGNORE;
    if (Number.isInteger(s) && s >= 0) return s;
    throw new TypeError(`${who}: stdio[${i}] must be "pipe", "inherit", "ignore" or a descriptor, not ${String(s)}`);
  };
  if (typeof stdio === "string") return [0, 1, 2].map((i) => one(stdio, i));
  if (!Array.isArray(stdio)) throw new TypeError(`${who}: stdio must be a string or an array`);
  return [0, 1, 2].map((i) => one(stdio[i], i));
}

// (file, args?, options?) as the functions take them: args may be left out.
function request(who, file, args, options, defaults) {
  if (args !== undefined && args !== null && !Array.isArray(args)) {
    options = args;
    args = [];
  }
  args = (args || []).map((a, i) => text(who, `args[${i}]`, a));
  options = options || {};
  if (typeof options !== "object") throw new TypeError(`${who}: options must be an object`);
  file = text(who, "the file", file);
  if (!file) throw new TypeError(`${who}: the file must not be empty`);
  let argv = [options.argv0 === undefined ? file : text(who, "argv0", options.argv0), ...args];
  let program = file;
  if (options.shell) {
    program = typeof options.shell === "string" ? text(who, "shell", options.shell) : "/bin/sh";
    argv = [program, "-c", [file, ...args].join(" ")];
  }
  let env = null;
  if (options.env !== undefined && options.env !== null) {
    env = [];
    for (const [k, v] of Object.entries(options.env)) {
      if (v === undefined) continue;
      if (!k || k.includes("=") || k.includes("\0")) throw new TypeError(`${who}: bad environment name '${k}'`);
      env.push(`${k}=${text(who, `env.${k}`, String(v))}`);
    }
  }
  const cwd = options.cwd === undefined || options.cwd === null ? null : text(who, "cwd", String(options.cwd));
  const stdio = stdioOf(who, options.stdio === undefined ? defaults : options.stdio);
  return { who, file, args, program, argv, env, cwd, stdio, options };
}

function startError(code, r, syscall) {
  let message = `${syscall} ${r.file} ${code}`;
  if (code.startsWith("cwd:")) {
    code = code.slice(4);
    message = `${syscall} ${r.file}: the working directory '${r.cwd}' cannot be used (${code})`;
  }
  return Object.assign(new Error(message), { code, syscall: `${syscall} ${r.file}`, path: r.file, spawnargs: r.args });
}

function pipeError(code, what) {
  return Object.assign(new Error(`${what} ${code}`), { code, syscall: what });
}

function toBytes(data) {
  if (typeof data === "string") return core.utf8Encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof core.ByteArray) return new Uint8Array(data.buffer);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError("write: data must be a string, a Uint8Array, an ArrayBuffer or a ByteArray");
}

function joined(chunks, total) {
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// The async iterator of lines() over a reader whose read() gives chunks of
// bytes (null at the end). Calls of next() are served one after another.
export function lineIterator(reader) {
  let lines = [], at = 0, done = false, pending = null;
  const splitter = new (bytesModule ??= core.importBuiltin("kiv:bytes")).LineSplitter();
  const fill = async () => {
    while (at === lines.length && !done) {
      const chunk = await reader.read();
      done = chunk === null;
      lines = done ? splitter.end() : splitter.push(chunk);
      at = 0;
    }
  };
  const step = () => {
    if (at < lines.length) return Promise.resolve({ value: lines[at++], done: false });
    if (done) return Promise.resolve({ value: undefined, done: true });
    return fill().then(() => (at < lines.length ? { value: lines[at++], done: false } : { value: undefined, done: true }));
  };
  // Calls made before the last settled wait their turn; once none waits,
  // lines already split are handed out at once.
  let waiting = 0;
  const settle = () => {};
  const leave = () => {
    if (--waiting === 0) pending = null;
  };
  return {
    next() {
      if (!waiting && (at < lines.length || done)) return step();
      waiting++;
      const result = (pending ? pending.then(step) : step()).then(
        (r) => (leave(), r),
        (e) => {
          leave();
          throw e;
        },
      );
      pending = result.then(settle, settle);
      return result;
    },
    return(value) {
      done = true;
      lines = [];
      at = 0;
      return Promise.resolve({ value, done: true });
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

function decoded(bytes, encoding) {
  if (bytes === null || encoding === "buffer" || encoding === null) return bytes;
  return core.utf8Decode(bytes);
}

// The reading end of a child's standard output or error, and kiv's own
// standard input (process.stdin).
export class PipeReader {
  constructor(fd) {
    this.fd = fd;
    this._file = false;        // a regular file: the loop cannot wait on it
    this.ended = false;
    this.closed = false;
    this.error = null;
    this._chunks = [];
    this._buffered = 0;
    this._readers = [];
    this._reading = false;
    this._draining = false;
    this._events = 0;
    this._keep = false;
    this._gone = new Promise((resolve) => (this._markGone = resolve));  // at the end, or close()
  }

  _arm() {
    const want =
      !this.closed && !this.ended && (this._readers.length > 0 || (this._reading && this._buffered < READ_AHEAD));
    const events = want ? READ : 0;
    // Only a read that waits, or the drain of a child that has ended, keeps
    // kiv running; reading ahead does not (a script that has read its line
    // from a terminal ends, as in Node and Python).
    const keep = this._readers.length > 0 || this._draining;
    if (events === this._events && (!events || keep === this._keep)) return;
    this._events = events;
    this._keep = keep;
    if (this._file) {
      if (events) setImmediate(() => this._fill());
      return;
    }
    if (!events) {
      core.unwatch(this.fd);
      return;
    }
    try {
      core.watch(this.fd, READ, () => this._fill(), keep);
    } catch (e) {
      // Standard input redirected from a file: a read never waits, so one
      // is made on each turn of the loop.
      this._file = true;
      this._events = 0;
      this._arm();
    }
  }

  _fill() {
    if (this._file) this._events = 0;
    if (this.closed || this.ended) return;
    const n = core.readFd(this.fd, SHARED ??= new Uint8Array(65536));
    if (n === -1) return;
    if (typeof n === "string") return this._fail(pipeError(n, "read"));
    if (n === 0) {
      // The descriptor goes at once; what was read ahead stays for read().
      this.ended = true;
      this._arm();
      if (this.fd > 2) core.closeFd(this.fd);
      this.fd = -1;
      for (const r of this._readers.splice(0)) r.resolve(null);
      this._markGone();
      return;
    }
    let bytes = SHARED.slice(0, n);
    while (bytes && this._readers.length) {
      const r = this._readers.shift();
      if (bytes.length <= r.max) {
        r.resolve(bytes);
        bytes = null;
      } else {
        r.resolve(bytes.subarray(0, r.max));
        bytes = bytes.subarray(r.max);
      }
    }
    if (bytes) {
      this._chunks.push(bytes);
      this._buffered += bytes.length;
    }
    this._arm();
  }

  _fail(err) {
    this.error = err;
    for (const r of this._readers.splice(0)) r.reject(err);
    this.close();
  }

  // read(max = any) -> Promise of the next bytes (a Uint8Array of at most
  // max bytes), null at the end
  read(max = Infinity) {
    if (this.error) return Promise.reject(this.error);
    this._reading = true;
    if (this._chunks.length) {
      let bytes = this._chunks[0];
      if (bytes.length > max) {
        this._chunks[0] = bytes.subarray(max);
        bytes = bytes.subarray(0, max);
      } else {
        this._chunks.shift();
      }
      this._buffered -= bytes.length;
      this._arm();
      return Promise.resolve(bytes);
    }
    if (this.ended || this.closed) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      this._readers.push({ resolve, reject, max });
      this._arm();
    });
  }

  // bytes() -> Promise of everything until the end, as one Uint8Array
  async bytes() {
    const chunks = [];
    let total = 0;
    for (let c; (c = await this.read()) !== null; ) {
      chunks.push(c);
      total += c.length;
    }
    return joined(chunks, total);
  }

  // text() -> Promise of everything until the end, decoded as UTF-8
  async text() {
    return core.utf8Decode(await this.bytes());
  }

  // lines() -> an async iterator of the lines until the end, as UTF-8 text
  // without their "\n" or "\r\n" (a last line without one comes too), as
  // Node's readline gives them. Each chunk is decoded once up to its last
  // "\n" (a character split between reads stays in the bytes kept back),
  // and lines already split are handed out without a read: an async
  // generator's round trip per line was most of the cost of a big log.
  lines() {
    return lineIterator(this);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this._arm();
    this._chunks = [];
    this._buffered = 0;
    for (const r of this._readers.splice(0)) r.resolve(null);
    if (this.fd > 2) core.closeFd(this.fd);
    this.fd = -1;
    this._markGone();
  }

  // setEncoding("utf8"): "data" events give text instead of bytes, a
  // character split between two reads kept whole.
  setEncoding(encoding = "utf8") {
    this._decoder = new TextDecoder(encoding);
    return this;
  }

  // The first "data" listener starts the flow, as in Node: every chunk as it
  // comes, then "end" and "close".
  _listening(name) {
    if (name !== "data" || this._flowing) return;
    this._flowing = true;
    (async () => {
      for (let c; (c = await this.read()) !== null; ) this.emit("data", this._decoder ? this._decoder.decode(c, { stream: true }) : c);
      const rest = this._decoder ? this._decoder.decode() : "";
      if (rest) this.emit("data", rest);
      this.emit("end");
      this.emit("close");
    })().catch((e) => this.emit("error", e));
  }

  // Once the child has ended, what nobody reads is read ahead to the end,
  // so that its descriptor closes (unless a process left behind holds it).
  _drain() {
    if (this.closed || this.ended) return;
    this._reading = this._draining = true;
    this._arm();
  }

  // Reading stops until the next read(): reads that wait get null, what was
  // read ahead stays (readline's close(), as Node's pause()).
  _release() {
    this._reading = false;
    for (const r of this._readers.splice(0)) r.resolve(null);
    this._arm();
  }

  [Symbol.asyncIterator]() {
    const done = { value: undefined, done: true };
    return {
      next: () => this.read().then((chunk) => (chunk === null ? done : { value: chunk, done: false })),
      return: () => Promise.resolve(done),
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

// The writing end of a child's standard input. A write resolves once the
// pipe has taken all its bytes, so awaiting each write is the backpressure.
class PipeWriter {
  constructor(fd) {
    this.fd = fd;
    this.closed = false;
    this.error = null;
    this._writes = [];
    this._idle = [];
    this._watching = false;
  }

  write(data) {
    if (this.error) return Promise.reject(this.error);
    if (this.closed) return Promise.reject(pipeError("ERR_CLOSED", "write"));
    const bytes = toBytes(data);
    return new Promise((resolve, reject) => {
      this._writes.push({ bytes, offset: 0, resolve, reject });
      if (this._writes.length === 1) this._flush();
    });
  }

  _flush() {
    while (this._writes.length) {
      const w = this._writes[0];
      const n = w.bytes.length ? core.writeFd(this.fd, w.bytes, w.offset) : 0;
      if (typeof n === "string") return this._fail(pipeError(n, "write"));
      if (n === -1) break;
      w.offset += n;
      if (w.offset < w.bytes.length) continue;
      this._writes.shift();
      w.resolve();
    }
    const want = this._writes.length > 0;
    if (want !== this._watching && !this.closed) {
      this._watching = want;
      if (want) core.watch(this.fd, WRITE, () => this._flush());
      else core.unwatch(this.fd);
    }
    if (!want) for (const f of this._idle.splice(0)) f();
  }

  _fail(err) {
    this.error = err;
    for (const w of this._writes.splice(0)) w.reject(err);
    this.close();
  }

  // end(data?) -> Promise: writes data, waits for the writes, then closes,
  // so that the child reads the end of its input
  async end(data) {
    if (data !== undefined) await this.write(data);
    if (this._writes.length) await new Promise((resolve) => this._idle.push(resolve));
    this.close();
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    if (this._watching) core.unwatch(this.fd);
    this._watching = false;
    for (const w of this._writes.splice(0)) w.reject(pipeError("ERR_CLOSED", "write"));
    for (const f of this._idle.splice(0)) f();
    core.closeFd(this.fd);
  }
}

// A running program. `exited` settles when it ends, as {status, signal}:
// the exit status (null when a signal ended it) and the signal's name.
export class ChildProcess {
  constructor(pid, pidfd, fds, r) {
    this.pid = pid;
    this.spawnfile = r.program;
    this.spawnargs = r.argv;
    this.exitCode = null;
    this.signalCode = null;
    this.killed = false;
    this.stdin = fds[0] >= 0 ? new PipeWriter(fds[0]) : null;
    this.stdout = fds[1] >= 0 ? new PipeReader(fds[1]) : null;
    this.stderr = fds[2] >= 0 ? new PipeReader(fds[2]) : null;
    this._pidfd = pidfd;
    this._keep = true;
    this.exited = new Promise((resolve) => (this._resolve = resolve));
    core.watch(pidfd, READ, () => this._ended(), true);
    queueMicrotask(() => this.emit("spawn"));
  }

  _ended() {
    const r = core.waitChild(this._pidfd);
    if (r === null) return;
    core.unwatch(this._pidfd);
    core.closeFd(this._pidfd);
    this._pidfd = -1;
    if (typeof r !== "string") {
      this.exitCode = r[0] >= 0 ? r[0] : null;
      this.signalCode = r[1] ? signalName(r[1]) : null;
    }
    // As Node does: nothing can read the input now (pending writes fail
    // with EPIPE), and the output is read to its end.
    if (this.stdin && !this.stdin._writes.length) this.stdin.close();
    this.stdout?._drain();
    this.stderr?._drain();
    this._resolve({ status: this.exitCode, signal: this.signalCode });
    this.emit("exit", this.exitCode, this.signalCode);
    // "close" once the output has ended too, as in Node.
    Promise.all([this.stdout?._gone, this.stderr?._gone]).then(() => this.emit("close", this.exitCode, this.signalCode));
  }

  // wait() -> the `exited` promise, as Python's Popen.wait
  wait() {
    return this.exited;
  }

  // kill(signal = "SIGTERM") -> true when sent, false once it has ended
  kill(signal = "SIGTERM") {
    const n = signalNumber("kill", signal);
    if (this._pidfd < 0) return false;
    const code = core.signalChild(this._pidfd, n);
    if (code === "ESRCH") return false;
    if (code) throw pipeError(code, "kill");
    this.killed = true;
    return true;
  }

  // Whether waiting for this child keeps the process running (Node's ref).
  ref() {
    if (this._pidfd >= 0) core.watch(this._pidfd, READ, () => this._ended(), true);
    return this;
  }

  unref() {
    if (this._pidfd >= 0) core.watch(this._pidfd, READ, () => this._ended(), false);
    return this;
  }
}

// Node's events on a ChildProcess and on its output: the emitter (and
// kiv:events) is made on the first listener, so a child nobody listens to
// costs nothing for them.
const emitting = {
  on(name, listener) {
    (this._emitter ??= new (core.importBuiltin("kiv:events").EventEmitter)()).on(name, listener);
    this._listening?.(name);
    return this;
  },
  once(name, listener) {
    (this._emitter ??= new (core.importBuiltin("kiv:events").EventEmitter)()).once(name, listener);
    this._listening?.(name);
    return this;
  },
  off(name, listener) {
    this._emitter?.off(name, listener);
    return this;
  },
  emit(name, ...args) {
    if (name === "error" && !this._emitter?.listenerCount("error")) return false;  // kiv rejects or throws instead
    return this._emitter ? this._emitter.emit(name, ...args) : false;
  },
  listenerCount(name) {
    return this._emitter ? this._emitter.listenerCount(name) : 0;
  },
};
emitting.addListener = emitting.on;
emitting.removeListener = emitting.off;
for (const C of [ChildProcess, PipeReader]) Object.assign(C.prototype, emitting);

function start(r) {
  const got = core.spawn(r.program, r.argv, r.env, r.cwd, r.stdio, Boolean(r.options.detached));
  if (typeof got === "string") throw startError(got, r, "spawn");
  return new ChildProcess(got[0], got[1], got.slice(2), r);
}

// spawn(file, args?, {cwd, env, stdio = "pipe", shell, argv0}) -> ChildProcess
export function spawn(file, args, options) {
  return start(request("spawn", file, args, options, "pipe"));
}

function limits(who, options) {
  const { timeout = 0, killSignal = "SIGTERM", maxBuffer = Infinity, encoding = "utf8" } = options;
  if (typeof timeout !== "number" || !(timeout >= 0)) throw new TypeError(`${who}: timeout must be a number of ms >= 0`);
  if (typeof maxBuffer !== "number" || !(maxBuffer >= 0)) throw new TypeError(`${who}: maxBuffer must be a number >= 0`);
  if (encoding !== "utf8" && encoding !== "utf-8" && encoding !== "buffer" && encoding !== null)
    throw new TypeError(`${who}: encoding must be "utf8" or "buffer"`);
  return { timeout, signal: signalNumber(who, killSignal), maxBuffer, encoding };
}

// The result of run and spawnSync: `status` null and `signal` a name when a
// signal ended the program.
function finished(r, pid, status, signal, stdout, stderr, timedOut, overflowed, encoding) {
  const result = {
    pid,
    status,
    signal,
    stdout: decoded(stdout, encoding),
    stderr: decoded(stderr, encoding),
  };
  if (timedOut) result.error = Object.assign(new Error(`${r.who} ${r.file} ETIMEDOUT`), { code: "ETIMEDOUT" });
  else if (overflowed)
    result.error = Object.assign(new Error(`${r.who} ${r.file}: more output than maxBuffer`), { code: "ENOBUFS" });
  return result;
}

function inputOf(options) {
  return options.input === undefined ? null : toBytes(options.input);
}

// spawnSync(file, args?, {cwd, env, stdio, input, timeout, killSignal,
// maxBuffer, encoding = "utf8", shell}) -> {pid, status, signal, stdout,
// stderr, error?}. Blocks this thread (timers and sockets wait).
export function spawnSync(file, args, options) {
  const r = request("spawnSync", file, args, options, ["pipe", "pipe", "pipe"]);
  return runSync(r, r.options);
}

function runSync(r, options) {
  const input = inputOf(options);
  if (options.stdio === undefined && input === null) r.stdio[0] = INHERIT;
  const l = limits(r.who, options);
  const got = core.spawnSync(r.program, r.argv, r.env, r.cwd, r.stdio, input, l.timeout, l.signal, l.maxBuffer);
  if (typeof got === "string") throw startError(got, r, "spawnSync");
  const [pid, status, signal, stdout, stderr, timedOut, overflowed] = got;
  return finished(r, pid, status >= 0 ? status : null, signal ? signalName(signal) : null, stdout, stderr, timedOut,
    overflowed, l.encoding);
}

// run(file, args?, options?) -> Promise of what spawnSync answers, without
// blocking: Python's subprocess.run on the loop. `check: true` rejects when
// the program fails.
export async function run(file, args, options) {
  const r = request("run", file, args, options, ["pipe", "pipe", "pipe"]);
  const result = await runAsync(r, r.options);
  if (r.options.check) checked(r, result);
  return result;
}

async function runAsync(r, options) {
  const input = inputOf(options);
  if (options.stdio === undefined && input === null) r.stdio[0] = INHERIT;
  const l = limits(r.who, options);
  const child = start(r);
  let timedOut = false, overflowed = false, ended = false, total = 0, timer = 0, hard = 0;
  const stop = () => {
    if (!child.kill(l.signal)) return;
    // One that ignores the signal is killed outright two seconds later.
    hard = setTimeout(() => child.kill("SIGKILL"), 2000);
  };
  const closeOutput = () => {
    child.stdout?.close();
    child.stderr?.close();
  };
  // The timeout counts until the output ends, as in spawnSync: a process
  // the child left behind may hold its pipes long after it has gone.
  // A timer takes at most 2^31 - 1 ms (a longer one fires at once, as in
  // Node): a longer timeout waits in steps, and Infinity is none.
  const expire = (ms) => {
    timer = setTimeout(() => {
      if (ms > MAX_DELAY) return expire(ms - MAX_DELAY);
      timedOut = true;
      stop();
      if (ended) closeOutput();
    }, Math.min(ms, MAX_DELAY));
  };
  if (l.timeout > 0 && l.timeout !== Infinity) expire(l.timeout);
  const collect = async (pipe) => {
    if (!pipe) return null;
    const chunks = [];
    for (let c; (c = await pipe.read()) !== null; ) {
      if (overflowed) continue;
      if (total + c.length > l.maxBuffer) {
        overflowed = true;
        // The output up to the limit is kept, as Node's execFile keeps it.
        const room = Math.floor(l.maxBuffer - total);
        if (room > 0) {
          chunks.push(c.subarray(0, room));
          total += room;
        }
        stop();
        continue;
      }
      total += c.length;
      chunks.push(c);
    }
    return joined(chunks, chunks.reduce((n, c) => n + c.length, 0));
  };
  // Piped without input, the child reads the end at once, as with spawnSync.
  if (child.stdin) child.stdin.end(input ?? undefined).catch(() => {}); // a child that stops reading is no error
  const outputs = Promise.all([collect(child.stdout), collect(child.stderr)]);
  const { status, signal } = await child.exited;
  ended = true;
  clearTimeout(hard);
  // A child stopped for running too long or saying too much may have left
  // processes behind that hold its pipes: its output ends with it.
  if (timedOut || overflowed) closeOutput();
  const [stdout, stderr] = await outputs;
  clearTimeout(timer);
  return finished(r, child.pid, status, signal, stdout, stderr, timedOut, overflowed, l.encoding);
}

function checked(r, result) {
  if (result.status === 0 && !result.error) return result;
  const why = result.error ? result.error.message : result.signal ? `killed by ${result.signal}` : `exit status ${result.status}`;
  const stderr = typeof result.stderr === "string" && result.stderr ? "\n" + result.stderr : "";
  throw Object.assign(new Error(`Command failed: ${[r.file, ...r.args].join(" ")} (${why})${stderr}`), {
    code: result.error ? result.error.code : result.status,
    status: result.status,
    signal: result.signal,
    killed: !!result.error || !!result.signal,
    cmd: [r.file, ...r.args].join(" "),
    stdout: result.stdout,
    stderr: result.stderr,
  });
}

// execFile(file, args?, options?) -> Promise of {stdout, stderr}; rejects
// with `status`, `signal`, `stdout` and `stderr` when the program fails, as
// Node's promisified execFile.
export async function execFile(file, args, options) {
  const r = request("execFile", file, args, options, ["pipe", "pipe", "pipe"]);
  const result = checked(r, await runAsync(r, r.options));
  return { stdout: result.stdout, stderr: result.stderr };
}

// execFileSync(file, args?, options?) -> the standard output; throws as
// execFile rejects. Standard error goes to this process's, as in Node.
export function execFileSync(file, args, options) {
  const r = request("execFileSync", file, args, options, ["pipe", "pipe", "inherit"]);
  return checked(r, runSync(r, r.options)).stdout;
}

// `import child_process from "kiv:child_process"`, as with Node's modules.
import * as self from "kiv:child_process";
export default self;
