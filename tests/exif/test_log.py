#!/usr/bin/env python3
"""The exif plug-in's log lines and their levels, read from a real run:
each row runs a snippet at a level and names lines that must, or must not,
appear (as "source LEVEL message")."""
import os
import re
import subprocess
import sys

KIV = os.environ["KIV"]
SAMPLE = os.path.join(os.environ["KIV_TEST_DATA"], "samples", "Canon_40D.jpg")

READ = ("const ba = new _native.core.ByteArray(_native.io.getSize(%r));"
        "const f = new _native.io.FileDesc(%r); f.read(ba, 0, ba.length); f.close();" % (SAMPLE, SAMPLE))

# (level, code, lines that must appear, lines that must not)
ROWS = [
    ("DEBUG", "", ["kivexif DEBUG initLibrary()"], ["kiv_cexifdata_init()"]),
    ("INFO", "", [], ["initLibrary()"]),
    ("TRACE", "", ["kivcexifdata TRACE kiv_cexifdata_init()", "kivcexifloader TRACE kiv_cexifloader_init()"], []),
    ("TRACE", "new _native.exif.Loader().get()",
     ["kivcexifloader TRACE kiv_exif_Loader_constructor()", "kivcexifloader TRACE kiv_exif_Loader_get()",
      "kivcexifloader DEBUG no EXIF data available"], []),
    ("DEBUG", "try { new _native.exif.Data().load(1) } catch (e) {}",
     ["kivcexifdata DEBUG invalid argument count (found 1, expected 3)"], ["kiv_exif_Data_constructor()"]),
    ("DEBUG", "const d = new _native.exif.Data(); d.close(); try { d.toObject() } catch (e) {}",
     ["kivcexifdata DEBUG cannot get private"], []),
    ("TRACE", READ + "const l = new _native.exif.Loader(); l.write(ba, 0, 100); l.write(ba, 100, ba.length - 100);"
     "const d = l.get(); d.toObject(); d.save(ba, 0, ba.length); d.close();",
     ["kivcexifloader TRACE kiv_exif_Loader_write(0, 100)", "kivcexifloader TRACE kiv_exif_Loader_write(100, 7858)",
      "kivcexiftree TRACE kiv_exif_Data_toObject()",
      'kivcexiftree TRACE addAllEntries(0, "0"): 9 entry(ies) to add',
      'kivcexiftree DEBUG - entry "Make" tag: 271, format: 2, c: 6, s: 6 value: "Canon"',
      "kivcexiftree DEBUG data[0] = 72/1",
      "kivcexifdata TRACE kiv_exif_Data_save(0, 7958)", "kivcexifdata TRACE kiv_exif_Data_close()"], []),
    ("FINEST", READ + "const d = new _native.exif.Data(); d.load(ba, 0, 20);",
     ["kivcexifdata FINEST Dump 0x", "kivcexifdata FINEST 00000000 - ffd8ffe0"], []),
    ("DEBUG", "new _native.exif.Data().fromObject({'0': {x: {tag: 1, format: 3, components: 2, size: 4, data: [1]},"
     "y: {tag: 2, format: 3, components: 1, size: -1, data: [1]}}}, true)",
     ["kivcexiftree DEBUG components and array length do not match", "kivcexiftree DEBUG negative size -1",
      'kivcexiftree DEBUG - entry "y" tag: 2, format: 3, c: 1, s: -1 value: ""'], ["look for"]),
    ("DEBUG", "const d = new _native.exif.Data(); d.fromObject({'0': {"
     "a: {tag: 0x10f, format: 2, components: 4, size: 4, value: 'abc', bytes: [1, 2]},"
     "b: {tag: 0x110, format: 2, components: 2, size: 2, value: 'a', bytes: [65, 'x']},"
     "c: {tag: 0x131, format: 2, components: 2, size: 2, value: 'a', bytes: 7},"
     "d: {tag: 0x13b, format: 2, components: 2, size: 2, value: 'abc'}}});"
     "d.fromObject({thumbnail: [1, 2]}); d.toObject(); d.close();",
     ["kivcexiftree DEBUG bytes of 2 element(s) for size 4: ignored", "kivcexiftree DEBUG bytes[1] is not a byte value: ignored",
      "kivcexiftree DEBUG bytes is not an array: ignored", "kivcexiftree DEBUG value of 3 byte(s) does not fit in size 2"], []),
    ("DEBUG", "const d = new _native.exif.Data(); d.setByteOrder(1); d.fromObject({'0': {m: {tag: 0x10f, format: 2,"
     "components: 6, size: 6, value: 'Canon'}}, EXIF: {n: {tag: 0x927c, format: 7, components: 22, size: 22,"
     "offset: 3000, byteOrder: 1, bytes: [1, 0, 6, 0, 2, 0, 4, 0, 0, 0, 0xca, 0x0b, 0, 0, 0, 0, 0, 0, 97, 98, 99, 0]},"
     "o: {tag: 0x927c, format: 7, components: 1, size: 1, offset: -1, byteOrder: 1, bytes: [0]}}});"
     "const b = new _native.core.ByteArray(4096); d.save(b, 0, b.length);",
     ["kivcexifnote DEBUG maker note made for offset 3000 (order 1) moved to"], []),
    ("DEBUG", "new _native.exif.Data().fromObject({EXIF: {n: {tag: 0x927c, format: 7, components: 1, size: 1,"
     "offset: -1, byteOrder: 1, bytes: [0]}}});",
     ["kivcexiftree DEBUG maker note offset or byteOrder out of range: ignored"], []),
    ("TRACE", "const d = new _native.exif.Data(); d.fromObject({thumbnail: [1, 2]}); d.toObject(); d.close();",
     ["kivcexiftree TRACE thumbnail of 2 byte(s) set", "kivcexiftree TRACE thumbnail of 2 byte(s)"], []),
    ("TRACE", "new _native.exif.Data().fromObject({EXIF: {e: {tag: 0x9000, format: 7, components: 4, size: 4,"
     "data: [48, 50, 50, 48]}}})",
     ["kivcexiftree TRACE kiv_exif_Data_fromObject(false)", "kivcexiftree TRACE look for EXIF (2)",
      'kivcexiftree TRACE entry name "e"', "kivcexiftree TRACE components: 4", "kivcexiftree TRACE tag: 36864",
      "kivcexiftree DEBUG process 4 component(s)", "kivcexiftree DEBUG data[3] = 48"], []),
]

LINE = re.compile(r"^ *exif:(\w+)\(\d*\)? *(\w+) (.*)$")


def main():
    failures = []
    for level, code, present, absent in ROWS:
        out = subprocess.run([KIV, "--log-level", level, "-e", code], capture_output=True).stdout.decode()
        lines = set()
        for raw in out.splitlines():
            m = LINE.match(raw)
            if m:
                lines.add(f"{m.group(1)} {m.group(2)} {m.group(3)}")
        for want in present:
            if not any(line.startswith(want) for line in lines):
                failures.append(f"{level} {code[:60]!r}: no line {want!r}")
        for unwanted in absent:
            if any(unwanted in line for line in lines):
                failures.append(f"{level} {code[:60]!r}: unexpected {unwanted!r}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
