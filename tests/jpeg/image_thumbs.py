#!/usr/bin/env python3
"""examples/thumbs.js end to end: a directory of photos (with a name that
needs escaping, a non-JPEG file and a broken JPEG) becomes upright
thumbnails named as their photos, fitting the box, and an index.html whose
images are exactly those thumbnails with their sizes."""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from PIL import Image, ImageOps

KIV = os.environ["KIV"]
ROOT = os.path.dirname(os.environ["KIV_TEST_DIR"])
EXAMPLE = os.path.join(ROOT, "examples", "thumbs.js")
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name + (": " + detail if detail else ""))


class Gallery(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.images.append(dict(attrs))


with tempfile.TemporaryDirectory(prefix="kiv-thumbs-") as tmp:
    photos = os.path.join(tmp, "photos")
    out = os.path.join(tmp, "out")
    os.mkdir(photos)
    names = {"gps-DSCN0010.jpg": "gps-DSCN0010.jpg", "orientation-landscape_6.jpg": "turned & <odd>.JPG",
             "exif-org-fujifilm-dx10.jpg": "fuji.jpeg"}
    for src, dst in names.items():
        shutil.copy(os.path.join(SAMPLES, src), os.path.join(photos, dst))
    open(os.path.join(photos, "notes.txt"), "w").write("not a photo")
    open(os.path.join(photos, "broken.jpg"), "wb").write(b"\xff\xd8\xff\xe0 truncated")
    proc = subprocess.run([KIV, EXAMPLE, photos, out, "96"], capture_output=True, text=True, timeout=120)
    check("kiv exits 0", proc.returncode == 0, proc.stdout + proc.stderr)
    check("summary line", "thumbs.js: 3 of 4 photos into " + out in proc.stdout, proc.stdout)
    check("the broken photo is skipped with its reason", "skipped broken.jpg: " in proc.stdout, proc.stdout)
    made = sorted(os.listdir(out)) if os.path.isdir(out) else []
    check("one thumbnail per photo and the index", made == sorted(list(names.values()) + ["index.html"]), str(made))
    for src, dst in names.items():
        path = os.path.join(out, dst)
        if not os.path.exists(path):
            continue
        thumb = Image.open(path)
        upright = ImageOps.exif_transpose(Image.open(os.path.join(SAMPLES, src)))
        scale = min(1, 96 / upright.width, 96 / upright.height)
        want = (max(1, round(upright.width * scale)), max(1, round(upright.height * scale)))
        check(dst + ": upright size fitting the box", thumb.size == want, "%s vs %s" % (thumb.size, want))
        check(dst + ": a plain JPEG", thumb.format == "JPEG" and not thumb.getexif().get(0x0112), str(thumb.info))
        ref = upright.convert("RGB").resize(thumb.size, Image.LANCZOS)
        a, b = thumb.convert("RGB").tobytes(), ref.tobytes()
        mean = sum(abs(x - y) for x, y in zip(a, b)) / len(a)
        check(dst + ": looks like the photo (mean difference %.2f)" % mean, mean < 8)
    gallery = Gallery()
    if os.path.exists(os.path.join(out, "index.html")):
        gallery.feed(open(os.path.join(out, "index.html"), encoding="utf-8").read())
    shown = {urllib.parse.unquote(i["src"]): i for i in gallery.images}
    check("the gallery shows every thumbnail", sorted(shown) == sorted(names.values()), str(sorted(shown)))
    for name, img in shown.items():
        path = os.path.join(out, name)
        if os.path.exists(path):
            check(name + ": gallery size", (int(img["width"]), int(img["height"])) == Image.open(path).size)
            check(name + ": alt text", img.get("alt") == name, str(img))

    for args in ([os.path.join(tmp, "missing"), out], ["-j", "0", tmp, out], ["-j"]):
        usage = subprocess.run([KIV, EXAMPLE, *args], capture_output=True, text=True)
        check("usage for %s" % args, usage.returncode == 2 and usage.stdout.startswith("usage:"), usage.stdout)
    # One worker or many: the same files.
    one = os.path.join(tmp, "one")
    run = subprocess.run([KIV, EXAMPLE, "-j", "1", SAMPLES, one, "120"], capture_output=True, text=True)
    many = os.path.join(tmp, "many")
    run2 = subprocess.run([KIV, EXAMPLE, "-j", "4", SAMPLES, many, "120"], capture_output=True, text=True)
    check("-j 1 and -j 4 run", run.returncode == 0 and run2.returncode == 0, run.stderr + run2.stderr)
    for name in sorted(os.listdir(one)):
        with open(os.path.join(one, name), "rb") as a, open(os.path.join(many, name), "rb") as b:
            check(name + ": the same with 1 and 4 workers", a.read() == b.read())

for f in failures:
    print("FAIL " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
