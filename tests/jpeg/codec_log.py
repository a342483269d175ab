#!/usr/bin/env python3
"""The codecs' log at TRACE for one small encode and decode: every entry,
callback and libjpeg call line, in order, with its arguments."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
LIB = os.path.join(os.environ["KIV_TEST_DIR"], "jpeg", "codec.lib.js")

SCRIPT = """
_native.core.load(%r);
const px = testImage(16, 8);
const e = new jpeg.JpegCompression();
const dest = collectingDestination(300);
e.start(dest, { width: 16, height: 8, colorSpace: jpeg.COLOR_SPACE_RGB }, 50);
e.writeMarker(0xfe, px, 0, 3);
e.write(px, -1);
e.finish();
e.close();
const d = new jpeg.JpegDecompressor();
d.initialize(windowSource(dest.stream(), 400));
d.setScale(1, 2);
d.setGamma(1.5);
d.setColorSpace(1);
d.getWidth(true); d.getHeight(); d.getColorSpace(); d.getComponents();
d.start();
d.read(new ByteArray(8 * 4), 2, 8);
d.read(new ByteArray(8 * 4), -1);
d.finish();
d.close();
""" % LIB

ENCODE = """
TRACE kiv_cjpgc_init()
TRACE kiv_JpegCompression_constructor()
TRACE kiv_JpegCompression_start(50) 16, 8, 3, 48
TRACE jpeg_create_compress()
TRACE jpeg_set_defaults()
TRACE jpeg_set_quality()
TRACE jpeg_start_compress()
TRACE init_destination()
TRACE kiv_cjpgc_updateDestination()
TRACE kiv_JpegCompression_writeMarker(254, 0, 3)
TRACE kiv_JpegCompression_write(-1)
TRACE row_stride: 48
TRACE empty_output_buffer()
TRACE kiv_cjpgc_updateDestination()
TRACE kiv_JpegCompression_finish()
TRACE jpeg_finish_compress()
TRACE kiv_cjpgc_updateDestination()
TRACE term_destination(95)
TRACE jpeg_destroy_compress()
TRACE kiv_JpegCompression_close()
"""
# The stream made above holds the 3-byte comment, which libjpeg skips.
DECODE = """
TRACE kiv_cjpgd_init()
TRACE kiv_JpegDecompressor_constructor()
TRACE kiv_JpegDecompressor_initialize()
TRACE jpeg_create_decompress()
TRACE jpeg_read_header()
TRACE init_source()
TRACE fill_input_buffer()
TRACE kiv_cjpgd_updateSource()
TRACE skip_input_data(3)
DEBUG width: 16
DEBUG height: 8
DEBUG color_space: 2
TRACE kiv_JpegDecompressor_setScale(1, 2)
TRACE kiv_JpegDecompressor_setGamma(1.500000)
TRACE kiv_JpegDecompressor_setColorSpace(1)
TRACE kiv_JpegDecompressor_getWidth(in) => 16
TRACE kiv_JpegDecompressor_getHeight(out) => 0
TRACE kiv_JpegDecompressor_getColorSpace(out) => 1
TRACE kiv_JpegDecompressor_getComponents() => 0
TRACE kiv_JpegDecompressor_start()
TRACE jpeg_start_decompress()
DEBUG width: 8
DEBUG height: 4
DEBUG color_space: 1
DEBUG components: 1
DEBUG gamma: 1.500000
TRACE kiv_JpegDecompressor_read(2, 0)
TRACE row_stride: 8
TRACE kiv_JpegDecompressor_read(-1, 0)
TRACE row_stride: 8
TRACE kiv_JpegDecompressor_finish()
TRACE jpeg_finish_decompress()
TRACE term_source()
TRACE jpeg_destroy_decompress()
TRACE kiv_JpegDecompressor_close()
"""


def lines_of(out, source):
    pattern = kivtest.log_line("jpeg", source)
    return ["%s %s" % m.groups() for m in map(pattern.match, out.splitlines()) if m]


def main():
    proc = subprocess.run([KIV, "--log-level", "TRACE", "-e", SCRIPT], capture_output=True, timeout=60)
    out = proc.stdout.decode()
    failures = 0
    if proc.returncode != 0:
        print("FAIL kiv exited with %d\n%s" % (proc.returncode, proc.stderr.decode()))
        failures += 1
    for source, expected in (("kivcjpgc", ENCODE), ("kivcjpgd", DECODE)):
        got = lines_of(out, source)
        want = expected.strip().splitlines()
        if got != want:
            failures += 1
            print("FAIL %s log:" % source)
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else "<none>"
                w = want[i] if i < len(want) else "<none>"
                print("  %s %-50s %s" % ("  " if g == w else "!!", w, g))
    # Nothing of the codecs is logged at the default level.
    quiet = subprocess.run([KIV, "-e", SCRIPT], capture_output=True, timeout=60).stdout.decode()
    if lines_of(quiet, "kivcjpg[cd]"):
        print("FAIL lines logged at the default level")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
