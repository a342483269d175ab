"""Python socket peer: `peer.py recv PORT` or `peer.py send PORT TOTAL`."""
import socket
import sys
import time

CHUNK = 64 * 1024
mode, port = sys.argv[1], int(sys.argv[2])
if mode == "recv":
    server = socket.socket()
    server.bind(("127.0.0.1", port))
    server.listen()
    print("ready", flush=True)
    conn, _ = server.accept()
    t0 = time.monotonic()
    buf = bytearray(CHUNK)
    view = memoryview(buf)
    total = 0
    while True:
        n = conn.recv_into(view, CHUNK)
        if n == 0:
            break
        total += n
    print(total, time.monotonic() - t0, flush=True)
else:
    left = int(sys.argv[3])
    chunk = bytes(CHUNK)
    with socket.create_connection(("127.0.0.1", port)) as s:
        while left > 0:
            n = min(CHUNK, left)
            s.sendall(chunk if n == CHUNK else chunk[:n])
            left -= n
