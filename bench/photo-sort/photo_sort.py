#!/usr/bin/python3
# photo-sort in Python with Pillow, written the straightforward way, to
# compare with examples/photo-sort.js (same job, same output): copies the
# JPEGs under SRC into OUT/YYYY/MM by DateTimeOriginal, undated ones into
# OUT/undated, never overwriting ("-1", "-2"... for a name taken by other
# bytes; the same bytes are skipped).
#
#   python3 photo_sort.py SRC OUT
import filecmp
import os
import re
import shutil
import sys

from PIL import Image


def taken(path):
    with Image.open(path) as im:
        date = im.getexif().get_ifd(0x8769).get(0x9003)  # DateTimeOriginal
    m = re.match(r"(\d{4}):(\d\d):", date or "")
    return (m.group(1), m.group(2)) if m and m.group(1) != "0000" else None


def place(path, folder):
    os.makedirs(folder, exist_ok=True)
    stem, ext = os.path.splitext(os.path.basename(path))
    for n in range(1 << 30):
        target = os.path.join(folder, f"{stem}-{n}{ext}" if n else stem + ext)
        try:
            with open(path, "rb") as src, open(target, "xb") as dst:
                shutil.copyfileobj(src, dst)
            return target
        except FileExistsError:
            if filecmp.cmp(path, target, shallow=False):
                return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: photo_sort.py SRC OUT")
    src, out = sys.argv[1:]
    outside = os.path.abspath(out) + os.sep
    copied = skipped = undated = status = 0
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not re.search(r"\.jpe?g$", name, re.I) or (os.path.abspath(path) + os.sep).startswith(outside):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(2) != b"\xff\xd8":
                        raise ValueError(f"{path}: not a JPEG file")
                date = taken(path)
                target = place(path, os.path.join(out, *date) if date else os.path.join(out, "undated"))
            except (OSError, ValueError) as e:
                print(e, file=sys.stderr)
                status = 1
                continue
            if target is None:
                skipped += 1
                continue
            copied += 1
            undated += date is None
            print(f"{path} -> {target}")
    print(f"{copied} copied ({undated} undated), {skipped} already there")
    sys.exit(status)


if __name__ == "__main__":
    main()
