"""Python's side of bench/lib: the same work as kiv.mjs with the standard library."""
import base64
import copy
import hashlib
import json
import os
import posixpath as path
import shutil
import sys
import time
import urllib.parse

d, rounds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5


def best(fn):
    m = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        m = min(m, time.perf_counter() - t)
    return round(m * 1000, 3)


big = bytes(((i * 2654435761) & 0xFFFFFFFF) >> 24 for i in range(8 << 20))
big_hex, big_b64 = big.hex(), base64.b64encode(big)
kib = big[:1024]
lines_file = d + "/lines.txt"
clone_value = [{"id": i, "name": "item %d" % i, "tags": ["a", "b"], "at": i * 1.5} for i in range(20000)]


def paths():
    n = 0
    for i in range(100000):
        p = path.join("/photos/2024", "album%d" % (i & 15), "IMG_%d.jpg" % i)
        b = path.basename(p)
        n += len(path.dirname(p)) + len(b[:-4] if b.endswith(".jpg") else b) + len(path.splitext(p)[1])
    return n


def copies():
    for i in range(500):
        shutil.copyfile(d + "/many/f%d" % i, d + "/copy/f%d" % i)


def small_rw():
    data = big[:4096]
    for _ in range(2000):
        with open(d + "/w", "wb") as f:
            f.write(data)
        with open(d + "/w", "rb") as f:
            f.read()


def read_lines():
    n = 0
    with open(lines_file, encoding="utf-8") as f:
        for line in f:
            n += len(line)
    return n


r = {
    "hex encode 8 MiB": best(lambda: big.hex()),
    "hex decode 8 MiB": best(lambda: bytes.fromhex(big_hex)),
    "base64 encode 8 MiB": best(lambda: base64.b64encode(big)),
    "base64 decode 8 MiB": best(lambda: base64.b64decode(big_b64)),
    "latin1 decode 8 MiB": best(lambda: big.decode("latin1")),
    "sha256 1 KiB x 20000": best(lambda: [hashlib.sha256(kib).hexdigest() for _ in range(20000)]),
    "md5 hex 1 KiB x 20000": best(lambda: [hashlib.md5(kib).hexdigest() for _ in range(20000)]),
    "sha256 8 MiB": best(lambda: hashlib.sha256(big).hexdigest()),
    "path join+dirname+basename+extname x 100000": best(paths),
    "path normalize+relative x 50000": best(
        lambda: [path.relpath(path.normpath("/a/b/../b/x/./y%d" % i), "/a/b/c/d") for i in range(50000)]),
    "new URL x 50000": best(
        lambda: [urllib.parse.urlsplit("http://example.com:8080/a/b/c?x=%d#h" % i).path for i in range(50000)]),
    "URLSearchParams parse+get x 50000": best(
        lambda: [urllib.parse.parse_qs("a=1&b=%d&c=hello%%20world&d=x+y" % i)["c"][0] for i in range(50000)]),
    "structuredClone 20000 objects": best(lambda: copy.deepcopy(clone_value)),
    "JSON stringify+parse 20000 objects": best(lambda: json.loads(json.dumps(clone_value))),
    "readLines 200000 lines": best(read_lines),
    "readTextFile+split 200000 lines": best(lambda: open(lines_file, encoding="utf-8").read().split("\n")),
    "readDir 5000": best(lambda: list(os.scandir(d + "/many"))),
    "copyFile 500 x 4 KiB": best(copies),
    "writeFile+readFile 4 KiB x 2000": best(small_rw),
}
print(json.dumps(r))
