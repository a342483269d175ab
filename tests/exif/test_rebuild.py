#!/usr/bin/env python3
"""A photo's tree taken onto a new set (toObject, fromObject, save, in both
byte orders) and put back into the photo: exiftool (-a -G1 -s, maker notes
included) and the exif command (-m, with and without --show-mnote) read the
same lines from the rebuilt file as from the original.

What a rebuild cannot keep is named, each with its reason, and nothing else
may differ:
- the byte order itself (ExifByteOrder) when it changes, and where the
  thumbnail lies (ThumbnailOffset): libexif lays the block out anew;
- entries that libexif's loading adds (ExifVersion, FlashpixVersion, ...)
  or drops (tags it does not record in that IFD): the tree holds the set
  as loaded, so these are found by comparing the photo's own block with the
  tree;
- notes moved by the rebuild get their offsets (and, where the note
  follows the block's byte order, their order) where libexif puts them, so
  they read the same; what cannot move is named: MOVED, a note whose values
  run past its own end (they stay behind), and OWN_ORDER, a Nikon type 1
  note (Intel on every such camera), which keeps its order while libexif
  takes it in the block's. Edits of such files go through kiv:exif's edit,
  which keeps the note where it is.
"""
import collections
import glob
import json
import os
import struct
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, LC_ALL="C")
GROUPS = {"IFD0": "0", "IFD1": "1", "ExifIFD": "EXIF", "GPS": "GPS", "InteropIFD": "Interoperability"}
# The Coolpix P6000's note: NEFBitDepth at 3284 + 8 of its 3288 bytes, and its scan IFD, lie past its end.
MOVED = {("gps-DSCN0010.jpg", 0): "Nikon", ("gps-DSCN0010.jpg", 1): "Nikon"}
OWN_ORDER = {"nikon-type1-ii.jpg"}


def photos():
    paths = [p for p in glob.glob(os.path.join(DATA, "samples", "*.jpg")) if "invalid-" not in p]
    return sorted(paths) + sorted(glob.glob(os.path.join(DATA, "exif", "*.jpg")))


def exif_segment(data):
    at = 2
    while data[at] == 0xFF and data[at + 1] not in (0xDA, 0xD9):
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xE1 and data[at + 4:at + 10] == b"Exif\0\0":
            return at, at + 2 + length
        at += 2 + length
    raise ValueError("no EXIF segment")


def block_tags(block):
    """{(ifd name, tag)} of a block's entries, pointers left out."""
    t = block[6:]
    e = "<" if t[:2] == b"II" else ">"
    u16 = lambda o: struct.unpack_from(e + "H", t, o)[0]
    u32 = lambda o: struct.unpack_from(e + "I", t, o)[0]
    found, pointers = set(), {0x8769: "EXIF", 0x8825: "GPS", 0xA005: "Interoperability"}

    def walk(name, at):
        n = u16(at)
        for i in range(n):
            tag = u16(at + 2 + 12 * i)
            if tag in pointers:
                walk(pointers[tag], u32(at + 2 + 12 * i + 8))
            elif not (name == "1" and tag in (0x0201, 0x0202)):
                found.add((name, tag))
        return u32(at + 2 + 12 * n)
    nxt = walk("0", u32(4))
    if nxt:
        walk("1", nxt)
    return found, (1 if e == "<" else 0)


def exiftool_lines(path):
    """(group, tag id, name) -> [values], the file system's own left out."""
    out = subprocess.run(["exiftool", "-a", "-G1", "-s", "-D", path], env=ENV, capture_output=True,
                         check=True).stdout.decode("utf-8", "replace")
    lines = collections.defaultdict(list)
    for line in out.splitlines():
        group, rest = line[1:].split("]", 1)
        ident, rest = rest.strip().split(None, 1)
        name, _, value = rest.partition(":")
        if group != "System":
            lines[(group, ident, name.strip())].append(value.strip())
    return lines


def exif_lines(path, *options):
    out = subprocess.run(["exif", "-m", *options, path], env=ENV, capture_output=True).stdout
    return collections.Counter(out.decode("latin-1").splitlines())


def main():
    failures, compared = [], 0
    with tempfile.TemporaryDirectory() as tmp:
        for path in photos():
            name = os.path.basename(path)
            original = open(path, "rb").read()
            start, end = exif_segment(original)
            raw, order = block_tags(original[start + 4:end])
            dump = subprocess.run([KIV, os.path.join(HERE, "tools", "dump.js"), "-", DATA, path], env=ENV,
                                  capture_output=True, check=True).stdout.decode().splitlines()
            tree = json.loads(dump[-1])["tree"]
            loaded = {(ifd, e["tag"]) for ifd in GROUPS.values() for e in tree[ifd].values()}
            # what libexif's loading added or dropped
            repaired = raw ^ loaded
            before = exiftool_lines(path)
            for new_order in (0, 1):
                block_file = os.path.join(tmp, "block")
                subprocess.run([KIV, os.path.join(HERE, "tools", "rebuild.js"), "-", DATA, path, str(new_order),
                                block_file], env=ENV, check=True)
                block = open(block_file, "rb").read()
                rebuilt = os.path.join(tmp, f"{new_order}-{name}")
                with open(rebuilt, "wb") as f:
                    f.write(original[:start] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + original[end:])
                after = exiftool_lines(rebuilt)
                where = f"{name} order {new_order}"
                for key in set(before) | set(after):
                    if before.get(key) == after.get(key):
                        continue
                    group, ident, tag = key
                    # a moved note's own lines and exiftool's warnings about it
                    if (name, new_order) in MOVED and group in (MOVED[(name, new_order)], "ExifTool"):
                        continue
                    if tag == "ThumbnailOffset" or (tag == "ExifByteOrder" and new_order != order):
                        continue
                    if group in GROUPS and ident != "-" and (GROUPS[group], int(ident)) in repaired:
                        continue
                    failures.append(f"{where}: exiftool {key}: {before.get(key)} -> {after.get(key)}")
                    compared += 1
                compared += len(before)
                for options in ((), ("--show-mnote",)):
                    # libexif takes such a note in the new order, finds nonsense and prints nothing
                    if new_order != order and name in OWN_ORDER:
                        continue
                    a, b = exif_lines(path, *options), exif_lines(rebuilt, *options)
                    if a != b:
                        failures.append(f"{where}: exif -m {' '.join(options)}: {sorted((a - b).items())[:3]} "
                                        f"became {sorted((b - a).items())[:3]}")
                    compared += sum(a.values())
    for f in failures:
        print("FAIL", f)
    print(f"{compared} lines compared")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
