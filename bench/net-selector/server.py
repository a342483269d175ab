"""Python echo server on a selectors.PollSelector loop: reads 256 KiB at a
time and writes it back before reading more, as the kiv server does."""
import selectors
import socket
import sys

port = int(sys.argv[1])
CHUNK = 1 << 18
sel = selectors.PollSelector()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(128)
server.setblocking(False)
sel.register(server, selectors.EVENT_READ, None)
print("ready", flush=True)
while True:
    for key, events in sel.select():
        if key.data is None:
            try:
                while True:
                    c, _ = server.accept()
                    c.setblocking(False)
                    sel.register(c, selectors.EVENT_READ, {"buf": bytearray(CHUNK), "pending": None})
            except BlockingIOError:
                pass
            continue
        c, st = key.fileobj, key.data
        try:
            if st["pending"] is not None:
                n = c.send(st["pending"])
                st["pending"] = st["pending"][n:] if n < len(st["pending"]) else None
                if st["pending"] is None:
                    sel.modify(c, selectors.EVENT_READ, st)
                continue
            n = c.recv_into(st["buf"])
            if n == 0:
                sel.unregister(c)
                c.close()
                continue
            data = memoryview(st["buf"])[:n]
            try:
                sent = c.send(data)
            except BlockingIOError:
                sent = 0
            if sent < n:
                st["pending"] = bytes(data[sent:])
                sel.modify(c, selectors.EVENT_WRITE, st)
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            sel.unregister(c)
            c.close()
