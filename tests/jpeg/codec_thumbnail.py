#!/usr/bin/env python3
"""examples/thumbnail.js end to end: the thumbnail fits the box with the
upright photo's aspect, is an ordinary JFIF stream, and looks like the
photo: close to Pillow's box-filtered reduction of the full decode (the two
filters differ by about 10 per sample on detailed photos; swapped channels
or rows give 50 and more). --sharpen changes the result, and the default
(no sharpening) is the closer one to Pillow's Lanczos reduction."""
import io
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageOps

KIV = os.environ["KIV"]
ROOT = os.path.dirname(os.environ["KIV_TEST_DIR"])
EXAMPLE = os.path.join(ROOT, "examples", "thumbnail.js")
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")

# Largest mean difference per sample from Pillow's reduction.
LIMIT = 16
# (photo, box, options, expected size)
CASES = [
    ("gps-DSCN0010.jpg", 160, [], (160, 120)),
    ("gps-DSCN0010.jpg", 160, ["--sharpen"], (160, 120)),
    ("gps-DSCN0010.jpg", 160, ["--no-sharpen"], (160, 120)),
    ("orientation-landscape_6.jpg", 64, ["--quality=50"], (64, 48)),  # turned upright
    ("exif-org-fujifilm-dx10.jpg", 300, [], (300, 225)),
    ("Fujifilm_FinePix_E500.jpg", 400, ["--no-sharpen"], (59, 100)),
]


def main():
    failures = 0
    made = {}
    with tempfile.TemporaryDirectory(prefix="kiv-thumb-") as tmp:
        for photo, box, options, size in CASES:
            what = "%s in %d %s" % (photo, box, " ".join(options))
            out = os.path.join(tmp, "thumb.jpg")
            path = os.path.join(SAMPLES, photo)
            proc = subprocess.run([KIV, EXAMPLE, path, out, str(box), *options], capture_output=True)
            if proc.returncode != 0 or not os.path.exists(out):
                print("FAIL %s: kiv failed\n%s%s" % (what, proc.stdout.decode(), proc.stderr.decode()))
                failures += 1
                continue
            ppm = subprocess.run(["djpeg", "-pnm", out], capture_output=True)
            thumb = Image.open(io.BytesIO(ppm.stdout)) if ppm.returncode == 0 else None
            if thumb is None or thumb.size != size:
                print("FAIL %s: size %s, expected %s" % (what, thumb and thumb.size, size))
                failures += 1
                continue
            if b"JFIF" not in open(out, "rb").read(32):
                print("FAIL %s: not a JFIF stream" % what)
                failures += 1
            full = ImageOps.exif_transpose(Image.open(path)).convert("RGB").resize(size, Image.BOX)
            a, b = thumb.convert("RGB").tobytes(), full.tobytes()
            mean = sum(abs(x - y) for x, y in zip(a, b)) / len(a)
            made[(photo, box, tuple(options))] = a
            if mean > LIMIT:
                print("FAIL %s: mean difference %.2f from the photo reduced by Pillow (limit %d)" % (what, mean, LIMIT))
                failures += 1
            else:
                print("%s: %dx%d, mean difference %.2f" % (what, size[0], size[1], mean))
            os.unlink(out)
    plain, sharp = made.get(("gps-DSCN0010.jpg", 160, ())), made.get(("gps-DSCN0010.jpg", 160, ("--sharpen",)))
    if plain is None or plain == sharp or plain != made.get(("gps-DSCN0010.jpg", 160, ("--no-sharpen",))):
        print("FAIL --sharpen changed nothing, or --no-sharpen is not the default")
        failures += 1
    elif plain and sharp:
        ref = Image.open(os.path.join(SAMPLES, "gps-DSCN0010.jpg")).convert("RGB").resize((160, 120), Image.LANCZOS)
        r = ref.tobytes()
        err = [sum((x - y) ** 2 for x, y in zip(t, r)) / len(r) for t in (plain, sharp)]
        print("squared error from Pillow's Lanczos: default %.1f, sharpened %.1f" % tuple(err))
        if not err[0] < err[1]:
            print("FAIL the default is not the closer one")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
