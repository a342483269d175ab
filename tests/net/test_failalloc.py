#!/usr/bin/env python3
"""Runs failalloc.js with the PR_Calloc-failing preload."""
import os
import re
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
HERE = os.path.dirname(os.path.abspath(__file__))
PLUGINS = os.path.join(os.environ["KIV_BUILD_DIR"], "tests", "net", "plugins")


def main():
    env = dict(os.environ)
    preload = os.path.join(os.environ["KIV_BUILD_DIR"], "tests", "net", "preload", "kiv_failalloc.so")
    env["LD_PRELOAD"] = " ".join(p for p in [env.get("LD_PRELOAD", ""), preload] if p)
    # Under the sanitizers their runtime must come first; this preload does
    # not touch memory they track.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    libs = os.path.join(os.environ["KIV_BUILD_DIR"], "lib", "kiv") + ":" + PLUGINS
    with tempfile.TemporaryDirectory(prefix="kiv-failalloc-") as tmp:
        run = subprocess.run([KIV, "--lib-path", libs, os.path.join(HERE, "failalloc.js"), tmp,
                              os.environ.get("KIV_TEST_DATA", "")], cwd=tmp, env=env,
                             capture_output=True, text=True, timeout=60)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    # An expected uncatchable end makes kiv exit with 1.
    ended = "\nexpected end: " in "\n" + run.stdout
    ok = run.returncode == (1 if ended else 0) and re.search(r"^\d+ passed, 0 failed$", run.stdout, re.M) and "FAIL " not in run.stdout
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
