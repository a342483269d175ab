#!/usr/bin/env python3
"""Decodes JPEG files through JpegDecompressor and compares every pixel with
djpeg's output for the same file and settings.

Inputs: the sample photos, streams made here with cjpeg in other coding
modes (progressive, restart markers, arithmetic, grayscale, no subsampling),
and damaged copies (truncated, bytes overwritten, not a JPEG at all). Each is
read through source windows of 1 byte, 7 bytes and 64 KiB. Where djpeg fails,
the script must get a catchable error with djpeg's message instead.
"""
import os
import subprocess
import sys
import tempfile

KIV = os.environ["KIV"]
DATA = os.environ["KIV_TEST_DATA"]
TOOL = os.path.join(os.environ["KIV_TEST_DIR"], "jpeg", "codec.tool.js")
SAMPLES = os.path.join(DATA, "samples")

WINDOWS = [1, 7, 65536]
# (mode for the tool, djpeg options)
MODES = [
    ("rgb", []),
    ("gray", ["-grayscale"]),
    ("scale:1/8", ["-scale", "1/8"]),
    ("scale:3/8", ["-scale", "3/8"]),
    ("scale:2/1", ["-scale", "2/1"]),
]
# cjpeg options for streams made from a generated image
CODINGS = {
    "progressive": ["-progressive"],
    "restart": ["-restart", "1", "-quality", "90"],
    "arithmetic": ["-arithmetic"],
    "grayscale": ["-grayscale"],
    "nosubsample": ["-sample", "1x1", "-quality", "100"],
    "optimized": ["-optimize", "-quality", "30"],
}


def read_pnm(data):
    """Pixels of a binary PGM/PPM as (width, height, components, bytes)."""
    fields, at = [], 2
    magic = data[:2]
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height, _ = fields
    components = 3 if magic == b"P6" else 1
    return width, height, components, data[at + 1:]


def make_ppm(path, width, height):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(((x * 255) // (width - 1), (y * 255) // (height - 1), (x * y) % 251))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + rows)


def make_inputs(tmp):
    inputs = sorted(os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES) if n.endswith(".jpg"))
    ppm = os.path.join(tmp, "made.ppm")
    make_ppm(ppm, 157, 93)  # not a multiple of any block size
    for name, options in CODINGS.items():
        path = os.path.join(tmp, "made-%s.jpg" % name)
        subprocess.run(["cjpeg", *options, "-outfile", path, ppm], check=True)
        inputs.append(path)
    photo = open(os.path.join(SAMPLES, "gps-DSCN0010.jpg"), "rb").read()
    damaged = {
        "truncated-60": photo[: len(photo) * 6 // 10],
        "truncated-header": photo[:300],
        "overwritten": photo[: len(photo) // 2] + bytes(range(200)) * 3 + photo[len(photo) // 2 + 600:],
        "soi-only": b"\xff\xd8",
        "empty": b"",
        "png": b"\x89PNG\r\n\x1a\n" + bytes(64),
    }
    progressive = open(os.path.join(tmp, "made-progressive.jpg"), "rb").read()
    damaged["progressive-truncated"] = progressive[: len(progressive) * 2 // 3]
    for name, data in damaged.items():
        path = os.path.join(tmp, "damaged-%s.jpg" % name)
        with open(path, "wb") as f:
            f.write(data)
        inputs.append(path)
    return inputs


def djpeg(path, options):
    proc = subprocess.run(["djpeg", *options, "-pnm", path], capture_output=True)
    # Status 2: libjpeg warned (damaged data) but the image was written.
    if proc.returncode not in (0, 2) or not proc.stdout:
        lines = proc.stderr.decode().strip().splitlines()
        return None, lines[-1] if lines else "djpeg failed"
    return read_pnm(proc.stdout), None


def main():
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory(prefix="kiv-codec-") as tmp:
        inputs = make_inputs(tmp)
        for path in inputs:
            jobs, expected = [], {}
            for mode, options in MODES:
                reference = djpeg(path, options)
                for window in WINDOWS:
                    out = os.path.join(tmp, "out-%d-%s-%d.raw" % (len(expected), mode.replace("/", "_"), window))
                    jobs += [path, str(window), mode, out]
                    expected[out] = (mode, window, reference)
            proc = subprocess.run([KIV, TOOL, "decode", *jobs], capture_output=True)
            if proc.returncode != 0:
                print("FAIL %s: kiv exited with %d\n%s" % (path, proc.returncode, proc.stderr.decode()))
                failures += 1
                continue
            # A libjpeg error reaches the script as a catchable error and is
            # not printed as well; warnings keep libjpeg's own line on stderr.
            errors = {e for _, _, (_, e) in expected.values() if e is not None}
            printed = proc.stderr.decode(errors="replace")
            for error in errors:
                checked += 1
                if error in printed:
                    print("FAIL %s: libjpeg's error %r also printed on stderr" % (os.path.basename(path), error))
                    failures += 1
            djpeg_warned = subprocess.run(["djpeg", "-pnm", path], capture_output=True).returncode == 2
            if djpeg_warned:
                checked += 1
                if "Corrupt JPEG data" not in printed and "Premature end" not in printed:
                    print("FAIL %s: djpeg warned, kiv printed no libjpeg warning" % os.path.basename(path))
                    failures += 1
            results = {}
            for line in proc.stdout.decode().splitlines():
                out, rest = line.split(" ", 1)
                results[out] = rest
            for out, (mode, window, (image, error)) in expected.items():
                what = "%s %s window %d" % (os.path.basename(path), mode, window)
                checked += 1
                got = results.get(out)
                if got is None:
                    print("FAIL %s: no result" % what)
                    failures += 1
                elif error is not None:
                    if got != "error " + error:
                        print("FAIL %s: djpeg failed with %r, kiv gave %r" % (what, error, got))
                        failures += 1
                elif got.startswith("error"):
                    print("FAIL %s: djpeg decoded it, kiv gave %r" % (what, got))
                    failures += 1
                else:
                    width, height, components, pixels = image
                    if got != "%d %d %d" % (width, height, components):
                        print("FAIL %s: size %s, djpeg %dx%dx%d" % (what, got, width, height, components))
                        failures += 1
                        continue
                    mine = open(out, "rb").read()
                    if mine != pixels:
                        at = next((i for i in range(min(len(mine), len(pixels))) if mine[i] != pixels[i]),
                                  min(len(mine), len(pixels)))
                        print("FAIL %s: pixels differ from djpeg's at byte %d" % (what, at))
                        failures += 1
    print("%d decodes checked, %d failed" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
