#!/usr/bin/env python3
"""kiv's console formatting, TextDecoder, TextEncoder, atob and btoa against
Node's (the Debian nodejs is the oracle), and kiv's UTF-8 decoder against
Python's on random bytes."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
import kivtest  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KIV = os.environ["KIV"]
NODE = shutil.which("node") or shutil.which("nodejs")


def run(cmd):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


checks = kivtest.Checks()
check = checks.check


def case_table():
    cases = os.path.join(HERE, "cases.js")
    rc_n, out_n, err_n = run([NODE, os.path.join(HERE, "node_side.js"), cases])
    rc_k, out_k, err_k = run([KIV, os.path.join(HERE, "kiv_side.mjs"), cases])
    check("node side ran", rc_n == 0, err_n)
    check("kiv side ran", rc_k == 0 and err_k == "", err_k)
    expected = [json.loads(line) for line in out_n.split("\n")[:-1]]
    actual = [json.loads(line) for line in out_k.split("\n")[:-1]]
    check("same number of cases", len(expected) == len(actual) and len(expected) > 50,
          f"node {len(expected)}, kiv {len(actual)}")
    for e, a in zip(expected, actual):
        check(f"case {e[0]}", e == a, f"  node: {e[1]!r}\n  kiv:  {a[1]!r}")


def console_methods():
    script = os.path.join(HERE, "methods.js")
    rc_n, out_n, err_n = run([NODE, script])
    rc_k, out_k, err_k = run([KIV, script])
    check("methods exit 0", rc_n == 0 and rc_k == 0, f"node {rc_n}, kiv {rc_k}: {err_k}")
    check("methods standard output", out_n == out_k, f"node:\n{out_n}\nkiv:\n{out_k}")
    check("methods standard error", err_n == err_k, f"node:\n{err_n}\nkiv:\n{err_k}")


def on_a_terminal():
    """console.log on a terminal colours what it inspects, as Node's does;
    NO_COLOR turns that off. Both runtimes write to a pseudo-terminal."""
    import pty
    import select

    def transcript(cmd, env):
        master, slave = pty.openpty()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=env, close_fds=True)
        os.close(slave)
        out = b""
        while True:
            r, _, _ = select.select([master], [], [], 30)
            if not r:
                break
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
        os.close(master)
        p.wait(timeout=30)
        return out.decode("utf-8", "replace").replace("\r\n", "\n")

    script = os.path.join(HERE, "terminal.js")
    for name, extra in [("colours", {}), ("NO_COLOR", {"NO_COLOR": "1"})]:
        env = dict(os.environ, TERM="xterm-256color", **extra)
        env.pop("FORCE_COLOR", None)
        # Node turns colours down to none under CI=..., which kiv does not copy.
        env.pop("CI", None)
        if not extra:
            env.pop("NO_COLOR", None)
            env.pop("NODE_DISABLE_COLORS", None)
        want, got = transcript([NODE, script], env), transcript([KIV, script], env)
        check(f"terminal output, {name}", want == got and ("\x1b[33m" in got) == (not extra),
              f"node:\n{want!r}\nkiv:\n{got!r}")


def namespaces():
    """A module namespace, with bindings not initialized yet, as Node shows it."""
    script = os.path.join(HERE, "namespace.mjs")
    rc_n, out_n, err_n = run([NODE, script])
    rc_k, out_k, err_k = run([KIV, script])
    check("namespace: both ran", rc_n == 0 and rc_k == 0 and err_k == "", f"node {rc_n}, kiv {rc_k}: {err_k}")
    check("namespace: as Node prints it", out_n == out_k, f"node:\n{out_n}\nkiv:\n{out_k}")


def timing_and_trace():
    """What Node cannot be compared with: elapsed times, warnings, stacks."""
    import re
    with tempfile.TemporaryDirectory(prefix="kiv-time-") as tmp:
        script = os.path.join(tmp, "t.js")
        with open(script, "w") as f:
            f.write("console.time(); console.time('x'); console.time('x');\n"
                    "const end = performance.now() + 30; while (performance.now() < end) {}\n"
                    "console.timeLog('x', 'at', { n: 1 }); console.timeEnd(); console.timeEnd('x'); console.timeEnd('x');\n"
                    "console.countReset('never');\n"
                    "function where() { console.trace('here %d', 1); }\nwhere();\n")
        rc, out, err = run([KIV, script])
    out_lines, err_lines = out.splitlines(), err.splitlines()
    check("timing ran", rc == 0, err)
    ms = r"(\d+(\.\d{1,3})?)ms"
    check("timeLog", len(out_lines) == 3 and re.fullmatch(f"x: {ms} at {{ n: 1 }}", out_lines[0]) is not None, out)
    check("timeEnd", len(out_lines) == 3 and re.fullmatch(f"default: {ms}", out_lines[1]) and
          re.fullmatch(f"x: {ms}", out_lines[2]) and float(re.match(f"default: {ms}", out_lines[1]).group(1)) >= 30, out)
    check("warnings", err_lines[:3] == ["Warning: Label 'x' already exists for console.time()",
                                         "Warning: No such label 'x' for console.timeEnd()",
                                         "Warning: Count for 'never' does not exist"], err)
    check("trace", err_lines[3:4] == ["Trace: here 1"] and len(err_lines) >= 5 and
          re.fullmatch(r"    at where \(.*/t\.js:5:\d+\)", err_lines[4]) is not None, err)


def random_utf8():
    rng = random.Random(11)
    pieces = [b"a", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xef\xbb\xbf"]
    inputs = []
    for _ in range(400):
        b = bytearray()
        for _ in range(rng.randrange(0, 24)):
            r = rng.random()
            if r < 0.5:
                b += rng.choice(pieces)
            elif r < 0.75:
                b.append(rng.choice([0x80, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff]))
            else:
                b.append(rng.randrange(256))
        inputs.append(bytes(b))
    with tempfile.TemporaryDirectory(prefix="kiv-utf8-") as tmp:
        data = os.path.join(tmp, "inputs.js")
        with open(data, "w") as f:
            json.dump([list(b) for b in inputs], f)
        script = os.path.join(tmp, "decode.mjs")
        with open(script, "w") as f:
            f.write(
                "import { TextDecoder } from 'kiv:encoding';\n"
                "const inputs = _native.core.load('inputs.js');\n"
                "const fatal = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });\n"
                "const lossy = new TextDecoder('utf-8', { ignoreBOM: true });\n"
                "for (const b of inputs) {\n"
                "  const u = new Uint8Array(b);\n"
                "  let strict; try { strict = fatal.decode(u); } catch (e) { strict = e.name; }\n"
                "  const streamed = new TextDecoder('utf-8', { ignoreBOM: true });\n"
                "  let s = '';\n"
                "  for (let i = 0; i < u.length; i += 3) s += streamed.decode(u.subarray(i, i + 3), { stream: true });\n"
                "  s += streamed.decode();\n"
                "  print(JSON.stringify([lossy.decode(u), strict, s]));\n"
                "}\n")
        rc, out, err = run([KIV, script])
    check("random decode ran", rc == 0, err)
    lines = out.split("\n")[:-1]  # splitlines() would split at U+0085 too
    check("random decode count", len(lines) == len(inputs), f"{len(lines)} lines")
    for b, line in zip(inputs, lines):
        lossy, strict, streamed = json.loads(line)
        want = b.decode("utf-8", "replace")
        try:
            want_strict = b.decode("utf-8")
        except UnicodeDecodeError:
            want_strict = "TypeError"
        check(f"decode {b.hex()}", lossy == want and strict == want_strict and streamed == want,
              f"  python {want!r} / {want_strict!r}\n  kiv    {lossy!r} / {strict!r} / streamed {streamed!r}")


def random_base64():
    """btoa against Python's base64 on random binary strings, and atob back
    through white space kiv must skip."""
    import base64
    rng = random.Random(5)
    blobs = [bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40))) for _ in range(300)]
    blobs.append(bytes(range(256)) * 300)
    spaced = []
    for b in blobs:
        text = base64.b64encode(b).decode()
        if rng.random() < 0.5:
            text = text.rstrip("=")
        chars = list(text)
        for _ in range(rng.randrange(0, 4)):
            chars.insert(rng.randrange(len(chars) + 1), rng.choice(" \t\n\f\r"))
        spaced.append("".join(chars))
    with tempfile.TemporaryDirectory(prefix="kiv-b64-") as tmp:
        with open(os.path.join(tmp, "inputs.js"), "w") as f:
            json.dump([[b.decode("latin-1") for b in blobs], spaced], f)
        script = os.path.join(tmp, "b64.js")
        with open(script, "w") as f:
            f.write("const [blobs, spaced] = _native.core.load('inputs.js');\n"
                    "for (let i = 0; i < blobs.length; i++) print(JSON.stringify([btoa(blobs[i]), atob(spaced[i])]));\n")
        rc, out, err = run([KIV, script])
    check("random base64 ran", rc == 0, err)
    lines = out.split("\n")[:-1]  # splitlines() would split at U+0085 too
    check("random base64 count", len(lines) == len(blobs), f"{len(lines)} lines")
    for b, s, line in zip(blobs, spaced, lines):
        encoded, decoded = json.loads(line)
        check(f"base64 {b[:16].hex()}", encoded == base64.b64encode(b).decode() and decoded == b.decode("latin-1"),
              f"  {s!r}: kiv {encoded!r}, {decoded[:20]!r}")


def main():
    if NODE is None:
        print("FAIL node is not installed (scripts/setup.sh installs it)")
        return 1
    case_table()
    console_methods()
    namespaces()
    timing_and_trace()
    on_a_terminal()
    random_utf8()
    random_base64()
    return checks.done()


if __name__ == "__main__":
    sys.exit(main())
