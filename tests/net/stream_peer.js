// A Node HTTP server for the streaming tests: /size/N answers N bytes of a
// fixed pattern in 64 KiB writes with backpressure; /trickle sends its head
// and then a byte every 50 ms, for ever; a POST is answered with the number
// of bytes its body had. It prints its port, then "closed
// PATH" each time a client's connection ends.
const http = require("http");
const block = Buffer.alloc(65536);
for (let i = 0; i < block.length; i++) block[i] = (i * 7 + 3) & 255;
const server = http.createServer((req, res) => {
  req.socket.once("close", () => console.log("closed " + req.url));
  if (req.method === "POST") {
    let n = 0;
    req.on("data", (chunk) => (n += chunk.length));
    req.on("end", () => res.end(String(n)));
    return;
  }
  if (req.url === "/trickle") {
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    const timer = setInterval(() => res.write("x"), 50);
    res.once("close", () => clearInterval(timer));
    return;
  }
  const size = Number(req.url.split("/")[2]);
  res.writeHead(200, { "Content-Length": String(size) });
  let sent = 0;
  const more = () => {
    while (sent < size) {
      const n = Math.min(block.length, size - sent);
      sent += n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return res.once("drain", more);
    }
    res.end();
  };
  more();
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
