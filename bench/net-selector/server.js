// Node.js net echo server.
const net = require("net");
net.createServer((s) => s.pipe(s)).listen(Number(process.argv[2]), "127.0.0.1", () => console.log("ready"));
