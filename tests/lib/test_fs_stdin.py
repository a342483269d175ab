"""kiv:fs readFile(0): standard input to its end, from a pipe, a file, an
empty input and a closed descriptor, against the bytes sent."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

# Writes back what readFile(0) gave, after its length on a line of its own.
CODE = """import("kiv:fs").then((fs) => {
  try {
    const b = fs.readFile(0);
    _native.core.write(1, b.length + "\\n");
    _native.core.write(1, b);
  } catch (e) { print(e.code, e.message); }
});"""


def expect(data):
    return f"{len(data)}\n".encode() + data


def main():
    # Larger than the first 64 KiB read, in uneven pieces through a pipe.
    data = bytes((i * 7919 + (i >> 9)) & 0xFF for i in range(300_001))
    p = subprocess.Popen([KIV, "-e", CODE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for at in range(0, len(data), 70_001):
        p.stdin.write(data[at:at + 70_001])
        p.stdin.flush()
    p.stdin.close()
    p.stdin = None
    out, err = p.communicate(timeout=60)
    check("a pipe, written in pieces", (p.returncode, out, err), (0, expect(data), b""))

    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kiv-stdin-{os.getpid()}")
    with open(path, "wb") as f:
        f.write(data[:12345])
    try:
        with open(path, "rb") as f:
            r = subprocess.run([KIV, "-e", CODE], stdin=f, capture_output=True, timeout=60)
    finally:
        os.unlink(path)
    check("a file as standard input", (r.returncode, r.stdout, r.stderr), (0, expect(data[:12345]), b""))

    r = subprocess.run([KIV, "-e", CODE], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check("empty input", r.stdout, expect(b""))

    r = subprocess.run([KIV, "-e", CODE], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                       preexec_fn=lambda: os.close(0))
    check("a closed standard input is an error, not a crash", (r.returncode, r.stdout.decode()),
          (0, "EIO readFile '<stdin>': read failed (EIO)\n"))

    text = "é ü\n".encode() * 3
    r = subprocess.run([KIV, "-e", "import('kiv:fs').then((fs) => print(JSON.stringify(fs.readTextFile(0))))"],
                       input=text, capture_output=True, timeout=60)
    check("readTextFile(0)", r.stdout.decode(), '"é ü\\né ü\\né ü\\n"\n')

    # readLines(0): standard input line by line, written in pieces that cut a character.
    lines = "import('kiv:fs').then((fs) => print(JSON.stringify([...fs.readLines(0)])))"
    p = subprocess.Popen([KIV, "-e", lines], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for part in [b"one\r\ntw", "o \u20ac".encode()[:-1], "o \u20ac".encode()[-1:] + b"\n\nlast"]:
        p.stdin.write(part)
        p.stdin.flush()
    p.stdin.close()
    p.stdin = None
    out, err = p.communicate(timeout=60)
    check("readLines(0)", (p.returncode, out.decode(), err), (0, '["one","two \u20ac","","last"]\n', b""))
    finish()


if __name__ == "__main__":
    main()
