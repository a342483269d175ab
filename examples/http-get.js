// A minimal HTTP/1.0 client: fetches one URL and prints the response.
//
//   kiv http-get.js http://HOST[:PORT]/PATH
//
// Prints the status line and headers, a blank line, then the body as UTF-8
// text. For example, against a local Python server:
//   python3 -m http.server 8000 --bind 127.0.0.1 &
//   kiv examples/http-get.js http://127.0.0.1:8000/
const net = _native.net;
const core = _native.core;

const url = core.arguments[0] || "http://127.0.0.1:8000/";
const m = /^http:\/\/([^/:]+)(?::(\d+))?(\/.*)?$/.exec(url);
if (!m) throw new Error("usage: kiv http-get.js http://HOST[:PORT]/PATH");
const [, host, port = "80", path = "/"] = m;

const socket = new net.Socket();
socket.connect(host, Number(port), 10);
const request = core.ByteArray.fromString("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
for (let off = 0; off < request.length;) {
  const n = socket.send(request, off, request.length - off, 10);
  if (n <= 0) throw new Error("send failed");
  off += n;
}

// HTTP/1.0: the server ends the body by closing the connection.
const chunks = [];
const chunk = new core.ByteArray(64 * 1024);
let total = 0;
for (let n; (n = socket.recv(chunk, 0, chunk.length, 10)) !== 0;) {
  if (n < 0) throw new Error("receive failed or timed out after " + total + " bytes");
  chunks.push(new Uint8Array(chunk.buffer, 0, n).slice());
  total += n;
}
socket.close();

const response = new core.ByteArray(total);
const bytes = new Uint8Array(response.buffer);
let at = 0;
for (const c of chunks) {
  bytes.set(c, at);
  at += c.length;
}
// Headers end at the first empty line.
let split = -1;
for (let i = 0; i + 3 < total; i++) {
  if (bytes[i] === 13 && bytes[i + 1] === 10 && bytes[i + 2] === 13 && bytes[i + 3] === 10) {
    split = i;
    break;
  }
}
if (split < 0) throw new Error("no end of headers in " + total + " bytes");
print(response.toString("binary", 0, split));
print("");
print(response.toString("utf8", split + 4, total - split - 4));
