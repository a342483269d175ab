"""examples/inbox.js on copies of the sample photos, with exiftool as the
judge of each photo's DateTimeOriginal and of its thumbnail's size: once
(--once) over what is in the inbox, then watching while a photo arrives in
two writes and the same photo arrives again."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "inbox.js")
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")
PHOTOS = ["Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"]


def exif(path, *tags):
    out = subprocess.run(["exiftool", "-s3", *[f"-{t}" for t in tags], path], check=True,
                         stdout=subprocess.PIPE).stdout.decode().split("\n")
    return [line.strip() for line in out[:len(tags)]]


def home(library, path):
    date = exif(path, "DateTimeOriginal")[0]
    return os.path.join(library, date[:4], date[5:7]) if date and not date.startswith("0000") else \
        os.path.join(library, "undated")


def filed(library, original, name):
    """Whether `name` sits where its date says, with its bytes, and its
    thumbnail beside it."""
    where = home(library, original)
    target, thumb = os.path.join(where, name), os.path.join(where, ".thumbs", name)
    if not (os.path.exists(target) and os.path.exists(thumb)):
        return f"missing in {where}"
    with open(target, "rb") as a, open(original, "rb") as b:
        if a.read() != b.read():
            return "bytes differ"
    w, h = (int(x) for x in exif(thumb, "ImageWidth", "ImageHeight"))
    ow, oh = (int(x) for x in exif(original, "ImageWidth", "ImageHeight"))
    # 256 pixels on the longer side, never larger than the photo.
    return "ok" if max(w, h) == min(256, max(ow, oh)) else f"thumbnail {w}x{h} of {ow}x{oh}"


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-inbox-") as tmp:
        inbox, library = os.path.join(tmp, "inbox"), os.path.join(tmp, "library")
        os.mkdir(inbox)
        for name in PHOTOS:
            shutil.copy(os.path.join(SAMPLES, name), inbox)
        # Taken at 00:30 on June 1 at +14:00, May 31 nearly everywhere else:
        # the camera's month counts.
        early = os.path.join(tmp, "early-june.jpg")
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), early)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2008:06:01 00:30:00",
                        "-OffsetTimeOriginal=+14:00", early], check=True)
        shutil.copy(early, inbox)
        with open(os.path.join(inbox, "notes.txt"), "w") as f:
            f.write("not a photo")
        with open(os.path.join(inbox, "broken.jpg"), "w") as f:
            f.write("not a JPEG")
        p = subprocess.run([KIV, SCRIPT, "--once", "--settle", "50", inbox, library], capture_output=True,
                           text=True, timeout=120)
        check("--once: a broken file makes the status 1 and is named", (p.returncode, "broken.jpg: not a JPEG" in p.stderr),
              (1, True))
        for name in PHOTOS:
            check(f"--once: {name} filed by its date, with its thumbnail",
                  filed(library, os.path.join(SAMPLES, name), name), "ok")
        check("--once: a photo with an offset is filed by the camera's month",
              (home(library, early).endswith(os.path.join("2008", "06")), filed(library, early, "early-june.jpg")),
              (True, "ok"))
        check("--once: what is not a photo stays", sorted(os.listdir(inbox)), ["broken.jpg", "notes.txt"])

        # Watching: a photo written in two parts is filed whole, once.
        os.remove(os.path.join(inbox, "broken.jpg"))
        w = subprocess.Popen([KIV, SCRIPT, "--settle", "1000", inbox, library], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            check("watching: it starts", w.stdout.readline(), f"inbox: watching {inbox}\n")
            with open(os.path.join(SAMPLES, "gps-DSCN0010.jpg"), "rb") as f:
                data = f.read()
            with open(os.path.join(inbox, "new.jpg"), "wb") as f:
                f.write(data[:len(data) // 2])
                f.flush()
                time.sleep(0.1)
                f.write(data[len(data) // 2:])
            line = w.stdout.readline()
            check("watching: a photo written in two parts is filed", line.startswith(os.path.join(inbox, "new.jpg")),
                  True)
            check("watching: whole, with its thumbnail", filed(library, os.path.join(SAMPLES, "gps-DSCN0010.jpg"),
                                                               "new.jpg"), "ok")
            shutil.copy(os.path.join(SAMPLES, "gps-DSCN0010.jpg"), os.path.join(inbox, "new.jpg"))
            check("watching: the same photo again is not filed twice", w.stdout.readline(),
                  f"{os.path.join(inbox, 'new.jpg')}: already in {os.path.dirname(home(library, os.path.join(SAMPLES, 'gps-DSCN0010.jpg')) + '/x')}\n")
            check("watching: the inbox is left with what is not a photo", sorted(os.listdir(inbox)), ["notes.txt"])
        finally:
            w.terminate()
            w.communicate(timeout=30)
    finish()


if __name__ == "__main__":
    main()
