"""kiv:os against Node's os module on this machine: the same script runs in
both under a table of environments, the facts must be equal, and the ones
that move (free memory, uptime, processor times) must agree within what
passes between the two runs."""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = """
const facts = (os) => JSON.stringify({
  tmpdir: os.tmpdir(), homedir: os.homedir(), userInfo: { ...os.userInfo() }, hostname: os.hostname(),
  release: os.release(), version: os.version(), type: os.type(), platform: os.platform(), arch: os.arch(),
  machine: os.machine(), endianness: os.endianness(), EOL: os.EOL, devNull: os.devNull,
  parallelism: os.availableParallelism(), cpus: os.cpus().map((c) => [c.model, c.speed]),
  times: os.cpus().map((c) => c.times), totalmem: os.totalmem(), freemem: os.freemem(),
  loadavg: os.loadavg(), uptime: os.uptime(), signals: os.constants.signals,
});
"""
KIV_CODE = SCRIPT + 'import("kiv:os").then((os) => print(facts(os)));'
NODE_CODE = SCRIPT + 'console.log(facts(require("os")));'

BASE = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", "TMP", "TEMP", "HOME")}
ENVIRONMENTS = [
    ("no TMPDIR, TMP, TEMP or HOME", {}),
    ("TMPDIR with a trailing slash", {"TMPDIR": "/var/tmp/", "HOME": "/home/someone"}),
    ("TMP only", {"TMP": "/srv/t"}),
    ("TEMP only", {"TEMP": "/x"}),
    ("TMPDIR before TMP", {"TMPDIR": "/a", "TMP": "/b"}),
    ("TMPDIR is /", {"TMPDIR": "/"}),
    ("an empty TMPDIR and HOME", {"TMPDIR": "", "TMP": "/b", "HOME": ""}),
]


def run(argv, env):
    p = subprocess.run(argv, env=env, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {p.stderr.decode(errors='replace')}")
    return json.loads(p.stdout.decode().strip().splitlines()[-1])


def main():
    if not shutil.which("node"):
        raise SystemExit("node is needed as the oracle (scripts/setup.sh installs it)")
    for name, extra in ENVIRONMENTS:
        env = {**BASE, **extra}
        node = run(["node", "-e", NODE_CODE], env)
        kiv = run([KIV, "-e", KIV_CODE], env)
        for key in ("tmpdir", "homedir", "userInfo"):
            check(f"{name}: {key}", kiv[key], node[key])
    for key in ("hostname", "release", "version", "type", "platform", "arch", "machine", "endianness", "EOL",
                "devNull", "parallelism", "cpus", "totalmem"):
        check(key, kiv[key], node[key])
    check("signals: each of kiv's has Node's number",
          {s: n for s, n in kiv["signals"].items() if node["signals"].get(s) != n}, {})
    check("signals: the common ones are there", all(s in kiv["signals"] for s in ("SIGINT", "SIGTERM", "SIGKILL")),
          True)
    # Sampled after Node's: processor times only grow, and by little.
    grew = all(0 <= k[f] - n[f] < 60_000 for k, n in zip(kiv["times"], node["times"]) for f in n)
    check("processor times, later and close", (len(kiv["times"]), grew), (len(node["times"]), True))
    check("uptime, close", 0 <= kiv["uptime"] - node["uptime"] < 30, True)
    check("free memory, within 10 %", abs(kiv["freemem"] - node["freemem"]) < node["totalmem"] / 10, True)
    check("loadavg, three numbers", (len(kiv["loadavg"]), all(x >= 0 for x in kiv["loadavg"])), (3, True))
    finish()


if __name__ == "__main__":
    main()
