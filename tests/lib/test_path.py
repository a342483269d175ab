"""kiv:path against Node's path.posix (the oracle) on one table of cases.

Both run in the same working directory, so resolve() and relative() of
relative paths are compared too.
"""
import itertools
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, json_of  # noqa: E402

PATHS = ["", ".", "..", "./", "../", "/", "//", "///", "a", "a/", "a//", "/a", "//a", "///a", "a/b", "a//b",
         "/a/b/", "./a", "../a", "a/..", "a/../", "a/../..", "/..", "/../a", "a/./b/../../c", "////a///b",
         ".a", "a.", "a.b", "a.b.c", "..a", "a..", "...", ".a.b", "/a/b.txt/", "x.js/", "/a/.b",
         "é/ü.tar.gz", "a b/c d.e", "/home/user/dir/file.txt", "a/b/./c/", "./a/../b", "~/x",
         # normal already, or not by one character
         "a/x.js", "/a/b..c/d", "/a/..c/d", "a/.../b", "a/b/.", "//a/b", "///a/b", ".a/b", "a/.b/c", "/a.b/c.d/e.txt",
         "/a/b/ab", "a/b.js/c.js"]
SUFFIXES = ["", ".txt", ".js", "a", "b", "x.js", ".gz", "tar.gz", "/", "ab/"]
OBJECTS = [{"root": "/", "dir": "/home/user/dir", "base": "file.txt"}, {"root": "/", "base": "file.txt"},
           {"name": "file", "ext": ".txt"}, {"name": "file", "ext": "txt"}, {"root": "/", "name": "a"},
           {"dir": "d", "name": "n", "ext": "e", "base": "b"}, {}, {"dir": "/", "base": "x"},
           {"root": "/r/", "dir": "/r/", "base": "x"}, {"ext": "."}]


def cases():
    out = []
    for p in PATHS:
        for fn in ["normalize", "dirname", "basename", "extname", "parse", "isAbsolute", "resolve"]:
            out.append([fn, [p]])
        out.append(["join", [p]])
    for p, s in itertools.product(PATHS, SUFFIXES):
        out.append(["basename", [p, s]])
    short = ["", ".", "..", "/", "a", "a/", "/a", "a/b", "../a", "/a/b/", "b/../c", "//x"]
    for a, b in itertools.product(short, short):
        out += [["join", [a, b]], ["resolve", [a, b]], ["relative", [a, b]]]
    for a, b, c in itertools.product(["a", "/b", "..", ""], ["", "c/", "/d", "."], ["e", "..", "/"]):
        out += [["join", [a, b, c]], ["resolve", [a, b, c]]]
    out += [["relative", ["/a/b/c", "/a/bc"]], ["relative", ["/a/bc", "/a/b/c"]], ["relative", ["/", "/"]],
            ["relative", ["/data/orandea/test/aaa", "/data/orandea/impl/bbb"]], ["join", []], ["resolve", []]]
    for o in OBJECTS:
        out.append(["format", [o]])
    for p in PATHS:
        out.append(["format", [{"root": "/" if p.startswith("/") else "", "dir": p, "base": "f"}]])
    # What is not a string is refused by both.
    for fn in ["join", "resolve", "normalize", "dirname", "basename", "extname", "parse", "isAbsolute"]:
        out += [[fn, [1]], [fn, [None]], [fn, [{}]]]
    out += [["basename", ["a", 1]], ["relative", ["a", None]], ["format", ["x"]], ["format", [None]],
            ["join", ["a", 3]]]
    return out


NODE = """
const path = require("path").posix;
const cases = JSON.parse(process.argv[1]);
const results = cases.map(([fn, args]) => {
  try { return { v: path[fn](...args) }; } catch (e) { return { e: e.name }; }
});
console.log(JSON.stringify({ sep: path.sep, delimiter: path.delimiter, results }));
"""


def main():
    table = cases()
    text = json.dumps(table)
    with tempfile.TemporaryDirectory(prefix="kiv-path-") as tmp:
        cwd = os.path.realpath(os.path.join(tmp, "work dir"))
        os.mkdir(cwd)
        want = json_of(["node", "-e", NODE, text], cwd)
        got = json_of([KIV, os.path.join(HERE, "path-cases.mjs"), text], cwd)
    check("sep and delimiter", (got["sep"], got["delimiter"]), (want["sep"], want["delimiter"]))
    wrong = [(c, g, w) for c, g, w in zip(table, got["results"], want["results"]) if g != w]
    for c, g, w in wrong[:40]:
        check(f"{c[0]}({json.dumps(c[1])[1:-1]})", g, w)
    check(f"{len(table)} cases agree with node", len(wrong), 0)
    finish()


if __name__ == "__main__":
    main()
