"""examples/photo-sort.js on copies of the sample photos, with exiftool as
the judge of each photo's DateTimeOriginal."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "photo-sort.js")
SAMPLES = os.path.join(os.environ["KIV_TEST_DATA"], "samples")


def sort(src, out):
    proc = subprocess.run([KIV, SCRIPT, src, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def taken(path):
    date = subprocess.run(["exiftool", "-s3", "-DateTimeOriginal", path], check=True,
                          stdout=subprocess.PIPE).stdout.decode().strip()
    return os.path.join(date[:4], date[5:7]) if date and not date.startswith("0000") else "undated"


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-sort-") as tmp:
        src, out = os.path.join(tmp, "src"), os.path.join(tmp, "src", "sorted")
        os.makedirs(os.path.join(src, "deeper", "still"))
        photos = sorted(f for f in os.listdir(SAMPLES) if f.endswith(".jpg"))
        for f in photos:
            shutil.copy(os.path.join(SAMPLES, f), os.path.join(src, f))
        # Other spellings of the extension count; a PNG or a text file does not.
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), os.path.join(src, "deeper", "UPPER.JPG"))
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), os.path.join(src, "deeper", "long.jpeg"))
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), os.path.join(src, "deeper", "photo.png"))
        # Same name, same month, other bytes: must not overwrite the first.
        twin = os.path.join(src, "deeper", "still", "Canon_40D.jpg")
        shutil.copy(os.path.join(SAMPLES, "Pentax_K10D.jpg"), twin)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2008:05:01 10:00:00", twin],
                       check=True)
        # Taken at 00:30 on June 1 at +14:00, May 31 nearly everywhere else:
        # the camera's month counts.
        early = os.path.join(src, "deeper", "early-june.jpg")
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), early)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2008:06:01 00:30:00",
                        "-OffsetTimeOriginal=+14:00", early], check=True)
        # A file already in OUT with that name and other bytes stays as it was.
        os.makedirs(os.path.join(out, "2001", "04"))
        with open(os.path.join(out, "2001", "04", "exif-org-fujifilm-dx10.jpg"), "wb") as f:
            f.write(b"mine")

        status, stdout, stderr = sort(src, out)
        check("first run succeeds", (status, stderr), (0, ""))
        want = {}
        for d, _, files in os.walk(src):
            for f in files:
                p = os.path.join(d, f)
                if not p.startswith(out) and f.lower().endswith((".jpg", ".jpeg")):
                    want[p] = taken(p)
        for p, where in want.items():
            name = os.path.basename(p)
            candidates = [os.path.join(out, where, name)]
            stem, ext = os.path.splitext(name)
            candidates.append(os.path.join(out, where, f"{stem}-1{ext}"))
            check(f"{os.path.relpath(p, src)} copied into {where}",
                  any(os.path.exists(c) and filecmp.cmp(p, c, shallow=False) for c in candidates), True)
        check("the file that was there is kept",
              open(os.path.join(out, "2001", "04", "exif-org-fujifilm-dx10.jpg"), "rb").read(), b"mine")
        check("the twin got its own name", {n for n in os.listdir(os.path.join(out, "2008", "05"))},
              {"Canon_40D.jpg", "Canon_40D-1.jpg", "Pentax_K10D.jpg"})
        check("the summary", stdout.strip().splitlines()[-1], f"{len(want)} copied (2 undated), 0 already there")
        before = tree(out)

        status, stdout, stderr = sort(src, out)
        check("a second run copies nothing", (status, stdout.strip(), tree(out)),
              (0, f"0 copied (0 undated), {len(want)} already there", before))

        src2, out2 = os.path.join(tmp, "src2"), os.path.join(tmp, "out2")
        os.mkdir(src2)
        shutil.copy(os.path.join(SAMPLES, "Nikon_D70.jpg"), src2)
        with open(os.path.join(src2, "broken.jpg"), "wb") as f:
            f.write(b"not a jpeg")
        status, stdout, stderr = sort(src2, out2)
        check("a bad file is reported, the rest copied", (status, stderr.strip(), tree(out2)),
              (1, f"{os.path.join(src2, 'broken.jpg')}: not a JPEG file", ["2008/03/Nikon_D70.jpg"]))
        check("a missing SRC fails with its reason", sort(os.path.join(tmp, "none"), out)[0], 1)
        check("usage", sort(src, "")[0:1], (1,))
    finish()


if __name__ == "__main__":
    main()
