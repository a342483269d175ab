// Socket options, descriptors, non-blocking read/write, addresses, datagrams
// with their peer and sendFile, over real loopback sockets.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const { ByteArray } = _native.core;
const io = _native.io;

// Each row: setter, getter, values to set and what the getter must answer.
cases("options read back what was set", [
  { name: "ReuseAddress", values: [true, false, true], expect: [true, false, true] },
  { name: "NoDelay", values: [true, false], expect: [true, false] },
  { name: "KeepAlive", values: [true, false], expect: [true, false] },
  { name: "Linger", values: [5, 0, -1, false], expect: [5, 0, -1, -1] },
], (row) => {
  const s = new net.Socket();
  row.values.forEach((v, i) => {
    assert.eq(s["set" + row.name](v), undefined);
    assert.eq(s["get" + row.name](), row.expect[i], row.name + " after " + v);
  });
  s.close();
});

cases("buffer sizes: the kernel takes at least what was asked (it doubles it)", [
  "ReceiveBufferSize", "SendBufferSize",
], (name) => {
  for (const make of [() => new net.Socket(), () => new net.DatagramSocket()]) {
    const s = make();
    s["set" + name](65536);
    const got = s["get" + name]();
    assertBetween(got, 65536, 4 * 65536, name);
    assert.throws(() => s["set" + name](0), "invalid buffer size 0");
    assert.throws(() => s["set" + name](), "invalid arguments");
    s.close();
  }
});

test("a new socket has the kernel's defaults: no reuse, no no-delay, no linger", () => {
  const s = new net.Socket();
  assert.deepEq([s.getReuseAddress(), s.getNoDelay(), s.getKeepAlive(), s.getLinger()], [false, false, false, -1]);
  s.close();
});

cases("closed sockets and wrong objects answer cannot get private", [
  "setReuseAddress", "getNoDelay", "setLinger", "getLinger", "fileno", "read", "write", "sendFile",
  "finishConnect", "localAddress", "remoteAddress", "shutdown",
], (name) => {
  const s = new net.Socket();
  s.close();
  assert.throws(() => s[name](true), "cannot get private");
  assert.throws(() => net.Socket.prototype[name].call({}, true), "cannot get private");
});

// The address stays in TIME_WAIT after the server side closes first; only
// reuse-address (on the old listener, whose connections inherit it, and on
// the new one) lets a new listener take the port at once.
test("reuse-address lets a listener rebind a port in TIME_WAIT", () => {
  const first = { socket: new net.Socket() };
  first.socket.setReuseAddress(true);
  first.socket.bind(0, "127.0.0.1");
  first.socket.listen();
  first.port = first.socket.localAddress().port;
  const client = new net.Socket();
  client.connect("127.0.0.1", first.port, 5);
  const peer = first.socket.accept(5);
  peer.close();
  assert.eq(client.recv(new ByteArray(1), 0, 1, 5), 0);
  client.close();
  first.socket.close();
  const plain = new net.Socket();
  assert.throws(() => plain.bind(first.port, "127.0.0.1"), /^Bind failed \(-5982, PR_ADDRESS_IN_USE_ERROR\)$/);
  plain.close();
  const again = new net.Socket();
  again.setReuseAddress(true);
  again.bind(first.port, "127.0.0.1");
  again.listen();
  again.close();
});

test("fileno gives distinct OS descriptors that a closed socket no longer has", () => {
  const a = new net.Socket(), b = new net.DatagramSocket(), e = new net.PollableEvent();
  const fds = [a.fileno(), b.fileno(), e.fileno()];
  fds.forEach((fd) => assert.ok(Number.isInteger(fd) && fd > 2, "fd " + fd));
  assert.eq(new Set(fds).size, 3);
  a.close(); b.close(); e.close();
  assert.throws(() => e.fileno(), "cannot get private");
});

test("localAddress and remoteAddress name both ends, port 0 picks a free port", () => {
  const server = new net.Socket();
  server.bind(0, "127.0.0.1");
  server.listen();
  const here = server.localAddress();
  assert.eq(here.address, "127.0.0.1");
  assert.eq(here.family, 4);
  assert.ok(here.port > 0);
  const client = new net.Socket();
  client.connect("127.0.0.1", here.port, 5);
  const peer = server.accept(5);
  assert.deepEq(peer.remoteAddress(), client.localAddress());
  assert.deepEq(client.remoteAddress(), { address: "127.0.0.1", port: here.port, family: 4 });
  assert.throws(() => server.remoteAddress(), /^Get peer name failed \(-5978, PR_NOT_CONNECTED_ERROR\)$/);
  closeAll(server, client, peer);
});

test("IPv6 sockets on ::1 carry bytes", () => {
  const server = new net.Socket(6);
  server.bind(0, "::1");
  server.listen();
  const { port, family, address } = server.localAddress();
  assert.deepEq([address, family], ["::1", 6]);
  const client = new net.Socket(6);
  client.connect("::1", port, 5);
  const peer = server.accept(5);
  assert.eq(client.write("six"), 3);
  const into = new ByteArray(8);
  assert.eq(peer.recv(into, 0, 8, 5), 3);
  assert.eq(into.toString("utf8", 0, 3), "six");
  closeAll(server, client, peer);
  assert.throws(() => new net.Socket(5), "invalid address family (use 4 or 6)");
});

test("read and write: -1 while nothing can move, 0 at end of stream, a reset throws", () => {
  const { server, client, peer } = connectedPair();
  peer.configureBlocking(false);
  const into = new ByteArray(64);
  assert.eq(peer.read(into), -1, "nothing sent yet");
  assert.eq(client.write("héllo"), 6, "a string goes as UTF-8");
  const view = new Uint8Array([1, 2, 3, 4, 5]);
  assert.eq(client.write(view, 1, 3), 3, "a window of a typed array");
  assert.eq(client.write(ByteArray.fromString("xyz"), 2), 1, "a ByteArray from an offset to its end");
  let got = 0;
  for (let i = 0; i < 100 && got < 10; i++) {
    const n = peer.read(into, got);
    if (n > 0) got += n;
  }
  assert.eq(got, 10);
  assert.deepEq(bytesOf(into, 0, 10), [104, 195, 169, 108, 108, 111, 2, 3, 4, 122]);
  assert.throws(() => client.write(view, 3, 5), "byte array range out of bounds (offset 3, count 5, size 5)");
  assert.throws(() => peer.read(into, 60, 10), "byte array range out of bounds (offset 60, count 10, size 64)");
  assert.throws(() => peer.read(new Uint8Array(4)), "invalid null byte array");
  client.close();
  let end = -1;
  for (let i = 0; i < 100 && end === -1; i++) end = peer.read(into);
  assert.eq(end, 0);
  closeAll(server, peer);

  // A peer that closes with unread bytes resets the connection.
  const pair = connectedPair();
  pair.client.write("unread");
  pair.peer.setLinger(0);
  pair.peer.close();
  pair.client.configureBlocking(false);
  let error = null;
  for (let i = 0; i < 200 && !error; i++) {
    try {
      pair.client.read(into);
      pair.client.write(new ByteArray(4096));
    } catch (e) {
      error = e;
    }
  }
  assert.ok(error && /^(recv|send) failed \(-59\d\d, PR_[A-Z_]+\)$/.test(error.message), String(error));
  closeAll(pair.server, pair.client);
});

test("shutdown of the write side ends the peer's stream, reading goes on", () => {
  const { server, client, peer } = connectedPair();
  client.write("last");
  client.shutdown();
  const into = new ByteArray(8);
  assert.eq(peer.recv(into, 0, 8, 5), 4);
  assert.eq(peer.recv(into, 0, 8, 5), 0);
  assert.eq(peer.write("back"), 4);
  assert.eq(client.recv(into, 0, 8, 5), 4);
  assert.throws(() => client.shutdown("sideways"), "invalid arguments");
  closeAll(server, client, peer);
});

test("read never waits, also on a blocking socket whose kernel side waits", () => {
  const { server, client, peer } = connectedPair();
  client.write("a");
  const into = new ByteArray(4);
  assert.eq(peer.recv(into, 0, 1), 1, "a recv without a limit lets the kernel wait");
  const t = timed(() => peer.read(into));
  assert.eq(t.result, -1);
  assert.ok(t.ms < 500, "read took " + t.ms + " ms");
  const u = new net.DatagramSocket();
  net.Socket.prototype.bind.call(u, 0, "127.0.0.1");
  net.Socket.prototype.recv.call(u, into, 0, 0, 1);
  assert.eq(u.recvFrom(into), null, "recvFrom on a blocking datagram socket");
  closeAll(server, client, peer, u);
});

test("write answers -1 once the kernel's buffers are full", () => {
  const { server, client, peer } = connectedPair();
  client.configureBlocking(false);
  client.setSendBufferSize(16384);
  const chunk = new ByteArray(65536);
  let total = 0, n = 0;
  for (let i = 0; i < 1000 && (n = client.write(chunk)) > 0; i++) total += n;
  assert.eq(n, -1);
  assert.ok(total > 0 && total < 64 << 20, "taken " + total);
  closeAll(server, client, peer);
});

test("finishConnect completes a non-blocking connect, and reports a refused one", () => {
  const { socket: server, port } = listenLocal();
  const client = new net.Socket();
  client.configureBlocking(false);
  client.connect("127.0.0.1", port);
  let done = false;
  for (let i = 0; i < 100 && !done; i++) done = client.finishConnect();
  assert.ok(done);
  const peer = server.accept(5);
  closeAll(client, peer);
  server.close();
  const refused = new net.Socket();
  refused.configureBlocking(false);
  const e = assert.throws(() => {
    refused.connect("127.0.0.1", port);
    for (let i = 0; i < 1000; i++) if (refused.finishConnect()) break;
  });
  assert.ok(/^connect failed \(-59\d\d, 0xffff\w{4}\)$/.test(e.message), e.message);
  refused.close();
});

test("datagrams go to an address and come back with the sender's", () => {
  const a = new net.DatagramSocket(), b = new net.DatagramSocket();
  net.Socket.prototype.bind.call(a, 0, "127.0.0.1");
  net.Socket.prototype.bind.call(b, 0, "127.0.0.1");
  net.Socket.prototype.configureBlocking.call(a, false);
  const into = new ByteArray(16);
  assert.eq(a.recvFrom(into), null, "none there yet");
  assert.eq(b.sendTo(ByteArray.fromString("ping!"), 0, 5, "127.0.0.1", a.localAddress().port), 5);
  let got = null;
  for (let i = 0; i < 100 && !got; i++) got = a.recvFrom(into, 2);
  assert.deepEq(got, { address: "127.0.0.1", port: b.localAddress().port, family: 4, length: 5 });
  assert.eq(into.toString("utf8", 2, 5), "ping!");
  assert.throws(() => b.sendTo(into, 0, 1, "127.0.0.1"), "invalid arguments");
  assert.throws(() => b.sendTo(into, 0, 1, "no-such-host.invalid", 9), /^Unknown host|^Get host/);
  closeAll(a, b);
});

test("sendFile hands a file's window to the kernel", () => {
  const path = harness.tmp + "/sendfile.bin";
  const out = new io.FileDesc(path, io.FileDesc.WRITE_ONLY | io.FileDesc.CREATE_FILE | io.FileDesc.TRUNCATE);
  const bytes = new ByteArray(100000);
  const view = new Uint8Array(bytes.buffer);
  for (let i = 0; i < view.length; i++) view[i] = (i * 7) & 0xff;
  out.write(bytes, 0, bytes.length);
  out.close();
  const file = new io.FileDesc(path);
  const { server, client, peer } = connectedPair();
  let sent = 0;
  while (sent < 90000) {
    const n = client.sendFile(file, 1000 + sent, 90000 - sent);
    assert.ok(n > 0, "sendFile " + n);
    sent += n;
  }
  const into = new ByteArray(90000);
  let got = 0;
  while (got < 90000) got += peer.recv(into, got, 90000 - got, 5);
  const back = new Uint8Array(into.buffer);
  let same = true;
  for (let i = 0; i < 90000; i++) if (back[i] !== view[1000 + i]) same = false;
  assert.ok(same, "bytes from offset 1000");
  assert.eq(client.sendFile(file, 100000, 10), 0, "at the end of the file");
  assert.throws(() => client.sendFile({}, 0, 1), "invalid arguments");
  assert.throws(() => client.sendFile(file, -1, 1), "invalid arguments");
  file.close();
  closeAll(server, client, peer);
});

cases("a socket closed by a valueOf of its own arguments fails as closed", [
  (s, close) => s.read(new ByteArray(8), { valueOf: close }),
  (s, close) => s.write(new ByteArray(8), { valueOf: close }),
  (s, close) => s.setReceiveBufferSize({ valueOf: () => (close(), 4096) }),
  (s, close) => s.setLinger({ valueOf: () => (close(), 1) }),
  (s, close) => s.shutdown({ toString: () => (close(), "write") }),
  (s, close) => s.sendFile(s, { valueOf: close }, 1),
], (call) => {
  const { server, client, peer } = connectedPair();
  assert.throws(() => call(client, () => { client.close(); return 0; }), "cannot get private");
  closeAll(server, peer);
});

// A conversion that hands the call's byte array to structuredClone's
// transfer list takes its bytes away mid-call: the call must refuse the
// window and move nothing, neither into nor out of the storage left behind.
function transferredBy(array) {
  return { valueOf() { structuredClone(array, { transfer: [array] }); return 0; } };
}

function drain(socket, into) {
  let got = "";
  for (let i = 0; i < 200; i++) {
    const n = socket.read(into);
    if (n > 0) got += into.toString("utf8", 0, n);
    else if (got) break;
  }
  return got;
}

cases("a byte array transferred away by an argument's conversion is refused, no byte lost or sent", [
  { name: "read", run(pair) {
    pair.client.write("kept");
    const into = new ByteArray(64);
    assert.throws(() => pair.peer.read(into, transferredBy(into)),
      "byte array range out of bounds (offset 0, count 64, size 0)");
    return drain(pair.peer, new ByteArray(64));
  }, expect: "kept" },
  { name: "recv", run(pair) {
    pair.client.write("kept");
    const into = new ByteArray(64);
    assert.throws(() => pair.peer.recv(into, transferredBy(into), 64, 5),
      "byte array range out of bounds (offset 0, count 64, size 0)");
    return drain(pair.peer, new ByteArray(64));
  }, expect: "kept" },
  { name: "write (ByteArray)", run(pair) {
    const data = ByteArray.fromString("lost");
    assert.throws(() => pair.client.write(data, transferredBy(data), 4),
      "byte array range out of bounds (offset 0, count 4, size 0)");
    pair.client.write("only");
    return drain(pair.peer, new ByteArray(64));
  }, expect: "only" },
  { name: "write (typed array)", run(pair) {
    const view = new Uint8Array([1, 2, 3, 4]);
    const away = { valueOf() { structuredClone(view.buffer, { transfer: [view.buffer] }); return 0; } };
    assert.throws(() => pair.client.write(view, away, 4),
      "byte array range out of bounds (offset 0, count 4, size 0)");
    pair.client.write("only");
    return drain(pair.peer, new ByteArray(64));
  }, expect: "only" },
], (row) => {
  const pair = connectedPair();
  pair.peer.configureBlocking(false);
  try {
    assert.eq(row.run(pair), row.expect);
  } finally {
    closeAll(pair.server, pair.client, pair.peer);
  }
});

test("datagrams: a byte array transferred away mid-call is refused, the datagram stays queued", () => {
  const a = new net.DatagramSocket(), b = new net.DatagramSocket();
  net.Socket.prototype.bind.call(a, 0, "127.0.0.1");
  net.Socket.prototype.bind.call(b, 0, "127.0.0.1");
  net.Socket.prototype.configureBlocking.call(a, false);
  const port = a.localAddress().port;
  const out = ByteArray.fromString("gone");
  assert.throws(() => b.sendTo(out, transferredBy(out), 4, "127.0.0.1", port),
    "byte array range out of bounds (offset 0, count 4, size 0)");
  assert.eq(b.sendTo(ByteArray.fromString("ping"), 0, 4, "127.0.0.1", port), 4);
  const into = new ByteArray(16);
  // Queued before the hostile call, which may not take it.
  const selector = new net.Selector(), key = {};
  selector.register(a, key, net.Selector.POLL_READ);
  selector.select(5000);
  assert.eq(selector.selectedKeys().length, 1, "the datagram is there");
  selector.close();
  assert.throws(() => a.recvFrom(into, transferredBy(into)),
    "byte array range out of bounds (offset 0, count 16, size 0)");
  const fresh = new ByteArray(16);
  let got = null;
  for (let i = 0; i < 100 && !got; i++) got = a.recvFrom(fresh);
  assert.eq(got && got.length, 4);
  assert.eq(fresh.toString("utf8", 0, 4), "ping");
  assert.eq(a.recvFrom(fresh), null, "nothing else came");
  closeAll(a, b);
});
