#!/usr/bin/env python3
"""kiv:image against its peers: decoding byte for byte like djpeg at every
DCT scale tried, encoded streams that Pillow reads back close to the source
with the asked subsampling and progression, resizing within a fraction of a
level of Pillow's Lanczos, and thumbnails of all eight EXIF orientations
matching Pillow's exif_transpose, upright squares cut with crop equal to Pillow's
exif_transpose and crop, and tiles composed as Pillow pastes them."""
import io
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageOps

KIV = os.environ["KIV"]
TOOL = os.path.join(os.environ["KIV_TEST_DIR"], "jpeg", "image.tool.mjs")
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name + (": " + detail if detail else ""))


def kiv(*args):
    proc = subprocess.run([KIV, TOOL, *map(str, args)], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError("kiv %s failed:\n%s%s" % (args[0], proc.stdout, proc.stderr))
    return proc.stdout


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def picture(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    img = np.stack([128 + 90 * np.sin(x / 13) * np.cos(y / 9), x * 255 / w, y * 255 / h], -1)
    img[h // 5:h // 2, w // 6:w // 3] = [240, 30, 200]  # an asymmetric mark
    return np.clip(img, 0, 255).astype(np.uint8)


with tempfile.TemporaryDirectory(prefix="kiv-image-") as tmp:
    out = os.path.join(tmp, "out.raw")
    # Decoding: the same bytes as djpeg at each scale the box selects.
    for name, box, scale in [("gps-DSCN0010.jpg", None, "8/8"), ("gps-DSCN0010.jpg", (100, 100), "2/8"),
                             ("exif-org-fujifilm-dx10.jpg", (300, 300), "3/8"),
                             ("exif-org-fujifilm-dx10.jpg", (1, 1), "1/8")]:
        path = os.path.join(SAMPLES, name)
        w, h, bpp = map(int, kiv("decode", path, out, *(box or ())).split())
        ppm = subprocess.run(["djpeg", "-scale", scale, "-ppm", path], capture_output=True, check=True).stdout
        ref = Image.open(io.BytesIO(ppm))
        got = open(out, "rb").read()
        check("decode %s at %s" % (name, scale), (w, h) == ref.size and got == ref.tobytes(),
              "size %s vs %s" % ((w, h), ref.size))

    # CMYK streams (Adobe's inverted ink) come out as Pillow converts them;
    # gray ones as RGB with three equal components.
    rng = np.random.default_rng(5)
    ink = rng.integers(0, 256, (40, 60, 4), dtype=np.uint8)
    ink[:, :30] = [10, 200, 90, 40]
    cmyk = os.path.join(tmp, "cmyk.jpg")
    Image.fromarray(ink, "CMYK").save(cmyk, quality=95)
    kiv("decode", cmyk, out)
    want = np.asarray(Image.open(cmyk).convert("RGB"))
    check("decode CMYK as Pillow converts it", np.array_equal(np.fromfile(out, np.uint8).reshape(40, 60, 3), want))
    gray = os.path.join(tmp, "gray.jpg")
    Image.fromarray(picture(50, 30)[..., 0], "L").save(gray, quality=90)
    kiv("decode", gray, out)
    pgm = Image.open(io.BytesIO(subprocess.run(["djpeg", "-pnm", gray], capture_output=True, check=True).stdout))
    got = np.fromfile(out, np.uint8).reshape(30, 50, 3)
    check("decode gray as RGB", all(np.array_equal(got[..., c], np.asarray(pgm)) for c in range(3)))

    # A stream of one scan per component (cjpeg's scan script) decodes as
    # djpeg decodes it; with its last scan repeated to more than 1000 scans
    # it is refused before decoding, as a progressive one is.
    ppm = os.path.join(tmp, "src.ppm")
    Image.fromarray(picture(40, 24)).save(ppm)
    script = os.path.join(tmp, "scans.txt")
    with open(script, "w") as f:
        f.write("0;\n1;\n2;\n")
    stream = subprocess.run(["cjpeg", "-scans", script, ppm], capture_output=True, check=True).stdout
    separate = os.path.join(tmp, "separate.jpg")
    with open(separate, "wb") as f:
        f.write(stream)
    kiv("decode", separate, out)
    ref = Image.open(io.BytesIO(subprocess.run(["djpeg", "-ppm", separate], capture_output=True, check=True).stdout))
    check("decode a scan per component as djpeg", open(out, "rb").read() == ref.tobytes())
    last = stream[stream.rindex(b"\xff\xda"):-2]
    many = os.path.join(tmp, "many.jpg")
    with open(many, "wb") as f:
        f.write(stream[:-2] + last * (1001 - stream.count(b"\xff\xda")) + b"\xff\xd9")
    proc = subprocess.run([KIV, TOOL, "decode", many, out], capture_output=True, text=True, timeout=60)
    check("a scan per component, 1001 scans: refused", proc.returncode != 0 and "more than 1000 scans" in proc.stderr + proc.stdout,
          proc.stdout + proc.stderr[-300:])

    # Encoding: Pillow reads the stream back close to the source.
    src = picture(96, 64)
    src.tofile(os.path.join(tmp, "src.raw"))
    for quality, sampling, progressive, floor in [(95, "4:4:4", 0, 38), (90, "4:2:0", 1, 30), (75, "4:2:2", 0, 28)]:
        jpg = os.path.join(tmp, "enc.jpg")
        kiv("encode", os.path.join(tmp, "src.raw"), 96, 64, jpg, quality, sampling, progressive)
        im = Image.open(jpg)
        what = "encode q%d %s%s" % (quality, sampling, " progressive" if progressive else "")
        factors = {"4:4:4": (1, 1), "4:2:2": (2, 1), "4:2:0": (2, 2)}[sampling]
        check(what + ": JFIF YCbCr", im.mode == "RGB" and "jfif" in im.info, str(im.info))
        check(what + ": sampling", tuple(im.layer[0][1:3]) == factors, str(im.layer))
        check(what + ": progression", bool(im.info.get("progressive")) == bool(progressive), str(im.info))
        p = psnr(np.asarray(im.convert("RGB")), src)
        check(what + ": PSNR %.1f dB" % p, p >= floor)

    # Resizing: within a fraction of a level of Pillow's Lanczos.
    photo = np.asarray(Image.open(os.path.join(SAMPLES, "gps-DSCN0010.jpg")).convert("RGB"))
    photo.tofile(os.path.join(tmp, "photo.raw"))
    for dw, dh in [(160, 120), (211, 97), (1280, 960)]:
        kiv("resize", os.path.join(tmp, "photo.raw"), 640, 480, dw, dh, "lanczos3", out)
        got = np.fromfile(out, np.uint8).reshape(dh, dw, 3)
        ref = np.asarray(Image.fromarray(photo).resize((dw, dh), Image.LANCZOS))
        diff = np.mean(np.abs(got.astype(int) - ref.astype(int)))
        check("resize 640x480 -> %dx%d: mean difference %.3f from Pillow" % (dw, dh, diff), diff < 0.5)

    # Thumbnails of every orientation are upright like Pillow's exif_transpose.
    base = Image.fromarray(picture(120, 80))
    for orientation in range(1, 9):
        path = os.path.join(tmp, "o%d.jpg" % orientation)
        exif = Image.Exif()
        exif[0x0112] = orientation
        base.save(path, quality=95, exif=exif.tobytes())
        thumb = os.path.join(tmp, "t%d.jpg" % orientation)
        kiv("thumbnail", path, thumb, 1000, 95)
        got = Image.open(thumb).convert("RGB")
        want = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
        what = "thumbnail of orientation %d" % orientation
        if got.size != want.size:
            check(what, False, "size %s vs %s" % (got.size, want.size))
            continue
        diff = np.mean(np.abs(np.asarray(got, int) - np.asarray(want, int)))
        check(what + ": mean difference %.2f" % diff, diff < 3)
        kiv("thumbnail", path, thumb, 30, 90)
        check(what + " in a box of 30", Image.open(thumb).size == ((30, 20) if orientation < 5 else (20, 30)),
              str(Image.open(thumb).size))

    # Upright centred squares of photos tagged with every orientation: the
    # pixels of Pillow's exif_transpose and crop, byte for byte.
    for name in ("gps-DSCN0010.jpg", "Fujifilm_FinePix_E500.jpg"):
        for orientation in range(1, 9):
            path = os.path.join(tmp, "sq%d.jpg" % orientation)
            subprocess.run(["exiftool", "-q", "-Orientation#=%d" % orientation, "-o", path, os.path.join(SAMPLES, name)],
                           check=True)
            side = int(kiv("square", path, out))
            upright = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
            w, h = upright.size
            s = min(w, h)
            want = np.asarray(upright.crop(((w - s) // 2, (h - s) // 2, (w - s) // 2 + s, (h - s) // 2 + s)))
            got = np.fromfile(out, np.uint8)
            check("square of %s at orientation %d" % (name, orientation),
                  side == s and got.size == want.size and np.array_equal(got.reshape(want.shape), want),
                  "side %d vs %d" % (side, s))
            os.remove(path)

    # A sheet of tiles, some overlapping and some hanging over the edges: Pillow's paste.
    rng = np.random.default_rng(9)
    sheet = Image.new("RGB", (70, 50), (40, 50, 60))
    args = []
    for i, (tw, th, left, top) in enumerate([(20, 15, 0, 0), (30, 20, 25, 5), (16, 16, 60, 40), (25, 30, -10, 30),
                                             (12, 9, 30, 10), (70, 50, 80, 0), (5, 5, -5, -5)]):
        tile = rng.integers(0, 256, (th, tw, 3), dtype=np.uint8)
        tp = os.path.join(tmp, "tile%d.raw" % i)
        tile.tofile(tp)
        args.append("%s:%d:%d:%d:%d" % (tp, tw, th, left, top))
        sheet.paste(Image.fromarray(tile), (left, top))
    kiv("sheet", 70, 50, 40, 50, 60, out, *args)
    check("composite of tiles as Pillow pastes them", np.array_equal(np.fromfile(out, np.uint8).reshape(50, 70, 3),
                                                                     np.asarray(sheet)))

for f in failures:
    print("FAIL " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
