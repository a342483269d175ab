"""kiv:util parseArgs against Node's util.parseArgs: one table of
configurations runs in both, and the results (values, positionals, tokens)
or the errors (class, code, message) must be the same."""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

B = {"type": "boolean"}
S = {"type": "string"}
FLAGS = {"verbose": {**B, "short": "v"}, "name": {**S, "short": "n"}, "tag": {**S, "short": "t", "multiple": True},
         "all": {**B, "short": "a"}, "out": S}

CASES = [
    # allowNegative: --no-NAME sets a boolean (or an unknown name, outside
    # strict mode) to false; a string option's --no- form stays unknown.
    {"args": ["--no-verbose", "--no-all", "--all"], "options": FLAGS, "allowNegative": True, "tokens": True},
    {"args": ["--no-name"], "options": FLAGS, "allowNegative": True},
    {"args": ["--no-verbose=1"], "options": FLAGS, "allowNegative": True},
    {"args": ["--no-x", "--no-verbose"], "options": FLAGS, "allowNegative": True, "strict": False},
    {"args": ["--no-verbose"], "options": FLAGS},
    {"args": ["--no-verbose"], "options": FLAGS, "allowNegative": "yes"},
    {"args": ["-v", "--name", "x", "pos"], "options": FLAGS, "allowPositionals": True},
    {"args": ["--name=x=y", "--out="], "options": FLAGS},
    {"args": ["-n", "x", "-nY", "-vaT"], "options": FLAGS, "tokens": True},
    {"args": ["-van", "z", "-t", "1", "--tag", "2", "--tag=3"], "options": FLAGS, "tokens": True},
    {"args": ["-vt5"], "options": FLAGS},
    {"args": ["-tv"], "options": FLAGS},
    {"args": ["-av", "--", "-v", "--name"], "options": FLAGS, "allowPositionals": True, "tokens": True},
    {"args": ["-"], "options": FLAGS, "allowPositionals": True},
    {"args": ["--nope"], "options": FLAGS},
    {"args": ["--nope"], "options": FLAGS, "allowPositionals": True},
    {"args": ["-x"], "options": FLAGS},
    {"args": ["pos"], "options": FLAGS},
    {"args": ["--verbose=yes"], "options": FLAGS},
    {"args": ["-v=yes"], "options": FLAGS},
    {"args": ["--name"], "options": FLAGS},
    {"args": ["-n"], "options": FLAGS},
    {"args": ["--out"], "options": FLAGS},
    {"args": ["--name", "-v"], "options": FLAGS},
    {"args": ["-n", "--x"], "options": FLAGS},
    {"args": ["--name=-v"], "options": FLAGS},
    {"args": ["--verbose=yes", "--z", "-q", "--w=1", "p", "--", "--k"], "options": FLAGS, "strict": False},
    {"args": ["-zq", "--name", "--verbose", "-5"], "options": FLAGS, "strict": False, "tokens": True},
    {"args": ["--__proto__", "--constructor", "--toString=1"], "options": {}, "strict": False},
    {"args": [], "options": {"a": {**S, "multiple": True, "default": ["z"]}, "b": {**B, "default": False},
                             "c": {**S, "default": "d"}}},
    {"args": ["--a=1", "--c", "e"], "options": {"a": {**S, "multiple": True, "default": ["z"]}, "c": {**S, "default": "d"}}},
    {"args": ["--x"], "options": {"x": {"type": "int"}}},
    {"args": [], "options": {"x": {**S, "default": 3}}},
    {"args": [], "options": {"x": {**S, "multiple": True, "default": "z"}}},
    {"args": [], "options": {"x": {**S, "multiple": True, "default": ["a", 1]}}},
    {"args": [], "options": {"x": {**S, "short": "xy"}}},
    {"args": [], "options": {"x": {**S, "short": 1}}},
    {"args": [], "options": {"x": {**B, "multiple": "yes"}}},
    {"args": [], "options": {"x": 5}},
    {"args": [], "options": {"x": None}},
    {"args": 5},
    {"args": ["a"], "options": 5},
    {"args": ["a"], "strict": "no"},
    {"args": ["a"], "tokens": 1, "allowPositionals": True},
    {"args": ["--long-name-with-dashes", "v"], "options": {"long-name-with-dashes": S}},
    {"args": ["ünï", "--ñ=ü"], "options": {"ñ": S}, "allowPositionals": True},
    # "=" counts from the name's second character; a lone "-" is a value, not an option.
    {"args": ["--=", "--==x", "--=y", "--a=b"], "options": {}, "strict": False, "tokens": True},
    {"args": ["--=x"], "options": {}},
    {"args": ["--name", "-", "-n", "-", "-t", "-"], "options": FLAGS, "tokens": True},
    # An option named __proto__ never becomes a value, not even by its default.
    {"args": [], "options": {"__proto__": {**B, "default": True}, "b": {**S, "default": "d"}}},
]

RUNNER = """
const cases = JSON.parse(%s);
const out = cases.map((c) => {
  try { return parseArgs(c); }
  catch (e) { return { error: e.constructor.name, code: e.code, message: e.message }; }
});
%s(JSON.stringify(out));
"""


def main():
    if not shutil.which("node"):
        raise SystemExit("node is needed as the oracle (scripts/setup.sh installs it)")
    table = json.dumps(json.dumps(CASES))  # parsed, so that "__proto__" is a key, not the prototype
    node = subprocess.run(["node", "-e", "const { parseArgs } = require('util');" + RUNNER % (table, "console.log")],
                          capture_output=True, timeout=60)
    kiv = subprocess.run([KIV, "-e", "import('kiv:util').then(({ parseArgs }) => {" + RUNNER % (table, "print") + "});"],
                         capture_output=True, timeout=60)
    check("both ran", (node.returncode, kiv.returncode, kiv.stderr.decode()), (0, 0, ""))
    want, got = json.loads(node.stdout), json.loads(kiv.stdout)
    for case, w, g in zip(CASES, want, got):
        check(f"parseArgs {json.dumps(case)}", g, w)

    # Without `args`: the script's own arguments.
    p = subprocess.run([KIV, "-e", "import('kiv:util').then(({ parseArgs }) => print(JSON.stringify(parseArgs({"
                        " options: { n: { type: 'string', short: 'n' } }, allowPositionals: true }))))",
                        "-n", "3", "file.jpg"], capture_output=True, timeout=60)
    check("the script's arguments by default", json.loads(p.stdout),
          {"values": {"n": "3"}, "positionals": ["file.jpg"]})
    finish()


if __name__ == "__main__":
    main()
