#!/usr/bin/python3
"""ctest for a sanitizer build, run from its build directory.

LeakSanitizer's own stop-the-world tracer now and then crashes while it
checks for leaks at a process's exit ("Tracer caught signal 11 ...
LeakSanitizer has encountered a fatal error"): a fault of the tool, not a
finding, and the test it hits fails. The tests that failed with that
message are run again (twice at the most), and must pass then; any other
failure stands.

usage: ctest-sanitized.py [ctest options...]
"""
import re
import subprocess
import sys

TRACER = "LeakSanitizer has encountered a fatal error"


def tracer_only():
    """The failed tests when every one of them failed with the tracer's crash, else None."""
    try:
        with open("Testing/Temporary/LastTestsFailed.log") as f:
            failed = [line.split(":", 1)[1].strip() for line in f if ":" in line]
        with open("Testing/Temporary/LastTest.log", errors="replace") as f:
            log = f.read()
    except OSError:
        return None
    outputs = {}
    for section in re.split(r"^\d+/\d+ Testing: ", log, flags=re.M)[1:]:
        name, _, rest = section.partition("\n")
        outputs[name.strip()] = rest
    hit = [name for name in failed if TRACER in outputs.get(name, "")]
    return hit if failed and len(hit) == len(failed) else None


def main():
    args = sys.argv[1:]
    run = subprocess.run(["ctest", "--output-on-failure", *args])
    # At most twice more, and only the tests whose sole fault was the tool's.
    for _ in range(2):
        if run.returncode == 0:
            return 0
        hit = tracer_only()
        if not hit:
            return run.returncode
        print("\nLeakSanitizer's tracer crashed in %s; running %s once more"
              % (", ".join(hit), "it" if len(hit) == 1 else "them"), flush=True)
        run = subprocess.run(["ctest", "--output-on-failure", "--rerun-failed", *args])
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
