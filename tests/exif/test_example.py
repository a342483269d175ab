#!/usr/bin/env python3
"""examples/exif.js: the printed JSON matches the exif command, and a new date
or GPS position lands in a JPEG whose bytes outside the EXIF segment are the
original's, as exiftool reads it."""
import json
import os
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "exif.js")
ENV = dict(os.environ, LC_ALL="C")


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


def exiftool(path, *tags):
    out = subprocess.run(["exiftool", "-j", "-n", *("-" + t for t in tags), path], env=ENV,
                         capture_output=True, check=True).stdout
    return json.loads(out)[0]


def main():
    failures = []
    photo = os.path.join(SAMPLES, "Canon_40D.jpg")
    printed = json.loads(run(photo))
    model = subprocess.run(["exif", "-m", "-t", "Model", photo], env=ENV, capture_output=True).stdout.decode().strip()
    if printed["0"].get("Model") != model:
        failures.append(f"printed Model {printed['0'].get('Model')!r}, exif prints {model!r}")

    with tempfile.TemporaryDirectory() as tmp:
        for name in ("Canon_40D.jpg", "gps-DSCN0010.jpg", "Fujifilm_FinePix_E500.jpg"):
            source = os.path.join(SAMPLES, name)
            before = exiftool(source, "ExposureTime", "FNumber", "Model")
            dated = os.path.join(tmp, "dated-" + name)
            placed = os.path.join(tmp, "placed-" + name)
            run(source, "--date", "2021:02:03 04:05:06", dated)
            run(dated, "--gps", "-33.8568,151.2153", placed)
            for out in (dated, placed):
                if segments_outside_exif(out) != segments_outside_exif(source):
                    failures.append(f"{name}: bytes outside the EXIF segment changed in {os.path.basename(out)}")
            after = exiftool(placed, "DateTimeOriginal", "ModifyDate", "GPSLatitude", "GPSLongitude",
                             "ExposureTime", "FNumber", "Model")
            want = {"DateTimeOriginal": "2021:02:03 04:05:06", "ModifyDate": "2021:02:03 04:05:06",
                    "GPSLatitude": -33.8568, "GPSLongitude": 151.2153}
            for key in ("ExposureTime", "FNumber", "Model"):
                if key in before:
                    want[key] = before[key]
            for key, value in want.items():
                got = after.get(key)
                good = abs(got - value) < 1e-6 if isinstance(value, float) and got is not None else got == value
                if not good:
                    failures.append(f"{name}: {key} is {got!r}, expected {value!r}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
