#!/usr/bin/env python3
"""kiv against peers it did not write: Python's socketserver and socket, over
TCP both ways and UDP, compared byte for byte on the Python side too."""
import json
import os
import re
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
HERE = os.path.dirname(os.path.abspath(__file__))
results = {}


def pattern(n):
    return bytes(i if i < 256 else (i * 7 + (i >> 9)) % 251 for i in range(n))


class XorHandler(socketserver.BaseRequestHandler):
    """Reads a length and that many bytes, answers them XOR 0xA5, closes."""

    def handle(self):
        self.request.settimeout(30)
        head = b""
        while len(head) < 4:
            head += self.request.recv(4 - len(head))
        (n,) = struct.unpack(">I", head)
        data = bytearray()
        while len(data) < n:
            chunk = self.request.recv(min(1 << 16, n - len(data)))
            if not chunk:
                break
            data += chunk
        results["tcp_server_got"] = bytes(data)
        self.request.sendall(bytes(b ^ 0xA5 for b in data))


def tcp_client(port, listening):
    data = os.urandom(2 << 20)
    results["tcp_client_sent"] = data
    listening.wait(30)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
        c.sendall(data)
        c.shutdown(socket.SHUT_WR)
        back = bytearray()
        while True:
            chunk = c.recv(1 << 16)
            if not chunk:
                break
            back += chunk
    results["tcp_client_got"] = bytes(back)


def udp_peer(sock):
    sock.settimeout(30)
    hello, kiv_addr = sock.recvfrom(100)
    results["udp_hello"] = hello
    sizes = [1, 512, 1400, 8000]
    sent = [os.urandom(n) for n in sizes]
    got = []
    for d in sent:
        sock.sendto(d, kiv_addr)
        got.append(sock.recvfrom(9000)[0])
    got.append(sock.recvfrom(10)[0])
    results["udp"] = (sent, got)


def main():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), XorHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    listen_port = kivtest.free_port(socket.SOCK_STREAM)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    kiv_udp_port = kivtest.free_port(socket.SOCK_DGRAM)
    listening = threading.Event()
    threads = [threading.Thread(target=tcp_client, args=(listen_port, listening), daemon=True),
               threading.Thread(target=udp_peer, args=(udp,), daemon=True)]
    for t in threads:
        t.start()

    scratch = tempfile.TemporaryDirectory(prefix="kiv-peers-")
    cmd = [KIV, os.path.join(HERE, "peers.js"), scratch.name, os.environ.get("KIV_TEST_DATA", ""),
           str(server.server_address[1]), str(listen_port), str(udp.getsockname()[1]), str(kiv_udp_port)]
    proc = subprocess.Popen(cmd, cwd=scratch.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out_lines = []
    for line in proc.stdout:
        out_lines.append(line)
        if line.strip() == "LISTENING":
            listening.set()
    proc.wait(timeout=120)
    err = proc.stderr.read()
    out = "".join(out_lines)
    sys.stdout.write(out)
    sys.stderr.write(err)
    for t in threads:
        t.join(30)
    server.shutdown()
    scratch.cleanup()

    failures = []
    if proc.returncode != 0 or not re.search(r"^\d+ passed, 0 failed$", out, re.M) or "FAIL " in out:
        failures.append("kiv side failed (exit %d)" % proc.returncode)
    n = (1 << 20) + 13
    expected = bytearray(pattern(n))
    if results.get("tcp_server_got") != bytes(expected):
        failures.append("socketserver received other bytes than kiv meant to send")
    if results.get("tcp_client_got") != results.get("tcp_client_sent", b"x")[::-1]:
        failures.append("the kiv server's reply is not the data reversed")
    if results.get("udp_hello") != b"hello":
        failures.append("UDP hello: %r" % results.get("udp_hello"))
    sent, got = results.get("udp", ([], []))
    want = [bytes((b + 1) & 255 for b in d) for d in sent] + [b"\xfe"]
    if not sent or got != want:
        failures.append("UDP datagrams differ")
    m = re.search(r"^LOOKUP (.*)$", out, re.M)
    if not m:
        failures.append("no lookup line")
    else:
        seen = json.loads(m.group(1))
        py_all = socket.gethostbyname_ex("localhost")[2]
        py_name = socket.gethostbyaddr("127.0.0.1")[0]
        if sorted(seen["all"]) != sorted(py_all):
            failures.append("getAllByName(localhost) %s, Python %s" % (seen["all"], py_all))
        if seen["name"] != py_name:
            failures.append("getHostName(127.0.0.1) %s, Python %s" % (seen["name"], py_name))
        if seen["aliases"][0] != socket.gethostbyname_ex("localhost")[0]:
            failures.append("official name %s" % seen["aliases"][0])
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
