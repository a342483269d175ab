// Selector: keys, readiness of real loopback sockets, failed connects and
// objects kept alive while registered.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const { POLL_READ, POLL_WRITE, POLL_EXCEPT, POLL_ERR, POLL_NVAL } = net.Selector;
const core = _native.core;

test("class constants and methods", () => {
  assert.deepEq([POLL_READ, POLL_WRITE, POLL_EXCEPT, POLL_ERR, POLL_NVAL], [1, 2, 4, 8, 16]);
  const proto = net.Selector.prototype;
  assert.eq(Object.keys(proto).map((k) => k + "/" + proto[k].length).join(" "),
            "close/0 select/0 register/1 unregister/1 selectedKeys/0 keys/0");
});

test("select with no keys returns at once, whatever the timeout", () => {
  const sel = new net.Selector();
  for (const args of [[], [0], [5000]]) assert.ok(timed(() => sel.select(...args)).ms < 100, "select " + args);
  sel.close();
});

test("selectedKeys before the first select is empty", () => {
  const { server, client, peer } = connectedPair();
  const sel = new net.Selector();
  client.sendByte(1);
  sel.register(peer, peer);
  assert.deepEq(sel.selectedKeys(), []);
  closeAll(sel, server, client, peer);
});

test("register adds, then updates the same key in place", () => {
  const sel = new net.Selector();
  const s = new net.Socket(), t = new net.Socket();
  const k = { k: 1 };
  assert.eq(sel.register(s, k), true);
  assert.eq(sel.register(t, k, POLL_WRITE), false);
  const keys = sel.keys();
  assert.eq(keys.length, 1);
  assert.eq(keys[0].key, k);
  assert.eq(keys[0].inFlags, POLL_WRITE);
  assert.ok("outFlags" in keys[0] && keys[0].outFlags === undefined, "outFlags undefined");
  closeAll(sel, s, t);
});

cases("interest flags keep their low 16 bits", [
  { flags: undefined, inFlags: 1 },
  { flags: 65537, inFlags: 1 },
  { flags: 6, inFlags: 6 },
  { flags: 0x8001, inFlags: -32767 },
  { flags: -1, inFlags: -1 },
], (row) => {
  const sel = new net.Selector();
  const s = new net.Socket();
  sel.register(s, s, row.flags);
  assert.eq(sel.keys()[0].inFlags, row.inFlags);
  closeAll(sel, s);
});

test("key result objects are read-only and enumerable", () => {
  const sel = new net.Selector();
  const s = new net.Socket();
  sel.register(s, s);
  const keys = sel.keys();
  assert.deepEq(Object.keys(keys[0]), ["key", "inFlags", "outFlags"]);
  keys[0].inFlags = 99;
  assert.eq(keys[0].inFlags, 1);
  keys[0] = null;
  assert.ok(keys[0] !== null, "element is read-only");
  closeAll(sel, s);
});

test("unregister: true until the next select, keys() omits the key at once", () => {
  const sel = new net.Selector();
  const s = new net.Socket();
  const k = {};
  sel.register(s, k);
  assert.eq(sel.unregister(k), true);
  assert.eq(sel.keys().length, 0);
  assert.eq(sel.unregister(k), true);
  sel.select(10);
  assert.eq(sel.unregister(k), false);
  assert.eq(sel.register(s, k), true, "a new key after the drop");
  closeAll(sel, s);
});

test("register of a pending key brings it back in place", () => {
  const sel = new net.Selector();
  const s = new net.Socket();
  const a = {}, b = {};
  sel.register(s, a);
  sel.register(s, b);
  sel.unregister(a);
  assert.eq(sel.register(s, a, POLL_WRITE), false);
  assert.deepEq(sel.keys().map((k) => [k.key === a, k.inFlags]), [[true, 2], [false, 1]]);
  closeAll(sel, s);
});

cases("unregister of what is no key gives false", [null, undefined, 1, "key", {}], (value) => {
  const sel = new net.Selector();
  const s = new net.Socket();
  sel.register(s, s);
  assert.eq(sel.unregister(value), false);
  assert.eq(sel.keys().length, 1);
  closeAll(sel, s);
});

test("a ready key unregistered after select stays in selectedKeys until the next select", () => {
  const { server, client, peer } = connectedPair();
  const sel = new net.Selector();
  const k = {};
  sel.register(peer, k);
  client.sendByte(1);
  sel.select(2000);
  sel.unregister(k);
  assert.deepEq(sel.selectedKeys().map((r) => r.key), [k]);
  sel.select(10);
  assert.deepEq(sel.selectedKeys(), []);
  closeAll(sel, server, client, peer);
});

cases("register refuses objects without a descriptor", [
  { args: () => { const s = new net.Socket(); s.close(); return [s, {}]; }, message: "Cannot register null file descriptor" },
  { args: () => [{}, {}], message: "Cannot register null file descriptor" },
  { args: () => [null, {}], message: "Cannot register null file descriptor" },
  { args: () => ["text", {}], message: "Cannot register null file descriptor" },
  { args: () => [new net.Selector(), {}], message: "Cannot register null file descriptor" },
  { args: () => [net.Socket.prototype, {}], message: "Cannot register null file descriptor" },
  { args: () => [], message: "invalid arguments" },
  { args: () => [new net.Socket()], message: "invalid arguments" },
  { args: () => [new net.Socket(), {}, Symbol("flags")], message: "invalid arguments" },
], (row) => {
  const sel = new net.Selector();
  assert.throws(() => sel.register(...row.args()), row.message);
  assert.eq(sel.keys().length, 0);
  sel.close();
});

cases("methods of a closed selector report cannot get private", [
  ["close"], ["select", 1], ["register", new net.Socket(), {}], ["unregister", {}], ["selectedKeys"], ["keys"],
], ([name, ...args]) => {
  const sel = new net.Selector();
  sel.close();
  assert.throws(() => sel[name](...args), "cannot get private");
  assert.throws(() => net.Selector.prototype[name](...args), "cannot get private", "prototype");
});

test("a non-blocking connect to a closed local port shows outFlags 14", () => {
  const { socket, port } = listenLocal();
  socket.close();
  const sel = new net.Selector();
  for (const interest of [POLL_WRITE, POLL_WRITE | POLL_EXCEPT]) {
    const s = new net.Socket();
    s.configureBlocking(false);
    s.connect("127.0.0.1", port);
    sel.register(s, s, interest);
    sel.select(5000);
    for (let i = 0; i < 2; i++) {
      assert.deepEq(sel.selectedKeys().map((k) => [k.inFlags, k.outFlags]), [[interest, 14]], "call " + i);
    }
    sel.unregister(s);
    s.close();
  }
  sel.close();
});

test("a non-blocking connect that succeeds shows write only", () => {
  const { socket: server, port } = listenLocal();
  const s = new net.Socket();
  s.configureBlocking(false);
  s.connect("127.0.0.1", port);
  const sel = new net.Selector();
  sel.register(s, s, POLL_WRITE | POLL_EXCEPT);
  sel.select(5000);
  assert.deepEq(sel.selectedKeys().map((k) => k.outFlags), [POLL_WRITE]);
  closeAll(sel, s, server);
});

test("readiness of many sockets at once", () => {
  const { socket: server, port } = listenLocal(128);
  const pairs = [];
  for (let i = 0; i < 60; i++) {
    const client = new net.Socket();
    client.connect("127.0.0.1", port, 5);
    pairs.push({ client, peer: server.accept(5), key: { i } });
  }
  const sel = new net.Selector();
  pairs.forEach((p) => sel.register(p.peer, p.key, POLL_READ));
  const written = pairs.filter((p, i) => i % 3 === 1);
  written.forEach((p) => p.client.sendByte(p.key.i));
  // Loopback delivery is quick but not instant: select until all have shown up.
  const seen = new Set();
  for (let round = 0; round < 20 && seen.size < written.length; round++) {
    sel.select(500);
    for (const r of sel.selectedKeys()) {
      assert.eq(r.outFlags, POLL_READ, "outFlags of " + r.key.i);
      if (!seen.has(r.key)) {
        assert.eq(pairs[r.key.i].peer.recvByte(1), r.key.i);
        seen.add(r.key);
      }
    }
  }
  assert.deepEq([...seen].map((k) => k.i).sort((a, b) => a - b), written.map((p) => p.key.i));
  sel.select(50);
  assert.deepEq(sel.selectedKeys(), [], "nothing left to read");
  closeAll(sel, server, ...pairs.map((p) => p.client), ...pairs.map((p) => p.peer));
});

test("a socket closed while registered is dropped, the others still served", () => {
  const a = connectedPair(), b = connectedPair();
  const sel = new net.Selector();
  const ka = { a: 1 }, kb = { b: 1 };
  sel.register(a.peer, ka);
  sel.register(b.peer, kb);
  a.client.sendByte(1);
  b.client.sendByte(2);
  a.peer.close();
  assert.deepEq(sel.keys().map((k) => k.key), [kb]);
  sel.select(2000);
  assert.deepEq(sel.selectedKeys().map((k) => k.key), [kb]);
  assert.eq(sel.unregister(ka), false, "dropped at the select");
  closeAll(sel, a.server, a.client, b.server, b.client, b.peer);
});

test("a socket closed after select is left out of selectedKeys", () => {
  const { server, client, peer } = connectedPair();
  const sel = new net.Selector();
  sel.register(peer, peer);
  client.sendByte(1);
  sel.select(2000);
  assert.eq(sel.selectedKeys().length, 1);
  peer.close();
  assert.deepEq(sel.selectedKeys(), []);
  closeAll(sel, server, client);
});

test("registered key and socket objects live on through compacting GCs", () => {
  const sel = new net.Selector();
  const { socket: server, port } = listenLocal();
  const clients = [];
  // Neither the key objects nor the accepted sockets are referenced elsewhere.
  for (let i = 0; i < 20; i++) {
    const c = new net.Socket();
    c.connect("127.0.0.1", port, 5);
    clients.push(c);
    sel.register(server.accept(5), { i, tag: "key" + i });
  }
  for (let i = 0; i < 3; i++) {
    core.gc(true);
    for (let j = 0; j < 20000; j++) ({ filler: j });
  }
  const keys = sel.keys();
  assert.deepEq(keys.map((k) => k.key.tag), clients.map((c, i) => "key" + i));
  clients.forEach((c, i) => c.sendByte(i));
  const seen = new Set();
  for (let round = 0; round < 20 && seen.size < 20; round++) {
    sel.select(500);
    core.gc(true);
    for (const r of sel.selectedKeys()) seen.add(r.key.i);
  }
  assert.eq(seen.size, 20, "every socket still open and polled");
  closeAll(sel, server, ...clients);
});

test("a selector dropped with keys registered is finalized cleanly", () => {
  for (let i = 0; i < 50; i++) {
    const sel = new net.Selector();
    for (let j = 0; j < 8; j++) sel.register(new net.PollableEvent(), { j });
  }
  core.gc(true);
  core.gc();
});
