#!/usr/bin/env python3
"""examples/serve.js on a directory of real photos: listing, files, ranges,
the gallery with thumbnails made by kiv:image, loaded by headless Chromium,
and no way out of the directory."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpkit import KIV, ROOT, Checks, chromium_dom, free_port, request, wait_port  # noqa: E402

c = Checks()
GALLERY_PROBE = ("<script>window.addEventListener('load', () => document.body.setAttribute('data-loaded', "
                 "Array.from(document.images).filter((i) => i.complete && i.naturalWidth > 0).length));</script>")


def get(url):
    with urllib.request.urlopen(url, timeout=20) as r:
        return r.status, dict(r.headers), r.read()


def main():
    samples = os.path.join(os.environ.get("KIV_TEST_DATA", ""), "samples")
    photos = sorted(n for n in os.listdir(samples) if n.lower().endswith(".jpg"))[:4]
    with tempfile.TemporaryDirectory(prefix="kiv-serve-") as tmp:
        site = os.path.join(tmp, "photos")
        os.makedirs(os.path.join(site, "notes"))
        for n in photos:
            shutil.copy(os.path.join(samples, n), os.path.join(site, n))
        with open(os.path.join(site, "notes", "a.txt"), "w") as f:
            f.write("a note\n")
        with open(os.path.join(tmp, "secret.txt"), "w") as f:
            f.write("SECRET\n")
        port = free_port()
        proc = subprocess.Popen([KIV, os.path.join(ROOT, "examples", "serve.js"), site, str(port)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp)
        try:
            first = proc.stdout.readline().decode()
            c.check("serve.js says where it serves", first.strip() == "serving %s on http://127.0.0.1:%d/" % (site, port),
                    first)
            base = "http://127.0.0.1:%d/" % port
            status, _, page = get(base)
            page = page.decode()
            c.check("listing names every entry", all(n in page for n in photos + ["notes/"]), page[:300])
            c.check("listing links the gallery", 'href="?gallery"' in page)
            status, _, page = get(base + "notes/")
            c.check("a directory without photos has no gallery link", "gallery" not in page.decode() and
                    "a.txt" in page.decode())
            status, headers, body = get(base + photos[0])
            with open(os.path.join(site, photos[0]), "rb") as f:
                original = f.read()
            c.check("a photo byte for byte, as image/jpeg", body == original and headers["Content-Type"] == "image/jpeg")
            status, headers, thumb = get(base + photos[0] + "?thumb")
            c.check("a thumbnail is a smaller JPEG", thumb[:2] == b"\xff\xd8" and len(thumb) < len(original) and
                    headers["Content-Type"] == "image/jpeg", len(thumb))
            status, _, page = get(base + "?gallery")
            page = page.decode()
            c.check("the gallery shows every photo's thumbnail", all(('src="%s?thumb"' % n) in page for n in photos))
            for target in ["/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt?thumb"]:
                out = request(port, ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % target).encode())
                c.check("no way out: %s" % target, out.startswith(b"HTTP/1.1 400") and b"SECRET" not in out, out[:60])
            # The gallery in a browser: every thumbnail must decode.
            with open(os.path.join(site, "probe.html"), "w") as f:
                f.write('<!DOCTYPE html><html><body><iframe id="g" src="/?gallery" width="1200" height="2000"></iframe>'
                        "<script>window.addEventListener('load', () => { const d = document.getElementById('g')"
                        ".contentDocument; document.body.setAttribute('data-loaded', Array.from(d.images).filter("
                        "(i) => i.complete && i.naturalWidth > 0).length); });</script></body></html>")
            dom = chromium_dom(base + "probe.html", os.path.join(tmp, "profile"))
            c.check("chromium is installed (scripts/setup.sh)", dom is not None)
            if dom is not None:
                c.check("chromium shows all %d thumbnails of the gallery" % len(photos),
                        'data-loaded="%d"' % len(photos) in dom, dom[-400:])
        finally:
            proc.terminate()
            proc.wait(timeout=10)
            err = proc.stderr.read().decode()
            proc.stdout.close()
            proc.stderr.close()
        c.check("serve.js wrote no errors", err == "", err[-500:])
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
