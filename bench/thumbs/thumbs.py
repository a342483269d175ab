#!/usr/bin/python3
"""Thumbnails of every JPEG photo in a directory, upright, each named as its
photo, and an index.html gallery of them: the job of examples/thumbs.js,
written plainly with Pillow.

usage: thumbs.py DIR OUT [BOX]
"""
import html
import os
import sys
import urllib.parse

from PIL import Image, ImageOps


def main():
    if len(sys.argv) < 3 or not os.path.isdir(sys.argv[1]):
        sys.exit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    box = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    os.makedirs(out, exist_ok=True)
    names = sorted(n for n in os.listdir(src) if n.lower().endswith((".jpg", ".jpeg")))
    cells = []
    for name in names:
        try:
            with Image.open(os.path.join(src, name)) as im:
                im.draft("RGB", (box, box))
                im = ImageOps.exif_transpose(im)
                im.thumbnail((box, box), Image.LANCZOS)
                im.save(os.path.join(out, name), quality=80)
                cells.append('<figure><img src="%s" width="%d" height="%d" alt="%s"><figcaption>%s</figcaption></figure>'
                             % (html.escape(urllib.parse.quote(name)), im.width, im.height, html.escape(name),
                                html.escape(name)))
        except OSError as e:
            print("thumbs.py: skipped %s: %s" % (name, e))
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title>\n' % html.escape(src))
        f.write("<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;text-align:center}</style>\n")
        f.write("</head><body>\n%s\n</body></html>\n" % "\n".join(cells))
    print("thumbs.py: %d of %d photos into %s" % (len(cells), len(names), out))


if __name__ == "__main__":
    main()
