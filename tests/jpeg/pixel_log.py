#!/usr/bin/env python3
"""Log lines of the jpeg library's pixel functions, and the descriptions
without width or height that end a script without a catchable error."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
failures = []

PRELUDE = """
const j = _native.jpeg, BA = _native.core.ByteArray;
function filled(n, v) { const b = new BA(n); b.fill(v); return b; }
"""


def run(code, level):
    proc = subprocess.run([KIV, "--log-level", level, "-e", PRELUDE + code], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    return proc.returncode, proc.stdout


JPEG_LINE = kivtest.log_line("jpeg")


def jpeg_lines(out):
    """(source, level, message) of every line of the jpeg module."""
    lines = []
    for line in out.splitlines():
        m = JPEG_LINE.match(line)
        if m:
            lines.append(m.groups())
    return lines


def check(name, condition, detail=""):
    if not condition:
        failures.append(name + (": " + detail if detail else ""))


# Entry lines carry the geometry; the swap lists its indexes, merge its
# statistics, each at the level given.
code, out = run("""
j.componentSwap(filled(24, 1), {width: 4, height: 2}, [2, 1, 0]);
const m = filled(6, 9);
j.merge(m, {width: 2, height: 1}, m, {width: 2, height: 1});
j.componentMatrix(filled(12, 1), {width: 2, height: 2, bpp: 3, bpr: 6}, [1,0,0,0,1,0,0,0,1], [0,0,0]);
j.subsampleBilinear(filled(16, 1), {width: 4, height: 4, bpp: 1}, new BA(4), {width: 2, height: 2, bpp: 1});
j.convolve(filled(9, 1), {width: 3, height: 3, bpp: 1}, [1,1,1,1,1,1,1,1,1]);
j.convolve(filled(8, 1), {width: 4, height: 2, bpp: 1}, [1,1,1,1,1,1,1,1], 0, 0, 4, 2, 3, 1);
print("done");
""", "TRACE")
lines = jpeg_lines(out)
expected = [
    ("kivjpeg", "TRACE", "initLibrary()"),
    ("kivjpeg", "TRACE", "kiv_jpeg_componentSwap() 4, 2, 3, 12"),
    ("kivjpeg", "DEBUG", "indexes initialization"),
    ("kivjpeg", "DEBUG", "indexes[0] = 2"),
    ("kivjpeg", "DEBUG", "indexes[1] = 1"),
    ("kivjpeg", "DEBUG", "indexes[2] = 0"),
    ("kivjpeg", "TRACE", "kiv_jpeg_merge() 2, 1, 3, 6"),
    ("kivjpeg", "DEBUG", "[0] min 127, max 127"),
    ("kivjpeg", "DEBUG", "[1] min 127, max 127"),
    ("kivjpeg", "DEBUG", "[2] min 127, max 127"),
    ("kivjpeg", "TRACE", "kiv_jpeg_componentMatrix() 2, 2, 3, 6"),
    ("kivjpeg", "TRACE", "kiv_jpeg_subsampleBilinear() 4, 4 => 2, 2"),
    ("kivjpeg", "TRACE", "kiv_jpeg_convolve(3, 3, 1, 1) 3, 3, 1, 3"),
    ("kivjpeg", "TRACE", "kiv_jpeg_convolve(4, 2, 3, 1) 4, 2, 1, 4"),
]
ours = [l for l in lines if l[0] == "kivjpeg" and l[2] != "kiv_getPixmapInfo()"]
check("trace lines", ours == expected, "\n  got      %s\n  expected %s" % (ours, expected))
check("descriptions are read with their own line",
      sum(1 for l in lines if l == ("kivjpeg", "TRACE", "kiv_getPixmapInfo()")) == 8)
check("trace run completes", code == 0 and "done" in out, out)

# Above TRACE, registration and the calls write nothing; failed checks show at DEBUG.
code, out = run("""
j.componentSwap(filled(3, 1), {width: 1, height: 1}, [0, 1, 2]);
try { j.componentSwap(filled(3, 1), {width: 1, height: 1}, [0, 1]); } catch (e) { print("caught " + e.message); }
""", "DEBUG")
lines = jpeg_lines(out)
check("no registration line above TRACE", all(l[2] != "initLibrary()" for l in lines), out)
indexes = [("kivjpeg", "DEBUG", "indexes initialization"), ("kivjpeg", "DEBUG", "indexes[0] = 0"),
           ("kivjpeg", "DEBUG", "indexes[1] = 1")]
check("a failed check is logged at DEBUG",
      lines == indexes + [("kivjpeg", "DEBUG", "indexes[2] = 2")] + indexes
      + [("kivjpeg", "DEBUG", "Too few indexes (found 2, expected 3)")], str(lines))
check("and reported", "caught Too few indexes (found 2, expected 3)" in out, out)
code, out = run("j.componentSwap(filled(3, 1), {width: 1, height: 1}, [0, 1, 2]);", "INFO")
check("silent at INFO", jpeg_lines(out) == [], out)

# A description without width or height ends the script: no catch, no
# finally, nothing after it; the log says which property was missing.
calls = {
    "componentSwap": "j.componentSwap(filled(12, 1), D, [0, 1, 2])",
    "componentMatrix": "j.componentMatrix(filled(12, 1), D, [1,0,0,0,1,0,0,0,1], [0,0,0])",
    "merge": "j.merge(filled(12, 1), D, filled(12, 1), {width: 2, height: 2})",
    "subsampleBilinear source": "j.subsampleBilinear(filled(12, 1), D, new BA(3), {width: 1, height: 1})",
    "subsampleBilinear target": "j.subsampleBilinear(filled(12, 1), {width: 2, height: 2}, new BA(3), D)",
    "convolve": "j.convolve(filled(12, 1), D, [1])",
}
for missing, desc in (("width", "{height: 2}"), ("height", "{width: 2}"), ("width", "null")):
    for name, call in calls.items():
        code, out = run("const D = %s;\ntry { %s; print('went on'); } catch (e) { print('caught'); }"
                        " finally { print('finally'); }\nprint('after');" % (desc, call), "ERROR")
        label = "%s without %s (%s)" % (name, missing, desc)
        check(label + ": exit status 1", code == 1, str(code))
        check(label + ": nothing ran after the call",
              not any(w in out for w in ("went on", "caught", "finally", "after")), out)
        check(label + ": logged", ("kivjpeg", "ERROR", 'Property "%s" not found' % missing) in jpeg_lines(out), out)

# merge reads its second description only for the log.
code, out = run("""
const a = filled(3, 200);
j.merge(a, {width: 1, height: 1}, filled(3, 100), {height: 1});
print("merged " + a.get(0));
""", "ERROR")
check("merge with an incomplete second description", "merged 227" in out, out)
check("merge logs the missing width", ("kivjpeg", "ERROR", 'Property "width" not found') in jpeg_lines(out), out)

for f in failures:
    print("FAIL " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
