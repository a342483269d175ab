#!/usr/bin/env python3
"""Log lines of transform and resample: the entry line at TRACE with the
geometry, a failed check at DEBUG beside its catchable error, silence above
DEBUG, and descriptions without width or height that end the script."""
import os
import re
import subprocess
import sys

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


def geometry_lines(out):
    """(level, message) of every line of the geometry functions' source."""
    return [m.groups() for m in (re.match(r"^\s*jpeg:kivjpgeom\(\d+\)\s+(\w+) (.*)$", l) for l in out.splitlines()) if m]


def check(name, condition, detail=""):
    if not condition:
        failures.append(name + (": " + detail if detail else ""))


code, out = run("""
j.transform(filled(24, 1), {width: 4, height: 2}, 6, new BA(24), {width: 2, height: 4});
j.transform(filled(8, 1), {width: 4, height: 2, bpp: 1}, 3, new BA(8), {width: 4, height: 2, bpp: 1});
j.resample(filled(48, 1), {width: 4, height: 4}, new BA(12), {width: 2, height: 2});
j.resample(filled(4, 1), {width: 4, height: 1, bpp: 1}, new BA(9), {width: 9, height: 1, bpp: 1}, "area");
print("done");
""", "TRACE")
expected = [
    ("TRACE", "kiv_jpeg_transform(6) 4, 2 => 2, 4"),
    ("TRACE", "kiv_jpeg_transform(3) 4, 2 => 4, 2"),
    ("TRACE", "kiv_jpeg_resample(lanczos3) 4, 4 => 2, 2"),
    ("TRACE", "kiv_jpeg_resample(area) 4, 1 => 9, 1"),
]
check("trace lines", geometry_lines(out) == expected, "\n  got      %s\n  expected %s" % (geometry_lines(out), expected))
check("descriptions are read with their own line", out.count("kiv_getPixmapInfo()") == 8, out)
check("trace run completes", code == 0 and "done" in out, out)

code, out = run("""
try { j.transform(filled(4, 1), {width: 2, height: 2, bpp: 1}, 12, new BA(4), {width: 2, height: 2, bpp: 1}); }
catch (e) { print("caught " + e.message); }
try { j.resample(filled(4, 1), {width: 2, height: 2, bpp: 1}, new BA(4), {width: 2, height: 2, bpp: 1}, "box"); }
catch (e) { print("caught " + e.message); }
""", "DEBUG")
want = [("DEBUG", "Invalid orientation (12, expected 1 to 8)"),
        ("DEBUG", 'Unknown filter "box" (use lanczos3, mitchell, bilinear or area)')]
check("failed checks are logged at DEBUG", geometry_lines(out) == want, str(geometry_lines(out)))
check("and reported", "caught Invalid orientation (12, expected 1 to 8)" in out
      and 'caught Unknown filter "box"' in out, out)
code, out = run("""
j.transform(filled(4, 1), {width: 2, height: 2, bpp: 1}, 8, new BA(4), {width: 2, height: 2, bpp: 1});
try { j.resample(filled(4, 1), {width: 2, height: 2, bpp: 1}, new BA(4), {width: 2, height: 2, bpp: 2}); }
catch (e) { print("caught"); }
""", "INFO")
check("silent at INFO", geometry_lines(out) == [] and "caught" in out, out)

# A description without width or height ends the script, as with the other
# pixel functions.
calls = {
    "transform source": "j.transform(filled(12, 1), D, 1, new BA(12), {width: 2, height: 2})",
    "transform target": "j.transform(filled(12, 1), {width: 2, height: 2}, 1, new BA(12), D)",
    "resample source": "j.resample(filled(12, 1), D, new BA(3), {width: 1, height: 1})",
    "resample target": "j.resample(filled(12, 1), {width: 2, height: 2}, new BA(3), D)",
}
for name, call in calls.items():
    code, out = run("const D = {height: 2};\ntry { %s; print('went on'); } catch (e) { print('caught'); }"
                    " finally { print('finally'); }\nprint('after');" % call, "ERROR")
    check(name + ": exit status 1 (an uncatchable end)", code == 1, str(code))
    check(name + ": nothing ran after the call",
          not any(w in out for w in ("went on", "caught", "finally", "after")), out)
    check(name + ": logged", 'Property "width" not found' in out, out)

for f in failures:
    print("FAIL " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
