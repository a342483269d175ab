#!/usr/bin/env python3
"""Encodes raw rows with JpegCompression and compares the stream byte for
byte with cjpeg's for the same pixels and settings: RGB rows stored as RGB
(cjpeg -rgb) and grayscale rows, at several qualities with baseline tables
(the encoder forces them), written through
destination windows of 1 byte, 7 bytes and 64 KiB.
"""
import os
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
TOOL = os.path.join(os.environ["KIV_TEST_DIR"], "jpeg", "codec.tool.js")

RGB, GRAYSCALE = 2, 1
WINDOWS = [1, 7, 65536]
# (components, colour space, quality, cjpeg options)
SETTINGS = [
    (3, RGB, 75, ["-rgb", "-baseline", "-quality", "75"]),
    (3, RGB, 100, ["-rgb", "-baseline", "-quality", "100"]),
    (3, RGB, 3, ["-rgb", "-baseline", "-quality", "3"]),
    (1, GRAYSCALE, 75, ["-grayscale", "-baseline", "-quality", "75"]),
    (1, GRAYSCALE, 40, ["-grayscale", "-baseline", "-quality", "40"]),
]


def pixels(width, height, components):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            v = (x * 7 + y * 3) % 256, (x * x + y) % 256, (y * 255) // max(1, height - 1)
            out += bytes(v[:components])
    return bytes(out)


def main():
    failures = checked = 0
    with tempfile.TemporaryDirectory(prefix="kiv-codec-") as tmp:
        for width, height in [(61, 37), (256, 16), (1, 1)]:
            for components, space, quality, options in SETTINGS:
                rows = pixels(width, height, components)
                raw = os.path.join(tmp, "rows.raw")
                with open(raw, "wb") as f:
                    f.write(rows)
                pnm = os.path.join(tmp, "rows.pnm")
                with open(pnm, "wb") as f:
                    f.write(b"%s\n%d %d\n255\n" % (b"P6" if components == 3 else b"P5", width, height) + rows)
                reference = subprocess.run(["cjpeg", *options, pnm], capture_output=True, check=True).stdout
                for window in WINDOWS:
                    what = "%dx%d %s window %d" % (width, height, " ".join(options), window)
                    out = os.path.join(tmp, "out.jpg")
                    proc = subprocess.run([KIV, TOOL, "encode", raw, str(width), str(height), str(components),
                                           str(space), str(quality), str(window), out], capture_output=True)
                    checked += 1
                    if proc.returncode != 0 or not os.path.exists(out):
                        print("FAIL %s: kiv failed\n%s" % (what, proc.stderr.decode()))
                        failures += 1
                        continue
                    mine = open(out, "rb").read()
                    os.unlink(out)
                    if mine != reference:
                        print("FAIL %s: %d bytes, cjpeg made %d; first difference at %d" % (
                            what, len(mine), len(reference),
                            next((i for i in range(min(len(mine), len(reference))) if mine[i] != reference[i]),
                                 min(len(mine), len(reference)))))
                        failures += 1
    print("%d encodes checked, %d failed" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
