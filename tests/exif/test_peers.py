#!/usr/bin/env python3
"""toObject against two other readers of the same photos.

- `value` texts equal what the `exif` command (the same library's renderer)
  prints for the same IFD and tag;
- the numbers of every rational entry equal what `exiftool -n` reports,
  after exiftool's own value conversions where it applies one.
"""
import json
import math
import os
import subprocess
import sys

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(DATA, "samples")
ENV = dict(os.environ, LC_ALL="C", LANG="C")

# IFD of the tree -> exiftool's family-1 group
GROUPS = {"0": "IFD0", "1": "IFD1", "EXIF": "ExifIFD", "GPS": "GPS", "Interoperability": "InteropIFD"}


def dms(values):
    d, m, s = values
    return d + m / 60 + s / 3600


def apex_aperture(values):
    return 2 ** (values[0] / 2)


# exiftool turns these into other quantities even with -n: (tag, ifd) -> conversion
CONVERSIONS = {
    (0x0002, "GPS"): dms, (0x0004, "GPS"): dms, (0x0014, "GPS"): dms, (0x0016, "GPS"): dms,
    (0x0007, "GPS"): lambda v: "%02d:%02d:%s" % (v[0], v[1], fmt_seconds(v[2])),
    (0x9201, "EXIF"): lambda v: 2 ** -v[0],
    (0x9202, "EXIF"): apex_aperture,
    (0x9205, "EXIF"): apex_aperture,
}


def fmt_seconds(s):
    text = ("%012.9f" % s).rstrip("0")
    return text.rstrip(".")


def trees(paths):
    out = subprocess.run([KIV, os.path.join(HERE, "tools", "dump.js"), "-", DATA, *paths],
                         env=ENV, capture_output=True, check=True).stdout.decode()
    result = {}
    for line in out.splitlines():
        if line.startswith("{"):
            item = json.loads(line)
            result[item["file"]] = item["tree"]
    return result


def exif_command(path, ifd):
    proc = subprocess.run(["exif", "-m", "-i", "--ifd=" + ifd, path], env=ENV, capture_output=True)
    values = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        tag, _, value = line.partition("\t")
        if tag.startswith("0x"):
            values[int(tag, 16)] = value
    return values


def exiftool(path):
    out = subprocess.run(["exiftool", "-j", "-n", "-D", "-G1", "-a", path], env=ENV,
                         capture_output=True, check=True).stdout
    return json.loads(out)[0]


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-9)


def main():
    names = sorted(n for n in os.listdir(SAMPLES) if n.endswith(".jpg") and not n.startswith("invalid-"))
    paths = [os.path.join(SAMPLES, n) for n in names]
    got = trees(paths)
    failures = []
    compared_text = compared_numbers = 0
    for path in paths:
        name = os.path.basename(path)
        tree = got.get(path)
        if not tree:
            failures.append(f"{name}: no tree")
            continue
        tool = exiftool(path)
        for ifd, group in GROUPS.items():
            ours = {e["tag"]: e for e in tree[ifd].values()}
            # texts: the same tags with the same words
            theirs = exif_command(path, ifd)
            for tag in sorted(set(ours) | set(theirs)):
                a = ours.get(tag, {}).get("value")
                b = theirs.get(tag)
                if b is not None:
                    # the tree's texts lose their trailing spaces
                    b = b.rstrip(" ")
                if a != b:
                    failures.append(f"{name} {ifd} 0x{tag:04x}: value {a!r}, exif prints {b!r}")
                compared_text += 1
            # rational numbers
            by_id = {}
            for key, item in tool.items():
                if key.startswith(group + ":") and isinstance(item, dict):
                    by_id[item["id"]] = item["val"]
            for tag, e in ours.items():
                if e["format"] not in (5, 10) or tag == 0x927C:
                    continue
                if tag not in by_id:
                    failures.append(f"{name} {ifd} 0x{tag:04x}: exiftool has no such rational")
                    continue
                ratios = [n / d if d else (math.inf if n else 0) for n, d in e["data"]]
                convert = CONVERSIONS.get((tag, ifd))
                mine = convert(ratios) if convert else ratios
                theirs_v = by_id[tag]
                if isinstance(mine, str):
                    good = mine == theirs_v
                elif isinstance(mine, float):
                    good = close(mine, float(theirs_v))
                else:
                    expected = [float(x) for x in str(theirs_v).split()]
                    good = len(expected) == len(mine) and all(
                        (math.isinf(m) and x > 1e300) or close(m, x) for m, x in zip(mine, expected))
                if not good:
                    failures.append(f"{name} {ifd} 0x{tag:04x}: {e['data']} -> {mine}, exiftool -n {theirs_v!r}")
                compared_numbers += 1
    for f in failures:
        print("FAIL", f)
    print(f"{compared_text} texts and {compared_numbers} rationals compared over {len(paths)} photos")
    if compared_text < 100 or compared_numbers < 30:
        print("FAIL too little compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
