// Socket and DatagramSocket over real loopback connections.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const ByteArray = _native.core.ByteArray;

test("classes carry their methods with the declared arity", () => {
  const arity = (proto) => Object.keys(proto).map((k) => k + "/" + proto[k].length).join(" ");
  assert.eq(arity(net.Socket.prototype),
            "close/0 connect/1 send/3 recv/3 sendByte/1 recvByte/0 configureBlocking/1 bind/1 listen/1 accept/1" +
            " setReuseAddress/1 getReuseAddress/0 setNoDelay/1 getNoDelay/0 setKeepAlive/1 getKeepAlive/0" +
            " setReceiveBufferSize/1 getReceiveBufferSize/0 setSendBufferSize/1 getSendBufferSize/0" +
            " setLinger/1 getLinger/0 fileno/0 read/1 write/1 sendFile/3 finishConnect/0 localAddress/0" +
            " remoteAddress/0 shutdown/0");
  assert.eq(arity(net.DatagramSocket.prototype),
            "close/0 setReuseAddress/1 getReuseAddress/0 setReceiveBufferSize/1 getReceiveBufferSize/0" +
            " setSendBufferSize/1 getSendBufferSize/0 fileno/0 sendTo/5 recvFrom/1 localAddress/0");
});

cases("constructors need new", ["Socket", "DatagramSocket"], (name) => {
  assert.throws(() => net[name](), name + " must be called with new");
});

test("bytes cross the connection unchanged, at the offsets given", () => {
  const { server, client, peer } = connectedPair();
  const all = [];
  for (let i = 0; i < 256; i++) all.push(i);
  const out = byteArray([9, 9].concat(all));
  assert.eq(client.send(out, 2, 256), 256);
  const into = new ByteArray(300);
  let got = 0;
  while (got < 256) {
    const n = peer.recv(into, 10 + got, 256 - got, 5);
    assert.ok(n > 0, "recv result " + n);
    got += n;
  }
  assert.deepEq(bytesOf(into, 10, 256), all);
  assert.deepEq(bytesOf(into, 0, 10), [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "bytes before the offset untouched");
  assert.eq(into.get(266), 0, "bytes after the range untouched");
  closeAll(server, client, peer);
});

// Each row: what the sender does, then what the receiver must see.
cases("single bytes and end of stream", [
  { send: (s) => s.sendByte(0xFF), expect: (p) => assert.eq(p.recvByte(5), 255) },
  { send: (s) => s.sendByte(0x141), expect: (p) => assert.eq(p.recvByte(5), 0x41) },
  { send: (s) => s.sendByte(-1), expect: (p) => assert.eq(p.recvByte(5), 0xFF) },
  { send: (s) => s.sendByte(0), expect: (p) => assert.eq(p.recvByte(5), 0) },
  { send: (s) => s.close(), expect: (p) => assert.eq(p.recvByte(5), -1) },
  { send: (s) => s.close(), expect: (p) => assert.eq(p.recv(new ByteArray(4), 0, 4, 5), 0) },
], (row) => {
  const { server, client, peer } = connectedPair();
  const sent = row.send(client);
  if (sent !== undefined) assert.eq(sent, true, "sendByte result");
  row.expect(peer);
  closeAll(server, client, peer);
});

test("sendByte sends exactly one byte: the next byte follows at once", () => {
  const { server, client, peer } = connectedPair();
  assert.eq(client.sendByte(0x141), true);
  assert.eq(client.send(byteArray([7]), 0, 1), 1);
  const into = new ByteArray(2);
  assert.eq(peer.recv(into, 0, 2, 5) + (into.get(1) === 0 ? peer.recv(into, 1, 1, 5) : 0), 2);
  assert.deepEq(bytesOf(into, 0, 2), [0x41, 7]);
  closeAll(server, client, peer);
});

test("sendByte on a connection the peer reset gives false", () => {
  const { server, client, peer } = connectedPair();
  peer.close();
  let result = true;
  // The first bytes may still be taken by the kernel; the reset shows soon after.
  for (let i = 0; i < 50 && result; i++) result = client.sendByte(1, 1);
  assert.eq(result, false);
  closeAll(server, client);
});

// Timeouts are whole seconds; each row must give up after about `seconds`.
cases("timeouts", [
  { what: "recv", seconds: 1, call: (p) => p.recv(new ByteArray(10), 0, 10, 1), result: -1 },
  { what: "recvByte", seconds: 1, call: (p) => p.recvByte(1), result: -1 },
  { what: "accept", seconds: 1, call: (p, server) => assert.throws(() => server.accept(1),
      "Accept failed (-5990, PR_IO_TIMEOUT_ERROR)") },
  { what: "send to a peer that does not read", seconds: 2,
    call: (p, server, client) => client.send(new ByteArray(64 << 20), 0, 64 << 20, 2), result: -1 },
], (row) => {
  const { server, client, peer } = connectedPair();
  const { ms, result } = timed(() => row.call(peer, server, client));
  if ("result" in row) assert.eq(result, row.result);
  assertBetween(ms, row.seconds * 1000 - 50, row.seconds * 1000 + 1500, row.what + " took");
  closeAll(server, client, peer);
});

test("timeouts and non-blocking mode still hold after calls that waited without limit", () => {
  const { server, port, client, peer } = connectedPair();
  client.sendByte(1);
  assert.eq(peer.recvByte(), 1);
  const timedOut = timed(() => peer.recv(new ByteArray(1), 0, 1, 1));
  assert.eq(timedOut.result, -1);
  assertBetween(timedOut.ms, 950, 2500, "timed recv after an untimed one");
  client.sendByte(2);
  assert.eq(peer.recvByte(0), 2);
  peer.configureBlocking(false);
  const nonBlocking = timed(() => peer.recvByte());
  assert.eq(nonBlocking.result, -1);
  assert.ok(nonBlocking.ms < 300, "non-blocking recv took " + nonBlocking.ms);
  // An untimed accept, then a timed one.
  const second = new net.Socket();
  second.connect("127.0.0.1", port, 5);
  server.accept().close();
  const accepted = timed(() => assert.throws(() => server.accept(1), "Accept failed (-5990, PR_IO_TIMEOUT_ERROR)"));
  assertBetween(accepted.ms, 950, 2500, "timed accept after an untimed one");
  closeAll(server, client, peer, second);
});

const b4 = () => new ByteArray(4);
cases("argument counts", [
  { call: (s) => s.send(), message: "invalid argument count (found 0, expected 3-4)" },
  { call: (s) => s.send(b4(), 0), message: "invalid argument count (found 2, expected 3-4)" },
  { call: (s) => s.send(b4(), 0, 1, 1, 1), message: "invalid argument count (found 5, expected 3-4)" },
  { call: (s) => s.recv(b4(), 0), message: "invalid argument count (found 2, expected 3-4)" },
  { call: (s) => s.recv(b4(), 0, 1, 1, 1), message: "invalid argument count (found 5, expected 3-4)" },
  { call: (s) => s.sendByte(), message: "invalid argument count (found 0, expected 1-2)" },
  { call: (s) => s.sendByte(1, 1, 1), message: "invalid argument count (found 3, expected 1-2)" },
  { call: (s) => s.recvByte(1, 1), message: "invalid argument count (found 2, expected 0-1)" },
], (row) => {
  const { server, client, peer } = connectedPair();
  assert.throws(() => row.call(client), row.message);
  // Nothing went out: the first byte the peer sees is the marker.
  client.sendByte(0x5A);
  assert.eq(peer.recvByte(5), 0x5A);
  closeAll(server, client, peer);
});

const range = (o, c, size) => "byte array range out of bounds (offset " + o + ", count " + c + ", size " + size + ")";
cases("send and recv refuse what is not a byte array and ranges outside it", [
  { args: [null, 0, 1], message: "invalid null byte array" },
  { args: [undefined, 0, 1], message: "invalid null byte array" },
  { args: [{}, 0, 1], message: "invalid null byte array" },
  { args: ["text", 0, 1], message: "invalid null byte array" },
  { args: [new Uint8Array(8), 0, 1], message: "invalid null byte array" },
  { args: [new net.Socket(), 0, 1], message: "invalid null byte array" },
  { args: [new ByteArray(10), 8, 4], message: range(8, 4, 10) },
  { args: [new ByteArray(10), 0, 11], message: range(0, 11, 10) },
  { args: [new ByteArray(10), 11, 0], message: range(11, 0, 10) },
  { args: [new ByteArray(10), -1, 1], message: range(4294967295, 1, 10) },
  { args: [new ByteArray(0), 0, 1], message: range(0, 1, 0) },
], (row) => {
  const { server, client, peer } = connectedPair();
  assert.throws(() => client.send(...row.args), row.message, "send");
  assert.throws(() => peer.recv(...row.args), row.message, "recv");
  client.sendByte(0x5A);
  assert.eq(peer.recvByte(5), 0x5A, "the marker is the first byte");
  closeAll(server, client, peer);
});

test("empty ranges at the end of an array are allowed", () => {
  const { server, client, peer } = connectedPair();
  assert.eq(client.send(new ByteArray(10), 10, 0), 0);
  closeAll(server, client, peer);
});

cases("conversion failures report invalid arguments", [
  (s) => s.connect(),
  (s) => s.connect("127.0.0.1"),
  (s) => s.connect("127.0.0.1", Symbol("port")),
  (s) => s.bind(),
  (s) => s.bind(Symbol("port")),
  (s) => s.configureBlocking(),
  (s) => s.listen(Symbol("backlog")),
  (s) => s.accept(Symbol("timeout")),
], (call) => {
  const s = new net.Socket();
  assert.throws(() => call(s), "invalid arguments");
  s.close();
});

// Every method after close, and on the prototype (an object without a descriptor).
const everyMethod = [
  ["close"], ["connect", "127.0.0.1", 1], ["send", new ByteArray(1), 0, 1], ["recv", new ByteArray(1), 0, 1],
  ["sendByte", 1], ["recvByte"], ["configureBlocking", false], ["bind", 1], ["listen"], ["accept"],
];
cases("every method of a closed socket reports cannot get private", everyMethod, ([name, ...args]) => {
  const s = new net.Socket();
  s.close();
  assert.throws(() => s[name](...args), "cannot get private");
  assert.throws(() => net.Socket.prototype[name](...args), "cannot get private", "prototype");
});

test("close of a closed DatagramSocket reports cannot get private", () => {
  const d = new net.DatagramSocket();
  d.close();
  assert.throws(() => d.close(), "cannot get private");
});

test("listen and accept convert before they look at the descriptor", () => {
  const s = new net.Socket();
  s.close();
  assert.throws(() => s.listen(Symbol()), "invalid arguments");
  assert.throws(() => s.accept(Symbol()), "invalid arguments");
});

test("non-blocking sockets never wait", () => {
  const { socket: server, port } = listenLocal();
  server.configureBlocking(false);
  const took = timed(() => assert.throws(() => server.accept(), "Accept failed (-5998, PR_WOULD_BLOCK_ERROR)"));
  assert.ok(took.ms < 500, "accept took " + took.ms);
  const client = new net.Socket();
  client.configureBlocking(false);
  assert.eq(client.connect("127.0.0.1", port, 1), undefined);
  // Let the handshake finish, then the pending connection can be taken.
  const sel = new net.Selector();
  sel.register(client, client, net.Selector.POLL_WRITE);
  sel.select(5000);
  sel.register(server, server, net.Selector.POLL_READ);
  sel.unregister(client);
  sel.select(5000);
  const peer = server.accept();
  peer.configureBlocking(false);
  const recvs = timed(() => [peer.recv(new ByteArray(4), 0, 4, 3), peer.recvByte(3), client.recvByte(3)]);
  assert.deepEq(recvs.result, [-1, -1, -1]);
  assert.ok(recvs.ms < 500, "recv took " + recvs.ms);
  // Back to blocking: the timeout counts again.
  peer.configureBlocking(true);
  client.sendByte(3);
  assert.eq(peer.recvByte(5), 3);
  closeAll(server, client, peer, sel);
});

test("an accepted connection is a Socket", () => {
  const { server, client, peer } = connectedPair();
  assert.ok(peer instanceof net.Socket);
  closeAll(server, client, peer);
});

// Connections the backlog admits complete at once; later ones wait for the
// kernel to retry their handshake, well after the 300 ms we wait.
cases("listen backlog", [{ backlog: 2, admitted: 3 }, { backlog: undefined, admitted: 33 }], (row) => {
  const { socket: server, port } = listenLocal(row.backlog);
  const sel = new net.Selector();
  const clients = [];
  for (let i = 0; i < row.admitted + 5; i++) {
    const c = new net.Socket();
    c.configureBlocking(false);
    c.connect("127.0.0.1", port);
    sel.register(c, { i }, net.Selector.POLL_WRITE);
    clients.push(c);
  }
  sel.select(300);
  assert.eq(sel.selectedKeys().length, row.admitted);
  closeAll(server, sel, ...clients);
});

var inUsePort = listenLocal();
// A port that had a listener a moment ago and has none now.
function closedPort() {
  const { socket, port } = listenLocal();
  socket.close();
  return port;
}
cases("connect and bind failures", [
  { call: (s) => s.connect("no such host!", 80), message: "Unknown host \"no such host!\"" },
  { call: (s) => s.connect("empty..label", 80), message: "Unknown host \"empty..label\"" },
  { call: (s) => s.bind(80, "no such host!"), message: "Unknown host \"no such host!\"" },
  { call: (s) => s.connect("127.0.0.1", closedPort()), message: "connect failed (-5961, 0xffffe8b7)" },
  { call: (s) => { s.bind(0); s.bind(0); }, message: "Bind failed (-5967, PR_SOCKET_ADDRESS_IS_BOUND_ERROR)" },
  { call: (s) => s.bind(inUsePort.port, "127.0.0.1"), message: "Bind failed (-5982, PR_ADDRESS_IN_USE_ERROR)" },
  { call: (s) => s.bind(80, "192.0.2.1"), message: "Bind failed (-5986, PR_ADDRESS_NOT_AVAILABLE_ERROR)" },
], (row) => {
  const s = new net.Socket();
  assert.throws(() => row.call(s), row.message);
  s.close();
});

test("the socket stays usable after a reported failure", () => {
  const { socket: server, port } = listenLocal();
  const s = new net.Socket();
  assert.throws(() => s.connect("no such host!", port), /^Unknown host/);
  s.connect("127.0.0.1", port, 5);
  const peer = server.accept(5);
  s.sendByte(42);
  assert.eq(peer.recvByte(5), 42);
  closeAll(server, s, peer);
});

cases("bind addresses", [
  { bind: (s, port) => s.bind(port), connectTo: "127.0.0.1" },
  { bind: (s, port) => s.bind(port), connectTo: "127.0.0.2" },
  { bind: (s, port) => s.bind(port, "127.0.0.1"), connectTo: "localhost" },
  { bind: (s, port) => s.bind(port + 65536, "127.0.0.1"), connectTo: "127.0.0.1" },
  { bind: (s, port) => s.bind(port, "localhost"), connectTo: "127.0.0.1" },
], (row) => {
  let server, port;
  for (let attempt = 0; attempt < 50 && !server; attempt++) {
    port = 20000 + Math.floor(Math.random() * 40000);
    const s = new net.Socket();
    try { row.bind(s, port); server = s; } catch (e) { s.close(); }
  }
  server.listen();
  const client = new net.Socket();
  client.connect(row.connectTo, port, 5);
  const peer = server.accept(5);
  client.sendByte(1);
  assert.eq(peer.recvByte(5), 1);
  closeAll(server, client, peer);
});

test("a socket bound to 127.0.0.1 refuses a connection to 127.0.0.2", () => {
  const { socket: server, port } = listenLocal();
  assert.throws(() => new net.Socket().connect("127.0.0.2", port, 2), /^connect failed/);
  server.close();
});

test("datagram sockets work through the Socket methods", () => {
  const S = net.Socket.prototype;
  const a = new net.DatagramSocket(), b = new net.DatagramSocket();
  let portA;
  for (let attempt = 0; attempt < 50 && portA === undefined; attempt++) {
    const p = 20000 + Math.floor(Math.random() * 40000);
    try { S.bind.call(a, p, "127.0.0.1"); portA = p; } catch (e) { /* taken */ }
  }
  S.connect.call(b, "127.0.0.1", portA);
  // Datagram boundaries hold: each recv gets exactly one datagram.
  const sizes = [1, 100, 1400];
  for (const n of sizes) {
    const out = new ByteArray(n);
    out.fill(n & 0xFF);
    assert.eq(S.send.call(b, out, 0, n), n);
  }
  for (const n of sizes) {
    const into = new ByteArray(2000);
    assert.eq(S.recv.call(a, into, 0, 2000, 5), n);
    assert.eq(into.get(n - 1), n & 0xFF);
  }
  assert.eq(S.recv.call(a, new ByteArray(10), 0, 10, 1), -1, "nothing more: timeout");
  assert.eq(S.sendByte.call(b, 0x1FF), true);
  assert.eq(S.recvByte.call(a, 5), 0xFF);
  closeAll(a, b);
});

test("connected sockets survive a compacting GC in use", () => {
  const { server, client, peer } = connectedPair();
  const into = new ByteArray(4);
  _native.core.gc(true);
  assert.eq(client.send(byteArray([1, 2, 3, 4]), 0, 4), 4);
  _native.core.gc(true);
  let got = 0;
  while (got < 4) got += peer.recv(into, got, 4 - got, 5);
  assert.deepEq(bytesOf(into, 0, 4), [1, 2, 3, 4]);
  closeAll(server, client, peer);
});
