#!/usr/bin/env python3
"""Runs limits.js with a descriptor limit of 64 for kiv."""
import os
import re
import resource
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
HERE = os.path.dirname(os.path.abspath(__file__))


def low_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-limits-") as tmp:
        run = subprocess.run([KIV, os.path.join(HERE, "limits.js"), tmp, os.environ.get("KIV_TEST_DATA", "")],
                             cwd=tmp, capture_output=True, text=True, timeout=60, preexec_fn=low_limit)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    # An expected uncatchable end makes kiv exit with 1.
    ended = "\nexpected end: " in "\n" + run.stdout
    ok = run.returncode == (1 if ended else 0) and re.search(r"^\d+ passed, 0 failed$", run.stdout, re.M) and "FAIL " not in run.stdout
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
