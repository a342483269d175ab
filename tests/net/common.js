// Helpers shared by the net test scripts: loopback servers on free ports,
// connected pairs, byte arrays from lists and timing.
(function (global) {
  const net = _native.net;
  const core = _native.core;

  // Scripts cannot ask a socket for its port, so try random ones until one binds.
  function listenLocal(backlog) {
    for (let attempt = 0; attempt < 200; attempt++) {
      const port = 20000 + Math.floor(Math.random() * 40000);
      const socket = new net.Socket();
      try {
        socket.bind(port, "127.0.0.1");
        if (backlog === undefined) socket.listen();
        else socket.listen(backlog);
        return { socket, port };
      } catch (e) {
        socket.close();
        if (!/^Bind failed/.test(e.message)) throw e;
      }
    }
    throw new Error("no free loopback port");
  }

  // {server, port, client, peer}: client connected to server, peer accepted.
  function connectedPair() {
    const { socket: server, port } = listenLocal();
    const client = new net.Socket();
    client.connect("127.0.0.1", port, 5);
    const peer = server.accept(5);
    return { server, port, client, peer };
  }

  function closeAll(...sockets) {
    for (const s of sockets) {
      try { s.close(); } catch (e) { /* already closed by the test */ }
    }
  }

  function byteArray(values) {
    const a = new core.ByteArray(values.length);
    values.forEach((v, i) => a.set(i, v));
    return a;
  }

  function bytesOf(array, offset, count) {
    const out = [];
    for (let i = 0; i < count; i++) out.push(array.get(offset + i));
    return out;
  }

  // Milliseconds that fn takes, and its result.
  function timed(fn) {
    const t0 = core.now();
    const result = fn();
    return { ms: core.now() - t0, result };
  }

  function assertBetween(value, low, high, msg) {
    assert.ok(value >= low && value <= high, (msg || "value") + " " + value + " not in [" + low + ", " + high + "]");
  }

  global.net = net;
  global.listenLocal = listenLocal;
  global.connectedPair = connectedPair;
  global.closeAll = closeAll;
  global.byteArray = byteArray;
  global.bytesOf = bytesOf;
  global.timed = timed;
  global.assertBetween = assertBetween;
})(globalThis);
