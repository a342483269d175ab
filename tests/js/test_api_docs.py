#!/usr/bin/env python3
"""docs/api.md against what the real launcher exposes: every export of every
built-in module (and the public members of its classes and objects), every
library and member of _native, and every global beyond the language's own
must have an entry in its section of the reference."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

SOURCE = kivtest.ROOT
DOC = os.path.join(SOURCE, "docs", "api.md")
LISTER = os.path.join(SOURCE, "tests", "js", "fixtures", "api_names.mjs")
# Built-in only to run pool workers; not meant to be imported.
NOT_IMPORTED = {"parallel-worker"}

# The language's own globals (ECMAScript and the engine's), which the
# reference does not describe.
LANGUAGE = set("""
undefined NaN Infinity globalThis eval isNaN isFinite parseInt parseFloat escape unescape
decodeURI encodeURI decodeURIComponent encodeURIComponent Object Function Array Boolean Number
String Symbol BigInt Date RegExp Math JSON Reflect Proxy Promise Map Set WeakMap WeakSet WeakRef
FinalizationRegistry ArrayBuffer DataView Int8Array Uint8Array Uint8ClampedArray Int16Array
Uint16Array Int32Array Uint32Array Float32Array Float64Array BigInt64Array BigUint64Array Error
AggregateError EvalError InternalError RangeError ReferenceError SyntaxError TypeError URIError
Intl WebAssembly
""".split())


def code_spans(text):
    """The text of every code span and fenced block."""
    fences = re.findall(r"```[^\n]*\n(.*?)```", text, re.S)
    rest = re.sub(r"```[^\n]*\n.*?```", "", text, flags=re.S)
    return fences + [m[1] for m in re.findall(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", rest, re.S)]


def sections(doc):
    """{key: text} for each level-2 section, keyed by each `kiv:NAME` or
    `_native.NAME` its heading names (Globals under "globals")."""
    out = {}
    for part in re.split(r"(?m)^(?=## )", doc):
        heading = part.split("\n", 1)[0]
        keys = re.findall(r"`(kiv:[\w-]+|_native\.\w+)`", heading)
        if heading.strip() == "## Globals":
            keys.append("globals")
        for key in keys:
            out[key] = out.get(key, "") + part
    return out


def documented(name, spans):
    pattern = re.compile(r"(?<![\w$])" + re.escape(name) + r"(?![\w$])")
    return any(pattern.search(s) for s in spans)


class ApiReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        lib = os.path.join(SOURCE, "lib")
        modules = sorted("kiv:" + f[:-3] for f in os.listdir(lib) if f.endswith(".js") and f[:-3] not in NOT_IMPORTED)
        p = kivtest.run([LISTER, *modules], timeout=60)
        if p.returncode != 0:
            raise AssertionError("the lister failed: " + p.stderr.decode("utf-8", "replace"))
        cls.names = json.loads(p.stdout)
        cls.modules = modules
        with open(DOC, encoding="utf-8") as f:
            cls.spans = {key: code_spans(text) for key, text in sections(f.read()).items()}

    def missing_in(self, key, table):
        """The names of `table` (name -> {members, alias}) with no entry in
        section `key` (or in that of the object they re-export)."""
        missing = []
        for name, entry in table.items():
            places = [self.spans.get(key, [])] + ([self.spans.get(entry["alias"], [])] if "alias" in entry else [])
            spans = [s for place in places for s in place]
            for what in [name] + [name + "." + m for m in entry["members"]]:
                if not documented(what.rsplit(".", 1)[-1], spans):
                    missing.append(what)
        return missing

    def test_every_module_has_a_section(self):
        self.assertEqual([m for m in self.modules if m not in self.spans], [])

    def test_every_export_and_member_is_documented(self):
        missing = {m: self.missing_in(m, table) for m, table in self.names["modules"].items()}
        self.assertEqual({m: names for m, names in missing.items() if names}, {})

    def test_every_native_is_documented(self):
        self.assertEqual(sorted(set(self.names["natives"]) - {k[len("_native."):] for k in self.spans if k.startswith("_native.")}), [])
        missing = {lib: self.missing_in("_native." + lib, table) for lib, table in self.names["natives"].items()}
        self.assertEqual({lib: names for lib, names in missing.items() if names}, {})

    def test_every_global_is_documented(self):
        spans = self.spans["globals"]
        self.assertEqual([g for g in self.names["globals"] if g not in LANGUAGE and not documented(g, spans)], [])

    def test_the_check_sees_a_missing_entry(self):
        # The matcher itself: a name only in prose, or only as part of a
        # longer name, is not an entry.
        spans = code_spans("`readFileSync(p)` and readLines in prose; ``a `tick` b``\n```js\nwatch(x)\n```\n")
        self.assertTrue(documented("watch", spans))
        self.assertTrue(documented("tick", spans))
        self.assertFalse(documented("readFile", spans))
        self.assertFalse(documented("readLines", spans))


if __name__ == "__main__":
    unittest.main()
