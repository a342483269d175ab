#!/usr/bin/python3
"""The thumbnail job of bench/thumbs/thumbs.py on a multiprocessing.Pool of
N processes, one photo per task.

usage: pool_thumbs.py DIR OUT BOX N
"""
import multiprocessing
import os
import sys

from PIL import Image, ImageOps


def thumb(job):
    src, dst, box = job
    with Image.open(src) as im:
        im.draft("RGB", (box, box))
        im = ImageOps.exif_transpose(im)
        im.thumbnail((box, box), Image.LANCZOS)
        im.save(dst, quality=80)
        return im.size


def main():
    src, out, box, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    names = sorted(x for x in os.listdir(src) if x.lower().endswith((".jpg", ".jpeg")))
    with multiprocessing.Pool(n) as pool:
        sizes = pool.map(thumb, [(os.path.join(src, x), os.path.join(out, x), box) for x in names], chunksize=1)
    print("pool_thumbs.py: %d photos" % len(sizes))


if __name__ == "__main__":
    main()
