// PollableEvent, and waits without limit, woken from a second native thread
// (the nettest plug-in) while this thread is blocked.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const later = _native.nettest;
const { POLL_READ } = net.Selector;

test("set then wait returns at once; the event is consumed", () => {
  const ev = new net.PollableEvent();
  ev.set();
  ev.set();  // setting twice still gives one wake-up
  assert.ok(timed(() => ev.wait()).ms < 200);
  later.setLater(ev, 300);
  const { ms } = timed(() => ev.wait());
  assertBetween(ms, 280, 3000, "second wait");
  later.joinAll();
  ev.close();
});

test("a select woken by the event from another thread", () => {
  const ev = new net.PollableEvent();
  const sel = new net.Selector();
  const key = { name: "event" };
  sel.register(ev, key, POLL_READ);
  later.setLater(ev, 300);
  const { ms } = timed(() => sel.select());
  assertBetween(ms, 280, 3000, "select");
  const ready = sel.selectedKeys();
  assert.eq(ready.length, 1);
  assert.eq(ready[0].key, key);
  assert.ok(ready[0].outFlags & POLL_READ, "outFlags " + ready[0].outFlags);
  ev.wait();
  sel.select(100);
  assert.eq(sel.selectedKeys().length, 0, "consumed by wait");
  later.joinAll();
  closeAll(sel, ev);
});

// Without limit means past any short wait: each must outlast the 400 ms
// the other thread takes.
cases("select timeouts of none, 0 and below wait without limit", [[], [0], [-5], [undefined]], (args) => {
  const ev = new net.PollableEvent();
  const sel = new net.Selector();
  sel.register(ev, ev);
  later.setLater(ev, 400);
  const { ms } = timed(() => sel.select(...args));
  assertBetween(ms, 380, 5000, "select");
  assert.eq(sel.selectedKeys().length, 1);
  later.joinAll();
  closeAll(sel, ev);
});

cases("socket timeouts of none, 0 and below, or too long to count, wait without limit", [
  (s) => s.recvByte(),
  (s) => s.recvByte(0),
  (s) => s.recvByte(-1),
  // In NSPR's ticks these are 704 ticks and exactly 2^32 * 125 (no wait).
  (s) => s.recvByte(4294968),
  (s) => s.recvByte(536870912),
  (s) => { const b = new _native.core.ByteArray(1); return s.recv(b, 0, 1, 2147483647) === 1 ? b.get(0) : -1; },
  (s) => { const b = new _native.core.ByteArray(1); return s.recv(b, 0, 1, 0) === 1 ? b.get(0) : -1; },
], (receive) => {
  // 1.3 s: longer than a one-second timeout would allow.
  const { server, client, peer } = connectedPair();
  later.sendLater(client, 1300, 0x77);
  const { ms, result } = timed(() => receive(peer));
  assert.eq(result, 0x77);
  assertBetween(ms, 1250, 6000, "receive");
  later.joinAll();
  closeAll(server, client, peer);
});

test("select(100) gives up after about 100 ms with nothing ready", () => {
  const ev = new net.PollableEvent();
  const sel = new net.Selector();
  sel.register(ev, ev);
  const { ms } = timed(() => sel.select(100));
  assertBetween(ms, 90, 1000, "select");
  assert.deepEq(sel.selectedKeys(), []);
  closeAll(sel, ev);
});

test("an event closed while registered never reaches the poll", () => {
  const ev = new net.PollableEvent();
  const other = new net.PollableEvent();
  const sel = new net.Selector();
  sel.register(ev, { which: "closed" });
  const otherKey = { which: "other" };
  sel.register(other, otherKey);
  ev.set();
  ev.close();
  other.set();
  sel.select(1000);
  assert.deepEq(sel.selectedKeys().map((k) => k.key), [otherKey]);
  assert.deepEq(sel.keys().map((k) => k.key), [otherKey]);
  closeAll(sel, other);
});

cases("methods of a closed event report cannot get private", ["close", "set", "wait"], (name) => {
  const ev = new net.PollableEvent();
  ev.close();
  assert.throws(() => ev[name](), "cannot get private");
  assert.throws(() => net.PollableEvent.prototype[name](), "cannot get private", "prototype");
});

test("event methods refuse a socket as this", () => {
  const s = new net.Socket();
  assert.throws(() => net.PollableEvent.prototype.set.call(s), "cannot get private");
  s.close();
});

test("PollableEvent needs new", () => {
  assert.throws(() => net.PollableEvent(), "PollableEvent must be called with new");
});
