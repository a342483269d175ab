"""Shared by the io drivers: runs kiv on a script and reads its JSON answer."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

KIV = os.environ["KIV"]

failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append(what)
        print(f"FAIL {what}: expected {expected!r}, got {actual!r}")


def run(code, *args, umask=None, stdin=subprocess.DEVNULL, input=None, options=(), preexec_fn=None, cwd=None):
    """Runs `code` with `kiv -e`; returns the CompletedProcess (bytes)."""
    kwargs = {}
    if umask is not None:
        kwargs["umask"] = umask
    if input is not None:
        kwargs["input"] = input
    else:
        kwargs["stdin"] = stdin
    return subprocess.run([KIV, *options, "-e", code, *map(str, args)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          preexec_fn=preexec_fn, cwd=cwd, **kwargs)


def json_of(argv, cwd=None):
    """Runs any program (kiv on a file, a peer); the JSON of its last line."""
    proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return json.loads(proc.stdout.decode().strip().splitlines()[-1])


def answer(code, *args, **kwargs):
    """Runs `code`, which prints one JSON value as its last line; returns it."""
    proc = run(code, *args, **kwargs)
    if proc.returncode != 0:
        raise RuntimeError(f"kiv exited {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    lines = proc.stdout.decode("utf-8", "surrogateescape").splitlines()
    if not lines:
        raise RuntimeError(f"kiv printed nothing; stderr: {proc.stderr.decode(errors='replace')}")
    return json.loads(lines[-1])


def tool(*argv):
    """Output of another program, stripped."""
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout.decode().strip()


def in_pieces(code, parts, pause=0.05):
    """Runs `code` with `kiv -e`, its standard input a pipe written part by
    part with a pause after each; (status, stdout, stderr) as text."""
    p = subprocess.Popen([KIV, "-e", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for part in parts:
        p.stdin.write(part)
        p.stdin.flush()
        time.sleep(pause)
    p.stdin.close()
    p.stdin = None
    out, err = p.communicate(timeout=60)
    return p.returncode, out.decode(), err.decode()


def under_both(cases, node_module, kiv_module):
    """Runs a case file written for Node under node and, with `node_module`
    swapped for `kiv_module`, under kiv: the two CompletedProcesses (text),
    node's None where there is no node."""
    with open(cases) as f:
        source = f.read().replace(f'"{node_module}"', f'"{kiv_module}"')
    with tempfile.TemporaryDirectory(prefix="kiv-cases-") as d:
        mine = os.path.join(d, os.path.basename(cases))
        with open(mine, "w") as f:
            f.write(source)
        kiv = subprocess.run([KIV, mine], capture_output=True, text=True, timeout=60)
    node = subprocess.run(["node", cases], capture_output=True, text=True, timeout=60) if shutil.which("node") else None
    return kiv, node


def like_node(cases, preamble, report):
    """Each (name, body) of `cases` after `preamble` through `kiv -e` and
    `node -e` (when node is here): the same status and output as Node's, and
    on kiv's standard error `report` when it fails, nothing otherwise."""
    node = shutil.which("node")
    for name, body in cases:
        k = subprocess.run([KIV, "-e", preamble + body], capture_output=True, text=True, timeout=60)
        if node:
            n = subprocess.run([node, "-e", preamble + body], capture_output=True, text=True, timeout=60)
            check(f"{name}: status and output as Node's", (k.returncode, k.stdout), (n.returncode, n.stdout))
        if k.returncode == 1:
            check(f"{name}: the default report", report in k.stderr, True)
        else:
            check(f"{name}: nothing on standard error", k.stderr, "")


def finish():
    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print("all checks passed")
