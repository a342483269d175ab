#!/usr/bin/env python3
"""kiv:exif's read() against exiftool -n on every camera file: texts, numbers,
rational quotients, dates and signed GPS degrees mean the same values."""
import glob
import json
import math
import os
import subprocess
import sys

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, LC_ALL="C", TZ="UTC")

# read()'s name -> exiftool's group:name (-n, so numbers as numbers)
SAME = {
    "Make": "IFD0:Make", "Model": "IFD0:Model", "Artist": "IFD0:Artist", "Orientation": "IFD0:Orientation",
    "XResolution": "IFD0:XResolution", "ResolutionUnit": "IFD0:ResolutionUnit", "DateTime": "IFD0:ModifyDate",
    "ExposureTime": "ExifIFD:ExposureTime", "FNumber": "ExifIFD:FNumber", "FocalLength": "ExifIFD:FocalLength",
    "ISOSpeedRatings": "ExifIFD:ISO", "DateTimeOriginal": "ExifIFD:DateTimeOriginal",
    "DateTimeDigitized": "ExifIFD:CreateDate", "ExifVersion": "ExifIFD:ExifVersion",
    "FlashpixVersion": "ExifIFD:FlashpixVersion", "UserComment": "ExifIFD:UserComment", "Flash": "ExifIFD:Flash",
    "PixelXDimension": "ExifIFD:ExifImageWidth", "PixelYDimension": "ExifIFD:ExifImageHeight",
    "MaxApertureValue": None, "GPSLatitude": "Composite:GPSLatitude", "GPSLongitude": "Composite:GPSLongitude",
    "GPSAltitude": "Composite:GPSAltitude", "GPSMapDatum": "GPS:GPSMapDatum", "GPSDateStamp": "GPS:GPSDateStamp",
    "InteroperabilityIndex": "InteropIFD:InteropIndex", "Copyright": "IFD0:Copyright", "Software": "IFD0:Software",
}


def photos():
    paths = [p for p in glob.glob(os.path.join(DATA, "samples", "*.jpg")) if "invalid-" not in p]
    return sorted(paths) + sorted(glob.glob(os.path.join(DATA, "exif", "*.jpg")))


def same(ours, theirs):
    if isinstance(ours, list) and all(isinstance(x, str) for x in ours):
        ours = "\n".join(ours)  # photographer and editor
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-6, abs_tol=1e-9)
    return str(ours) == str(theirs).rstrip(" ")  # read() cuts the padding


def main():
    paths = photos()
    out = subprocess.run([KIV, os.path.join(HERE, "tools", "read.mjs"), "-", DATA, *paths], env=ENV,
                         capture_output=True, check=True).stdout.decode().splitlines()
    ours = {item["file"]: item["tags"] for item in map(json.loads, out)}
    theirs = {item["SourceFile"]: item for item in json.loads(subprocess.run(
        ["exiftool", "-n", "-j", "-G1", "-a", *paths], env=ENV, capture_output=True, check=True).stdout)}
    failures, compared = [], 0
    for path in paths:
        name = os.path.basename(path)
        tags, tool = ours[path], theirs[path]
        for key, where in SAME.items():
            if where is None or key not in tags:
                continue
            value = tool.get(where)
            if value is None and key in ("ExifVersion", "FlashpixVersion"):
                continue  # added by libexif's repair on loading, as the tree has it too
            if isinstance(value, str) and "\ufffd" in value:
                continue  # exiftool's stand-in for bytes that are not UTF-8
            if not same(tags[key], value):
                failures.append(f"{name} {key}: read gives {tags[key]!r}, exiftool {where} {value!r}")
            compared += 1
        if ("IFD1:ThumbnailImage" in tool) != bool(tags.get("thumbnail")):
            failures.append(f"{name}: thumbnail {tags.get('thumbnail')} against exiftool's {tool.get('IFD1:ThumbnailLength')}")
    for f in failures:
        print("FAIL", f)
    print(f"{compared} values compared over {len(paths)} photos")
    return 1 if failures or compared < 150 else 0


if __name__ == "__main__":
    sys.exit(main())
