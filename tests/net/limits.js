// Run by test_limits.py with a small descriptor limit: constructors that
// cannot get a descriptor fail at once with a catchable error.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const held = [];

test("a socket constructor without a free descriptor throws", () => {
  const e = assert.throws(() => { for (;;) held.push(new net.Socket()); },
                          /^cannot create socket \(-\d+, PR_PROC_DESC_TABLE_FULL_ERROR\)$/);
  assert.ok(held.length > 0, "some sockets were made first");
  assert.throws(() => new net.DatagramSocket(), e.message);
});

test("a pollable event needs two descriptors and throws with one left", () => {
  held.pop().close();
  assert.throws(() => new net.PollableEvent(), /^cannot create pollable event \(-\d+, \w+\)$/);
  // The one free descriptor is still there for a socket.
  held.push(new net.Socket());
});

test("accept without a free descriptor reports and the server goes on", () => {
  while (held.length > 4) held.pop().close();
  const { socket: server, port } = listenLocal();
  const client = new net.Socket();
  client.connect("127.0.0.1", port, 5);
  for (;;) {
    try { held.push(new net.Socket()); } catch (e) { break; }
  }
  assert.throws(() => server.accept(2), /^Accept failed \(-\d+, PR_PROC_DESC_TABLE_FULL_ERROR\)$/);
  held.pop().close();
  const peer = server.accept(5);
  client.sendByte(9);
  assert.eq(peer.recvByte(5), 9);
  closeAll(peer, client, server);
});

test("descriptors come back once the sockets are closed", () => {
  held.splice(0).forEach((s) => s.close());
  const ev = new net.PollableEvent();
  ev.close();
});

testAsync("a listener out of descriptors waits for one instead of spinning, then accepts", async () => {
  const { listen } = _native.core.importBuiltin("kiv:net");
  const accepted = [];
  const server = listen({ port: 0 }, (c) => { accepted.push(c); });
  let tries = 0;
  const accept = server.socket.accept.bind(server.socket);
  server.socket.accept = (...args) => { tries++; return accept(...args); };
  const client = new net.Socket();
  client.connect("127.0.0.1", server.port, 5);
  const filled = [];
  for (;;) {
    try { filled.push(new net.Socket()); } catch (e) { break; }
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  // A retry at once after each failure made thousands of tries here.
  assert.ok(tries >= 1 && tries < 20, "accept tried " + tries + " times in 500 ms");
  filled.pop().close();
  for (let waited = 0; accepted.length === 0 && waited < 3000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.eq(accepted.length, 1);
  filled.forEach((s) => s.close());
  accepted[0].close();
  client.close();
  server.close();
});
