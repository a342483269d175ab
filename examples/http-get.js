// Fetches one URL with kiv:http's fetch and prints the response: the status
// and headers, a blank line, then the body as it came.
//
//   kiv http-get.js http://HOST[:PORT]/PATH
//
// For example, against a local Python server:
//   python3 -m http.server 8000 --bind 127.0.0.1 &
//   kiv examples/http-get.js http://127.0.0.1:8000/
// Only http:// URLs: kiv:http has no TLS.
import { fetch } from "kiv:http";

const url = _native.core.arguments[0] || "http://127.0.0.1:8000/";
try {
  const response = await fetch(url, { timeout: 10000 });
  let head = response.status + " " + response.statusText + "\n";
  for (const [name, value] of response.headers) head += name + ": " + value + "\n";
  _native.core.write(1, head + "\n");
  _native.core.write(1, await response.bytes());
} catch (e) {
  _native.core.write(2, "http-get: " + e.message + "\n");
  process.exitCode = 1;
}
