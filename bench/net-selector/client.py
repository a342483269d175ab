"""Load client: CONNECTIONS connections to 127.0.0.1:PORT, each sending SIZE
bytes and reading the echo back at the same time, on one PollSelector.
Checks the CRC of every echoed stream; prints "ok SECONDS"."""
import selectors
import socket
import sys
import time
import zlib

port, connections, size = (int(a) for a in sys.argv[1:4])
BLOCK = bytes((i * 131 + 7) & 255 for i in range(1 << 16))
WANT = 0
for _ in range(size // len(BLOCK)):
    WANT = zlib.crc32(BLOCK, WANT)
WANT = zlib.crc32(BLOCK[: size % len(BLOCK)], WANT)
block = memoryview(BLOCK)

sel = selectors.PollSelector()
t0 = time.monotonic()
for _ in range(connections):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, {"sent": 0, "got": 0, "crc": 0})
buf = bytearray(1 << 18)
view = memoryview(buf)
active = connections
while active:
    for key, events in sel.select():
        s, st = key.fileobj, key.data
        if events & selectors.EVENT_WRITE and st["sent"] < size:
            start = st["sent"] % len(BLOCK)
            try:
                st["sent"] += s.send(block[start:start + min(len(BLOCK) - start, size - st["sent"])])
            except BlockingIOError:
                pass
            if st["sent"] == size:
                s.shutdown(socket.SHUT_WR)
                sel.modify(s, selectors.EVENT_READ, st)
        if events & selectors.EVENT_READ:
            try:
                n = s.recv_into(view)
            except BlockingIOError:
                continue
            if n == 0:
                if st["got"] != size or st["crc"] != WANT:
                    sys.exit("connection ended after %d of %d bytes, crc %s" % (st["got"], size, st["crc"] == WANT))
                sel.unregister(s)
                s.close()
                active -= 1
            else:
                st["crc"] = zlib.crc32(view[:n], st["crc"])
                st["got"] += n
print("ok", time.monotonic() - t0)
