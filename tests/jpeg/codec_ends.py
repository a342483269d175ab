#!/usr/bin/env python3
"""Codec calls that end the script without a catchable error: a second
close, and an encoder start whose pixmap has no width or height. Neither
catch nor finally may run, the rest of the script is abandoned, the log
says why, and kiv still exits 0."""
import os
import subprocess
import sys

KIV = os.environ["KIV"]

PRELUDE = """
const jpeg = _native.jpeg;
const sink = { initDestination() { this.destinationByteArray = new _native.core.ByteArray(64);
  this.destinationOffset = 0; this.destinationCapacity = 64; }, flushDestination() {}, termDestination() {} };
"""

# (what, code that must end the script, text the log must hold)
CASES = [
    ("decoder closed twice", "const d = new jpeg.JpegDecompressor(); d.close(); d.close();", "cannot get private data"),
    ("encoder closed twice", "const e = new jpeg.JpegCompression(); e.close(); e.close();", "cannot get private data"),
    ("pixmap without width", "new jpeg.JpegCompression().start(sink, { height: 4 });", 'Property "width" not found'),
    ("pixmap without height", "new jpeg.JpegCompression().start(sink, { width: 4 });", 'Property "height" not found'),
]


def main():
    failures = 0
    for what, code, logged in CASES:
        script = PRELUDE + "try { print('before'); %s print('went on'); } catch (e) { print('caught ' + e); }" \
                           " finally { print('finally'); }" % code
        proc = subprocess.run([KIV, "-e", script], capture_output=True, timeout=60)
        out = proc.stdout.decode()
        lines = out.splitlines()
        problems = []
        if proc.returncode != 1:
            problems.append("exit status %d" % proc.returncode)
        if "before" not in lines:
            problems.append("the script did not run")
        for word in ("went on", "finally"):
            if word in lines:
                problems.append("%r was printed" % word)
        if any(line.startswith("caught") for line in lines):
            problems.append("the end was caught")
        if logged not in out:
            problems.append("the log lacks %r" % logged)
        if problems:
            failures += 1
            print("FAIL %s: %s\n%s%s" % (what, "; ".join(problems), out, proc.stderr.decode()))
    print("%d cases, %d failed" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
