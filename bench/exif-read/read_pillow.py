"""Pillow's getexif() with its EXIF and GPS IFDs for every photo, ROUNDS times."""
import sys
import time

from PIL import Image

rounds, paths = int(sys.argv[1]), sys.argv[2:]
best, tags = float("inf"), 0
for _ in range(rounds):
    t0 = time.perf_counter()
    tags = 0
    for p in paths:
        try:
            with Image.open(p) as im:
                e = im.getexif()
                tags += len(e) + len(e.get_ifd(0x8769)) + len(e.get_ifd(0x8825))
        except Exception:
            pass
    best = min(best, (time.perf_counter() - t0) * 1000)
print("ms %.3f tags %d" % (best, tags))
