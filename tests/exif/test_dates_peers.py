#!/usr/bin/env python3
"""kiv:exif's date tags against exiftool, Pillow and Python's own calendar, on
the camera files and on photos with a DST-gap time, an ambiguous one,
impossible values, offsets and a blank date, under several TZ settings: the
text read() gives with { dates: "text" } is the camera's as both peers read it,
the file name formatDate() makes is the one Python makes from that text, and a
default Date is exactly the camera's wall time (local, or at its offset) or,
for a time that cannot be a Date, the text."""
import datetime
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import zoneinfo

from PIL import Image

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "tools", "dates.mjs")
ZONES = ["UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata"]
# read()'s name -> exiftool's name and the tag's IFD and number for Pillow
TAGS = {"DateTime": ("IFD0:ModifyDate", None, 0x0132), "DateTimeOriginal": ("ExifIFD:DateTimeOriginal", 0x8769, 0x9003),
        "DateTimeDigitized": ("ExifIFD:CreateDate", 0x8769, 0x9004)}
OFFSETS = {"DateTime": 0x9010, "DateTimeOriginal": 0x9011, "DateTimeDigitized": 0x9012}
SUBSECS = {"DateTime": 0x9290, "DateTimeOriginal": 0x9291, "DateTimeDigitized": 0x9292}


def kiv(args, tz):
    env = dict(os.environ, LC_ALL="C", TZ=tz)
    return subprocess.run([KIV, TOOL, "-", DATA, *args], env=env, capture_output=True, check=True).stdout.decode()


def pillow(path):
    exif = Image.open(path).getexif()
    sub = exif.get_ifd(0x8769)
    get = lambda ifd, tag: (sub if ifd else exif).get(tag)
    return {name: get(ifd, tag) for name, (_, ifd, tag) in TAGS.items()}, sub


def calendar(text):
    """The text's wall time as Python reads it, or None."""
    try:
        return datetime.datetime.strptime(text[:19], "%Y:%m:%d %H:%M:%S")
    except ValueError:
        return None


def exists(wall, tz):
    """Whether the zone's clocks show this wall time (not in a gap)."""
    z = zoneinfo.ZoneInfo(tz)
    back = wall.replace(tzinfo=z).astimezone(datetime.timezone.utc).astimezone(z).replace(tzinfo=None)
    return back == wall


def check(path, got, tool, pil, sub, tz):
    failures = []
    name = os.path.basename(path)
    for key, (where, _, _) in TAGS.items():
        theirs = tool.get(where)
        if theirs is None:
            if key in got["tags"]:
                failures.append(f"{name} {key}: read gives {got['tags'][key]}, exiftool nothing")
            continue
        if not isinstance(theirs, str):
            theirs = str(theirs)
        ours = got["tags"].get(key)
        if ours is None:
            failures.append(f"{name} {key}: missing, exiftool {theirs!r}")
            continue
        text = ours["text"]
        # read() cuts a text's trailing spaces, as for every ASCII tag
        if text != theirs.rstrip(" ") or text != (pil[key] or "").rstrip(" "):
            failures.append(f"{name} {key}: text {text!r}, exiftool {theirs!r}, Pillow {pil[key]!r}")
        wall = calendar(text)
        value = ours["value"]
        offset = sub.get(OFFSETS[key])
        m = re.fullmatch(r"([+-])(\d\d):(\d\d)", offset or "")
        subsec = sub.get(SUBSECS[key]) or ""
        ms = int((subsec + "00")[:3]) if subsec.isdigit() else 0
        if wall is None:
            want = text
        elif m:
            delta = datetime.timedelta(hours=int(m[2]), minutes=int(m[3])) * (-1 if m[1] == "-" else 1)
            at = wall.replace(microsecond=ms * 1000, tzinfo=datetime.timezone(delta))
            want = {"ms": round(at.timestamp() * 1000)}
        elif exists(wall, tz):
            want = {"local": [wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second, ms]}
        else:
            want = text
        have = {k: value[k] for k in want} if isinstance(want, dict) and isinstance(value, dict) else value
        if have != want:
            failures.append(f"{name} {key} under TZ={tz}: read gives {value!r}, expected {want!r}")
    text = got["tags"].get("DateTimeOriginal", {}).get("text")
    wall = calendar(text) if text else None
    stamp = wall.strftime("%Y-%m-%d_%H%M%S") if wall else None
    if got["stamp"] != stamp:
        failures.append(f"{name} under TZ={tz}: formatDate gives {got['stamp']!r}, Python {stamp!r}")
    return failures


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-dates-") as tmp:
        kiv(["make", tmp, os.path.join(DATA, "samples", "Canon_40D.jpg")], "UTC")
        paths = [p for p in sorted(glob.glob(os.path.join(DATA, "samples", "*.jpg"))) if "invalid-" not in p]
        paths += sorted(glob.glob(os.path.join(DATA, "exif", "*.jpg"))) + sorted(glob.glob(os.path.join(tmp, "*.jpg")))
        tool = {t["SourceFile"]: t for t in json.loads(subprocess.run(
            ["exiftool", "-j", "-G1", "-a", "-time:all", *paths], env=dict(os.environ, TZ="UTC"),
            capture_output=True, check=True).stdout)}
        peers = {p: pillow(p) for p in paths}
        failures, compared, stamps = [], 0, set()
        for tz in ZONES:
            for line in kiv(paths, tz).splitlines():
                got = json.loads(line)
                path = got["file"]
                failures += check(path, got, tool[path], *peers[path], tz)
                compared += len(got["tags"])
                stamps.add((os.path.basename(path), got["stamp"]))
    for f in failures:
        print("FAIL", f)
    for name, stamp in sorted(stamps):
        print(f"{name}: {stamp}")
    print(f"{compared} date tags compared over {len(paths)} photos and {len(ZONES)} zones")
    return 1 if failures or compared < 50 else 0


if __name__ == "__main__":
    sys.exit(main())
