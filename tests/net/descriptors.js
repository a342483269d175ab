// The selector with descriptor objects of another plug-in: io's pipes.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const io = _native.io;
const { POLL_READ } = net.Selector;

test("a pipe's read end is polled like a socket", () => {
  const [reader, writer] = io.createPipe();
  const { server, client, peer } = connectedPair();
  const sel = new net.Selector();
  const pipeKey = { pipe: true }, socketKey = { socket: true };
  assert.eq(sel.register(reader, pipeKey, POLL_READ), true);
  assert.eq(sel.register(peer, socketKey, POLL_READ), true);
  sel.select(100);
  assert.deepEq(sel.selectedKeys(), []);
  assert.eq(writer.writeByte(0x33), true);
  sel.select(2000);
  assert.deepEq(sel.selectedKeys().map((k) => [k.key === pipeKey, k.outFlags & POLL_READ]), [[true, POLL_READ]]);
  assert.eq(reader.readByte(), 0x33);
  client.sendByte(1);
  sel.select(2000);
  assert.deepEq(sel.selectedKeys().map((k) => k.key), [socketKey]);
  closeAll(sel, reader, writer, server, client, peer);
});

test("a pipe closed while registered is dropped", () => {
  const [reader, writer] = io.createPipe();
  const sel = new net.Selector();
  sel.register(reader, reader);
  writer.writeByte(1);
  reader.close();
  assert.deepEq(sel.keys(), []);
  sel.select(100);
  assert.deepEq(sel.selectedKeys(), []);
  closeAll(sel, writer);
});

test("Socket methods on a pipe end move no bytes and return -1", () => {
  const [reader, writer] = io.createPipe();
  assert.eq(net.Socket.prototype.send.call(writer, new _native.core.ByteArray(1), 0, 1, 1), -1);
  closeAll(reader, writer);
});
