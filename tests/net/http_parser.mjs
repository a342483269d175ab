// The HTTP parser on byte streams: what it accepts, what it refuses with
// which status, and that the split of the bytes into reads changes nothing.
import { Parser, HttpError, safeSegments, parseUrl, contentType } from "kiv:http";

_native.core.load(import.meta.dirname + "/../js/harness.js");

const bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const decode = (b) => (b ? String.fromCharCode(...b) : null);

// All messages of `input`, fed in pieces of `step` bytes (0: all at once) the
// way a connection feeds them: unconsumed bytes stay for the next feed.
function parseAll(kind, input, step = 0, limits = {}) {
  const p = new Parser(kind, limits);
  const all = bytes(input);
  const out = [];
  let buf = new Uint8Array(0), pos = 0;
  for (let at = 0; at < all.length; at += step || all.length) {
    const piece = all.subarray(at, step ? at + step : all.length);
    const joined = new Uint8Array(buf.length - pos + piece.length);
    joined.set(buf.subarray(pos));
    joined.set(piece, buf.length - pos);
    buf = joined;
    pos = 0;
    for (;;) {
      pos = p.execute(buf, pos, buf.length);
      if (!p.message) break;
      const m = p.take();
      out.push({ method: m.method, target: m.target, status: m.status, headers: Object.assign({}, m.headers), body: decode(m.body) });
    }
  }
  if (p.finish() && p.message) {
    const m = p.take();
    out.push({ status: m.status, headers: Object.assign({}, m.headers), body: decode(m.body) });
  }
  return out;
}

function statusOf(input, limits, step = 0) {
  try {
    parseAll("request", input, step, limits);
    return 0;
  } catch (e) {
    if (!(e instanceof HttpError)) throw e;
    return e.status;
  }
}

const H = "Host: x\r\n";

cases("requests that parse", [
  { in: "GET / HTTP/1.1\r\n" + H + "\r\n", want: [{ method: "GET", target: "/", headers: { host: "x" }, body: null }] },
  { in: "GET /a?b=c HTTP/1.0\r\n\r\n", want: [{ method: "GET", target: "/a?b=c", headers: {}, body: null }] },
  { in: "\r\n\r\nGET / HTTP/1.1\r\n" + H + "\r\n", want: [{ method: "GET", target: "/", headers: { host: "x" }, body: null }] },
  { in: "POST /p HTTP/1.1\r\n" + H + "Content-Length: 5\r\n\r\nhello", want: [{ method: "POST", target: "/p", headers: { host: "x", "content-length": "5" }, body: "hello" }] },
  { in: "POST /p HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\nX-Trailer: t\r\n\r\n",
    want: [{ method: "POST", target: "/p", headers: { host: "x", "transfer-encoding": "chunked" }, body: "hello!" }] },
  { in: "GET / HTTP/1.1\r\n" + H + "A:  spaced value \t\r\nA: two\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n",
    want: [{ method: "GET", target: "/", headers: { host: "x", a: "spaced value, two", cookie: "a=1; b=2" }, body: null }] },
  { in: "GET /1 HTTP/1.1\r\n" + H + "\r\nPOST /2 HTTP/1.1\r\n" + H + "Content-Length: 2\r\n\r\nokGET /3 HTTP/1.1\r\n" + H + "\r\n",
    want: [{ method: "GET", target: "/1", headers: { host: "x" }, body: null },
           { method: "POST", target: "/2", headers: { host: "x", "content-length": "2" }, body: "ok" },
           { method: "GET", target: "/3", headers: { host: "x" }, body: null }] },
  { in: "OPTIONS * HTTP/1.1\r\n" + H + "\r\n", want: [{ method: "OPTIONS", target: "*", headers: { host: "x" }, body: null }] },
], (row) => {
  for (const step of [0, 1, 2, 7]) {
    assert.deepEq(parseAll("request", row.in, step), row.want.map((w) => Object.assign({ status: undefined }, w)), "step " + step);
  }
});

// Each row: a request and the status the server answers it with.
cases("malformed requests get their 4xx or 5xx", [
  ["GARBAGE\r\n\r\n", 400],
  ["GET /\r\n\r\n", 400],
  ["GET  / HTTP/1.1\r\n" + H + "\r\n", 400],
  ["GET / HTTP/1.1 extra\r\n" + H + "\r\n", 400],
  ["G@T / HTTP/1.1\r\n" + H + "\r\n", 400],
  ["GET / HTTP/2.0\r\n" + H + "\r\n", 505],
  ["GET / HTTQ/1.1\r\n" + H + "\r\n", 400],
  ["GET / HTTP/1.1\n" + H + "\r\n", 400],
  ["GET / HTTP/1.1\r\nHost: x\n\r\n", 400],
  ["GET / HTTP/1.1\r\nHost: x\r\n\n", 400],
  ["GET / HTTP/1.1\r\nHost: x\rY: z\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "A: b\rc\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: a\rb\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "Bad Name: v\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "Name : v\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "NoColon\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "A: b\r\n folded\r\n\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "A: nul\0byte\r\n\r\n", 400],
  ["GET /\0 HTTP/1.1\r\n" + H + "\r\n", 400],
  ["GET / HTTP/1.1\r\n" + H + "A: \x01\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: -1\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: 1e3\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: 3, 3\r\n\r\nabc", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501],
  ["POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\nz\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n-1\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n123456789\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", 400],
  ["POST / HTTP/1.1\r\n" + H + "Content-Length: 99999999999\r\n\r\n", 413],
  ["POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n", 413],
  ["GET / HTTP/1.1\r\n" + H + "X: " + "a".repeat(20000) + "\r\n\r\n", 431],
  ["GET / HTTP/1.1\r\n" + H + "X: y\r\n".repeat(101) + "\r\n", 431],
  ["GET /" + "a".repeat(9000) + " HTTP/1.1\r\n" + H + "\r\n", 414],
], ([input, status]) => {
  // A byte's neighbour may come in the next read: a CR at the end of one is
  // judged by what follows it.
  for (const step of input.length < 2000 ? [0, 1, 2, 7] : [0, 7]) assert.eq(statusOf(input, undefined, step), status, "step " + step);
});

test("a head without its end never exceeds the header limit unseen", () => {
  assert.eq(statusOf("GET / HTTP/1.1\r\nX: " + "a".repeat(200), { maxHeaderSize: 100 }), 431);
  assert.eq(statusOf("GET / HTTP/1.1\r\nX: " + "a".repeat(50), { maxHeaderSize: 100 }), 0, "incomplete but within");
});

test("the body limit counts chunked bodies as they come", () => {
  assert.eq(statusOf("POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n", { maxBodySize: 10 }), 413);
  assert.eq(statusOf("POST / HTTP/1.1\r\n" + H + "Content-Length: 11\r\n\r\n", { maxBodySize: 10 }), 413);
});

test("a body of many small pieces is held in about its own size", () => {
  // One array per one-byte chunk made a 300 KB body hold some 30 MB.
  const n = 300000;
  const input = bytes("POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n" + "1\r\na\r\n".repeat(n));
  const held = () => { const m = process.memoryUsage(); return m.heapUsed + m.external; };
  const p = new Parser("request");
  const before = held();
  assert.eq(p.execute(input, 0, input.length), input.length);
  const grown = held() - before;
  assert.ok(grown < 8 << 20, "held " + grown + " bytes for a body of " + n);
  const end = bytes("0\r\n\r\n");
  p.execute(end, 0, end.length);
  const body = p.take().body;
  assert.eq(body.length, n);
  assert.ok(body.every((b) => b === 97));
});

test("bodies keep their bytes in order whatever the sizes of the pieces", () => {
  // Chunks of sizes around the point where pieces stop being gathered.
  const sizes = [1, 3, 16383, 1, 16384, 2, 70000, 5, 1, 65536, 4096, 1];
  let body = "", input = "POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n";
  sizes.forEach((size, k) => {
    const piece = String.fromCharCode(97 + (k % 26)).repeat(size - 1) + String.fromCharCode(65 + (k % 26));
    body += piece;
    input += size.toString(16) + "\r\n" + piece + "\r\n";
  });
  input += "0\r\n\r\n";
  for (const step of [0, 1000, 4093]) assert.eq(parseAll("request", input, step)[0].body, body, "step " + step);
  const plain = "POST / HTTP/1.1\r\n" + H + "Content-Length: " + body.length + "\r\n\r\n" + body;
  for (const step of [1, 777, 20000]) assert.eq(parseAll("request", plain, step)[0].body, body, "length, step " + step);
});

cases("responses", [
  { in: "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", want: { status: 200, body: "abc" } },
  { in: "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", want: { status: 200, body: "abc" } },
  { in: "HTTP/1.0 200 OK\r\n\r\nuntil the close", want: { status: 200, body: "until the close" } },
  { in: "HTTP/1.1 204 No Content\r\n\r\n", want: { status: 204, body: null } },
  { in: "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", want: { status: 201, body: null } },
], (row) => {
  for (const step of [0, 1, 5]) {
    const got = parseAll("response", row.in, step);
    const last = got[got.length - 1];
    assert.deepEq({ status: last.status, body: last.body }, row.want, "step " + step);
  }
});

// A status under 100 is no status: it was taken for an interim answer and
// skipped, and the fetch failed as if the server had closed early.
cases("malformed responses are refused", [
  "HTTP/1.1 000 X\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 099 X\r\nContent-Length: 0\r\n\r\n",
  "HTTP/1.1 2OO OK\r\n\r\n", "HTTP/1.1  200 OK\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n", "ICY 200 OK\r\n\r\n",
], (input) => {
  assert.throws(() => parseAll("response", input), "malformed status line");
});

cases("request targets and the segments a file server may use", [
  ["/", []], ["/a/b.txt", ["a", "b.txt"]], ["/a//./b", ["a", "b"]], ["/a%20b?x=/..", ["a b"]],
  ["/../etc/passwd", null], ["/a/../../b", null], ["/%2e%2e/x", null], ["/%2E%2e%2fx", null], ["/a%2fb", null],
  ["/%00", null], ["/a\\..\\b", null], ["/%zz", null], ["etc/passwd", null], ["http://h/x/y", ["x", "y"]],
  ["http://h/../x", null], ["*", null],
], ([target, want]) => {
  assert.deepEq(safeSegments(target), want);
});

cases("URLs for fetch", [
  ["http://127.0.0.1:8080/a?b", { host: "127.0.0.1", port: 8080, path: "/a?b", hostHeader: "127.0.0.1:8080" }],
  ["http://localhost", { host: "localhost", port: 80, path: "/", hostHeader: "localhost" }],
  ["http://[::1]:81/x", { host: "::1", port: 81, path: "/x", hostHeader: "[::1]:81" }],
  ["HTTP://h?q", { host: "h", port: 80, path: "/?q", hostHeader: "h" }],
  ["http://H:80/a b/../\u00e9\r\n Injected: 1#frag", { host: "h", port: 80, path: "/%C3%A9%20Injected:%201", hostHeader: "h" }],
], ([url, want]) => {
  const u = parseUrl(url);
  assert.deepEq({ host: u.host, port: u.port, path: u.path, hostHeader: u.hostHeader }, want);
});

cases("URLs fetch refuses", [
  ["https://127.0.0.1/", "fetch: https is not supported (kiv:http has no TLS)"],
  ["ftp://h/", "fetch: unsupported scheme ftp: (only http://)"],
  ["not a url", 'fetch: invalid URL "not a url"'],
  ["http://h:70000/", "fetch: port out of range in http://h:70000/"],
], ([url, message]) => {
  assert.throws(() => parseUrl(url), message);
});

cases("content types", [["a.HTML", "text/html; charset=utf-8"], ["x.jpg", "image/jpeg"], ["noext", "application/octet-stream"], ["a.tar.gz", "application/gzip"],
  ["IMG_0001.HEIC", "image/heic"], ["IMG_0002.MOV", "video/quicktime"], ["scan.tif", "image/tiff"]],
  ([p, t]) => assert.eq(contentType(p), t));
