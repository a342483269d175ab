// kiv receiver: accepts one connection on 127.0.0.1:PORT, reads it to the
// end in 64 KiB receives, prints "bytes seconds" from accept to end.
const net = _native.net;
const core = _native.core;
const port = Number(core.arguments[0]);
const CHUNK = 64 * 1024;
const buffer = new core.ByteArray(CHUNK);
const server = new net.Socket();
server.bind(port, "127.0.0.1");
server.listen();
print("ready");
const peer = server.accept(30);
const t0 = core.now();
let bytes = 0;
for (let n; (n = peer.recv(buffer, 0, CHUNK)) > 0;) bytes += n;
print(bytes + " " + (core.now() - t0) / 1000);
peer.close();
server.close();
