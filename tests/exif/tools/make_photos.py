#!/usr/bin/env python3
"""Writes the camera-like test photos of tests/data/exif: small JPEGs whose
EXIF blocks carry what real cameras write and what a rewrite tends to lose:
maker notes of the makers the EXIF library knows (their offsets relative to
the TIFF header or to the note itself), both byte orders, GPS, a thumbnail,
ASCII texts without their NUL, long, space-padded or not UTF-8, a Copyright
with photographer and editor, and UNDEFINED user comments.

usage: make_photos.py [DIR]     (default: tests/data/exif beside this tree)"""
import io
import os
import struct
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "data", "exif")

BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL = range(1, 11)
WIDTH = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SBYTE: 1, UNDEFINED: 1, SSHORT: 2, SLONG: 4,
         SRATIONAL: 8}


def jpeg(size, color, quality=80):
    out = io.BytesIO()
    Image.new("RGB", size, color).save(out, "JPEG", quality=quality)
    return out.getvalue()


def pack(fmt, order, values):
    """Values of one entry as bytes; strings and bytes go as they are."""
    if isinstance(values, (bytes, bytearray)):
        return bytes(values)
    e = "<" if order == "II" else ">"
    code = {BYTE: "B", SBYTE: "b", SHORT: "H", SSHORT: "h", LONG: "I", SLONG: "i"}
    if fmt in code:
        return struct.pack(e + code[fmt] * len(values), *values)
    if fmt in (RATIONAL, SRATIONAL):
        c = "I" if fmt == RATIONAL else "i"
        return b"".join(struct.pack(e + c + c, n, d) for n, d in values)
    raise ValueError(fmt)


class Ifd:
    """Entries (tag, format, value bytes or a function of the value's offset
    from the TIFF header that gives them) written in tag order."""

    def __init__(self, order):
        self.order, self.entries = order, []

    def add(self, tag, fmt, values, count=None):
        data = values if callable(values) else pack(fmt, self.order, values)
        size = len(data(0)) if callable(data) else len(data)
        self.entries.append([tag, fmt, count if count is not None else size // WIDTH[fmt], data, size])
        return self


class Tiff:
    def __init__(self, order):
        self.order = order
        self.e = "<" if order == "II" else ">"
        self.buf = bytearray((b"II" if order == "II" else b"MM") + struct.pack(self.e + "HI", 42, 8))

    def u16(self, v):
        return struct.pack(self.e + "H", v)

    def u32(self, v):
        return struct.pack(self.e + "I", v)

    def write_ifd(self, ifd, next_offset=0):
        """Appends the IFD and its values; returns its offset and where its next-IFD pointer is."""
        entries = sorted(ifd.entries, key=lambda x: x[0])
        start = len(self.buf)
        self.buf += self.u16(len(entries)) + b"\0" * (12 * len(entries)) + self.u32(next_offset)
        for i, (tag, fmt, count, data, size) in enumerate(entries):
            at = start + 2 + 12 * i
            if size <= 4:
                value = data(at + 8) if callable(data) else data
                field = value + b"\0" * (4 - size)
            else:
                if tag == 0x927C:
                    # cameras leave room before their note: a rewrite must move it
                    self.buf += b"\0" * 64
                if len(self.buf) % 2:
                    self.buf += b"\0"
                offset = len(self.buf)
                self.buf += data(offset) if callable(data) else data
                field = self.u32(offset)
            self.buf[at:at + 12] = self.u16(tag) + self.u16(fmt) + self.u32(count) + field
        return start, start + 2 + 12 * len(entries)

    def patch32(self, at, value):
        self.buf[at:at + 4] = self.u32(value)


def block(order, ifd0, exif=None, gps=None, interop=None, ifd1=None, thumbnail=None):
    """The "Exif\\0\\0" block: IFD 0, EXIF (with Interoperability), GPS, IFD 1 and the thumbnail."""
    t = Tiff(order)
    pointers = {}
    if exif is not None or interop is not None:
        ifd0.add(0x8769, LONG, [0])
    if gps is not None:
        ifd0.add(0x8825, LONG, [0])
    start0, next0 = t.write_ifd(ifd0)
    entry_at = lambda start, ifd, tag: start + 2 + 12 * sorted(e[0] for e in ifd.entries).index(tag) + 8
    if exif is not None or interop is not None:
        exif = exif or Ifd(order)
        if interop is not None:
            exif.add(0xA005, LONG, [0])
        s, _ = t.write_ifd(exif)
        t.patch32(entry_at(start0, ifd0, 0x8769), s)
        if interop is not None:
            si, _ = t.write_ifd(interop)
            t.patch32(entry_at(s, exif, 0xA005), si)
    if gps is not None:
        s, _ = t.write_ifd(gps)
        t.patch32(entry_at(start0, ifd0, 0x8825), s)
    if ifd1 is not None:
        ifd1.add(0x0201, LONG, [0]).add(0x0202, LONG, [len(thumbnail)])
        s1, _ = t.write_ifd(ifd1)
        t.patch32(next0, s1)
        if len(t.buf) % 2:
            t.buf += b"\0"
        t.patch32(entry_at(s1, ifd1, 0x0201), len(t.buf))
        t.buf += thumbnail
    return b"Exif\0\0" + bytes(t.buf)


def photo(path, exif_block, color):
    body = jpeg((64, 48), color)
    segment = b"\xff\xe1" + struct.pack(">H", len(exif_block) + 2) + exif_block
    with open(path, "wb") as f:
        f.write(body[:2] + segment + body[2:])


def note_ifd(order, entries, base, header=b"", offsets_from_note=False, tiff=b""):
    """A maker note: `header`, an optional TIFF header of its own, then an IFD
    whose value offsets count from the TIFF header of the block (default),
    from the note's start, or from its own TIFF header."""
    e = "<" if order == "II" else ">"

    def build(where):
        lead = header + tiff
        origin = where if offsets_from_note else (where + len(header) if tiff else 0)
        start = len(lead)
        out = bytearray(lead + struct.pack(e + "H", len(entries)) + b"\0" * (12 * len(entries)) + b"\0\0\0\0")
        for i, (tag, fmt, values) in enumerate(entries):
            data = pack(fmt, order, values)
            count = len(data) // WIDTH[fmt]
            if len(data) <= 4:
                field = data + b"\0" * (4 - len(data))
            else:
                if len(out) % 2:
                    out += b"\0"
                field = struct.pack(e + "I", where + len(out) - origin)
                out += data
            out[start + 2 + 12 * i:start + 14 + 12 * i] = struct.pack(e + "HHI", tag, fmt, count) + field
        return bytes(out)
    return build


def base_ifd0(order, make, model, extra=()):
    ifd = Ifd(order)
    ifd.add(0x010F, ASCII, make).add(0x0110, ASCII, model)
    ifd.add(0x0112, SHORT, [1]).add(0x011A, RATIONAL, [(72, 1)]).add(0x011B, RATIONAL, [(72, 1)])
    ifd.add(0x0128, SHORT, [2]).add(0x0132, ASCII, b"2019:06:01 10:20:30\0").add(0x0213, SHORT, [1])
    for tag, fmt, value in extra:
        ifd.add(tag, fmt, value)
    return ifd


def base_exif(order, note=None, extra=()):
    ifd = Ifd(order)
    ifd.add(0x829A, RATIONAL, [(1, 250)]).add(0x829D, RATIONAL, [(28, 10)]).add(0x8827, SHORT, [200])
    ifd.add(0x9000, UNDEFINED, b"0230").add(0x9003, ASCII, b"2019:06:01 10:20:30\0")
    ifd.add(0x9101, UNDEFINED, b"\1\2\3\0").add(0x9209, SHORT, [16]).add(0x920A, RATIONAL, [(50, 1)])
    ifd.add(0xA000, UNDEFINED, b"0100").add(0xA001, SHORT, [1])
    ifd.add(0xA002, LONG, [64]).add(0xA003, LONG, [48])
    if note is not None:
        ifd.add(0x927C, UNDEFINED, note)
    for tag, fmt, value in extra:
        ifd.add(tag, fmt, value)
    return ifd


def thumb_ifd(order):
    return Ifd(order).add(0x0103, SHORT, [6]).add(0x011A, RATIONAL, [(72, 1)]).add(0x011B, RATIONAL, [(72, 1)]) \
        .add(0x0128, SHORT, [2])


def gps_ifd(order):
    return Ifd(order).add(0x0000, BYTE, [2, 3, 0, 0]).add(0x0001, ASCII, b"S\0") \
        .add(0x0002, RATIONAL, [(33, 1), (51, 1), (2448, 100)]).add(0x0003, ASCII, b"E\0") \
        .add(0x0004, RATIONAL, [(151, 1), (12, 1), (5508, 100)]).add(0x0005, BYTE, [0]) \
        .add(0x0006, RATIONAL, [(125, 10)]).add(0x0012, ASCII, b"WGS-84\0") \
        .add(0x001D, ASCII, b"2019:06:01\0")


def interop_ifd(order):
    # "R98" in 3 components, without a NUL, as many cameras write it
    return Ifd(order).add(0x0001, ASCII, b"R98").add(0x0002, UNDEFINED, b"0100")


# (file, byte order, Make, Model, maker note builder or None, options)
def makers():
    a = lambda s: s.encode("latin-1")
    return [
        ("canon-ii.jpg", "II", b"Canon\0", b"Canon EOS 5D\0",
         lambda o: note_ifd(o, [(0x0006, ASCII, b"IMG:EOS 5D JPEG\0"), (0x0007, ASCII, b"Firmware 1.1.1\0"),
                                (0x0009, ASCII, b"Jane Doe\0" + b"\0" * 23), (0x000C, LONG, [1234567])], 0), {}),
        ("olympus-ii.jpg", "II", b"OLYMPUS IMAGING CORP.\0", b"E-500\0",
         lambda o: note_ifd(o, [(0x0200, LONG, [0, 1, 0]), (0x0201, SHORT, [2]), (0x0204, RATIONAL, [(100, 100)]),
                                (0x0207, ASCII, b"SX755\0\0\0")], 0, header=b"OLYMP\0\1\0"), {"gps": True}),
        ("olympus-new-ii.jpg", "II", b"OLYMPUS CORPORATION\0", b"E-M5\0",
         lambda o: note_ifd(o, [(0x0000, UNDEFINED, b"0100"), (0x0104, ASCII, b"BodyFW 1.0\0")], 0,
                            header=b"OLYMPUS\0II\3\0", offsets_from_note=True), {}),
        ("nikon-type3-mm.jpg", "MM", b"NIKON CORPORATION\0", b"NIKON D200\0",
         lambda o: note_ifd(o, [(0x0001, UNDEFINED, b"0210"), (0x0002, SHORT, [0, 400]),
                                (0x0004, ASCII, b"FINE  \0"), (0x0005, ASCII, b"AUTO        \0")], 0,
                            header=b"Nikon\0\2\x10\0\0", tiff=b"MM\0\x2a\0\0\0\x08"), {"gps": True}),
        ("nikon-type1-ii.jpg", "II", b"NIKON\0", b"E990\0",
         lambda o: note_ifd(o, [(0x0003, SHORT, [2]), (0x0004, SHORT, [1]), (0x0008, RATIONAL, [(10, 10)])], 0,
                            header=b"Nikon\0\1\0"), {}),
        ("pentax-mm.jpg", "MM", b"PENTAX Corporation\0", b"PENTAX K-x\0",
         lambda o: note_ifd(o, [(0x0000, BYTE, [3, 0, 0, 0]), (0x0001, SHORT, [0]), (0x0002, SHORT, [640, 480]),
                                (0x0008, SHORT, [2]), (0x0200, SHORT, [100, 200, 300, 400])], 0, header=b"AOC\0MM"), {}),
        ("casio-ii.jpg", "II", b"CASIO COMPUTER CO.,LTD.\0", b"EX-Z750\0",
         lambda o: note_ifd(o, [(0x0002, SHORT, [640, 480]), (0x0008, SHORT, [1]), (0x0009, SHORT, [5])], 0,
                            header=b"QVC\0\0\0"), {}),
        ("fujifilm-ii.jpg", "II", b"FUJIFILM\0", b"FinePix X100\0",
         lambda o: note_ifd("II", [(0x0000, UNDEFINED, b"0130"), (0x1000, ASCII, b"NORMAL \0"),
                                   (0x1001, SHORT, [3])], 0, header=b"FUJIFILM\x0c\0\0\0", offsets_from_note=True), {}),
        ("sanyo-ii.jpg", "II", b"SANYO Electric Co.,Ltd.\0", b"SR6\0",
         lambda o: note_ifd(o, [(0x0200, LONG, [0, 1, 0]), (0x0201, SHORT, [2]), (0x0207, ASCII, b"SANYO 1.0\0")], 0,
                            header=b"SANYO\0\1\0"), {}),
        ("epson-ii.jpg", "II", b"SEIKO EPSON CORP.\0", b"PhotoPC 3000Z\0",
         lambda o: note_ifd(o, [(0x0200, LONG, [0, 1, 0]), (0x0201, SHORT, [2]), (0x0209, UNDEFINED, b"EPSONCAMERA" + b"\0" * 21)],
                            0, header=b"EPSON\0\1\0"), {}),
        ("apple-mm.jpg", "MM", b"Apple\0", b"iPhone 12\0",
         lambda o: note_ifd("MM", [(0x0001, SLONG, [11]), (0x0008, SRATIONAL, [(-1, 50), (-98, 100), (1, 20)]),
                                   (0x000B, ASCII, b"1C2D3E4F-0000-1111-2222-333344445555\0")], 0,
                            header=b"Apple iOS\0\0\1MM", offsets_from_note=True), {}),
        # No maker note: unterminated, long, padded and Latin-1 texts, both user comment charsets.
        ("kodak-texts-ii.jpg", "II", b"EASTMAN KODAK COMPANY", b"KODAK DX6490 ZOOM DIGITAL CAMERA", None,
         {"texts": True, "comment": b"ASCII\0\0\0Happy birthday, Anna!"}),
        ("kodak-texts-mm.jpg", "MM", b"EASTMAN KODAK COMPANY", b"KODAK DX6490 ZOOM DIGITAL CAMERA", None,
         {"texts": True, "comment": b"UNICODE\0" + "Gr\u00fc\u00dfe".encode("utf-16-be"), "gps": True}),
    ]


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else OUT)
    os.makedirs(out, exist_ok=True)
    colors = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (200, 200, 40), (40, 200, 200), (200, 40, 200)]
    for i, (name, order, make, model, note, opts) in enumerate(makers()):
        extra0, extra_exif = [], []
        if opts.get("texts"):
            extra0 = [(0x010E, ASCII, b"Caf\xe9 au lait, \xe0 Paris\0"),  # Latin-1, not UTF-8
                      (0x013B, ASCII, b"Jane Doe        \0"),              # padded with spaces
                      (0x8298, ASCII, b"(c) Jane Doe\0Ed Itor\0"),         # photographer and editor
                      (0x0131, ASCII, (b"Long software name " * 80)[:1500] + b"\0")]
            extra_exif = [(0x9003, ASCII, b"2019:06:01 10:20:30"),          # without its NUL
                          (0x9286, UNDEFINED, opts["comment"])]
        ifd0 = base_ifd0(order, make, model, extra0)
        exif = base_exif(order, None, extra_exif) if extra_exif else base_exif(order, None)
        if extra_exif:
            exif.entries = [e for e in exif.entries if e[0] != 0x9003 or e[4] == 19]
        if note:
            build = note(order)
            exif.entries.append([0x927C, UNDEFINED, None, build, len(build(0))])
            exif.entries[-1][2] = exif.entries[-1][4]
        data = block(order, ifd0, exif, gps_ifd(order) if opts.get("gps") else None, interop_ifd(order),
                     thumb_ifd(order), jpeg((32, 24), colors[i % len(colors)], 60))
        photo(os.path.join(out, name), data, colors[(i + 3) % len(colors)])
        print(name, len(data))


if __name__ == "__main__":
    main()
