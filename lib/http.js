// kiv:http: an HTTP/1.1 server and client on the event loop. Plain HTTP only:
// there is no TLS. The parser is strict on purpose: whatever a front proxy
// could read differently (bare LF, two lengths, a length beside chunking,
// odd chunk sizes) is refused rather than guessed at.
import { listen, connect, netError, utf8Length, READ, WRITE, ERROR, HANGUP } from "kiv:net";

const core = _native.core;
const io = _native.io;
const { ByteArray } = core;

export const STATUS_CODES = {
  100: "Continue", 101: "Switching Protocols", 200: "OK", 201: "Created", 202: "Accepted",
  203: "Non-Authoritative Information", 204: "No Content", 205: "Reset Content", 206: "Partial Content",
  300: "Multiple Choices", 301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified",
  307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized",
  403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 406: "Not Acceptable",
  408: "Request Timeout", 409: "Conflict", 410: "Gone", 411: "Length Required", 412: "Precondition Failed",
  413: "Content Too Large", 414: "URI Too Long", 415: "Unsupported Media Type", 416: "Range Not Satisfiable",
  417: "Expectation Failed", 418: "I'm a teapot", 422: "Unprocessable Content", 426: "Upgrade Required",
  429: "Too Many Requests", 431: "Request Header Fields Too Large", 500: "Internal Server Error",
  501: "Not Implemented", 502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
  505: "HTTP Version Not Supported",
};

// A protocol failure with the status the peer gets for it.
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const DEFAULT_LIMITS = {
  maxHeaderSize: 16384,   // request line and headers, bytes
  maxHeaders: 100,
  maxBodySize: 8 << 20,
};

const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
// Field values: visible characters, spaces and tabs, and obs-text.
const FIELD_VALUE = /^[\t\x20-\x7e\x80-\xff]*$/;
const CHUNK_SIZE = /^([0-9A-Fa-f]{1,8})(?:[ \t]*;.*)?$/;

function latin1(bytes, start, end) {
  let s = "";
  for (let i = start; i < end; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(end, i + 8192)));
  }
  return s;
}

// A body's text as the Web reads it: a leading byte-order mark dropped,
// bytes that are not UTF-8 as U+FFFD.
function utf8Decode(bytes) {
  return bytes.length === 0 ? "" : core.utf8Decode(bytes);
}

function utf8Encode(s) {
  return new Uint8Array(ByteArray.fromString(s).buffer);
}

const STAGE_SIZE = 65536;
const SMALL_BODY = 16384;

function joinParts(parts, total) {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Parses one message after another from bytes fed to execute(). A head is
// consumed only once complete, so the caller keeps its bytes buffered; body
// bytes are copied out as they come. After execute() returns with `message`
// set, the caller takes it and calls execute() again for the next one.
export class Parser {
  constructor(kind, limits = {}) {
    this.kind = kind;   // "request" or "response"
    this.limits = Object.assign({}, DEFAULT_LIMITS, limits);
    this.reset();
    this.message = null;
    this.requestMethod = "GET";   // responses: the method they answer
    this.sink = null;   // set: body bytes go to sink(view) as they come instead of being held (a view into
                        // the bytes given to execute(): copy it if they are reused)
  }

  reset() {
    this.state = 0;   // 0 head, 1 length body, 2 chunk size, 3 chunk data, 4 chunk CRLF, 5 trailers, 6 until close
    this.scanned = 0;
    this.head = null;
    this.parts = [];
    this.stage = null;   // small body pieces gathered before they join parts
    this.staged = 0;
    this.total = 0;
    this.remaining = 0;
    this.started = false;
  }

  // True while a message has begun but is not complete.
  get inMessage() {
    return this.started;
  }

  // Feeds bytes[pos..end); returns the new pos. Throws HttpError.
  execute(bytes, pos, end, source) {
    while (pos < end && !this.message) {
      switch (this.state) {
        case 0: {
          // Empty lines before a request are skipped, as the RFC allows.
          if (this.kind === "request" && this.scanned === 0) {
            while (pos + 1 < end && bytes[pos] === 13 && bytes[pos + 1] === 10) pos += 2;
            if (pos >= end || (pos + 1 === end && bytes[pos] === 13)) return pos;
          }
          const headEnd = this._scanHead(bytes, pos, end);
          if (headEnd < 0) return pos;
          const text = source && bytes === source.view ? source.array.toString("binary", pos, headEnd - pos)
                                                       : latin1(bytes, pos, headEnd);
          this._parseHead(text);
          pos = headEnd;
          break;
        }
        case 1: {
          const n = Math.min(this.remaining, end - pos);
          this._take(bytes, pos, n);
          pos += n;
          this.remaining -= n;
          if (this.remaining === 0) this._complete();
          break;
        }
        case 2:
        case 5: {
          const lineEnd = this._scanLine(bytes, pos, end);
          if (lineEnd < 0) return pos;
          const line = latin1(bytes, pos, lineEnd - 2);
          pos = lineEnd;
          this.scanned = 0;
          if (this.state === 2) this._chunkSize(line);
          else if (line === "") this._complete();
          else if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+:/.test(line)) throw new HttpError(400, "malformed trailer");
          else if ((this.trailerBytes += line.length + 2) > this.limits.maxHeaderSize)
            throw new HttpError(431, "trailers too large");
          break;
        }
        case 3: {
          const n = Math.min(this.remaining, end - pos);
          this._take(bytes, pos, n);
          pos += n;
          this.remaining -= n;
          if (this.remaining === 0) this.state = 4;
          break;
        }
        case 4: {
          if (end - pos < 2) {
            if (bytes[pos] !== 13) throw new HttpError(400, "chunk not followed by CRLF");
            return pos;
          }
          if (bytes[pos] !== 13 || bytes[pos + 1] !== 10) throw new HttpError(400, "chunk not followed by CRLF");
          pos += 2;
          this.state = 2;
          break;
        }
        case 6: {
          this._take(bytes, pos, end - pos);
          pos = end;
          break;
        }
      }
    }
    return pos;
  }

  // The peer ended the stream: completes a body that runs until the close.
  finish() {
    if (this.state === 6) {
      this._complete();
      return true;
    }
    return !this.started;
  }

  _take(bytes, pos, n) {
    if (n === 0) return;
    this.total += n;
    if (this.total > this.limits.maxBodySize) throw new HttpError(413, "body too large");
    if (this.sink !== null) return this.sink(bytes.subarray(pos, pos + n));
    if (n >= STAGE_SIZE / 4) {
      this._unstage();
      this.parts.push(bytes.slice(pos, pos + n));
      return;
    }
    // Small pieces (one-byte chunks, a slow sender's reads) are gathered:
    // an array each would cost a hundred times the bytes it holds.
    if (this.parts.length === 0 && this.stage === null) {
      this.parts.push(bytes.slice(pos, pos + n));
      return;
    }
    if (this.stage !== null && this.staged + n > this.stage.length) this._unstage();
    if (this.staged === 0) this.stage = new Uint8Array(Math.min(STAGE_SIZE, Math.max(4096, this.total)));
    this.stage.set(bytes.subarray(pos, pos + n), this.staged);
    this.staged += n;
  }

  _unstage() {
    if (this.staged === 0) return;
    this.parts.push(this.stage.slice(0, this.staged));
    this.staged = 0;
  }

  // The end of the head (after its empty line), or -1 while incomplete.
  _scanHead(bytes, pos, end) {
    let i = pos + this.scanned;
    const limit = Math.min(end, pos + this.limits.maxHeaderSize);
    this.started = true;
    for (; i < limit; i++) {
      const b = bytes[i];
      if (b >= 32 && b !== 127) continue;
      if (b === 10) {
        if (i === pos || bytes[i - 1] !== 13) throw new HttpError(400, "bare LF in head");
        if (i - pos >= 3 && bytes[i - 2] === 10 && bytes[i - 3] === 13) {
          this.scanned = 0;
          return i + 1;
        }
      } else if (b === 13) {
        // A CR that ends the bytes so far is judged when the next byte comes.
        if (i + 1 === end) break;
        if (bytes[i + 1] !== 10) throw new HttpError(400, "bare CR in head");
      } else if (b !== 9) {
        throw new HttpError(400, "control character in head");
      }
    }
    if (limit - pos >= this.limits.maxHeaderSize) throw new HttpError(431, "head larger than " + this.limits.maxHeaderSize + " bytes");
    this.scanned = i - pos;
    return -1;
  }

  _scanLine(bytes, pos, end) {
    let i = pos + this.scanned;
    for (; i < end; i++) {
      const b = bytes[i];
      if (b === 10) {
        if (i === pos || bytes[i - 1] !== 13) throw new HttpError(400, "bare LF in chunked body");
        return i + 1;
      }
      if (b === 13) {
        if (i + 1 === end) break;
        if (bytes[i + 1] !== 10) throw new HttpError(400, "bare CR in chunked body");
      } else if ((b < 32 && b !== 9) || b === 127) throw new HttpError(400, "control character in chunked body");
      if (i - pos > 4096) throw new HttpError(400, "chunk line too long");
    }
    this.scanned = i - pos;
    return -1;
  }

  _parseHead(text) {
    // text ends with CRLF CRLF
    const lines = text.split("\r\n");
    lines.length -= 2;
    if (lines.length - 1 > this.limits.maxHeaders) throw new HttpError(431, "more than " + this.limits.maxHeaders + " header fields");
    const head = { headers: Object.create(null), raw: [] };
    const first = lines[0];
    if (this.kind === "request") {
      const sp1 = first.indexOf(" "), sp2 = first.lastIndexOf(" ");
      if (sp1 <= 0 || sp2 === sp1) throw new HttpError(400, "malformed request line");
      head.method = first.slice(0, sp1);
      head.target = first.slice(sp1 + 1, sp2);
      head.version = first.slice(sp2 + 1);
      if (!TOKEN.test(head.method)) throw new HttpError(400, "malformed method");
      if (head.target === "" || /[\s\x00-\x20\x7f-\xff]/.test(head.target)) throw new HttpError(400, "malformed request target");
      if (head.target.length > 8192) throw new HttpError(414, "request target too long");
    } else {
      const m = /^(HTTP\/\d\.\d) ([1-9]\d\d)(?: (.*))?$/.exec(first);
      if (!m) throw new HttpError(502, "malformed status line");
      head.version = m[1];
      head.status = Number(m[2]);
      head.statusText = m[3] || "";
    }
    if (head.version === "HTTP/1.1") head.minor = 1;
    else if (head.version === "HTTP/1.0") head.minor = 0;
    else if (/^HTTP\/\d\.\d$/.test(head.version)) throw new HttpError(505, "HTTP version " + head.version + " not supported");
    else throw new HttpError(400, "malformed HTTP version");
    let contentLength = -1, chunked = false, te = null;
    const headers = head.headers;
    for (let i = 1; i < lines.length; i++) {
      const line = lines[i];
      const colon = line.indexOf(":");
      if (colon <= 0) throw new HttpError(400, line[0] === " " || line[0] === "\t" ? "folded header line" : "header line without a colon");
      const name = line.slice(0, colon);
      if (!TOKEN.test(name)) throw new HttpError(400, "malformed header name");
      let value = line.slice(colon + 1);
      let a = 0, b = value.length;
      while (a < b && (value.charCodeAt(a) === 32 || value.charCodeAt(a) === 9)) a++;
      while (b > a && (value.charCodeAt(b - 1) === 32 || value.charCodeAt(b - 1) === 9)) b--;
      if (a !== 0 || b !== value.length) value = value.slice(a, b);
      const key = name.toLowerCase();
      head.raw.push(name, value);
      if (key === "content-length") {
        if (contentLength !== -1) throw new HttpError(400, "more than one Content-Length");
        if (!/^\d{1,15}$/.test(value)) throw new HttpError(400, "malformed Content-Length");
        contentLength = Number(value);
      } else if (key === "transfer-encoding") {
        te = te === null ? value : te + ", " + value;
      } else if (key === "host" && this.kind === "request" && key in headers) {
        throw new HttpError(400, "more than one Host");
      }
      const prior = headers[key];
      if (prior === undefined) headers[key] = value;
      else if (key === "set-cookie") headers[key] = Array.isArray(prior) ? prior.concat(value) : [prior, value];
      else headers[key] = prior + (key === "cookie" ? "; " : ", ") + value;
    }
    if (te !== null) {
      if (contentLength !== -1) throw new HttpError(400, "both Content-Length and Transfer-Encoding");
      if (head.minor === 0 && this.kind === "request") throw new HttpError(400, "Transfer-Encoding in HTTP/1.0");
      const codings = te.toLowerCase().split(",").map((s) => s.trim());
      if (codings[codings.length - 1] !== "chunked") {
        if (this.kind === "request") throw new HttpError(400, "Transfer-Encoding without chunked last");
      } else if (codings.length > 1 || codings[0] !== "chunked") {
        throw new HttpError(501, "Transfer-Encoding " + te + " not implemented");
      } else chunked = true;
    }
    if (this.kind === "request" && head.minor === 1 && headers.host === undefined) throw new HttpError(400, "HTTP/1.1 request without Host");
    head.contentLength = contentLength;
    head.chunked = chunked;
    this.head = head;
    this.parts = [];
    this.total = 0;
    this.trailerBytes = 0;
    if (this.kind === "response") {
      const s = head.status;
      if (this.requestMethod === "HEAD" || (s >= 100 && s < 200) || s === 204 || s === 304) return this._complete();
    }
    if (chunked) {
      this.state = 2;
    } else if (contentLength > 0) {
      if (contentLength > this.limits.maxBodySize) throw new HttpError(413, "body of " + contentLength + " bytes too large");
      this.remaining = contentLength;
      this.state = 1;
    } else if (contentLength === -1 && this.kind === "response") {
      this.state = 6;
    } else {
      this._complete();
    }
  }

  _chunkSize(line) {
    const m = CHUNK_SIZE.exec(line);
    if (!m) throw new HttpError(400, "malformed chunk size");
    const size = parseInt(m[1], 16);
    if (size === 0) {
      this.state = 5;
      return;
    }
    if (this.total + size > this.limits.maxBodySize) throw new HttpError(413, "body too large");
    this.remaining = size;
    this.state = 3;
  }

  _complete() {
    const head = this.head;
    this._unstage();
    this.stage = null;
    head.body = this.parts.length ? joinParts(this.parts, this.total) : null;
    this.message = head;
    this.state = 0;
    this.scanned = 0;
    this.parts = [];
    this.started = false;
  }

  // The complete message, and the parser ready for the next one.
  take() {
    const m = this.message;
    this.message = null;
    this.head = null;
    return m;
  }
}

// --- server ----------------------------------------------------------------

// The request a handler gets.
export class Request {
  constructor(head, conn, source = null) {
    this.method = head.method;
    this.url = head.target;
    const q = head.target.indexOf("?");
    this.path = q < 0 ? head.target : head.target.slice(0, q);
    this.query = q < 0 ? "" : head.target.slice(q + 1);
    this.httpVersion = head.minor === 1 ? "1.1" : "1.0";
    this.headers = head.headers;
    this.rawHeaders = head.raw;
    // Uint8Array or null; with streamRequests a BodyStream for a body
    this.body = source === null ? head.body : new BodyStream(source, this);
    this.bodyUsed = false;
    this._conn = conn;
  }
  get remoteAddress() {
    return this._conn.remote();
  }
  async bytes() {
    if (this.body instanceof BodyStream) {
      if (this.bodyUsed || this.body.locked) throw new TypeError("body already read");
      return readAll(this.body, Infinity, "the request body");
    }
    return this.body || new Uint8Array(0);
  }
  async text() {
    if (this.body instanceof BodyStream) return utf8Decode(await this.bytes());
    return this.body ? utf8Decode(this.body) : "";
  }
  async json() {
    return JSON.parse(await this.text());
  }
}

const statusLines = new Map();
function statusLine(status) {
  let s = statusLines.get(status);
  if (!s) {
    s = "HTTP/1.1 " + status + " " + (STATUS_CODES[status] || "Unknown") + "\r\n";
    statusLines.set(status, s);
  }
  return s;
}

let dateSecond = 0, dateLine = "";
function dateHeader() {
  const now = Date.now();
  const second = Math.floor(now / 1000);
  if (second !== dateSecond) {
    dateSecond = second;
    dateLine = "Date: " + new Date(now).toUTCString() + "\r\n";
  }
  return dateLine;
}

function checkHeader(name, value) {
  if (!TOKEN.test(name)) throw new TypeError("invalid response header name " + JSON.stringify(name));
  if (!FIELD_VALUE.test(value)) throw new TypeError("invalid value for response header " + name);
}

// Headers given as an object, a Map, or [name, value] pairs.
function headerEntries(headers) {
  if (!headers) return [];
  if (headers instanceof Map || Array.isArray(headers)) return Array.from(headers);
  if (typeof headers.entries === "function" && !(Object.getPrototypeOf(headers) === Object.prototype)) return Array.from(headers.entries());
  return Object.entries(headers);
}

// Every connection reads into one buffer, made when the first one reads.
let RBUF = null, RVIEW = null, SOURCE = null;
function readBuffer() {
  RBUF = new ByteArray(65536);
  RVIEW = new Uint8Array(RBUF.buffer);
  SOURCE = { array: RBUF, view: RVIEW };
}

const CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

let nextConnId = 1;

// One server connection: reads requests one at a time, answers each in order.
// A request's body as the handler reads it (serve's streamRequests). The
// connection reads the socket only while no chunk waits here, so a handler
// that does not take chunks stops the client.
class RequestSource {
  constructor(conn, chunks) {
    this.conn = conn;
    this.chunks = chunks;
    this.state = "open";   // then "ended", "cancelled" or "failed"
    this.error = null;
    this.waiter = null;
  }
  push(view) {
    this.chunks.push(view);
    this.wake();
  }
  end() {
    if (this.state === "open") this.state = "ended";
    this.wake();
  }
  fail(e) {
    if (this.state !== "open") return;
    this.state = "failed";
    this.error = e;
    this.wake();
  }
  wake() {
    const w = this.waiter;
    this.waiter = null;
    if (w) w();
  }
  get waiting() {
    return this.waiter !== null;
  }
  async pull() {
    for (;;) {
      if (this.chunks.length) {
        const c = this.chunks.shift();
        if (this.chunks.length === 0) this.conn.resumeBody(this);
        return c;
      }
      if (this.state === "failed") throw this.error;
      if (this.state !== "open") return null;
      this.conn.resumeBody(this);
      await new Promise((resolve) => (this.waiter = resolve));
    }
  }
  cancel() {
    this.chunks.length = 0;
    if (this.state === "open") this.state = "cancelled";
    this.wake();
  }
}

class ServerConnection {
  constructor(server, socket) {
    this.id = nextConnId++;
    this.server = server;
    this.socket = socket;
    this.fd = socket.fileno();
    this.parser = new Parser("request", server.limits);
    this.feed = null;      // the RequestSource of a body still coming, with streamRequests
    this.early = [];       // its chunks before the handler has it
    // Copies: the bytes are in the read buffer every connection shares.
    if (server.streamRequests) this.parser.sink = (view) => (this.feed === null ? this.early : this.feed.chunks).push(view.slice());
    this.data = null;      // bytes kept between reads, or null
    this.pos = 0;
    this.end = 0;
    this.busy = false;     // a request is with the handler or being written
    this.out = [];         // pending output items
    this.closeAfter = false;
    this.draining = false; // lingering close: the write side is shut
    this.peerEnded = false;
    this.closed = false;
    this.events = -1;
    this.deadline = 0;
    this.headStart = 0;
    this.requests = 0;
    this.lastActive = Date.now();
    this.onEvents = (revents) => this._onEvents(revents);
    this._remote = undefined;
    this.setInterest(READ);
  }

  remote() {
    if (this._remote === undefined) {
      try {
        this._remote = this.socket.remoteAddress();
      } catch (e) {
        this._remote = null;
      }
    }
    return this._remote;
  }

  setInterest(events) {
    if (this.closed || events === this.events) return;
    this.events = events;
    core.watch(this.fd, events, this.onEvents);
  }

  _onEvents(revents) {
    if (this.closed) return;
    try {
      if (this.out.length && revents & (WRITE | ERROR | HANGUP)) this.flush();
      if (!this.closed && revents & (READ | ERROR | HANGUP) && this.events & READ) this.readable();
    } catch (e) {
      this.server._report(e);
      this.destroy();
    }
  }

  readable() {
    let n;
    try {
      if (!RBUF) readBuffer();
      n = this.socket.read(RBUF, 0, 65536);
    } catch (e) {
      return this.destroy();
    }
    if (n === -1) return;
    this.lastActive = Date.now();
    if (n === 0) {
      this.peerEnded = true;
      if (this.feed !== null) {
        this.feed.fail(new HttpError(400, "the client closed the connection in the middle of the request body"));
        this.feed = null;
      }
      if (this.draining || (!this.busy && !this.parser.inMessage)) return this.destroy();
      if (!this.busy) return this.destroy();
      this.setInterest(this.out.length ? WRITE : 0);
      return;
    }
    if (this.draining) return;
    if (this.data === null) {
      this.data = RVIEW;
      this.pos = 0;
      this.end = n;
    } else {
      this.append(n);
    }
    if (!this.busy || this.feed !== null) this.parse();
    this.keep();
  }

  // The handler took the last chunk waiting: read on.
  resumeBody(source) {
    if (this.closed || this.feed !== source) return;
    // The wait was the handler's, not the client's.
    this.lastActive = Date.now();
    this.parse();
    this.keep();
  }

  // Appends RVIEW[0..n) to the connection's own buffer.
  append(n) {
    const have = this.end - this.pos;
    let buf = this.data;
    if (this.pos + have + n > buf.length) {
      if (have + n > buf.length || this.pos > 0) {
        const grown = new Uint8Array(Math.max(have + n, Math.min(buf.length * 2, have + n + 65536)));
        grown.set(buf.subarray(this.pos, this.end));
        buf = grown;
      }
      this.data = buf;
      this.end = have;
      this.pos = 0;
    }
    buf.set(RVIEW.subarray(0, n), this.end);
    this.end += n;
  }

  // Keeps unparsed bytes out of the shared read buffer before the next read.
  keep() {
    if (this.closed) return;
    if (this.pos >= this.end) {
      this.data = null;
      this.pos = this.end = 0;
    } else if (this.data === RVIEW) {
      this.data = RVIEW.slice(this.pos, this.end);
      this.end -= this.pos;
      this.pos = 0;
    }
    // Backpressure: while a request is being answered, read no more than a
    // head's worth ahead; while a streamed body's chunk waits for the handler, nothing.
    const hold = this.feed !== null ? this.feed.chunks.length > 0 : this.busy && this.end - this.pos > this.server.limits.maxHeaderSize;
    if (!this.closed && !this.draining) this.setInterest((hold ? 0 : READ) | (this.out.length ? WRITE : 0));
  }

  parse() {
    while ((!this.busy || this.feed !== null) && !this.closed && this.data !== null && this.pos < this.end) {
      const parser = this.parser;
      const wasIn = parser.inMessage;
      const feed = this.feed;
      if (feed !== null && feed.chunks.length > 0) break;
      try {
        this.pos = parser.execute(this.data, this.pos, this.end, SOURCE);
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        if (feed === null) return this.fail(e.status, e.message);
        // The handler has the request: its body's read fails, and the
        // connection ends after the answer.
        this.feed = null;
        this.closeAfter = true;
        this.data = null;
        this.server.stats.rejected++;
        return feed.fail(e);
      }
      if (feed !== null) feed.wake();
      if (!wasIn && parser.inMessage) this.headStart = Date.now();
      if (parser.message) {
        const head = parser.take();
        if (feed !== null) {
          this.feed = null;
          feed.end();
        } else if (this.early.length) {
          // A streamed body that came whole with its head.
          const source = new RequestSource(this, this.early);
          this.early = [];
          source.end();
          this.dispatch(head, source);
        } else {
          this.dispatch(head);
        }
      } else {
        // A head with Expect: 100-continue is answered before its body comes.
        const head = parser.head;
        if (head && !head.continued && parser.state !== 0) {
          head.continued = true;
          const expect = head.headers.expect;
          if (expect !== undefined) {
            if (expect.toLowerCase() !== "100-continue") return this.fail(417, "unknown expectation");
            if (head.minor === 1) this.socket.write(CONTINUE);
          }
        }
        if (this.server.streamRequests && head && !this.busy && parser.state !== 0) {
          this.feed = new RequestSource(this, this.early);
          this.early = [];
          this.dispatch(head, this.feed);
          continue;
        }
        break;
      }
    }
  }

  dispatch(head, source = null) {
    this.busy = true;
    this.requests++;
    const server = this.server;
    const expect = head.headers.expect;
    if (expect !== undefined && expect.toLowerCase() !== "100-continue") return this.fail(417, "unknown expectation");
    const connection = head.headers.connection;
    let keepAlive = head.minor === 1;
    if (connection !== undefined) {
      const c = connection.toLowerCase();
      if (c === "close" || c.includes("close")) keepAlive = false;
      else if (head.minor === 0 && c.includes("keep-alive")) keepAlive = true;
    }
    if (server.closing) keepAlive = false;
    const request = new Request(head, this, source);
    request.keepAlive = keepAlive;
    // A streamed body's own failure (too large, cut, stopped) is the
    // client's, answered with its status.
    const failed = (e) => {
      if (e instanceof HttpError && source !== null && source.error === e) {
        this.closeAfter = true;
        return this.respond(request, errorResponse(e.status));
      }
      server._report(e);
      this.respond(request, errorResponse(500));
    };
    let result;
    try {
      result = server.handler(request);
    } catch (e) {
      return failed(e);
    }
    if (result && typeof result.then === "function") {
      result.then((res) => this.respond(request, res), failed);
    } else {
      this.respond(request, result);
    }
  }

  // Answers a protocol failure and closes after it.
  fail(status, message) {
    this.busy = true;
    this.server.stats.rejected++;
    // No body for what looks like a HEAD request, even one too broken to parse.
    const d = this.data, p = this.pos;
    const isHead = d !== null && this.end - p >= 5 && d[p] === 72 && d[p + 1] === 69 && d[p + 2] === 65 && d[p + 3] === 68 && d[p + 4] === 32;
    const body = isHead ? "" : status + " " + (STATUS_CODES[status] || "Error") + "\n";
    this.closeAfter = true;
    this.queueString(statusLine(status) + dateHeader() + "Content-Type: text/plain\r\nContent-Length: " + body.length +
                     "\r\nConnection: close\r\n\r\n" + body);
    this.done();
  }

  respond(request, res) {
    if (this.closed) return;
    try {
      this.write(request, normalize(res));
    } catch (e) {
      this.server._report(e);
      if (!this.headSent) {
        this.write(request, errorResponse(500));
      } else {
        this.closeAfter = true;
        this.done();
      }
    }
  }

  write(request, res) {
    const status = res.status;
    const isHead = request.method === "HEAD";
    const noBody = status === 204 || status === 304 || (status >= 100 && status < 200);
    const reason = res.statusText;
    if (reason && !FIELD_VALUE.test(reason)) throw new TypeError("invalid status text " + JSON.stringify(reason));
    let head = (reason ? "HTTP/1.1 " + status + " " + reason + "\r\n" : statusLine(status)) + dateHeader();
    let userLength = -1, hasType = false, hasDate = false;
    for (const [name, rawValue] of headerEntries(res.headers)) {
      const values = Array.isArray(rawValue) ? rawValue : [rawValue];
      for (const v of values) {
        const value = String(v);
        checkHeader(name, value);
        const key = name.toLowerCase();
        if (key === "content-length") {
          userLength = Number(value);
          if (!/^\d+$/.test(value)) throw new TypeError("invalid Content-Length " + value);
        } else if (key === "connection" || key === "transfer-encoding" || key === "date") {
          if (key === "connection" && value.toLowerCase() === "close") request.keepAlive = false;
          if (key === "date") hasDate = true;
          if (key !== "date") continue;
        }
        if (key === "content-type") hasType = true;
        head += name + ": " + value + "\r\n";
      }
    }
    if (hasDate) head = head.replace(dateHeader(), "");
    const body = res.body;
    let kind = "none", length = 0, file = null;
    if (res.file !== undefined && res.file !== null) {
      const f = typeof res.file === "string" ? { path: res.file } : res.file;
      if (io.getType(f.path) !== io.TYPE_FILE || !io.isReadable(f.path)) throw new Error("cannot read file " + f.path);
      const size = io.getSize(f.path);
      const offset = f.offset || 0;
      length = f.length === undefined ? Math.max(0, size - offset) : Math.min(f.length, Math.max(0, size - offset));
      kind = "file";
      file = { path: f.path, offset };
    } else if (body === undefined || body === null) {
      kind = "none";
    } else if (typeof body === "string") {
      kind = "string";
      length = body.length < 65536 ? utf8Length(body) : -1;
    } else if (isBytes(body)) {
      kind = "bytes";
    } else if (typeof body[Symbol.asyncIterator] === "function" || typeof body[Symbol.iterator] === "function") {
      kind = "stream";
    } else {
      throw new TypeError("unsupported response body");
    }
    let bytes = null;
    if (kind === "string" && length < 0) {
      bytes = utf8Encode(body);
      length = bytes.length;
      kind = "bytes";
    } else if (kind === "bytes") {
      bytes = toBytes(body);
      length = bytes.length;
    }
    let chunked = false;
    if (!noBody) {
      if (kind === "stream") {
        if (userLength >= 0) length = userLength;
        else if (request.httpVersion === "1.1") {
          chunked = true;
          head += "Transfer-Encoding: chunked\r\n";
        } else request.keepAlive = false;
      } else {
        if (userLength >= 0 && userLength !== length && !isHead) throw new TypeError("Content-Length " + userLength + " does not match the body's " + length + " bytes");
        if (userLength < 0) head += "Content-Length: " + length + "\r\n";
      }
    }
    if (this.server.closing) request.keepAlive = false;
    // A body not read to its end leaves no place for the next request.
    if (this.feed !== null) request.keepAlive = false;
    if (!request.keepAlive) {
      head += "Connection: close\r\n";
      this.closeAfter = true;
    } else if (request.httpVersion === "1.0") {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    this.headSent = true;
    this.server.stats.responses++;
    if (isHead || noBody) {
      if (kind === "stream" && typeof body.return === "function") Promise.resolve().then(() => body.return()).catch(() => {});
      else if (body instanceof BodyStream && !body.locked) body.cancel().catch(() => {});
      this.queueString(head);
      return this.done();
    }
    if (kind === "string") {
      this.queueString(head + body);
      return this.done();
    }
    if (kind === "none") {
      this.queueString(head);
      return this.done();
    }
    if (kind === "bytes") {
      // A small body goes with its head, in one write and one packet.
      if (bytes.length <= SMALL_BODY && this.out.length === 0) {
        const headLength = utf8Length(head);
        const all = new Uint8Array(headLength + bytes.length);
        core.utf8EncodeInto(head, all);
        all.set(bytes, headLength);
        this.queueBytes(all, 0);
        return this.done();
      }
      this.queueString(head);
      this.queueBytes(bytes, 0);
      return this.done();
    }
    if (kind === "file") {
      this.queueString(head);
      if (length > 0) {
        const fd = new io.FileDesc(file.path);
        this.out.push({ file: fd, offset: file.offset, remaining: length });
        if (this.out.length === 1) this.flush();
      }
      return this.done();
    }
    // A stream: each chunk is written once the one before is with the kernel.
    this.queueString(head);
    this.streamBody(body, chunked, length);
  }

  async streamBody(body, chunked, length) {
    const it = typeof body[Symbol.asyncIterator] === "function" ? body[Symbol.asyncIterator]() : body[Symbol.iterator]();
    let sent = 0;
    try {
      for (;;) {
        await this.drained();
        if (this.closed) {
          if (typeof it.return === "function") await it.return();
          return;
        }
        const { value, done } = await it.next();
        if (done) break;
        if (value === undefined || value === null) continue;
        const bytes = typeof value === "string" ? utf8Encode(value) : toBytes(value);
        if (bytes.length === 0) continue;
        sent += bytes.length;
        if (!chunked && length >= 0 && sent > length) throw new Error("stream longer than its Content-Length");
        if (chunked) this.queueString(bytes.length.toString(16) + "\r\n");
        this.queueBytes(bytes, 0);
        if (chunked) this.queueString("\r\n");
      }
      if (chunked) this.queueString("0\r\n\r\n");
      else if (length >= 0 && sent !== length) throw new Error("stream shorter than its Content-Length");
    } catch (e) {
      this.server._report(e);
      // The head is out: the only way left to say it failed is to cut the connection.
      return this.destroy();
    }
    this.done();
  }

  // Resolves when the output queue is empty.
  drained() {
    if (this.out.length === 0 || this.closed) return Promise.resolve();
    return new Promise((resolve) => {
      this.onDrained = resolve;
    });
  }

  queueString(s) {
    if (this.closed) return;
    if (this.out.length === 0) {
      let n;
      try {
        n = this.socket.write(s);
      } catch (e) {
        return this.destroy();
      }
      const total = utf8Length(s);
      if (n === total) return;
      this.out.push({ bytes: utf8Encode(s), offset: Math.max(0, n) });
      this.setInterest(this.events | WRITE);
      return;
    }
    this.out.push({ bytes: utf8Encode(s), offset: 0 });
  }

  queueBytes(bytes, offset) {
    if (this.closed) return;
    this.out.push({ bytes, offset });
    if (this.out.length === 1) this.flush();
  }

  flush() {
    const out = this.out;
    while (out.length && !this.closed) {
      const item = out[0];
      let n;
      try {
        if (item.file) {
          n = this.socket.sendFile(item.file, item.offset, item.remaining);
          if (n === 0) throw new Error("file shorter than announced");
        } else {
          n = this.socket.write(item.bytes, item.offset);
        }
      } catch (e) {
        return this.destroy();
      }
      if (n === -1) break;
      this.lastActive = Date.now();
      if (item.file) {
        item.offset += n;
        item.remaining -= n;
        if (item.remaining > 0) continue;
        item.file.close();
      } else {
        item.offset += n;
        if (item.offset < item.bytes.length) break;
      }
      out.shift();
    }
    if (this.closed) return;
    if (out.length === 0) {
      if (this.onDrained) {
        const d = this.onDrained;
        this.onDrained = null;
        d();
      }
      if (this.finished) this.afterResponse();
      else this.setInterest(this.events & ~WRITE);
    } else {
      this.setInterest(this.events | WRITE);
    }
  }

  // The response is queued; the next request may begin once it is written.
  done() {
    this.finished = true;
    if (this.out.length === 0) this.afterResponse();
    else this.setInterest((this.events & READ) | WRITE);
  }

  afterResponse() {
    if (this.feed !== null) {
      this.feed.cancel();
      this.feed = null;
      this.closeAfter = true;
    }
    this.finished = false;
    this.busy = false;
    this.headSent = false;
    if (this.closeAfter || this.peerEnded) return this.lingeringClose();
    if (this.server.closing && !this.parser.inMessage) return this.lingeringClose();
    this.setInterest(READ);
    this.parse();
    this.keep();
  }

  // Shuts the write side and reads what the peer still sends for a moment,
  // so that its unread request bytes do not reset the answer away.
  lingeringClose() {
    if (this.closed) return;
    if (this.peerEnded) return this.destroy();
    this.draining = true;
    this.data = null;
    try {
      this.socket.shutdown("write");
    } catch (e) {
      return this.destroy();
    }
    this.deadline = Date.now() + 2000;
    this.setInterest(READ);
  }

  destroy() {
    if (this.closed) return;
    this.closed = true;
    if (this.feed !== null) this.feed.fail(new HttpError(400, "the connection closed in the middle of the request body"));
    core.unwatch(this.fd);
    for (const item of this.out) if (item.file) item.file.close();
    this.out = [];
    this.data = null;
    try {
      this.socket.close();
    } catch (e) {
      /* closed */
    }
    if (this.onDrained) this.onDrained();
    this.server._forget(this);
  }

  // Called by the server's sweep with the current time.
  sweep(now, limits) {
    if (this.draining) {
      if (now > this.deadline) this.destroy();
      return;
    }
    if (this.busy) {
      if (this.out.length && now - this.lastActive > limits.idleTimeout) this.destroy();
      else if (this.feed !== null && this.feed.waiting && now - this.lastActive > limits.idleTimeout) {
        // A streamed body that stopped coming while the handler waits for it.
        this.closeAfter = true;
        this.feed.fail(new HttpError(408, "request body timed out"));
        this.feed = null;
      }
      return;
    }
    if (this.parser.inMessage) {
      if (this.parser.state === 0 ? now - this.headStart > limits.headersTimeout : now - this.lastActive > limits.idleTimeout) {
        this.fail(408, "request timed out");
      }
    } else if (now - this.lastActive > limits.keepAliveTimeout) {
      this.destroy();
    }
  }
}

function errorResponse(status) {
  return { status, headers: { "Content-Type": "text/plain" }, body: status + " " + STATUS_CODES[status] + "\n" };
}

const RESULT_KINDS = "a string, bytes, a Response, a description {status, headers, body} or an array or plain object (sent as JSON)";

// An object describes the response when it has one of these, its own or
// inherited; other plain objects and arrays are data, sent as JSON.
function isDescription(res) {
  return "status" in res || "headers" in res || "body" in res || "file" in res;
}

function isPlainObject(value) {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function jsonResponse(value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch (e) {
    throw new TypeError("the handler's result cannot be sent as JSON: " + (e && e.message), { cause: e });
  }
  if (text === undefined) throw new TypeError("the handler's result cannot be sent as JSON: its toJSON gave nothing");
  return { status: 200, headers: { "Content-Type": "application/json; charset=utf-8" }, body: text };
}

// What a handler may return: a string or bytes (200), a Response, a response
// description, or data for JSON. Numbers and booleans are refused rather than
// guessed at: `return 404` is more likely a status than a body.
function normalize(res) {
  if (res === undefined || res === null) throw new TypeError("the handler returned no response");
  if (typeof res === "string")
    return { status: 200, headers: { "Content-Type": "text/plain; charset=utf-8" }, body: res };
  if (typeof res !== "object") {
    let text;
    try {
      text = String(res);
    } catch (e) {
      text = typeof res;
    }
    throw new TypeError("unsupported response " + typeof res + " " + text + ": return " + RESULT_KINDS +
                        (typeof res === "number" ? "; for a status alone, {status: " + text + "}" : ""));
  }
  if (res instanceof Response) {
    const status = res.status;
    if (!Number.isInteger(status) || status < 100 || status > 999) throw new TypeError("invalid status " + status);
    // A body read as it comes is passed on as it comes, once.
    if (res._body === null && res._stream !== null && (res.bodyUsed || res._stream.locked))
      throw new TypeError("the Response's body was already read");
    return { status, statusText: res.statusText, headers: res.headers, body: res._body === null ? res._stream : res._body };
  }
  if (isBytes(res)) return { status: 200, headers: { "Content-Type": "application/octet-stream" }, body: res };
  if (Array.isArray(res)) return jsonResponse(res);
  if (isDescription(res)) {
    const status = res.status === undefined ? 200 : Number(res.status);
    if (!Number.isInteger(status) || status < 100 || status > 999)
      throw new TypeError("invalid status " + JSON.stringify(res.status) + " (an object with status, headers, body or file " +
                          "describes the response; send data that has such keys with Response.json(value))");
    return { status, headers: res.headers, body: res.body, file: res.file };
  }
  // Only the script's own data is written out: a class instance may hold
  // fields never meant to leave the process, and a Map or Set would come out
  // as {}.
  if (isPlainObject(res) || typeof res.toJSON === "function") return jsonResponse(res);
  const ctor = res.constructor && typeof res.constructor.name === "string" && res.constructor.name ? res.constructor.name : "Object";
  throw new TypeError("unsupported response: a " + ctor + " object; return " + RESULT_KINDS + ", or Response.json(value)");
}

export class HttpServer {
  constructor(options) {
    this.handler = options.handler;
    if (typeof this.handler !== "function") throw new TypeError("serve: handler must be a function");
    this.limits = Object.assign({}, DEFAULT_LIMITS, {
      headersTimeout: 10000, idleTimeout: 30000, keepAliveTimeout: 5000,
    }, options.limits || {});
    for (const k of ["maxHeaderSize", "maxHeaders", "maxBodySize", "headersTimeout", "idleTimeout", "keepAliveTimeout"])
      if (options[k] !== undefined) this.limits[k] = options[k];
    this.onError = options.onError || null;
    this.streamRequests = !!options.streamRequests;
    this.connections = new Set();
    this.closing = false;
    this.stats = { connections: 0, responses: 0, rejected: 0 };
    this._closeWaiters = [];
    this.listener = listen({ host: options.host, port: options.port, backlog: options.backlog || 511,
                             reuseAddress: options.reuseAddress, raw: (s) => this._accept(s) });
    this.port = this.listener.port;
    this.address = this.listener.address;
    const tick = Math.max(50, Math.min(1000, Math.min(this.limits.headersTimeout, this.limits.keepAliveTimeout, this.limits.idleTimeout) / 4));
    this._sweeper = setInterval(() => this._sweep(), tick);
  }

  _accept(socket) {
    if (this.closing) return socket.close();
    const c = new ServerConnection(this, socket);
    this.connections.add(c);
    this.stats.connections++;
  }

  _sweep() {
    const now = Date.now();
    for (const c of this.connections) c.sweep(now, this.limits);
  }

  _forget(c) {
    this.connections.delete(c);
    if (this.closing && this.connections.size === 0) this._closed();
  }

  _report(e) {
    if (this.onError) {
      try {
        this.onError(e);
      } catch (ignored) { /* nothing left to tell */ }
    } else if (typeof core.write === "function") {
      core.write(2, "kiv:http: " + (e && e.stack ? e.message + "\n" + e.stack : String(e)) + "\n");
    }
  }

  _closed() {
    if (this._cutTimer) clearTimeout(this._cutTimer);
    this._cutTimer = 0;
    clearInterval(this._sweeper);
    this._sweeper = 0;
    for (const w of this._closeWaiters.splice(0)) w();
  }

  // close({timeout = 5000}) -> Promise: stops accepting, lets requests under
  // way finish (their responses say Connection: close), closes idle
  // connections at once and cuts what is left after the timeout.
  close({ timeout = 5000 } = {}) {
    if (!this.closing) {
      this.closing = true;
      this.listener.close();
      for (const c of Array.from(this.connections)) {
        if (!c.busy && !c.parser.inMessage) c.destroy();
      }
      if (this.connections.size === 0) this._closed();
      else this._cutTimer = setTimeout(() => { for (const c of Array.from(this.connections)) c.destroy(); }, timeout);
    }
    if (this._sweeper === 0) return Promise.resolve();
    return new Promise((resolve) => this._closeWaiters.push(resolve));
  }
}

// serve({port = 0, host = "127.0.0.1", handler, ...limits}) -> HttpServer,
// listening at once on server.port
// serve(options), serve(handler) or serve(options, handler): the forms of
// the runtimes users come from. A handler given apart wins over options.handler.
export function serve(options, handler) {
  if (typeof options === "function") [options, handler] = [{}, options];
  if (options === undefined || options === null) options = {};
  if (typeof options !== "object") throw new TypeError("serve: options must be an object");
  if (handler !== undefined) options = { ...options, handler };
  return new HttpServer(options);
}

// --- static files ------------------------------------------------------------

export const CONTENT_TYPES = {
  html: "text/html; charset=utf-8", htm: "text/html; charset=utf-8", css: "text/css; charset=utf-8",
  js: "text/javascript; charset=utf-8", mjs: "text/javascript; charset=utf-8", json: "application/json",
  txt: "text/plain; charset=utf-8", md: "text/markdown; charset=utf-8", csv: "text/csv; charset=utf-8",
  xml: "application/xml", svg: "image/svg+xml", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg",
  gif: "image/gif", webp: "image/webp", ico: "image/x-icon", avif: "image/avif", bmp: "image/bmp",
  // What phones and cameras leave in a photo folder beside the JPEGs.
  heic: "image/heic", heif: "image/heif", tif: "image/tiff", tiff: "image/tiff", mov: "video/quicktime",
  pdf: "application/pdf", wasm: "application/wasm", zip: "application/zip", gz: "application/gzip",
  mp4: "video/mp4", webm: "video/webm", mp3: "audio/mpeg", ogg: "audio/ogg", wav: "audio/wav",
  woff: "font/woff", woff2: "font/woff2", ttf: "font/ttf", otf: "font/otf",
};

export function contentType(path) {
  const dot = path.lastIndexOf(".");
  const ext = dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
  return CONTENT_TYPES[ext] || "application/octet-stream";
}

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

// The path segments of a request target, decoded; null when the target
// could name something outside the root (.., NUL, a backslash, bad escapes).
export function safeSegments(target) {
  let path = target;
  const q = path.indexOf("?");
  if (q >= 0) path = path.slice(0, q);
  const hash = path.indexOf("#");
  if (hash >= 0) path = path.slice(0, hash);
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(path)) {
    const slash = path.indexOf("/", path.indexOf("//") + 2);
    path = slash < 0 ? "/" : path.slice(slash);
  }
  if (path[0] !== "/") return null;
  const out = [];
  for (const raw of path.split("/")) {
    let seg;
    try {
      seg = decodeURIComponent(raw);
    } catch (e) {
      return null;
    }
    if (seg === "" || seg === ".") continue;
    if (seg === ".." || seg.includes("/") || seg.includes("\\") || seg.includes("\0")) return null;
    out.push(seg);
  }
  return out;
}

function httpDate(ms) {
  return new Date(ms).toUTCString();
}

// The page of a directory listing: a list of links to its entries.
export function listingPage(urlPath, dir, names) {
  const rows = names.map((n) => {
    const isDir = io.getType(dir + "/" + n) === io.TYPE_DIRECTORY;
    const href = encodeURIComponent(n) + (isDir ? "/" : "");
    return '<li><a href="' + href + '">' + escapeHtml(n) + (isDir ? "/" : "") + "</a></li>";
  });
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Index of " + escapeHtml(urlPath) +
    "</title></head>\n<body><h1>Index of " + escapeHtml(urlPath) + "</h1>\n<ul>\n" +
    (urlPath !== "/" ? '<li><a href="../">../</a></li>\n' : "") + rows.join("\n") + "\n</ul></body></html>\n";
}

// serveDir(root, {index = ["index.html"], listing = false}) -> a handler
// that serves the files under root: content types, Range, If-Modified-Since,
// index files and, when asked, directory listings (listing may also be a
// function (request, dirPath, names) -> response). No path leaves root.
export function serveDir(root, options = {}) {
  const indexNames = options.index === undefined ? ["index.html"] : [].concat(options.index || []);
  const listing = options.listing || false;
  root = String(root).replace(/\/+$/, "") || "/";
  if (io.getType(root) !== io.TYPE_DIRECTORY) throw new Error("serveDir: " + root + " is not a directory");
  return function (request) {
    if (request.method !== "GET" && request.method !== "HEAD")
      return { status: 405, headers: { Allow: "GET, HEAD", "Content-Type": "text/plain" }, body: "405 Method Not Allowed\n" };
    const segments = safeSegments(request.url);
    if (segments === null) return errorResponse(400);
    // Hidden names stay hidden, as most static servers keep them.
    if (segments.some((s) => s[0] === ".")) return errorResponse(404);
    let path = root + (segments.length ? "/" + segments.join("/") : "");
    let type = io.getType(path);
    if (type === io.TYPE_DIRECTORY) {
      // One leading slash: "//name/" in a Location is another host's URL.
      if (!request.path.endsWith("/"))
        return { status: 301, headers: { Location: request.path.replace(/^\/+/, "/") + "/" + (request.query ? "?" + request.query : ""), "Content-Type": "text/plain" }, body: "moved\n" };
      const index = indexNames.map((n) => path + "/" + n).find((p) => io.getType(p) === io.TYPE_FILE);
      if (!index) {
        if (!listing || !io.isReadable(path)) return errorResponse(404);
        const names = io.list(path).filter((n) => n[0] !== ".").sort();
        if (typeof listing === "function") return listing(request, path, names);
        return { status: 200, headers: { "Content-Type": "text/html; charset=utf-8" }, body: listingPage(request.path, path, names) };
      }
      path = index;
      type = io.TYPE_FILE;
    } else if (request.path.endsWith("/")) {
      // "file.html/" names a directory that is not there; served, the page's
      // relative links would resolve under a directory of that name.
      return errorResponse(404);
    }
    if (type !== io.TYPE_FILE || !io.isReadable(path)) return errorResponse(404);
    const size = io.getSize(path);
    const mtime = io.getModifyTime(path);
    const lastModified = httpDate(mtime);
    // The validator browsers and caches send back in If-None-Match: the
    // file's time and size, as other static servers make it.
    const etag = '"' + Math.floor(mtime / 1000).toString(16) + "-" + size.toString(16) + '"';
    const headers = { "Content-Type": contentType(path), "Last-Modified": lastModified, ETag: etag, "Accept-Ranges": "bytes" };
    const notModified = { status: 304, headers: { "Last-Modified": lastModified, ETag: etag } };
    const inm = request.headers["if-none-match"];
    if (inm !== undefined) {
      // Weak comparison, as for GET and HEAD; If-Modified-Since is then ignored.
      if (inm.trim() === "*" || inm.split(",").some((t) => t.trim().replace(/^W\//, "") === etag)) return notModified;
    } else {
      const ims = request.headers["if-modified-since"];
      const since = ims === undefined ? NaN : Date.parse(ims);
      if (!Number.isNaN(since) && Math.floor(mtime / 1000) <= Math.floor(since / 1000)) return notModified;
    }
    const range = request.headers.range;
    // If-Range: the range only while the file is the one the client has
    // part of (same strong ETag, or the same date); otherwise all of it.
    const ifRange = request.headers["if-range"];
    const rangeHolds = ifRange === undefined || (/^\s*(W\/)?"/.test(ifRange) ? ifRange.trim() === etag : Date.parse(ifRange) === Math.floor(mtime / 1000) * 1000);
    if (range !== undefined && rangeHolds) {
      const m = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
      if (m && (m[1] !== "" || m[2] !== "")) {
        let start, end;
        if (m[1] === "") {
          const suffix = Number(m[2]);
          start = Math.max(0, size - suffix);
          end = size - 1;
        } else {
          start = Number(m[1]);
          end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
        }
        if (start >= size || start > end || (m[1] === "" && Number(m[2]) === 0)) {
          headers["Content-Range"] = "bytes */" + size;
          return { status: 416, headers, body: "" };
        }
        headers["Content-Range"] = "bytes " + start + "-" + end + "/" + size;
        return { status: 206, headers, file: { path, offset: start, length: end - start + 1 } };
      }
      // Several ranges or an odd unit: the whole file, which the RFC allows.
    }
    return { status: 200, headers, file: { path, length: size } };
  };
}

// --- client ------------------------------------------------------------------

// The parts of an http:// URL, read as the URL standard (and so Node's
// fetch) reads it: tabs and line breaks dropped, spaces and non-ASCII in the
// path and query percent-encoded, dot segments resolved. The text itself
// went into the request line, so a URL with CR LF in it wrote headers of
// its own choosing.
export function parseUrl(url) {
  const text = String(url);
  const port = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*:(\d+)(?:[/?#]|$)/i.exec(text);
  if (port && (Number(port[1]) < 1 || Number(port[1]) > 65535)) throw new TypeError("fetch: port out of range in " + text);
  const u = (urlModule ??= core.importBuiltin("kiv:url")).URL.parse(text);
  if (u === null) throw new TypeError("fetch: invalid URL " + JSON.stringify(text));
  const scheme = u.protocol.slice(0, -1);
  if (scheme === "https") throw new TypeError("fetch: https is not supported (kiv:http has no TLS)");
  if (scheme !== "http") throw new TypeError("fetch: unsupported scheme " + scheme + ": (only http://)");
  if (u.hostname === "") throw new TypeError("fetch: URL without a host");
  return { scheme, host: u.hostname.replace(/^\[|\]$/g, ""), hostHeader: u.host, port: u.port ? Number(u.port) : 80,
           path: u.pathname + u.search, href: u.hash ? u.href.slice(0, -u.hash.length) : u.href };
}

// What console.log shows of Headers and Response: their public parts.
const INSPECT = Symbol.for("nodejs.util.inspect.custom");
const shown = (name, fields) => Object.assign(new ({ [name]: class {} })[name](), fields);

// HTTP whitespace around a value goes; NUL, CR and LF inside are refused.
function headerValue(value) {
  const v = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
  if (/[\0\r\n]/.test(v)) throw new TypeError("Headers: invalid value " + JSON.stringify(v));
  return v;
}

function headerName(name) {
  const n = String(name);
  if (!TOKEN.test(n)) throw new TypeError("Headers: invalid header name " + JSON.stringify(n));
  return n.toLowerCase();
}

// Header fields by name, without regard to case. Repeated fields are joined
// with ", ", except Set-Cookie, whose values cannot be joined: it is kept as
// a list, iterated one entry per value, as getSetCookie() gives them.
export class Headers {
  constructor(init) {
    this._map = new Map();
    for (const entry of headerEntries(init)) {
      if (!Array.isArray(entry) || entry.length !== 2) throw new TypeError("Headers: each entry must be a [name, value] pair");
      this.append(entry[0], entry[1]);
    }
  }
  append(name, value) {
    const key = headerName(name);
    const v = headerValue(value);
    const prior = this._map.get(key);
    if (key === "set-cookie") this._map.set(key, prior === undefined ? [v] : prior.concat(v));
    else this._map.set(key, prior === undefined ? v : prior + ", " + v);
  }
  set(name, value) {
    const key = headerName(name);
    const v = headerValue(value);
    this._map.set(key, key === "set-cookie" ? [v] : v);
  }
  get(name) {
    const v = this._map.get(headerName(name));
    return v === undefined ? null : Array.isArray(v) ? v.join(", ") : v;
  }
  getSetCookie() {
    return (this._map.get("set-cookie") || []).slice();
  }
  has(name) {
    return this._map.has(headerName(name));
  }
  delete(name) {
    this._map.delete(headerName(name));
  }
  // The pairs as they are now, Set-Cookie one by one. An array's iterator,
  // not a generator: a server walks every response's headers, and
  // generators are slow in this engine.
  #pairs() {
    const out = [];
    for (const [k, v] of this._map) {
      if (Array.isArray(v)) for (const one of v) out.push([k, one]);
      else out.push([k, v]);
    }
    return out;
  }
  entries() {
    return this.#pairs()[Symbol.iterator]();
  }
  keys() {
    return this.#pairs().map(([k]) => k)[Symbol.iterator]();
  }
  values() {
    return this.#pairs().map(([, v]) => v)[Symbol.iterator]();
  }
  forEach(fn, thisArg) {
    for (const [k, v] of this.#pairs()) fn.call(thisArg, v, k, this);
  }
  [Symbol.iterator]() {
    return this.entries();
  }
  get [Symbol.toStringTag]() {
    return "Headers";
  }
  [INSPECT]() {
    return shown("Headers", Object.fromEntries(this._map));
  }
}

// Statuses whose responses carry no body.
const NULL_BODY_STATUS = [101, 103, 204, 205, 304];
let urlModule = null;

// Bytes of any kind as a Uint8Array over the same memory.
function toBytes(b) {
  return b instanceof Uint8Array ? b : b instanceof ByteArray ? new Uint8Array(b.buffer)
       : b instanceof ArrayBuffer ? new Uint8Array(b) : new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
}

function isBytes(b) {
  return b instanceof ByteArray || b instanceof ArrayBuffer || ArrayBuffer.isView(b);
}

// A body given to new Response(): its bytes (a copy, so that later changes to
// the caller's buffer do not reach the answer) or its text, its default type,
// and for an async iterable (another response's body) the source it is read
// from as it comes. A text is encoded only when the body is read: a server
// sends it with its head in one write.
function extractBody(body) {
  if (body === null || body === undefined) return [null, null, null];
  if (isBytes(body)) return [toBytes(body).slice(), null, null];
  if (typeof body === "object" && body instanceof (urlModule ??= core.importBuiltin("kiv:url")).URLSearchParams)
    return [String(body), "application/x-www-form-urlencoded;charset=UTF-8", null];
  if (body instanceof BodyStream) return [null, null, body._take()];
  if (typeof body === "object" && typeof body[Symbol.asyncIterator] === "function") return [null, null, iterableSource(body)];
  return [String(body), "text/plain;charset=UTF-8", null];
}

// --- bodies read as they come ------------------------------------------------
// A source gives a body's chunks: pull() -> a promise of a Uint8Array, or of
// null at the end; cancel() drops the rest.

function bytesSource(bytes) {
  let left = bytes.length ? bytes : null;
  return {
    pull: async () => {
      const b = left;
      left = null;
      return b;
    },
    cancel() {
      left = null;
    },
  };
}

function iterableSource(iterable) {
  let it = null, done = false;
  return {
    async pull() {
      if (done) return null;
      it ??= iterable[Symbol.asyncIterator]();
      for (;;) {
        const r = await it.next();
        if (r.done || done) {
          done = true;
          return null;
        }
        const v = r.value;
        const b = typeof v === "string" ? utf8Encode(v) : isBytes(v) ? toBytes(v) : null;
        if (b === null) throw new TypeError("Response: a body stream gave " + (v === null ? "null" : typeof v) + ", not bytes or a string");
        if (b.length) return b;
      }
    },
    cancel() {
      if (done) return;
      done = true;
      if (it !== null && typeof it.return === "function") Promise.resolve().then(() => it.return()).catch(() => {});
    },
  };
}

// Two sources that each give every chunk of one (what clone() makes of a
// body not yet read). A chunk waits for the slower of the two.
function teeSource(src) {
  const queues = [[], []], cancelled = [false, false];
  let pulling = null, ended = false, error = null;
  const branch = (i) => ({
    async pull() {
      for (;;) {
        if (queues[i].length) return queues[i].shift();
        if (error !== null) throw error;
        if (ended) return null;
        pulling ??= src.pull().then((v) => {
          if (v === null) ended = true;
          else for (let j = 0; j < 2; j++) if (!cancelled[j]) queues[j].push(v);
        }, (e) => {
          error = e;
        }).finally(() => {
          pulling = null;
        });
        await pulling;
      }
    },
    cancel() {
      cancelled[i] = true;
      queues[i].length = 0;
      if (cancelled[0] && cancelled[1]) src.cancel();
    },
  });
  return [branch(0), branch(1)];
}

const TAKEN = {};

// A body read as it comes: the part of the Web's ReadableStream that reading
// a response needs. `for await (const chunk of body)` (leaving the loop early
// cancels the body), getReader() with read(), cancel() and releaseLock(),
// cancel(), locked. The chunks are Uint8Arrays.
export class BodyStream {
  constructor(source, owner = null) {
    this._source = source;
    this._owner = owner;   // the Response whose bodyUsed a read sets
    this._reader = null;
    this._state = "readable";
    this._error = null;
    this._last = Promise.resolve();
  }

  get locked() {
    return this._reader !== null;
  }
  get [Symbol.toStringTag]() { return "ReadableStream"; }

  getReader(options) {
    if (options !== undefined && options !== null && options.mode !== undefined)
      throw new RangeError("getReader: only the default reader is supported, not mode " + JSON.stringify(String(options.mode)));
    if (this.locked) throw new TypeError("getReader: the body is locked to a reader");
    return (this._reader = new BodyReader(this));
  }

  cancel(reason) {
    if (this.locked) return Promise.reject(new TypeError("cancel: the body is locked to a reader"));
    return this._cancel(reason);
  }

  values({ preventCancel = false } = {}) {
    const reader = this.getReader();
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      reader.releaseLock();
    };
    return {
      next: () => finished ? Promise.resolve({ value: undefined, done: true }) : reader.read().then((r) => {
        if (r.done) finish();
        return r;
      }, (e) => {
        finish();
        throw e;
      }),
      return: async (value) => {
        if (!finished) {
          if (!preventCancel) await reader.cancel();
          finish();
        }
        return { value, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  [Symbol.asyncIterator](options) {
    return this.values(options);
  }

  _disturb() {
    if (this._owner !== null) this._owner.bodyUsed = true;
  }

  // Reads one after another, however many are asked for at once.
  _read() {
    this._disturb();
    const p = this._last.then(async () => {
      if (this._state === "closed") return { value: undefined, done: true };
      if (this._state === "errored") throw this._error;
      try {
        const value = await this._source.pull();
        if (value === null || this._state === "closed") {
          this._state = "closed";
          return { value: undefined, done: true };
        }
        return { value, done: false };
      } catch (e) {
        if (this._state === "closed") return { value: undefined, done: true };
        this._state = "errored";
        this._error = e;
        throw e;
      }
    });
    this._last = p.catch(() => {});
    return p;
  }

  async _cancel() {
    this._disturb();
    if (this._state === "errored") throw this._error;
    if (this._state === "closed") return;
    this._state = "closed";
    this._source.cancel();
  }

  // The source, for a body passed on whole to another Response: this
  // stream is locked for good.
  _take() {
    if (this.locked || (this._owner !== null && this._owner.bodyUsed) || this._state !== "readable")
      throw new TypeError("Response: the body is locked or was already read");
    this._reader = TAKEN;
    this._disturb();
    return this._source;
  }
}

class BodyReader {
  constructor(stream) {
    this._stream = stream;
  }
  read() {
    if (this._stream === null) return Promise.reject(new TypeError("read: the reader's lock was released"));
    return this._stream._read();
  }
  cancel(reason) {
    if (this._stream === null) return Promise.reject(new TypeError("cancel: the reader's lock was released"));
    return this._stream._cancel(reason);
  }
  releaseLock() {
    if (this._stream === null) return;
    this._stream._reader = null;
    this._stream = null;
  }
}

// The rest of a body, held in full: at most `limit` bytes.
async function readAll(stream, limit, what) {
  const reader = stream.getReader();
  const parts = [];
  let total = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) {
        await reader.cancel();
        throw new TypeError(what + " is larger than maxBodySize (" + limit + " bytes); read it from res.body as it comes");
      }
      parts.push(value);
    }
  } finally {
    reader.releaseLock();
  }
  return parts.length ? joinParts(parts, total) : new Uint8Array(0);
}

// A status as an unsigned 16-bit integer, as the standard converts it.
function uint16(value) {
  const n = Number(value);
  const m = Number.isFinite(n) ? Math.trunc(n) % 65536 : 0;
  return m < 0 ? m + 65536 : m;
}

// A response's status as the constructor takes it: an integer 200 to 599.
function initStatus(init) {
  if (init.status === undefined) return 200;
  const n = uint16(init.status);
  if (n < 200 || n > 599) throw new RangeError("Response: status " + init.status + " is not in the range 200 to 599");
  return n;
}

function initResponse(r, body, init, defaultType, source = null) {
  if (init === undefined || init === null) init = {};
  if (typeof init !== "object") throw new TypeError("Response: init must be an object");
  const status = initStatus(init);
  const statusText = init.statusText === undefined ? "" : String(init.statusText);
  if (!FIELD_VALUE.test(statusText)) throw new TypeError("Response: invalid statusText " + JSON.stringify(statusText));
  const headers = new Headers(init.headers);
  if ((body !== null || source !== null) && NULL_BODY_STATUS.includes(status)) throw new TypeError("Response: a " + status + " response cannot have a body");
  if (defaultType !== null && !headers.has("content-type")) headers.set("Content-Type", defaultType);
  r._status = status;
  r._statusText = statusText;
  r._headers = headers;
  r._url = "";
  r._redirected = false;
  r._type = "default";
  r._body = body;
  r._stream = source === null ? null : new BodyStream(source, r);
  r._limit = Infinity;
  r.bodyUsed = false;
  return r;
}

// A response: what fetch resolves to, and what a handler may return. Its
// body is held in full (`_body`) or read as it comes (`_stream` alone).
export class Response {
  // new Response(body = null, {status = 200, statusText = "", headers})
  constructor(body = null, init = {}) {
    const [bytes, type, source] = extractBody(body);
    initResponse(this, bytes, init, type, source);
  }

  // Response.json(data, init): the data as JSON, application/json.
  static json(data, init = {}) {
    const text = JSON.stringify(data);
    if (text === undefined) throw new TypeError("Response.json: the value cannot be written as JSON");
    return initResponse(Object.create(Response.prototype), text, init, "application/json");
  }

  // Response.redirect(url, status = 302): url must be absolute.
  static redirect(url, status = 302) {
    let href;
    try {
      href = new (urlModule ??= core.importBuiltin("kiv:url")).URL(String(url)).href;
    } catch (e) {
      throw new TypeError("Response.redirect: invalid URL " + JSON.stringify(String(url)));
    }
    const code = uint16(status);
    if (![301, 302, 303, 307, 308].includes(code)) throw new RangeError("Response.redirect: invalid status " + status);
    return initResponse(Object.create(Response.prototype), null, { status: code, headers: { Location: href } }, null);
  }

  get status() { return this._status; }
  get statusText() { return this._statusText; }
  get ok() { return this._status >= 200 && this._status < 300; }
  get headers() { return this._headers; }
  get url() { return this._url; }
  get redirected() { return this._redirected; }
  get type() { return this._type; }
  // A held body is given as a stream too; the server still sends it whole.
  get body() {
    if (this._stream === null && this._body !== null)
      this._stream = new BodyStream(bytesSource(typeof this._body === "string" ? utf8Encode(this._body) : this._body), this);
    return this._stream;
  }
  get [Symbol.toStringTag]() { return "Response"; }
  [INSPECT]() {
    const { status, statusText, ok, headers, url, redirected, type, bodyUsed } = this;
    return shown("Response", { status, statusText, ok, headers, url, redirected, type, bodyUsed });
  }

  _use() {
    if (this.bodyUsed) return Promise.reject(new TypeError("body already read"));
    if (this._stream !== null && this._stream.locked) return Promise.reject(new TypeError("body is locked to a reader"));
    if (this._stream !== null && this._body === null)
      return readAll(this._stream, this._limit, this._url ? "the body from " + this._url : "the body");
    if (this._body === null) return Promise.resolve(new Uint8Array(0));
    this.bodyUsed = true;
    if (typeof this._body === "string") this._body = utf8Encode(this._body);
    return Promise.resolve(this._body);
  }
  async bytes() {
    return this._use();
  }
  async arrayBuffer() {
    const b = await this._use();
    return b.buffer.byteLength === b.length ? b.buffer : b.slice().buffer;
  }
  async text() {
    return utf8Decode(await this._use());
  }
  async json() {
    return JSON.parse(await this.text());
  }
  clone() {
    if (this.bodyUsed || (this._stream !== null && this._stream.locked)) throw new TypeError("Response.clone: the body was already read");
    const c = Object.create(Response.prototype);
    Object.assign(c, this);
    c._headers = new Headers(this._headers);
    c._body = this._body === null ? null : this._body.slice();
    c._stream = null;
    if (this._stream !== null && this._body === null) {
      const [a, b] = teeSource(this._stream._source);
      this._stream = new BodyStream(a, this);
      c._stream = new BodyStream(b, c);
    }
    return c;
  }
}

// The Response fetch gives for a message read from the network: its body,
// if it may have one, read as the script asks for it.
function wireResponse(head, url, redirected, source, limit) {
  const r = Object.create(Response.prototype);
  r._status = head.status;
  r._statusText = head.statusText;
  r._headers = new Headers();
  for (let i = 0; i < head.raw.length; i += 2) r._headers.append(head.raw[i], head.raw[i + 1]);
  r._url = url;
  r._redirected = redirected;
  r._type = "basic";
  r._body = null;
  r._stream = source === null ? null : new BodyStream(source, r);
  r._limit = limit;
  r.bodyUsed = false;
  return r;
}

// A response's body as fetch reads it from its connection. The connection
// keeps kiv running only while a read waits, so a body nobody reads does not
// hold the process; it closes at the end, at cancel() and on failure.
class WireSource {
  constructor(conn, parser, chunks, rest, url, live, timeout) {
    this.conn = conn;
    this.parser = parser;
    this.chunks = chunks;
    this.rest = rest;   // bytes the parser has not consumed yet (part of a chunk-size line)
    this.url = url;
    this.live = live;
    this.timeout = timeout;
    this.state = "open";   // then "ended", "cancelled" or "failed"
    this.error = null;
    this.final = false;   // the answer fetch resolves to, not a redirect's
    parser.sink = (view) => this.chunks.push(view);
    if (parser.message) this.settle("ended");
    else conn.unref();
  }

  async pull() {
    for (;;) {
      // What came before a failure is read first.
      if (this.chunks.length) return this.chunks.shift();
      if (this.state === "failed") throw this.error;
      if (this.state !== "open") return null;
      let chunk;
      this.conn.ref();
      try {
        chunk = await this.conn.read();
      } catch (e) {
        if (this.state === "open") this.fail(e);
        continue;
      } finally {
        this.conn.unref();
      }
      if (this.state !== "open") continue;
      if (chunk === null) {
        if (this.parser.finish() && this.parser.message) this.settle("ended");
        else this.fail(new TypeError("fetch: the server closed the connection before a complete response from " + this.url));
        continue;
      }
      let buf = chunk;
      if (this.rest !== null) {
        buf = new Uint8Array(this.rest.length + chunk.length);
        buf.set(this.rest);
        buf.set(chunk, this.rest.length);
      }
      let pos;
      try {
        pos = this.parser.execute(buf, 0, buf.length);
      } catch (e) {
        this.fail(e instanceof HttpError ? new TypeError("fetch: malformed response from " + this.url + ": " + e.message) : e);
        continue;
      }
      this.rest = pos < buf.length && !this.parser.message ? buf.subarray(pos) : null;
      if (this.parser.message) this.settle("ended");
    }
  }

  cancel() {
    this.chunks.length = 0;
    this.settle("cancelled");
  }

  // The signal's abort: reads from now on reject with its reason.
  abort(reason) {
    if (this.state !== "open") return;
    this.chunks.length = 0;
    this.error = reason;
    this.settle("failed");
  }

  fail(e) {
    // The socket's own words name no URL.
    if (e && e.code === "ETIMEDOUT" && this.timeout) e.message = `fetch ${this.url}: no answer for ${this.timeout} ms (ETIMEDOUT)`;
    this.error = e;
    this.settle("failed");
  }

  settle(state) {
    if (this.state !== "open") return;
    this.state = state;
    this.conn.close();
    if (this.final) this.live.release();
  }
}

function isStreamBody(body) {
  return typeof body === "object" && body !== null && !isBytes(body) && typeof body[Symbol.asyncIterator] === "function";
}

// A request body of strings and bytes, chunk by chunk, each once the kernel
// has the one before.
async function sendChunked(conn, stream) {
  for await (const v of stream) {
    const b = typeof v === "string" ? utf8Encode(v) : isBytes(v) ? toBytes(v) : null;
    if (b === null) throw new TypeError("fetch: a body stream gave " + (v === null ? "null" : typeof v) + ", not bytes or a string");
    if (b.length === 0) continue;
    await conn.write(b.length.toString(16) + "\r\n");
    await conn.write(b);
    await conn.write("\r\n");
  }
  await conn.write("0\r\n\r\n");
}

// One request; resolves once the answer's head is in, with the head and the
// source of its body (null when it has none).
async function requestOnce(url, method, headers, body, timeout, limits, live) {
  const u = parseUrl(url);
  // Smaller reads than the default: a body streamed through leaves less
  // garbage between two collections (a 320 MiB download peaked 149 MiB with
  // 256 KiB reads, 81 MiB with 64 KiB).
  const conn = await connect(u.host, u.port, { timeout, readSize: 65536 });
  // An abort while connecting: the fetch has already failed.
  if (live.aborted) {
    conn.close();
    throw live.reason;
  }
  live.conn = conn;
  let streaming = false;
  try {
    const h = new Headers(headers);
    if (!h.has("host")) h.set("Host", u.hostHeader);
    if (!h.has("user-agent")) h.set("User-Agent", "kiv");
    if (!h.has("accept")) h.set("Accept", "*/*");
    h.set("Connection", "close");
    // The body's framing is fetch's own: a caller's Transfer-Encoding beside
    // the Content-Length fetch sends made a request servers read two ways.
    if (h.has("transfer-encoding")) throw new TypeError("fetch: Transfer-Encoding cannot be set; the body is sent with its Content-Length");
    let bytes = null, stream = null;
    if (isStreamBody(body)) {
      // Of a length nobody knows yet: sent chunked, as it comes.
      stream = body;
      h.delete("Content-Length");
      h.set("Transfer-Encoding", "chunked");
    } else if (body !== undefined && body !== null) {
      bytes = typeof body === "string" ? utf8Encode(body) : isBytes(body) ? toBytes(body) : null;
      if (!bytes) throw new TypeError("fetch: body must be a string, bytes, an ArrayBuffer or an async iterable of strings or bytes");
      if (!h.has("content-type") && typeof body === "string") h.set("Content-Type", "text/plain;charset=UTF-8");
      h.set("Content-Length", String(bytes.length));
    } else if (method === "POST" || method === "PUT" || method === "PATCH") {
      h.set("Content-Length", "0");
    } else {
      // A length without its body left the server waiting for the body.
      h.delete("Content-Length");
    }
    let head = method + " " + u.path + " HTTP/1.1\r\n";
    for (const [k, v] of h) {
      checkHeader(k, v);
      head += k + ": " + v + "\r\n";
    }
    head += "\r\n";
    await conn.write(head);
    if (bytes && bytes.length) await conn.write(bytes);
    if (stream !== null) await sendChunked(conn, stream);
    // The body is streamed: its limit is for what text() and bytes() hold.
    const parser = new Parser("response", Object.assign({}, limits, { maxBodySize: Infinity }));
    parser.requestMethod = method;
    const chunks = [];
    parser.sink = (view) => chunks.push(view);
    let buf = null, pos = 0;
    for (;;) {
      if (buf !== null && pos < buf.length) {
        pos = parser.execute(buf, pos, buf.length);
        if (parser.message && parser.message.status < 200) {
          parser.take();
          continue;
        }
        if (parser.message || parser.head !== null) break;
      }
      const chunk = await conn.read();
      if (chunk === null) {
        if (parser.finish() && parser.message) break;
        throw new TypeError("fetch: the server closed the connection before a complete response from " + url);
      }
      if (buf !== null && pos < buf.length) {
        const joined = new Uint8Array(buf.length - pos + chunk.length);
        joined.set(buf.subarray(pos));
        joined.set(chunk, buf.length - pos);
        buf = joined;
      } else {
        buf = chunk;
      }
      pos = 0;
    }
    const message = parser.message || parser.head;
    const s = message.status;
    if (method === "HEAD" || NULL_BODY_STATUS.includes(s)) return { head: message, source: null };
    const rest = !parser.message && pos < buf.length ? buf.subarray(pos) : null;
    const source = new WireSource(conn, parser, chunks, rest, url, live, timeout);
    streaming = true;
    return { head: message, source };
  } catch (e) {
    if (e instanceof HttpError) throw new TypeError("fetch: malformed response from " + url + ": " + e.message);
    throw e;
  } finally {
    if (!streaming) conn.close();
  }
}

// fetch(url, {method = "GET", headers, body, redirect = "follow", timeout,
// signal, maxBodySize}) -> Promise of a Response once its head is in; the
// body is read as the script asks for it. Only http:// URLs: there is no
// TLS. An abort of `signal` closes the connection and rejects the fetch, or
// the body's reads, with the signal's reason.
export async function fetch(url, options = {}) {
  const signal = options.signal ?? null;
  if (signal !== null) {
    if (typeof signal !== "object" || typeof signal.aborted !== "boolean" || typeof signal.addEventListener !== "function")
      throw new TypeError("fetch: signal must be an AbortSignal");
    if (signal.aborted) throw signal.reason;
  }
  const live = { conn: null, source: null, aborted: false, reason: undefined, release() {} };
  if (signal === null) return fetchFollowing(url, options, live);
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      live.aborted = true;
      live.reason = signal.reason;
      if (live.source) live.source.abort(signal.reason);
      if (live.conn) live.conn.close();
      reject(signal.reason);
    };
    signal.addEventListener("abort", onAbort, { once: true });
    // The listener stays while the body is read.
    live.release = () => signal.removeEventListener("abort", onAbort);
    fetchFollowing(url, options, live).then((r) => {
      if (live.source === null || live.source.state !== "open") live.release();
      resolve(r);
    }, (e) => {
      live.release();
      reject(e);
    });
  });
}

async function fetchFollowing(url, options, live) {
  let method = String(options.method || "GET").toUpperCase();
  if (!TOKEN.test(method)) throw new TypeError("fetch: invalid method " + method);
  let body = options.body;
  const maxBodySize = options.maxBodySize || 1 << 30;
  const limits = { maxHeaderSize: 65536, maxHeaders: 1000 };
  let current = parseUrl(url).href;
  let headers = options.headers;
  let redirected = false;
  for (let hops = 0; ; hops++) {
    let head, source;
    try {
      ({ head, source } = await requestOnce(current, method, headers, body, options.timeout || 0, limits, live));
    } catch (e) {
      // The socket's own words name no URL; among 300 downloads that is the one thing wanted.
      if (e && e.code === "ETIMEDOUT" && options.timeout) e.message = `fetch ${current}: no answer for ${options.timeout} ms (ETIMEDOUT)`;
      throw e;
    }
    live.source = source;
    const location = head.headers.location;
    if ([301, 302, 303, 307, 308].includes(head.status) && location !== undefined && options.redirect !== "manual") {
      // The body of a redirect is read and dropped (up to maxBodySize).
      if (source !== null) {
        let dropped = 0, chunk;
        while ((chunk = await source.pull()) !== null && (dropped += chunk.length) <= maxBodySize);
        source.cancel();
        live.source = null;
      }
      if (options.redirect === "error") throw new TypeError("fetch: redirected to " + location);
      if (hops >= 20) throw new TypeError("fetch: too many redirects");
      const from = parseUrl(current);
      current = resolveUrl(current, location);
      const to = parseUrl(current);
      // Credentials go to the host they were meant for, not to wherever it
      // redirects (as Node's fetch and curl do).
      if (from.hostHeader !== to.hostHeader) headers = withoutFields(headers, ["authorization", "proxy-authorization", "cookie", "host"]);
      if (head.status === 303 || ((head.status === 301 || head.status === 302) && method === "POST")) {
        method = method === "HEAD" ? "HEAD" : "GET";
        body = undefined;
        // The body is gone, and so are the fields that described it.
        headers = withoutFields(headers, ["content-type", "content-length", "content-encoding", "content-language", "content-location"]);
      }
      // A streamed body went once and cannot go again.
      if (isStreamBody(body)) throw new TypeError("fetch: a redirect (" + head.status + ") would send the streamed body again");
      redirected = true;
      continue;
    }
    if (source !== null) source.final = true;
    return wireResponse(head, current, redirected, source, maxBodySize);
  }
}

// A copy of request headers without the named fields.
function withoutFields(headers, names) {
  const copy = new Headers(headers);
  for (const name of names) copy.delete(name);
  return copy;
}

// A Location against the URL it came from, as a browser resolves it.
function resolveUrl(base, location) {
  const u = (urlModule ??= core.importBuiltin("kiv:url")).URL.parse(location, base);
  if (u === null) throw new TypeError("fetch: invalid redirect location " + JSON.stringify(location) + " from " + base);
  return u.href;
}

// `import http from "kiv:http"`, as with Node's modules: the namespace itself.
import * as self from "kiv:http";
export default self;
