"""process.stdin and lines() on the event loop: a pipe written in pieces
(with a timer firing while kiv waits), a character split between two
writes, line endings, a file and /dev/null as standard input, and a child's
output read line by line; compared with what was sent."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, in_pieces  # noqa: E402

LINES = """import("kiv:process").then(async ({ process }) => {
  const got = [];
  for await (const line of process.stdin.lines()) got.push(line);
  print(JSON.stringify(got));
});"""
TEXT = """setTimeout(() => print("timer"), 50);
import("kiv:process").then(async ({ process }) => print(JSON.stringify(await process.stdin.text())));"""
BYTES = """import("kiv:process").then(async ({ process }) => {
  const b = await process.stdin.bytes();
  let h = 0;
  for (const x of b) h = (h * 31 + x) >>> 0;
  print(b.length, h);
});"""


def main():
    euro = "€".encode()
    cases = [
        ("lines in pieces, a character split between writes",
         [b"first\nsec", b"ond\r\nth" + euro[:1], euro[1:] + b"ird\n\nlast"],
         '["first","second","th\u20acird","","last"]'),
        ("no newline at the end", [b"only"], '["only"]'),
        ("empty input", [], "[]"),
        ("a blank line", [b"\n"], '[""]'),
        ("\\r\\n split between writes, a lone \\r kept", [b"a\r", b"\nb\rc\r", b"\n"], '["a","b\\rc"]'),
        ("a byte-order mark is kept, as in the file", ["\ufeffa\n\ufeffb\n".encode()], '["\ufeffa","\ufeffb"]'),
        ("a line longer than many reads", [b"x" * 70_000] * 5 + [b"\nend"], '["' + "x" * 350_000 + '","end"]'),
    ]
    for name, parts, want in cases:
        code, out, err = in_pieces(LINES, parts)
        check(name, (code, out, err), (0, want + "\n", ""))

    # next() called again before the last one settled: each gets the next line.
    ahead = """import("kiv:process").then(async ({ process }) => {
      const it = process.stdin.lines();
      print(JSON.stringify(await Promise.all([it.next(), it.next(), it.next(), it.next()])));
    });"""
    code, out, err = in_pieces(ahead, [b"one\n", b"two\nthr", b"ee"])
    check("next() without waiting for the last", (code, out, err),
          (0, '[{"value":"one","done":false},{"value":"two","done":false},{"value":"three","done":false},{"done":true}]\n', ""))
    # A loop left early: the iterator is done, the reader still reads.
    early = """import("kiv:process").then(async ({ process }) => {
      const it = process.stdin.lines();
      for await (const line of it) if (line === "stop") break;
      print(JSON.stringify(await it.next()), JSON.stringify(await process.stdin.text()));
    });"""
    code, out, err = in_pieces(early, [b"a\nstop\nb\n"])
    check("break ends the lines", (code, out.split(" ")[0]), (0, '{"done":true}'))

    code, out, err = in_pieces(TEXT, [b"late ", b"text\n"], pause=0.2)
    check("text(): the loop runs while standard input waits", (code, out), (0, 'timer\n"late text\\n"\n'))

    data = bytes((i * 7919) & 0xFF for i in range(1_000_003))
    h = 0
    for x in data:
        h = (h * 31 + x) & 0xFFFFFFFF
    r = subprocess.run([KIV, "-e", BYTES], input=data, capture_output=True, timeout=60)
    check("bytes(): 1 MB through a pipe", r.stdout.decode(), f"{len(data)} {h}\n")

    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kiv-stdin-stream-{os.getpid()}")
    with open(path, "wb") as f:
        f.write(data)
    try:
        with open(path, "rb") as f:
            r = subprocess.run([KIV, "-e", BYTES], stdin=f, capture_output=True, timeout=60)
    finally:
        os.unlink(path)
    check("a regular file as standard input", (r.returncode, r.stdout.decode(), r.stderr.decode()),
          (0, f"{len(data)} {h}\n", ""))
    r = subprocess.run([KIV, "-e", LINES], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check("/dev/null as standard input", r.stdout.decode(), "[]\n")

    code = """import("kiv:child_process").then(async (cp) => {
      const c = cp.spawn("sh", ["-c", "printf 'a\\\\nb\\\\r\\\\n\\\\nc'"]);
      const got = [];
      for await (const line of c.stdout.lines()) got.push(line);
      print(JSON.stringify(got), JSON.stringify(await c.exited));
    });"""
    r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
    check("a child's output line by line", r.stdout.decode(), '["a","b","","c"] {"status":0,"signal":null}\n')
    finish()


if __name__ == "__main__":
    main()
