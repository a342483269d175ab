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

    # An outside plug-in, built by pkg-config against the installed tree alone.
    source = os.path.join(os.environ.get("KIV_TEST_DIR", os.path.join(os.path.dirname(__file__), "..")),
                          "plugin", "outside", "hello.cpp")
    plugins = os.path.join(prefix, "outside")
    os.mkdir(plugins)
    env = dict(os.environ, PKG_CONFIG_PATH=":".join(
        os.path.dirname(os.path.join(root, "kiv.pc")) for root, _, files in os.walk(prefix) if "kiv.pc" in files))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "kiv"], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    sanitize = ["-fsanitize=address,undefined"] if os.environ.get("KIV_SANITIZED") else []
    subprocess.run(["g++", "-std=c++17", "-shared", "-fPIC", "-fvisibility=hidden", "-Wall", "-Werror",
                    "-Wno-dangling-pointer", *sanitize, source, "-o", os.path.join(plugins, "kiv_hello.so"),
                    *flags], check=True, env=env)
    code = ("const h = _native.hello, c = new h.Counter(40);"
            "let closed = { valueOf() { c.close(); return 1; } };"
            "let r; try { c.add(closed); } catch (e) { r = e.message; }"
            "print(h.greet('you'), new h.Counter(1).add(2), r)")
    p = subprocess.run([kiv, "--lib-path", plugins + ":" + os.path.join(prefix, "lib", "kiv"), "-e", code],
                       cwd="/", capture_output=True, timeout=60)
    if p.returncode != 0 or p.stdout.decode().strip() != "hello 3 cannot get private" or p.stderr:
        print(f"outside plug-in: status {p.returncode}, out {p.stdout!r}, err {p.stderr!r}")
        sys.exit(1)
    print(f"2 passed, 0 failed ({expected}, an outside plug-in)")
finally:
    shutil.rmtree(prefix)
