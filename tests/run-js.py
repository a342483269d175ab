#!/usr/bin/env python3
"""Runs one kiv test script and judges it by the harness's summary line.

usage: run-js.py KIV [--lib-path DIR] SCRIPT [ARG ...]

The script gets a fresh scratch directory (also its working directory) as
its first argument and the test-data directory as its second.
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    kiv, rest = sys.argv[1], sys.argv[2:]
    options = []
    while rest and rest[0].startswith("--"):
        options += rest[:2]
        rest = rest[2:]
    script = os.path.abspath(rest[0])
    with tempfile.TemporaryDirectory(prefix="kiv-test-") as tmp:
        cmd = [kiv, *options, script, tmp, os.environ.get("KIV_TEST_DATA", ""), *rest[1:]]
        proc = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    sys.stdout.write(out)
    sys.stderr.write(err)
    summary = None
    failures = [line for line in out.splitlines() if line.startswith("FAIL ")]
    for line in out.splitlines():
        m = re.fullmatch(r"(\d+) passed, (\d+) failed", line)
        if m:
            summary = (int(m.group(1)), int(m.group(2)))
    expected_end = any(line.startswith("expected end: ") for line in out.splitlines())
    if proc.returncode != 0 and not (expected_end and proc.returncode == 1):
        print(f"run-js: kiv exited with {proc.returncode}")
        return 1
    if summary is None:
        print("run-js: no summary line (the harness was not loaded, or kiv stopped early)")
        return 1
    if summary[1] != 0 or summary[0] == 0 or failures:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
