// Calls whose log lines test_log.py checks.
const net = _native.net;
const s = new net.Socket();
s.bind(0);
const ev = new net.PollableEvent();
ev.set();
ev.wait();
const sel = new net.Selector();
sel.register(ev, ev, 65537);
sel.select(10);
sel.selectedKeys();
sel.keys();
sel.unregister(ev);
s.sendByte(0x141);
net.getAllByName("localhost");
net.getHostNameAndAliases("localhost");
s.send(_native.core.ByteArray.fromString("hi\r\n"), 0, 4);
// Calls that fail: each prints what it caught, and their lines are checked.
function caught(call) {
  try { call(); print("no error"); } catch (e) { print("caught " + e.message); }
}
caught(() => s.send(_native.core.ByteArray.fromString("hi"), 8, 4));
caught(() => s.recv(new _native.core.ByteArray(10), 11, 0, 1));
caught(() => s.send(null, 0, 1));
caught(() => s.bind(0));
caught(() => new net.Socket().connect("127.0.0.1", 0, 2));
caught(() => new net.Socket().connect("no such host!", 80));
caught(() => net.Socket.prototype.listen.call(new net.DatagramSocket()));
const listener = new net.Socket();
listener.bind(0, "127.0.0.1");
listener.listen();
listener.configureBlocking(false);
caught(() => listener.accept());
listener.close();
caught(() => net.getHostName("no such host!"));
s.close();
try { s.close(); } catch (e) { print("caught " + e.message); }
ev.close();
sel.close();
