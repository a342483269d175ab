#!/usr/bin/env python3
"""The examples of docs/api.md, run by the real launcher: each block below
(found by its first line) runs in a scratch directory, and what it prints must
be what the comments of its printing lines say, line by line
(`print(b.length);   // 3` promises the line `3`)."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

DOC = os.path.join(kivtest.ROOT, "docs", "api.md")

# The blocks that need nothing from outside (no peer program, no photo, no
# fixed port), by their first line; each is named by the section it is in.
BLOCKS = {
    "_native.io": 'const io = _native.io, { FileDesc } = io, { ByteArray } = _native.core;',
    "_native.net Socket": "const net = _native.net, { ByteArray } = _native.core;\nconst server = new net.Socket();\nserver.setReuseAddress(true);",
    "_native.net Selector": "const net = _native.net, { ByteArray } = _native.core;\nconst server = new net.Socket();\nlet port = 47000;",
    "_native.jpeg geometry": "const jpeg = _native.jpeg, { ByteArray } = _native.core;\nconst stored",
    "_native.jpeg codec": "const jpeg = _native.jpeg, { ByteArray } = _native.core;\nconst pixmap",
    "kiv:bytes": 'import * as bytes from "kiv:bytes";',
    "kiv:path": 'import path from "kiv:path";',
    "kiv:url": 'const u = new URL("../img/a b.jpg?size=256#top"',
    "kiv:net TCP": 'import { listen, connect } from "kiv:net";',
    "kiv:net UDP": 'import { bind } from "kiv:net";',
}
PRINTS = re.compile(r"\b(print|console\.log|writeString)\(")


def blocks(doc):
    return re.findall(r"```js\n(.*?)```", doc, re.S)


def promised(code):
    """The output the comments promise: the trailing comment of each line
    that prints, in order."""
    out = []
    for line in code.splitlines():
        m = re.search(r"\s//\s(.*)$", line)
        if m and PRINTS.search(line[: m.start()]):
            out.append(m.group(1).rstrip())
    return out


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DOC, encoding="utf-8") as f:
            cls.blocks = blocks(f.read())

    def test_examples_print_what_their_comments_say(self):
        for name, start in BLOCKS.items():
            with self.subTest(name):
                found = [b for b in self.blocks if b.startswith(start)]
                self.assertEqual(len(found), 1, f"one block of docs/api.md starts with {start!r}")
                code = found[0]
                expected = promised(code)
                self.assertTrue(expected, "the block promises some output")
                with tempfile.TemporaryDirectory(prefix="kiv-doc-") as scratch:
                    script = os.path.join(scratch, "example.mjs" if re.search(r"^import |\bawait ", code, re.M) else "example.js")
                    with open(script, "w", encoding="utf-8") as f:
                        f.write(code)
                    p = kivtest.run([script], cwd=scratch, timeout=60)
                self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
                self.assertEqual(p.stdout.decode().splitlines(), expected)

    def test_promised_output_is_read_from_printing_lines_only(self):
        code = 'const t = f(x);   // a view\nprint(t, 2);   // 1 2\nio.stdout.writeString("x\\n");  // x\n'
        self.assertEqual(promised(code), ["1 2", "x"])


if __name__ == "__main__":
    unittest.main()
