#!/usr/bin/env python3
"""examples/exif.js on every camera file of the test data: the printed JSON
matches the exif command, and a new date or GPS position lands in a JPEG in
which exiftool (-a -G1 -s, maker notes included) and the exif command
(with and without --show-mnote) see exactly the edited tags changed and
nothing else, exiftool's -validate finds what it found before, and whose
bytes outside the EXIF segment are the original's."""
import collections
import glob
import json
import os
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "exif.js")
ENV = dict(os.environ, LC_ALL="C", TZ="UTC")

DATE = "2021:02:03 04:05:06"
LAT, LON = 51.5007, -0.1246

# What each edit may change, by exiftool's family-1 group and tag name. The
# Composite tags are exiftool's own, derived from the edited ones.
EXIFTOOL_CHANGES = {
    "date": {("IFD0", "ModifyDate"), ("ExifIFD", "DateTimeOriginal"), ("Composite", "SubSecDateTimeOriginal"),
             ("Composite", "SubSecModifyDate"), ("Composite", "DateTimeOriginal")},
    "gps": {("GPS", "GPSVersionID"), ("GPS", "GPSLatitudeRef"), ("GPS", "GPSLatitude"), ("GPS", "GPSLongitudeRef"),
            ("GPS", "GPSLongitude"), ("Composite", "GPSLatitude"), ("Composite", "GPSLongitude"),
            ("Composite", "GPSPosition")},
}
EXIF_CHANGES = {
    "date": {"Date and Time", "Date and Time (Original)"},
    "gps": {"GPS Tag Version", "North or South Latitude", "Latitude", "East or West Longitude", "Longitude"},
}
# The new lines that must be there.
WANTED = {
    "date": {("IFD0", "ModifyDate"): DATE, ("ExifIFD", "DateTimeOriginal"): DATE},
    "gps": {("GPS", "GPSLatitudeRef"): "North", ("GPS", "GPSLatitude"): "51 deg 30' 2.52\"",
            ("GPS", "GPSLongitudeRef"): "West", ("GPS", "GPSLongitude"): "0 deg 7' 28.56\""},
}


def photos():
    paths = [p for p in glob.glob(os.path.join(DATA, "samples", "*.jpg")) if "invalid-" not in p]
    return sorted(paths) + sorted(glob.glob(os.path.join(DATA, "exif", "*.jpg")))


def run(*args):
    return subprocess.run([KIV, EXAMPLE, *args], env=ENV, capture_output=True, check=True).stdout.decode()


def segments_outside_exif(path):
    """The file's bytes with its APP1 Exif segment cut out."""
    data = open(path, "rb").read()
    at = 2
    while data[at] == 0xFF and data[at + 1] not in (0xDA, 0xD9):
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xE1 and data[at + 4:at + 10] == b"Exif\0\0":
            return data[:at] + data[at + 2 + length:]
        at += 2 + length
    return data


def exiftool_lines(path):
    """(group, tag) -> [values] of `exiftool -a -G1 -s`, less the file system's own."""
    out = subprocess.run(["exiftool", "-a", "-G1", "-s", path], env=ENV, capture_output=True,
                         check=True).stdout.decode("utf-8", "replace")
    lines = collections.defaultdict(list)
    for line in out.splitlines():
        group, rest = line[1:].split("]", 1)
        name, _, value = rest.strip().partition(":")
        if group != "System":
            lines[(group, name.strip())].append(value.strip())
    return lines


def validation(path):
    """exiftool's own check of the file's structure: its warnings."""
    out = subprocess.run(["exiftool", "-validate", "-warning", "-a", "-s", path], env=ENV, capture_output=True,
                         check=True).stdout.decode("utf-8", "replace")
    return sorted(out.splitlines())


def exif_lines(path, *options):
    out = subprocess.run(["exif", "-m", *options, path], env=ENV, capture_output=True).stdout
    return collections.Counter(out.decode("latin-1").splitlines())


def compare(name, kind, before, after, allowed, failures):
    for key in set(before) | set(after):
        if before.get(key) != after.get(key) and key not in allowed:
            failures.append(f"{name} {kind}: {key} changed: {before.get(key)} -> {after.get(key)}")


def main():
    failures = []
    photo = os.path.join(DATA, "samples", "Canon_40D.jpg")
    printed = json.loads(run(photo))
    model = subprocess.run(["exif", "-m", "-t", "Model", photo], env=ENV, capture_output=True).stdout.decode().strip()
    if printed["0"].get("Model") != model:
        failures.append(f"printed Model {printed['0'].get('Model')!r}, exif prints {model!r}")

    for args, message in ((["--date", "yesterday"], "exif.js: date must be YYYY:MM:DD HH:MM:SS"),
                          (["--gps", "91,0"], "exif.js: position must be LAT,LON in degrees")):
        proc = subprocess.run([KIV, EXAMPLE, photo, *args, os.path.join(DATA, "never-written.jpg")], env=ENV,
                              capture_output=True)
        if proc.returncode != 1 or proc.stdout.decode().strip() != message:
            failures.append(f"{args}: status {proc.returncode}, printed {proc.stdout.decode()!r}")

    rows = 0
    with tempfile.TemporaryDirectory() as tmp:
        for source in photos():
            name = os.path.basename(source)
            original = exiftool_lines(source)
            checked = validation(source)
            for kind, args in (("date", ["--date", DATE]), ("gps", ["--gps", f"{LAT},{LON}"])):
                out = os.path.join(tmp, kind + "-" + name)
                run(source, *args, out)
                rows += 1
                if segments_outside_exif(out) != segments_outside_exif(source):
                    failures.append(f"{name} {kind}: bytes outside the EXIF segment changed")
                edited = exiftool_lines(out)
                compare(name, kind, original, edited, EXIFTOOL_CHANGES[kind], failures)
                if validation(out) != checked:
                    failures.append(f"{name} {kind}: exiftool -validate says {validation(out)}, not {checked}")
                for key, value in WANTED[kind].items():
                    if edited.get(key) != [value]:
                        failures.append(f"{name} {kind}: {key} is {edited.get(key)}, expected {value!r}")
                for options in ((), ("--show-mnote",)):
                    a, b = exif_lines(source, *options), exif_lines(out, *options)
                    for line in set(a) | set(b):
                        tag = line.split("\t")[0]
                        if a[line] != b[line] and tag not in EXIF_CHANGES[kind]:
                            failures.append(f"{name} {kind}: exif -m {' '.join(options)} line {line!r}: "
                                            f"{a[line]} -> {b[line]}")
    for f in failures:
        print("FAIL", f)
    print(f"{rows} edits compared line by line")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
