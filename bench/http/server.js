// The Node side of bench/http: node server.js PORT ROOT; files stream with
// fs.createReadStream.
const http = require("http");
const fs = require("fs");
const path = require("path");
const [port, root] = process.argv.slice(2);
const server = http.createServer((req, res) => {
  if (req.url === "/hello") {
    res.writeHead(200, { "Content-Type": "text/plain", "Content-Length": 13 });
    res.end("Hello, world!");
    return;
  }
  const file = path.join(root, path.normalize(decodeURIComponent(req.url)).replace(/^(\.\.[\/\\])+/, ""));
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": st.size });
    fs.createReadStream(file).pipe(res);
  });
});
server.listen(Number(port), "127.0.0.1", () => console.log("listening " + server.address().port));
