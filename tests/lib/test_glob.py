"""kiv:fs glob against Python's glob.glob(recursive=True) on one scratch tree:
a table of patterns (braces stand for the union of Python's answers for
each alternative), then what kiv does of its own: nocase, dot, cwd, links to
directories that ** does not enter (a loop among them), and bad patterns."""
import glob
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

FILES = ["x.jpg", "Y.JPG", "é.jpg", ".dot.jpg", "sub/z.jpg", "sub/deep/w.jpeg", "sub/deep/v.jpg",
         ".hid/h.jpg", "b/q.txt", "b/[odd].jpg", "b/a b.jpg", "c/", "c/e/", "😀.jpg", "a😀b.txt", "a" * 200]

PATTERNS = ["*", "*.jpg", "**/*.jpg", "**", "**/", "sub/**", "sub/**/", "*/", "*/*", "**/deep/*",
            "sub/**/*.jpg", "[xY]*", "[!x]*", "?.jpg", "?.JPG", ".*", "**/.*", "b/[[]odd].jpg", "b/*[]]*",
            "b/a b.jpg", "nomatch*", "missing/x.jpg", "sub/../x.jpg", "./*.jpg", "*.{jpg,JPG}",
            "{sub,b}/*.jpg", "sub/{deep,none}/*.{jpg,jpeg}", "x.jpg", "sub", "sub/", "é.*", "[a-c]/*",
            "**/*.txt", "*/**/*.jpg",
            # A character outside the BMP is one character; a range out of
            # order holds nothing; stars that could be tried every way on a
            # long name; "**" twice over.
            "?.jpg", "a?b.txt", "a[!x]b.txt", "[😀-😂]*", "[z-a]*", "[!z-a].jpg", "b/[]-a]*",
            "*a*a*a*a*a*a*a*a*a*b", "*a*a*a*a*a*a*a*a*a", "**/**/*.jpeg", "sub/**/**/"]


def expand(p):
    """The brace alternatives of p, as kiv reads them (one level is enough here)."""
    start = p.find("{")
    if start < 0:
        return [p]
    end = p.index("}", start)
    return [q for alt in p[start + 1:end].split(",") for q in expand(p[:start] + alt + p[end + 1:])]


def kiv_glob(cwd, pattern, options="{}"):
    code = ("import('kiv:fs').then((fs) => { try { print(JSON.stringify(fs.glob(_native.core.arguments[0], %s))); }"
            " catch (e) { print(JSON.stringify(e.constructor.name + ': ' + e.message)); } })" % options)
    p = subprocess.run([KIV, "-e", code, pattern], cwd=cwd, capture_output=True, timeout=60)
    if p.returncode != 0:
        return "kiv failed: " + p.stderr.decode(errors="replace")
    return json.loads(p.stdout.decode())


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-glob-") as root:
        for f in FILES:
            path = os.path.join(root, f)
            if f.endswith("/"):
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
        os.symlink("nowhere", os.path.join(root, "dangling"))
        for pattern in PATTERNS:
            old = os.getcwd()
            os.chdir(root)
            try:
                want = sorted({m for q in expand(pattern) for m in glob.glob(q, recursive=True)})
            finally:
                os.chdir(old)
            check(f"glob {pattern!r} as Python's", kiv_glob(root, pattern), want)
        check("an absolute pattern", kiv_glob("/", root + "/sub/*.jpg"), [root + "/sub/z.jpg"])
        check("cwd", kiv_glob("/", "*.jpg", '{ cwd: "%s" }' % root), ["x.jpg", "é.jpg", "😀.jpg"])
        check("nocase", kiv_glob(root, "*.jpg", "{ nocase: true }"), ["Y.JPG", "x.jpg", "é.jpg", "😀.jpg"])
        check("nocase with no wildcard", kiv_glob(root, "SUB/Z.JPG", "{ nocase: true }"), ["sub/z.jpg"])
        # "." and ".." are in no directory's listing.
        for pattern, want in [("./*.JPG", ["./Y.JPG", "./x.jpg", "./é.jpg", "./😀.jpg"]),
                              ("sub/../SUB/*.jpg", ["sub/../sub/z.jpg"]),
                              ("../" + os.path.basename(root) + "/sub/Z.jpg", ["../" + os.path.basename(root) + "/sub/z.jpg"])]:
            check(f"nocase {pattern!r}", kiv_glob(root, pattern, "{ nocase: true }"), want)
        check("dot", kiv_glob(root, "**/*.jpg", "{ dot: true }"),
              sorted([".dot.jpg", ".hid/h.jpg", "b/[odd].jpg", "b/a b.jpg", "sub/deep/v.jpg", "sub/z.jpg",
                      "x.jpg", "é.jpg", "😀.jpg"]))
        check("a dangling link named in full", kiv_glob(root, "dangling"), ["dangling"])

        # Links to directories match by name, but ** does not go through them,
        # so a loop of links ends.
        os.symlink("..", os.path.join(root, "sub", "up"))
        os.symlink("../sub", os.path.join(root, "b", "alias"))
        os.symlink("sub", os.path.join(root, "beside"))  # in the same parent as its target
        check("** does not enter links to directories", kiv_glob(root, "**/z.jpg"), ["sub/z.jpg"])
        check("a link to a directory named in the pattern is followed", kiv_glob(root, "b/alias/*.jpg"),
              ["b/alias/z.jpg"])
        check("a link to a directory matches a wildcard", kiv_glob(root, "sub/*/"), ["sub/deep/", "sub/up/"])

        for pattern, options, message in [
                (None, "{}", "TypeError: kiv:fs glob: the pattern must be a string without NUL, not object"),
                ("a\0b", "{}", "TypeError: kiv:fs glob: the pattern must be a string without NUL, not string")]:
            code = ("import('kiv:fs').then((fs) => { try { fs.glob(%s); } catch (e) {"
                    " print(e.constructor.name + ': ' + e.message); } })" % json.dumps(pattern))
            p = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
            check(f"bad pattern {pattern!r}", p.stdout.decode().strip(), message)
        # Each "**" after another once walked the tree again below every
        # directory: a power of its size, minutes for this chain.
        chain = os.path.join(root, "chain", *["d"] * 30)
        os.makedirs(chain)
        open(os.path.join(chain, "end.txt"), "w").close()
        check("many ** in a row are one", kiv_glob(os.path.join(root, "chain"), "**/" * 8 + "end.txt"),
              ["/".join(["d"] * 30 + ["end.txt"])])
        check("an unclosed [ and {", kiv_glob(root, "[x*"), [])
        check("an unclosed { is a plain character", kiv_glob(root, "{x.jpg"), [])
        # Four billion patterns would never end: past 100000 the call throws.
        check("braces that stand for too many patterns", kiv_glob(root, "{a,b,c,d}" * 16),
              "RangeError: kiv:fs glob: the pattern's braces stand for more than 100000 patterns")
        check("braces that stand for many patterns", kiv_glob(root, "{,}" * 15 + "{x,y}.jpg"), ["x.jpg"])
    finish()


if __name__ == "__main__":
    main()
