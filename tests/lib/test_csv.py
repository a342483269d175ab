"""kiv:csv against Python's csv module on the same texts: records as
csv.reader reads them (quotes, "" inside quotes, delimiters and line breaks
inside quotes, \\n, \\r\\n and \\r endings, quotes inside unquoted fields, text
after a closing quote), objects as csv.DictReader makes them, text as
csv.writer writes it; the same rows whatever pieces the text comes in, and
from a file read a megabyte at a time with a field and a character cut at
the boundary. Blank lines are no records and a leading byte-order mark is
dropped; a text that ends inside quotes is an error (Python's reader, not
strict, would return the field as if closed)."""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

TEXTS = [
    ("plain", "a,b,c\n1,2,3\n", {}),
    ("no line break at the end", "a,b\n1,2", {}),
    ("CRLF, CR and LF endings", "a,b\r\nc,d\re,f\ng,h\r\n", {}),
    ("empty fields", ",,\na,,b\n,\n", {}),
    ("quoted delimiter and line breaks", 'x,"a,b","line 1\nline 2\r\nline 3"\n', {}),
    ("doubled quotes", '"say ""hi""",""""\n"",x\n', {}),
    ("a quote inside an unquoted field", 'a"b,c"\n5" tall,x\n', {}),
    ("text after a closing quote", '"ab"c,"d"e"f",g\n', {}),
    ("spaces kept", " a , b ,\" c \"\n", {}),
    ("blank lines are no records", "\n\na,b\n\n\r\nc\n\n", {}),
    ("one empty quoted field is a record", '""\n\n""\n', {}),
    ("non-ASCII", "名前,ville\nÅsa,Zürich 😀\n", {}),
    ("semicolons and single quotes", "a;'b;c';'it''s'\n", {"delimiter": ";", "quote": "'"}),
    ("tabs", "a\tb\t\"c\td\"\n", {"delimiter": "\t"}),
    ("empty text", "", {}),
    ("a lone CR at the end", "a,b\r", {}),
]

ERRORS = [
    ("a text that ends inside quotes", 'a,"b\n', {}, "SyntaxError: kiv:csv: the text ends inside a quoted field"),
    ("a delimiter of two characters", "a", {"delimiter": "::"}, "TypeError: kiv:csv parse: delimiter must be one character"),
    ("a line break as the quote", "a", {"quote": "\n"}, "TypeError: kiv:csv parse: quote must be one character"),
    ("the same delimiter and quote", "a", {"delimiter": "|", "quote": "|"}, "TypeError: kiv:csv parse: the delimiter and the quote must differ"),
]


def python_rows(text, opts):
    if text.startswith("\ufeff"):
        text = text[1:]
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=opts.get("delimiter", ","),
                        quotechar=opts.get("quote", '"'))
    return [row for row in reader if row]


def python_dicts(text, opts):
    reader = csv.DictReader(io.StringIO(text, newline=""), restkey="_rest", restval=None,
                            delimiter=opts.get("delimiter", ","), quotechar=opts.get("quote", '"'))
    return list(reader)


def kiv(what, payload, tmp):
    path = os.path.join(tmp, what + ".json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(payload, f)
    p = subprocess.run([KIV, os.path.join(HERE, "csv", "driver.mjs"), what, path], capture_output=True,
                       timeout=120)
    check(f"{what}: the driver ran", (p.returncode, p.stderr.decode()), (0, ""))
    return json.loads(p.stdout.decode()) if p.returncode == 0 else [None] * len(payload)


def main():
    csv.field_size_limit(1 << 24)
    with tempfile.TemporaryDirectory(prefix="kiv-csv-") as tmp:
        got = kiv("parse", [[t, o] for _, t, o in TEXTS] + [[t, o] for _, t, o, _ in ERRORS], tmp)
        for (name, text, opts), rows in zip(TEXTS, got):
            check(f"parse: {name}", rows, python_rows(text, opts))
        for (name, _, _, error), rows in zip(ERRORS, got[len(TEXTS):]):
            check(f"parse: {name}", isinstance(rows, dict) and rows["error"].startswith(error), True)

        # Headers: DictReader's objects, a missing field null, extra fields under restKey.
        headed = [("a header", "id,name\n1,Ann\n2,Bob,extra,more\n3\n"), ("a header only", "id,name\n"),
                  ("quoted names and a BOM", '\ufeff"the id","a,b"\n1,2\n')]
        got = kiv("parse", [[t, {"header": True}] for _, t in headed], tmp)
        for (name, text), rows in zip(headed, got):
            check(f"parse with header: {name}", rows, python_dicts(text.lstrip("\ufeff"), {}))

        got = kiv("pieces", [[t, o] for _, t, o in TEXTS] + [['a,"b', {}]], tmp)
        for (name, _, _), same in zip(TEXTS + [("an unclosed quote", None, None)], got):
            check(f"in pieces: {name}", same, "same")

        # Writing: csv.writer's text with "\n" line endings, DictWriter's for objects.
        arrays = [["a", "b,c", 'say "hi"', "two\nlines", "", None, 7], [""], ["x"], []]
        objects = [{"id": 1, "note": "a,b"}, {"id": 2, "note": None}]
        got = kiv("stringify", [[arrays, {}], [objects, {}], [objects, {"columns": ["note"], "header": False}],
                                [[["a;b", "c"]], {"delimiter": ";"}], [[["a"]], {"eol": "\r\n"}],
                                [[["cr\r", "x"]], {}]], tmp)
        buf = io.StringIO()
        csv.writer(buf, lineterminator="\n").writerows([["" if v is None else v for v in r] for r in arrays])
        check("stringify arrays as csv.writer", got[0], buf.getvalue())
        buf = io.StringIO()
        w = csv.DictWriter(buf, fieldnames=["id", "note"], lineterminator="\n")
        w.writeheader()
        w.writerows(objects)
        check("stringify objects as csv.DictWriter", got[1], buf.getvalue())
        buf = io.StringIO()
        csv.DictWriter(buf, fieldnames=["note"], extrasaction="ignore", lineterminator="\n").writerows(objects)
        check("stringify chosen columns, no header", got[2], buf.getvalue())
        check("stringify with another delimiter", got[3], '"a;b";c\n')
        check("stringify with CRLF", got[4], "a\r\n")
        # A lone CR is quoted too: Python's writer leaves it bare with "\n"
        # endings, and its reader then ends the record there and loses it.
        check("stringify quotes a CR", got[5], '"cr\r",x\n')
        back = kiv("parse", [[got[0], {}], [got[5], {}]], tmp)
        check("stringify reads back", back, [[["" if v is None else str(v) for v in r] for r in arrays if r],
                                             [["cr\r", "x"]]])

        # A file past the reader's megabyte: a quoted field with a line break and a
        # three-byte character both cut by the boundary, then ordinary records.
        path = os.path.join(tmp, "big.csv")
        filler = "x" * ((1 << 20) - 10)
        text = f"{filler}\n\"a\nb€€€€€\",z\n" + "".join(f"{i},é{i}\n" for i in range(20000))
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        headed_path = os.path.join(tmp, "headed.csv")
        with open(headed_path, "w", encoding="utf-8", newline="") as f:
            f.write("\ufeffn,word\n1,one\n2,two,too\n")
        got = kiv("readRows", [[path, {}], [headed_path, {"header": True}], [os.path.join(tmp, "missing.csv"), {}]], tmp)
        check("readRows across the megabyte boundary", got[0], python_rows(text, {}))
        with open(headed_path, encoding="utf-8-sig", newline="") as f:
            check("readRows with a header", got[1], list(csv.DictReader(f, restkey="_rest")))
        check("readRows of a missing file", got[2]["error"].startswith("FsError: open '") and "ENOENT" in got[2]["error"], True)
    finish()


if __name__ == "__main__":
    main()
