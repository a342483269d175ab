#!/usr/bin/env python3
"""`cmake --install` into a fresh prefix: the installed kiv finds libkiv and
every plug-in without options, from any working directory."""
import os
import shutil
import subprocess
import sys
import tempfile

build = os.environ["KIV_BUILD_DIR"]
prefix = tempfile.mkdtemp(prefix="kiv-install-")
try:
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    kiv = os.path.join(prefix, "bin", "kiv")
    code = "print(Object.keys(_native).sort().join())"
    p = subprocess.run([kiv, "-e", code], cwd="/", capture_output=True, timeout=60)
    out, err = p.stdout.decode(), p.stderr.decode()
    built = sorted(n[4:-3] for n in os.listdir(os.path.join(build, "lib", "kiv")) if n.startswith("kiv_"))
    expected = ",".join(sorted(["core", *built]))
    if p.returncode != 0 or out.strip() != expected or err:
        print(f"installed kiv: status {p.returncode}, out {out!r}, err {err!r}; expected {expected!r}")
        sys.exit(1)
    print(f"1 passed, 0 failed ({expected})")
finally:
    shutil.rmtree(prefix)
