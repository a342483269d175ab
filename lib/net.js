// kiv:net: TCP connections and listeners, UDP sockets and host lookups on the
// core's event loop. Sockets are non-blocking; each one's OS descriptor is
// watched by the loop, and reads, writes and accepts happen when it says so.
const N = _native.net;
const core = _native.core;
const { ByteArray } = core;

// Every connection reads into one buffer, made when the first one reads.
let SHARED = null, SHARED_VIEW = null;
const READ_AHEAD = 1 << 20;

export const READ = 1, WRITE = 2, ERROR = 4, HANGUP = 8;

const codes = {
  PR_CONNECT_RESET_ERROR: "ECONNRESET",
  PR_CONNECT_REFUSED_ERROR: "ECONNREFUSED",
  PR_ADDRESS_IN_USE_ERROR: "EADDRINUSE",
  PR_IO_TIMEOUT_ERROR: "ETIMEDOUT",
  PR_NOT_CONNECTED_ERROR: "ENOTCONN",
  PR_CONNECT_ABORTED_ERROR: "ECONNABORTED",
  PR_NETWORK_UNREACHABLE_ERROR: "ENETUNREACH",
  PR_HOST_UNREACHABLE_ERROR: "EHOSTUNREACH",
  PR_ADDRESS_NOT_AVAILABLE_ERROR: "EADDRNOTAVAIL",
  PR_PIPE_ERROR: "EPIPE",
};

// What the codes mean, in the words the system's own messages use.
const reasons = {
  ECONNRESET: "connection reset by peer",
  ECONNREFUSED: "connection refused",
  EADDRINUSE: "address already in use",
  ETIMEDOUT: "timed out",
  ENOTCONN: "not connected",
  ECONNABORTED: "connection aborted",
  ENETUNREACH: "network unreachable",
  EHOSTUNREACH: "host unreachable",
  EADDRNOTAVAIL: "address not available",
  EPIPE: "broken pipe",
  ENOTFOUND: "host not found",
};

// Failures carry a code: Node's name where one exists, else NSPR's. The
// message says the call and the reason ("connect 127.0.0.1:1: connection
// refused (ECONNREFUSED)"); the native's own words stay in `detail`.
export function netError(e, what) {
  const message = e instanceof Error ? e.message : String(e);
  let code;
  const nspr = /\((-?\d+), (PR_\w+)\)/.exec(message);
  if (nspr) code = codes[nspr[2]] || nspr[2];
  else if (/^connect failed \((-5961|-5981)/.test(message)) code = "ECONNREFUSED";
  else if (/^Unknown host/.test(message)) code = "ENOTFOUND";
  const said = code && reasons[code] ? reasons[code] + " (" + code + ")"
    : code && !message.includes(code) ? code + " (" + message + ")" : message;
  const err = new Error((what ? what + ": " : "") + said);
  if (code) err.code = code;
  err.detail = message;
  return err;
}

function timeoutError(what) {
  const err = new Error(what + " timed out");
  err.code = "ETIMEDOUT";
  return err;
}

function closedError() {
  const err = new Error("connection is closed");
  err.code = "ERR_CLOSED";
  return err;
}

// A port as the native takes it, checked first: the native keeps its low 16
// bits, so port 70000 connected, sent or bound to port 4464.
function portOf(port, what, least = 0) {
  const n = Number(port);
  if (!Number.isInteger(n) || n < least || n > 65535) throw new RangeError(what + ": port " + String(port) + " out of range " + least + "..65535");
  return n;
}

const isLiteral4 = (s) => /^\d{1,3}(\.\d{1,3}){3}$/.test(s) && s.split(".").every((part) => Number(part) < 256);
const isLiteral6 = (s) => s.includes(":");

// lookup(name) -> Promise of the host's addresses as strings
export async function lookup(name) {
  name = String(name);
  if (name.startsWith("[") && name.endsWith("]")) name = name.slice(1, -1);
  if (isLiteral4(name) || isLiteral6(name)) return [name];
  try {
    return N.getAllByName(name);
  } catch (e) {
    throw netError(e, "lookup " + name);
  }
}

// The loop's interest in one descriptor, changed only when it differs.
class Watch {
  constructor(fd, onEvents, keepAlive = true) {
    this.fd = fd;
    this.events = -1;
    this.keepAlive = keepAlive;
    this.callback = onEvents;
  }
  // Only a socket that waits for something keeps kiv running, as an active
  // handle does in Node: a connection nobody reads or writes would else hold
  // the process for ever, not even learning that its peer has gone.
  set(events, hold = true) {
    const keepAlive = this.keepAlive && hold && events !== 0;
    if (events === this.events && keepAlive === this.held) return;
    this.events = events;
    this.held = keepAlive;
    core.watch(this.fd, events, this.callback, keepAlive);
  }
  stop() {
    if (this.events !== -2) core.unwatch(this.fd);
    this.events = -2;
  }
}

function toBytes(data) {
  if (typeof data === "string") return new Uint8Array(ByteArray.fromString(data).buffer);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ByteArray) return new Uint8Array(data.buffer);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError("write: data must be a string, a Uint8Array, an ArrayBuffer or a ByteArray");
}

// A connected TCP socket. read() and write() return promises; a write
// resolves once all of its bytes are with the kernel, so awaiting each write
// is the backpressure.
export class Connection {
  constructor(socket, { timeout = 0, readSize = 256 * 1024 } = {}) {
    this.socket = socket;
    this.closed = false;
    this.ended = false;          // the peer ended its side
    this.error = null;
    this._readSize = readSize;
    this._buffer = null;         // chunks read ahead of a read(), oldest first
    this._buffered = 0;
    this._readers = [];          // {resolve, reject, max}
    this._writes = [];           // {bytes, offset, resolve, reject}
    this._timeout = timeout;
    this._timer = 0;
    this._closeWaiters = [];
    this._watch = new Watch(socket.fileno(), (revents) => this._onEvents(revents));
    try {
      this.remoteAddress = socket.remoteAddress();
      this.localAddress = socket.localAddress();
    } catch (e) {
      this.remoteAddress = this.localAddress = null;
    }
    this._arm();
  }

  _interest() {
    let events = 0;
    // Reading goes on ahead of read() calls, up to a limit, so that a
    // connection read chunk after chunk does not change its interest each
    // time; after end() it also sees the peer's end, to close then.
    if (this._readers.length || (!this.ended && this._reading && this._buffered < READ_AHEAD))
      events |= READ;
    if (this._writes.length) events |= WRITE;
    return events;
  }

  _arm() {
    if (this.closed) return;
    this._watch.set(this._interest(), !this._unref);
    if (this._timeout > 0 && (this._readers.length || this._writes.length)) this._restartTimer();
    else this._stopTimer();
  }

  _restartTimer() {
    this._stopTimer();
    this._timer = setTimeout(() => {
      this._timer = 0;
      this._fail(timeoutError("connection"));
    }, this._timeout);
  }

  _stopTimer() {
    if (this._timer) clearTimeout(this._timer);
    this._timer = 0;
  }

  // setTimeout(ms): a read or write waiting longer than ms without progress
  // fails with ETIMEDOUT and closes the connection; 0 waits forever.
  setTimeout(ms) {
    this._timeout = Math.max(0, Number(ms) || 0);
    this._arm();
    return this;
  }

  // unref(): the connection no longer keeps kiv running, even while it
  // waits (what reads a body only while someone asks for it wants); ref()
  // undoes it.
  unref() {
    this._unref = true;
    this._arm();
    return this;
  }

  ref() {
    this._unref = false;
    this._arm();
    return this;
  }

  setNoDelay(on = true) {
    this.socket.setNoDelay(!!on);
    return this;
  }

  setKeepAlive(on = true) {
    this.socket.setKeepAlive(!!on);
    return this;
  }

  _onEvents(revents) {
    if (this.closed) return;
    if (revents & WRITE || (revents & (ERROR | HANGUP) && this._writes.length)) this._flush();
    if (!this.closed && revents & (READ | ERROR | HANGUP) && this._interest() & READ) this._fill();
    if (!this.closed) this._arm();
  }

  _fill() {
    let n;
    try {
      if (!SHARED) {
        SHARED = new ByteArray(256 * 1024);
        SHARED_VIEW = new Uint8Array(SHARED.buffer);
      }
      n = this.socket.read(SHARED, 0, Math.min(this._readSize, SHARED.length));
    } catch (e) {
      return this._fail(netError(e));
    }
    if (n === -1) return;
    if (this._timeout > 0) this._restartTimer();
    if (n === 0) {
      this.ended = true;
      for (const r of this._readers.splice(0)) r.resolve(null);
      if (this._shut && !this._buffer) this.close();
      return;
    }
    // Every connection reads into one buffer; each chunk is its own copy.
    this._deliver(SHARED_VIEW.slice(0, n));
  }

  _deliver(bytes) {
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
      if (this._buffer) this._buffer.push(bytes);
      else this._buffer = [bytes];
      this._buffered += bytes.length;
    }
  }

  // read(max = any) -> Promise of the next bytes (a Uint8Array of at most max
  // bytes), or null once the peer has ended the stream
  read(max = Infinity) {
    if (this.error) return Promise.reject(this.error);
    this._reading = true;
    if (max <= 0) return Promise.resolve(new Uint8Array(0));
    if (this._buffer) {
      let bytes = this._buffer[0];
      if (bytes.length > max) {
        this._buffer[0] = bytes.subarray(max);
        bytes = bytes.subarray(0, max);
      } else if (this._buffer.length > 1) {
        this._buffer.shift();
      } else {
        this._buffer = null;
      }
      this._buffered -= bytes.length;
      if (this._interest() !== this._watch.events) this._arm();
      if (!this._buffer && this.ended && this._shut) queueMicrotask(() => this.close());
      return Promise.resolve(bytes);
    }
    if (this.ended || this.closed) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      this._readers.push({ resolve, reject, max });
      this._arm();
    });
  }

  // write(data) -> Promise resolved when the kernel has all of data's bytes
  write(data) {
    if (this.error) return Promise.reject(this.error);
    if (this.closed) return Promise.reject(closedError());
    const small = typeof data === "string" && data.length < 65536;
    const bytes = small ? null : toBytes(data);
    if (this._writes.length) return this._queue(bytes || toBytes(data), 0);
    let n;
    try {
      n = this.socket.write(small ? data : bytes);
    } catch (e) {
      const err = netError(e);
      this._fail(err);
      return Promise.reject(err);
    }
    const total = small ? utf8Length(data) : bytes.length;
    if (n === total) return Promise.resolve();
    return this._queue(bytes || toBytes(data), Math.max(n, 0));
  }

  _queue(bytes, offset) {
    return new Promise((resolve, reject) => {
      this._writes.push({ bytes, offset, resolve, reject });
      this._arm();
    });
  }

  _flush() {
    while (this._writes.length) {
      const w = this._writes[0];
      let n;
      try {
        n = this.socket.write(w.bytes, w.offset);
      } catch (e) {
        return this._fail(netError(e));
      }
      if (n === -1) return;
      if (this._timeout > 0) this._restartTimer();
      w.offset += n;
      if (w.offset < w.bytes.length) return;
      this._writes.shift();
      w.resolve();
    }
    this._finishEnd();
  }

  // end(data?) -> Promise: writes data, then ends the writing side; reading
  // goes on until the peer ends too
  async end(data) {
    if (data !== undefined) await this.write(data);
    if (this.closed) return;
    if (this._writes.length) {
      await new Promise((resolve) => this._closeWaiters.push(resolve));
    }
    if (!this.closed) {
      try {
        this.socket.shutdown("write");
      } catch (e) {
        /* the peer may be gone already */
      }
      this._shut = true;
      this._reading = true;
      if (this.ended && !this._buffer) this.close();
      else this._arm();
    }
  }

  _finishEnd() {
    for (const w of this._closeWaiters.splice(0)) w();
  }

  _fail(err) {
    if (this.closed) return;
    this.error = err;
    for (const r of this._readers.splice(0)) r.reject(err);
    for (const w of this._writes.splice(0)) w.reject(err);
    this.close();
  }

  // close(): at once; pending reads see the end, pending writes fail
  close() {
    if (this.closed) return;
    this.closed = true;
    this._stopTimer();
    this._watch.stop();
    for (const r of this._readers.splice(0)) r.resolve(null);
    for (const w of this._writes.splice(0)) w.reject(closedError());
    this._finishEnd();
    try {
      this.socket.close();
    } catch (e) {
      /* closed already */
    }
  }

  // lines() -> an async iterator of the lines until the end, as UTF-8 text
  // without their "\n" or "\r\n", for line protocols (SMTP-like commands,
  // JSON lines): what process.stdin.lines() gives, over this connection.
  lines() {
    return core.importBuiltin("kiv:child_process").lineIterator(this);
  }

  // The chunks until the end; a plain iterator over read(), one promise a chunk.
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

export function utf8Length(s) {
  let n = s.length;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) n += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 2;
      i++;
    } else n += 2;
  }
  return n;
}

export function concat(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function familyOf(host) {
  return isLiteral6(host) ? 6 : 4;
}

// connect(host, port, {timeout}) -> Promise of a Connection. timeout (ms)
// bounds the connect and then becomes the connection's idle timeout. Each of
// the host's addresses is tried in turn: "localhost" is often ::1 first, and
// a server listening on 127.0.0.1 alone refused the first and only try.
export async function connect(host, port, { timeout = 0, noDelay = true, readSize } = {}) {
  port = portOf(port, "connect " + host);
  const addresses = await lookup(host);
  const what = "connect " + host + ":" + port;
  const deadline = timeout > 0 ? Date.now() + timeout : 0;
  let first = null;
  for (const address of addresses) {
    const left = deadline ? deadline - Date.now() : 0;
    if (deadline && left <= 0) break;
    try {
      const socket = await connectTo(address, port, left, what);
      if (noDelay) socket.setNoDelay(true);
      return new Connection(socket, { timeout, readSize });
    } catch (e) {
      first ??= e;
    }
  }
  throw first || timeoutError(what);
}

// A connected native socket to one address, or the failure.
async function connectTo(address, port, timeout, what) {
  const socket = new N.Socket(familyOf(address));
  socket.configureBlocking(false);
  try {
    socket.connect(address, port);
  } catch (e) {
    socket.close();
    throw netError(e, what);
  }
  const fd = socket.fileno();
  try {
    await new Promise((resolve, reject) => {
      let timer = 0;
      const done = (err) => {
        if (timer) clearTimeout(timer);
        core.unwatch(fd);
        if (err) reject(err);
        else resolve();
      };
      const check = () => {
        try {
          if (socket.finishConnect()) done(null);
        } catch (e) {
          done(netError(e, what));
        }
      };
      if (timeout > 0) timer = setTimeout(() => { timer = 0; done(timeoutError(what)); }, timeout);
      core.watch(fd, WRITE, check);
    });
  } catch (e) {
    socket.close();
    throw e;
  }
  return socket;
}

// A listening socket. Connections come through onConnection(connection)
// and through `for await (const connection of server)`.
export class Server {
  constructor(socket, onConnection, options) {
    this.socket = socket;
    this.closed = false;
    this._options = options;
    this._onConnection = onConnection || null;
    this._queue = [];
    this._waiters = [];
    this._retry = 0;
    const local = socket.localAddress();
    this.address = local.address;
    this.port = local.port;
    this.family = local.family;
    this._watch = new Watch(socket.fileno(), () => this._accept());
    this._watch.set(READ);
  }

  // Accepts what is pending; the native raw sockets go to `raw` when given
  // (the HTTP server), else each becomes a Connection.
  _accept() {
    for (let i = 0; i < 64 && !this.closed; i++) {
      let s;
      try {
        s = this.socket.accept();
      } catch (e) {
        const why = String(e && e.message);
        if (why.includes("PR_WOULD_BLOCK_ERROR")) return;   // nothing more pending
        if (why.includes("PR_CONNECT_ABORTED_ERROR") || why.includes("PR_CONNECT_RESET_ERROR")) continue;
        // Out of descriptors, most likely: the connection stays pending and
        // the listener readable, so trying again at once would spin. Try
        // again in a moment, when a connection may have closed.
        this._watch.set(0);
        this._retry = setTimeout(() => {
          this._retry = 0;
          if (!this.closed) {
            this._watch.set(READ);
            this._accept();
          }
        }, 100);
        return;
      }
      try {
        s.configureBlocking(false);
        if (this._options.noDelay !== false) s.setNoDelay(true);
      } catch (e) {
        s.close();
        continue;
      }
      if (this._options.raw) {
        this._options.raw(s);
        continue;
      }
      const c = new Connection(s, { timeout: this._options.timeout || 0 });
      if (this._onConnection) {
        try {
          const r = this._onConnection(c);
          if (r && typeof r.catch === "function") r.catch(() => c.close());
        } catch (e) {
          c.close();
          throw e;
        }
      } else if (this._waiters.length) {
        this._waiters.shift().resolve({ value: c, done: false });
      } else {
        this._queue.push(c);
      }
    }
  }

  // accept() -> Promise of the next Connection, or null once closed
  accept() {
    if (this._queue.length) return Promise.resolve(this._queue.shift());
    if (this.closed) return Promise.resolve(null);
    return new Promise((resolve) => this._waiters.push({ resolve: (r) => resolve(r.value) }));
  }

  [Symbol.asyncIterator]() {
    return {
      next: () => {
        if (this._queue.length) return Promise.resolve({ value: this._queue.shift(), done: false });
        if (this.closed) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => this._waiters.push({ resolve }));
      },
      return: () => {
        this.close();
        return Promise.resolve({ value: undefined, done: true });
      },
    };
  }

  // close(): stops listening; connections already accepted stay open
  close() {
    if (this.closed) return;
    this.closed = true;
    if (this._retry) clearTimeout(this._retry);
    this._watch.stop();
    this.socket.close();
    for (const c of this._queue.splice(0)) c.close();
    for (const w of this._waiters.splice(0)) w.resolve({ value: undefined, done: true });
  }
}

// listen({host = "127.0.0.1", port = 0, backlog = 511, reuseAddress = true},
// onConnection?) -> a Server, listening at once (server.port tells the port)
export function listen(options = {}, onConnection) {
  if (typeof options === "function") [options, onConnection] = [{}, options];
  const host = options.host || "127.0.0.1";
  const port = portOf(options.port === undefined ? 0 : options.port, "listen");
  const socket = new N.Socket(familyOf(host));
  try {
    if (options.reuseAddress !== false) socket.setReuseAddress(true);
    socket.bind(port, host);
    socket.listen(options.backlog || 511);
    socket.configureBlocking(false);
  } catch (e) {
    socket.close();
    throw netError(e, "listen " + host + ":" + port);
  }
  return new Server(socket, onConnection, options);
}

// A UDP socket on the loop: send() and receive() return promises.
// How far a UdpSocket reads ahead of receive(): datagrams, and their bytes.
const UDP_READ_AHEAD = 1024;
const UDP_READ_AHEAD_BYTES = 1024 * 1024;
// What one datagram can hold: 65535 less the IP (IPv4) and UDP headers.
const MAX_DATAGRAM = { 4: 65507, 6: 65527 };

export class UdpSocket {
  constructor(socket, { maxDatagram = 65536 } = {}) {
    this.socket = socket;
    this.closed = false;
    const local = socket.localAddress();
    this.address = local.address;
    this.port = local.port;
    this._maxSend = MAX_DATAGRAM[local.family] ?? MAX_DATAGRAM[4];
    this._buffer = new ByteArray(maxDatagram);
    this._receivers = [];
    this._sends = [];
    // Datagrams read ahead of receive(), oldest first: once a script has
    // asked for one, the socket is drained on every wake-up, so a receiver
    // that awaits one datagram at a time is not one loop turn (and two
    // epoll changes) per datagram behind a fast sender, and the kernel's
    // small queue does not overflow meanwhile.
    this._queue = [];
    this._queueHead = 0;
    this._queuedBytes = 0;
    this._reading = false;
    this._watch = new Watch(socket.fileno(), (revents) => this._onEvents(revents));
  }

  _arm() {
    if (this.closed) return;
    const read = this._receivers.length || this._readsAhead();
    // Reading ahead alone does not keep kiv running: a socket nobody waits
    // on would else hold the process for ever, as no end ever comes.
    this._watch.set((read ? READ : 0) | (this._sends.length ? WRITE : 0), this._receivers.length > 0 || this._sends.length > 0);
  }

  _onEvents() {
    while (this._sends.length && this._trySend(this._sends[0])) this._sends.shift();
    // At most a queue's worth per wake-up, so that a flood cannot keep the
    // loop here: timers and other sockets get their turn.
    for (let n = 0; n < UDP_READ_AHEAD && (this._receivers.length || this._readsAhead()); n++) {
      let got;
      try {
        got = this.socket.recvFrom(this._buffer);
      } catch (e) {
        // One failure a turn: one that stays would else fill the queue.
        this._deliver({ error: netError(e, "receive") });
        break;
      }
      if (!got) break;
      const data = new Uint8Array(got.length);
      data.set(new Uint8Array(this._buffer.buffer, 0, got.length));
      this._deliver({ data, address: got.address, port: got.port, family: got.family });
    }
    this._arm();
  }

  _readsAhead() {
    return this._reading && this._queue.length - this._queueHead < UDP_READ_AHEAD && this._queuedBytes < UDP_READ_AHEAD_BYTES;
  }

  _deliver(d) {
    if (this._receivers.length) {
      const r = this._receivers.shift();
      if (d.error) r.reject(d.error);
      else r.resolve(d);
    } else {
      this._queue.push(d);
      if (d.data) this._queuedBytes += d.data.length;
    }
  }

  _trySend(s) {
    try {
      const n = this.socket.sendTo(s.bytes, 0, s.bytes.length, s.host, s.port);
      if (n === -1) return false;
      s.resolve(n);
    } catch (e) {
      s.reject(netError(e, "send " + s.host + ":" + s.port));
    }
    return true;
  }

  // send(data, port, host = "127.0.0.1") -> Promise of the bytes sent
  send(data, port, host = "127.0.0.1") {
    if (this.closed) return Promise.reject(closedError());
    const bytes = toBytes(data);
    try {
      port = portOf(port, "send", 1);
    } catch (e) {
      return Promise.reject(e);
    }
    // The system's own refusal of a datagram too long says only "invalid argument".
    if (bytes.length > this._maxSend) {
      const err = new Error(`send ${host}:${port}: a datagram holds at most ${this._maxSend} bytes, not ${bytes.length} (EMSGSIZE)`);
      err.code = "EMSGSIZE";
      return Promise.reject(err);
    }
    return new Promise((resolve, reject) => {
      const s = { bytes, port, host, resolve, reject };
      if (this._sends.length || !this._trySend(s)) {
        this._sends.push(s);
        this._arm();
      }
    });
  }

  // receive() -> Promise of {data, address, port, family}: one datagram
  receive() {
    if (this.closed) return Promise.reject(closedError());
    this._reading = true;
    if (this._queueHead < this._queue.length) {
      const d = this._queue[this._queueHead];
      this._queue[this._queueHead++] = undefined;
      if (d.data) this._queuedBytes -= d.data.length;
      if (this._queueHead === this._queue.length) {
        this._queue.length = 0;
        this._queueHead = 0;
      }
      this._arm();
      return d.error ? Promise.reject(d.error) : Promise.resolve(d);
    }
    return new Promise((resolve, reject) => {
      this._receivers.push({ resolve, reject });
      this._arm();
    });
  }

  // The datagrams as they come, until close() (which ends the loop, also
  // while it waits); leaving the loop leaves the socket open.
  [Symbol.asyncIterator]() {
    const done = { value: undefined, done: true };
    return {
      next: () => this.receive().then((value) => ({ value, done: false }),
        (e) => {
          if (this.closed && e.code === "ERR_CLOSED") return done;
          throw e;
        }),
      return: () => Promise.resolve(done),
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this._watch.stop();
    this.socket.close();
    for (const r of this._receivers.splice(0)) r.reject(closedError());
    for (const s of this._sends.splice(0)) s.reject(closedError());
    this._queue = [];
    this._queueHead = 0;
    this._queuedBytes = 0;
  }
}

// bind({host = "127.0.0.1", port = 0, reuseAddress = false}) -> a UdpSocket
export function bind(options = {}) {
  const host = options.host || "127.0.0.1";
  const port = portOf(options.port || 0, "bind " + host);
  const socket = new N.DatagramSocket(familyOf(host));
  try {
    if (options.reuseAddress) socket.setReuseAddress(true);
    N.Socket.prototype.bind.call(socket, port, host);
    N.Socket.prototype.configureBlocking.call(socket, false);
  } catch (e) {
    socket.close();
    throw netError(e, "bind " + host + ":" + (options.port || 0));
  }
  return new UdpSocket(socket, options);
}

// `import net from "kiv:net"`, as with Node's modules: the namespace itself.
import * as self from "kiv:net";
export default self;
