"""kiv:fs stat's nanosecond times (mtimeNs, atimeNs, ctimeNs) and utimes /
lutimes, against what Python's os sees: Dates, seconds with fractions, BigInt
nanoseconds, null for a time left alone, directories and links themselves,
times before 1970, and the errors."""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import check, finish, run  # noqa: E402

STATS = r"""
import * as fs from "kiv:fs";
const out = {};
for (const p of JSON.parse(_native.core.arguments[0])) {
  const s = fs.stat(p), l = fs.lstat(p);
  out[p] = [s.mtimeNs, s.atimeNs, s.ctimeNs, l.mtimeNs, l.atimeNs].map(String)
    .concat([s.mtimeMs === Number(s.mtimeNs / 1000000n), typeof s.mtimeNs]);
}
print(JSON.stringify(out));
"""

# [what, path, the call's arguments after the path (as JavaScript), expected (atime ns, mtime ns) or error]
CALLS = [
    ("BigInt nanoseconds", "file", "utimes", "1600000000123456789n, 1500000000987654321n",
     (1600000000123456789, 1500000000987654321)),
    ("seconds with a fraction, as Node's utimes", "file", "utimes", "1600000000.5, 1500000000.25",
     (1600000000500000000, 1500000000250000000)),
    ("Dates", "file", "utimes", "new Date(1600000000123), new Date(-1500)", (1600000000123000000, -1500000000)),
    ("null leaves the access time", "file", "utimes", "null, 7n", ("keep", 7)),
    ("undefined leaves the modification time", "file", "utimes", "8n, undefined", (8, "keep")),
    ("a time before 1970 in nanoseconds", "file", "utimes", "-1n, -1500000001n", (-1, -1500000001)),
    ("a directory", "dir", "utimes", "1n, 1400000000000000009n", (1, 1400000000000000009)),
    ("through a link, its target", "link", "utimes", "2n, 1300000000000000002n", (2, 1300000000000000002)),
    ("lutimes: the link itself", "link", "lutimes", "3n, 1200000000000000003n", (3, 1200000000000000003)),
    ("lutimes of a dangling link", "dangling", "lutimes", "4n, 1100000000000000004n", (4, 1100000000000000004)),
    ("utimes of a dangling link", "dangling", "utimes", "1, 1", "ENOENT"),
    ("a missing file", "missing", "utimes", "1, 1", "ENOENT"),
    ("a string time", "file", "utimes", '"1", 1',
     "TypeError: kiv:fs utimes: atime must be a Date, seconds or a BigInt of nanoseconds, not 1"),
    ("an invalid Date", "file", "lutimes", "1, new Date(NaN)",
     "TypeError: kiv:fs lutimes: mtime must be a Date, seconds or a BigInt of nanoseconds, not [object Date]"),
    ("an infinite time", "file", "utimes", "Infinity, 1",
     "TypeError: kiv:fs utimes: atime must be a Date, seconds or a BigInt of nanoseconds, not Infinity"),
    ("a BigInt beyond any time", "file", "utimes", "1n, 10n ** 30n",
     "RangeError: kiv:fs utimes: mtime is out of range: " + str(10 ** 30)),
]


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-times-") as t:
        paths = {k: os.path.join(t, k) for k in ("file", "dir", "link", "dangling", "missing")}
        with open(paths["file"], "wb") as f:
            f.write(b"x")
        os.mkdir(paths["dir"])
        os.symlink("file", paths["link"])
        os.symlink("nowhere", paths["dangling"])
        os.utime(paths["file"], ns=(1_700_000_000_000_000_001, 1_600_000_000_123_456_789))
        os.utime(paths["link"], ns=(5, 1_000_000_000_999_999_999), follow_symlinks=False)
        p = run(STATS, json.dumps([paths["file"], paths["dir"], paths["link"]]))
        check("stats: kiv ran", (p.returncode, p.stderr.decode()), (0, ""))
        got = json.loads(p.stdout.decode()) if p.returncode == 0 else {}
        for key in ("file", "dir", "link"):
            s, lst = os.stat(paths[key]), os.lstat(paths[key])
            check(f"stat and lstat of {key}: nanosecond times as Python's os",
                  got.get(paths[key]), [str(s.st_mtime_ns), str(s.st_atime_ns), str(s.st_ctime_ns),
                                        str(lst.st_mtime_ns), str(lst.st_atime_ns), True, "bigint"])

        for what, key, fn, args, want in CALLS:
            path = paths[key]
            follow = fn == "utimes"
            target_before = os.stat(paths["file"]).st_mtime_ns
            before = os.stat(path, follow_symlinks=follow) if not isinstance(want, str) else None
            code = (f'import * as fs from "kiv:fs";\n'
                    f'try {{ fs.{fn}(_native.core.arguments[0], {args}); print("ok"); }}\n'
                    f'catch (e) {{ print(e.code ?? e.name + ": " + e.message); }}')
            said = run(code, path).stdout.decode().strip()
            if isinstance(want, str):
                check(f"{what}: {want}", said, want)
                continue
            after = os.stat(path, follow_symlinks=follow)
            expect = (before.st_atime_ns if want[0] == "keep" else want[0],
                      before.st_mtime_ns if want[1] == "keep" else want[1])
            check(f"{what}: the times set", (said, (after.st_atime_ns, after.st_mtime_ns)), ("ok", expect))
            if fn == "lutimes" and key == "link":
                check(f"{what}: the target keeps its time", os.stat(paths["file"]).st_mtime_ns, target_before)
    finish()


main()
