#!/usr/bin/python3
"""The thumbnail job of bench/thumbs/thumbs.py on a multiprocessing.Pool.
usage: pool.py DIR OUT BOX PROCESSES"""
import os
import sys
from multiprocessing import Pool

from PIL import Image, ImageOps


def thumb(job):
    src, dst, box = job
    with Image.open(src) as im:
        im.draft("RGB", (box, box))
        im = ImageOps.exif_transpose(im)
        im.thumbnail((box, box), Image.LANCZOS)
        im.save(dst, quality=80)


if __name__ == "__main__":
    src, out, box, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    names = sorted(x for x in os.listdir(src) if x.lower().endswith((".jpg", ".jpeg")))
    with Pool(n) as pool:
        pool.map(thumb, [(os.path.join(src, x), os.path.join(out, x), box) for x in names])
