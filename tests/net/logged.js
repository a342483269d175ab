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
s.close();
try { s.close(); } catch (e) { print("caught " + e.message); }
ev.close();
sel.close();
