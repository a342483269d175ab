#!/usr/bin/python3
"""ctest for a sanitizer build, run from its build directory.

LeakSanitizer's own stop-the-world tracer now and then crashes while it
checks for leaks at a process's exit ("Tracer caught signal 11 ...
LeakSanitizer has encountered a fatal error"): a fault of the tool, not a
finding, and the test it hits fails. The tests that failed with that
message are run once more, and must pass then; any other failure stands.

usage: ctest-sanitized.py [ctest options...]
"""
import re
import subprocess
import sys

TRACER = "LeakSanitizer has encountered a fatal error"


def main():
    args = sys.argv[1:]
    first = subprocess.run(["ctest", "--output-on-failure", *args])
    if first.returncode == 0:
        return 0
    try:
        with open("Testing/Temporary/LastTestsFailed.log") as f:
            failed = [line.split(":", 1)[1].strip() for line in f if ":" in line]
        with open("Testing/Temporary/LastTest.log", errors="replace") as f:
            log = f.read()
    except OSError:
        return first.returncode
    outputs = {}
    for section in re.split(r"^\d+/\d+ Testing: ", log, flags=re.M)[1:]:
        name, _, rest = section.partition("\n")
        outputs[name.strip()] = rest
    hit = [name for name in failed if TRACER in outputs.get(name, "")]
    if not failed or len(hit) != len(failed):
        return first.returncode
    print("\nLeakSanitizer's tracer crashed in %s; running %s once more" % (", ".join(hit), "it" if len(hit) == 1 else "them"),
          flush=True)
    return subprocess.run(["ctest", "--output-on-failure", "--rerun-failed", *args]).returncode


if __name__ == "__main__":
    sys.exit(main())
