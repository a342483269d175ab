// The kiv side of test_peers.py: Python's socket and socketserver are the
// peers. Arguments: the Python TCP server's port, the port to serve on, the
// Python UDP port and the UDP port to bind.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const ByteArray = _native.core.ByteArray;
const [tcpServerPort, tcpListenPort, udpPeerPort, udpBindPort] = harness.args.map(Number);

// The bytes both sides expect: 0..255 first, then a pattern that does not
// repeat on a power of two.
function pattern(n) {
  const a = new ByteArray(n);
  const v = new Uint8Array(a.buffer);
  for (let i = 0; i < n; i++) v[i] = i < 256 ? i : (i * 7 + (i >> 9)) % 251;
  return a;
}

function recvAll(socket, capacity) {
  const into = new ByteArray(capacity);
  let got = 0;
  for (;;) {
    const n = socket.recv(into, got, Math.min(65536, capacity - got), 10);
    assert.ok(n >= 0, "recv failed after " + got + " bytes");
    if (n === 0) return { into, got };
    got += n;
  }
}

test("kiv client to a Python socketserver: every byte arrives, the reply comes back", () => {
  const N = (1 << 20) + 13;
  const data = pattern(N);
  const s = new net.Socket();
  s.connect("127.0.0.1", tcpServerPort, 10);
  const header = byteArray([(N >>> 24) & 255, (N >>> 16) & 255, (N >>> 8) & 255, N & 255]);
  assert.eq(s.send(header, 0, 4), 4);
  // Uneven chunks, the last byte through sendByte with bits above the low 8.
  let off = 0;
  const sizes = [1, 2, 3, 1000, 65536, 70001];
  for (let i = 0; off < N - 1; i++) {
    const n = Math.min(sizes[i % sizes.length], N - 1 - off);
    assert.eq(s.send(data, off, n, 10), n);
    off += n;
  }
  assert.eq(s.sendByte(data.get(N - 1) | 0x300), true);
  const { into, got } = recvAll(s, N + 1);
  assert.eq(got, N);
  const sent = new Uint8Array(data.buffer), back = new Uint8Array(into.buffer);
  for (let i = 0; i < N; i++) if (back[i] !== (sent[i] ^ 0xA5)) assert.eq(back[i], sent[i] ^ 0xA5, "byte " + i);
  s.close();
});

test("a Python client to a kiv server: the reply is the data reversed", () => {
  const server = new net.Socket();
  server.bind(tcpListenPort, "127.0.0.1");
  server.listen();
  print("LISTENING");
  const peer = server.accept(20);
  const { into, got } = recvAll(peer, 4 << 20);
  assert.eq(got, 2 << 20);
  const v = new Uint8Array(into.buffer, 0, got);
  v.reverse();
  let off = 0;
  while (off < got) {
    const n = peer.send(into, off, Math.min(100000, got - off), 10);
    assert.ok(n > 0, "send " + n);
    off += n;
  }
  closeAll(peer, server);
});

test("datagrams to and from a Python UDP socket keep their boundaries", () => {
  const S = net.Socket.prototype;
  const d = new net.DatagramSocket();
  S.bind.call(d, udpBindPort, "127.0.0.1");
  S.connect.call(d, "127.0.0.1", udpPeerPort);
  assert.eq(S.send.call(d, ByteArray.fromString("hello"), 0, 5), 5);
  const into = new ByteArray(9000);
  for (const size of [1, 512, 1400, 8000]) {
    const n = S.recv.call(d, into, 0, 9000, 10);
    assert.eq(n, size);
    const v = new Uint8Array(into.buffer, 0, n);
    for (let i = 0; i < n; i++) v[i] = (v[i] + 1) & 255;
    assert.eq(S.send.call(d, into, 0, n), n);
  }
  assert.eq(S.sendByte.call(d, 0x1FE), true);
  d.close();
});

test("lookups as seen by kiv", () => {
  print("LOOKUP " + JSON.stringify({
    all: net.getAllByName("localhost"),
    name: net.getHostName("127.0.0.1"),
    aliases: net.getHostNameAndAliases("localhost"),
  }));
});
