#!/usr/bin/env python3
"""The runtime through the real launcher: ES modules, exit statuses, the event
loop waking for a descriptor, and the CPU an idle wait costs."""
import glob
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

KIV = os.environ.get("KIV", "build/bin/kiv")


def run(*args, cwd=None, stdin=subprocess.DEVNULL, timeout=60):
    p = subprocess.run([KIV, *args], cwd=cwd, stdin=stdin, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


IS_MAIN = ("export const main = import.meta.main;\n"
           "if (typeof self !== 'undefined' && self.postMessage) self.postMessage(main);\n"
           "else if (main) print('run itself');\n")


class Modules(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="kiv-modules-")
        self.tmp = os.path.realpath(self.dir.name)
        files = {
            "lib/counter.mjs": "print('counter evaluated');\nlet n = 0;\nexport function next() { return ++n; }\n",
            "lib/uses-counter.mjs": "import { next } from './counter.mjs';\nexport const first = next();\n",
            "cycle-a.mjs": "import { b } from './cycle-b.mjs';\nexport const a = 'a';\nexport const seen = () => b;\n",
            "cycle-b.mjs": "import { a, seen } from './cycle-a.mjs';\nexport const b = 'b';\n"
                           "export const later = () => a + seen();\n",
            "broken.mjs": "export const x = 1;\nexport const y = ;\n",
            "meta.mjs": "export const meta = { url: import.meta.url, filename: import.meta.filename,"
                        " dirname: import.meta.dirname };\n",
            "throws.mjs": "export const x = 1;\nthrow new Error('module failed');\n",
            "body.mjs": "print('module body');\n",
            "self-await.mjs": "await import('./self-await.mjs');\nprint('not reached');\n",
            "odd dir é/m 100%.mjs": "export const url = import.meta.url, file = import.meta.filename;\n",
            "classic-lib.js": "export const plain = 'js file with export';\n",
            "lib/is-main.mjs": IS_MAIN,
        }
        for name, text in files.items():
            path = os.path.join(self.tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def tearDown(self):
        self.dir.cleanup()

    def script(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_table(self, table):
        """Rows of (file name, source, exit status, stdout regex, stderr regex)."""
        for name, source, status, out, err in table:
            with self.subTest(name=name):
                code, o, e = run(self.script(name, source), cwd=self.tmp)
                self.assertEqual(code, status, (o, e))
                self.assertRegex(o, out)
                self.assertRegex(e, err)

    def test_module_cases(self):
        t = self.tmp
        # (file name, source, exit status, stdout regex, stderr regex)
        table = [
            ("relative.mjs", "import { first } from './lib/uses-counter.mjs';\n"
                             "import { next } from './lib/counter.mjs';\nprint(first, next());\n",
             0, r"^counter evaluated\n1 2\n$", r"^$"),
            ("absolute.mjs", f"import {{ next }} from '{t}/lib/counter.mjs';\nprint(next());\n",
             0, r"^counter evaluated\n1\n$", r"^$"),
            ("builtin.mjs", "import { process } from 'kiv:process';\nimport p2 from 'kiv:process';\n"
                            "print(typeof process.exit, process === p2);\n", 0, r"^function true\n$", r"^$"),
            # A .js main file with a static import runs as a module.
            ("detect.js", "import { plain } from './classic-lib.js';\nprint(plain);\n",
             0, r"^js file with export\n$", r"^$"),
            ("missing.mjs", "const x = 1;\n\nimport { y } from './nowhere.mjs';\n",
             1, r"^$", r"cannot find module './nowhere\.mjs' imported from " + re.escape(t) + r"/missing\.mjs:3"),
            ("missing-builtin.mjs", "import 'kiv:no-such';\n",
             1, r"^$", r"cannot find module 'kiv:no-such' imported from .*missing-builtin\.mjs:1"),
            ("bare.mjs", "import 'left-pad';\n", 1, r"^$", r"cannot find module 'left-pad'.*no package directories"),
            # Code written for Node: told which kiv module to use instead.
            ("node-name.mjs", "import fs from 'node:fs';\n", 1, r"^$",
             r"cannot find module 'node:fs' .*\(kiv has no node: modules; kiv:fs is kiv's own\)"),
            ("node-other.mjs", "import 'node:zlib';\n", 1, r"^$", r"cannot find module 'node:zlib' .*\(kiv has no node: modules\)"),
            ("bare-builtin.mjs", "import path from 'path';\n", 1, r"^$",
             r"cannot find module 'path' .*; kiv:path is the built-in module\)"),
            ("cycle.mjs", "import { later } from './cycle-b.mjs';\nprint(later());\n", 0, r"^ab\n$", r"^$"),
            ("syntax.mjs", "import { x } from './broken.mjs';\n",
             1, r"^$", re.escape(t) + r"/broken\.mjs:2: SyntaxError: .* \(imported as './broken\.mjs' from "
             + re.escape(t) + r"/syntax\.mjs:1\)"),
            ("tla.mjs", "const v = await new Promise((r) => setTimeout(() => r('late'), 10));\nprint(v);\n",
             0, r"^late\n$", r"^$"),
            ("tla-reject.mjs", "await Promise.reject(new Error('tla failed'));\n",
             1, r"^$", r"uncaught exception: .*tla-reject\.mjs:1: Error: tla failed"),
            ("tla-never.mjs", "await new Promise(() => {});\n", 13, r"^$", r"top-level await never settled"),
            ("meta-main.mjs", "import { meta } from './meta.mjs';\nprint(JSON.stringify(meta));\n",
             0, re.escape('{"url":"file://%s/meta.mjs","filename":"%s/meta.mjs","dirname":"%s"}' % (t, t, t)),
             r"^$"),
            # import.meta.main: only the process's own entry module, as Python's __name__ == "__main__".
            ("entry.mjs", "import { main } from './lib/is-main.mjs';\n"
                          "const dynamic = (await import('./lib/is-main.mjs')).main;\n"
                          "const w = new Worker(import.meta.dirname + '/lib/is-main.mjs', { type: 'module' });\n"
                          "w.onmessage = (e) => { print(import.meta.main, main, dynamic, e.data); w.terminate(); };\n",
             0, r"^true false false false\n$", r"^$"),
            ("lib/is-main.mjs", IS_MAIN, 0, r"^run itself\n$", r"^$"),
            ("lib/resolve.mjs", "print(import.meta.resolve('./counter.mjs'), import.meta.resolve('../meta.mjs'),"
                                " import.meta.resolve('kiv:fs'));\n"
                                "for (const s of ['./gone.mjs', 'kiv:nope', 'left-pad']) {\n"
                                "  try { import.meta.resolve(s); } catch (e) { print(e.message); } }\n"
                                "print((await import(import.meta.resolve('./counter.mjs'))).next());\n",
             0, "^" + re.escape(f"file://{t}/lib/counter.mjs file://{t}/meta.mjs kiv:fs\n"
                               f"cannot find module './gone.mjs' imported from {t}/lib/resolve.mjs (no such file)\n"
                               f"cannot find module 'kiv:nope' imported from {t}/lib/resolve.mjs"
                               " (no built-in module of that name)\n") + r"cannot find module 'left-pad'.*\n"
             r"counter evaluated\n1\n$", r"^$"),
            ("dynamic.js", "import('./lib/counter.mjs').then((m) => { print(m.next()); return import('./lib/counter.mjs'); })"
                           ".then((m) => print(m.next()));\n", 0, r"^counter evaluated\n1\n2\n$", r"^$"),
            ("dynamic-missing.js", "import('./gone.mjs').catch((e) => print('caught', e.message));\n",
             0, r"^caught cannot find module './gone\.mjs' imported from .*dynamic-missing\.js", r"^$"),
            ("dynamic-throws.mjs", "try { await import('./throws.mjs'); } catch (e) { print('caught', e.message); }\n",
             0, r"^caught module failed\n$", r"^$"),
            # A NUL would end the path early and name another file: refused.
            ("nul-static.mjs", "\nimport './lib/counter.mjs\\0junk';\n", 1, r"^$",
             r"a module specifier must not contain NUL \(imported from " + re.escape(t) + r"/nul-static\.mjs:2\)"),
            ("nul-dynamic.mjs", "for (const load of [() => import('./lib/counter.mjs\\0x'),"
                                " async () => _native.core.load('./classic-lib.js\\0x'),"
                                " async () => import.meta.resolve('./lib/counter.mjs\\0x')])\n"
                                "  await load().then(() => print('loaded'), (e) => print(e.message));\n",
             0, r"^a module specifier must not contain NUL\nload: the path must not contain NUL\n"
                r"a module specifier must not contain NUL\n$", r"^$"),
            # import.meta.url is an escaped URL, and a file: URL made from it
            # (with URL or pathToFileURL) imports the file; a directory is
            # said to be one.
            ("odd-names.mjs", "import { fileURLToPath, pathToFileURL } from 'kiv:url';\n"
                              "const m = await import(new URL('./odd dir é/m 100%.mjs', import.meta.url).href);\n"
                              "print(m.url.slice(m.url.lastIndexOf('/', m.url.lastIndexOf('/') - 1)));\n"
                              "print(fileURLToPath(m.url) === m.file, pathToFileURL(m.file).href === m.url,"
                              " import.meta.resolve('./odd dir é/m 100%.mjs') === m.url);\n"
                              "print(m === await import('./odd dir é/m 100%.mjs'));\n"
                              "for (const s of ['./odd dir é', 'file:///etc%2Fpasswd', 'file:///etc/passwd%00.mjs'])\n"
                              "  await import(s).catch((e) => print(e.message.replace(/.* \\(/, '(')));\n",
             0, r"^/odd%20dir%20%C3%A9/m%20100%25\.mjs\ntrue true true\ntrue\n\(a directory, not a module file\)\n"
                r"\(a file: URL must not contain an escaped /\)\n\(a file: URL must not contain an escaped NUL\)\n$", r"^$"),
            # import() evaluates the module in a job of its own: the code after
            # the call runs first. A module awaiting its own import() waits for
            # itself (as in Node) instead of an engine error.
            # A .js main file with a top-level await runs as a module; an await
            # in a plain function is still the script's own error.
            ("tla-detect.js", "const v = await Promise.resolve('awaited');\nprint(v);\n", 0, r"^awaited\n$", r"^$"),
            ("await-in-function.js", "function f() { await 1; }\n", 1, r"^$",
             r"await-in-function\.js:1: SyntaxError: await is only valid in async functions"),
            ("import-order.js", "import('./body.mjs').then(() => print('resolved'));\nprint('after import()');\n",
             0, r"^after import\(\)\nmodule body\nresolved\n$", r"^$"),
            ("self-await-main.mjs", "import './self-await.mjs';\n", 13, r"^$",
             r"^kiv: the main module's top-level await never settled\n$"),
            ("once.mjs", "import './lib/counter.mjs';\nimport './lib/counter.mjs';\n"
                         "const a = await import('./lib/counter.mjs');\nconst b = await import('./lib/../lib/counter.mjs');\n"
                         "print(a === b, a.next());\n", 0, r"^counter evaluated\ntrue 1\n$", r"^$"),
        ]
        self.run_table(table)

    def test_every_builtin_has_a_default_export(self):
        # The namespace itself, as `import fs from "node:fs"` is the module, or the
        # one object or class the module is named for.
        named = {"console": "ns.console", "process": "ns.process", "crypto": "ns.crypto", "url": "ns.URL",
                 "worker": "ns.Worker", "path": "ns.posix", "parallel": "ns.map",
                 "image": "(d.thumbnail === ns.thumbnail && d.decode === ns.decode ? d : null)",
                 "assert": "(typeof d === 'function' && d.strict === ns.strict && d.throws === ns.throws ? d : null)",
                 "test": "ns.test", "events": "(d === ns.EventEmitter && d.EventTarget === ns.EventTarget ? d : null)"}
        lib = os.path.join(os.path.dirname(os.path.realpath(KIV)), "..", "lib", "kiv")
        modules = sorted(f[:-3] for f in os.listdir(lib) if f.endswith(".js") and f != "parallel-worker.js")
        self.assertIn("fs", modules)
        for name in modules:
            with self.subTest(module=name):
                want = named.get(name, "ns")
                path = self.script("default.mjs", f"import d, * as ns from 'kiv:{name}';\n"
                                                  f"print(d !== undefined && d === {want}, d === ns && d.default === d);\n")
                got, out, err = run(path)
                self.assertEqual((got, err), (0, ""))
                self.assertEqual(out, f"true {'true' if want == 'ns' else 'false'}\n")

    def test_json_modules_match_node(self):
        # Values that a JavaScript literal would read otherwise (__proto__, a
        # byte-order mark, U+2028) or that are not objects at all.
        files = {
            "proto.json": '{"a": 1, "__proto__": {"polluted": true}, "list": [1, 2.5, -0, 1e400]}',
            "bom.json": "\ufeff" + '{"text": "caf\u00e9 \u2028 \\u0000 \\ud83d\\ude00"}',
            "null.json": "null",
            "array.json": '[[[[{"deep": [true, false, null]}]]]]',
            "string.json": '"just a string"',
        }
        for name, text in files.items():
            with open(os.path.join(self.tmp, name), "w", encoding="utf-8") as f:
                f.write(text)
        # Bytes that are not UTF-8 read as U+FFFD, as Node reads them.
        files["not-utf8.json"] = None
        with open(os.path.join(self.tmp, "not-utf8.json"), "wb") as f:
            f.write(b'{"a": "\xff\xfe \xc3 bad", "b": "\xe2\x82"}')
        imports = "".join(f"import v{i} from './{n}' with {{ type: 'json' }};\n" for i, n in enumerate(files))
        body = ("const vs = [" + ", ".join(f"v{i}" for i in range(len(files))) + "];\n"
                "for (const v of vs) console.log(JSON.stringify(v), JSON.stringify(v).length,"
                " v !== null && typeof v === 'object' ? Object.keys(v).join() : typeof v);\n"
                "console.log(Object.getPrototypeOf(v0) === Object.prototype, v0.polluted, ({}).polluted);\n"
                "const again = await import('./proto.json', { with: { type: 'json' } });\n"
                "const old = await import('./proto.json', { assert: { type: 'json' } });\n"
                "console.log(again.default === v0, old.default === v0, Object.keys(again).join());\n")
        path = self.script("json-main.mjs", imports + body)
        code, out, err = run(path)
        self.assertEqual((code, err), (0, ""))
        node = subprocess.run(["node", "--no-warnings", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(node.returncode, 0, node.stderr)
        self.assertEqual(out, node.stdout)
        # The older spelling, and a JSON file imported without a type: the
        # file's name decides, so it is never run as code.
        self.script("code.json", "[1, 2]")
        self.script("looks-like-code.mjs", '{"x": 1}')
        self.script("broken.json", '{\n  "a": 1,\n  "b": [1, 2,]\n}\n')
        t = self.tmp
        table = [
            ("assert.mjs", "import v from './code.json' assert { type: 'json' };\nprint(v.length);\n",
             0, r"^2\n$", r"^$"),
            ("untyped.mjs", "import v from './code.json';\nprint(v[1]);\n", 0, r"^2\n$", r"^$"),
            ("from-classic.js", "import('./code.json').then((m) => print(m.default[0]));\n", 0, r"^1\n$", r"^$"),
            ("not-json.mjs", "\nimport v from './looks-like-code.mjs' with { type: 'json' };\n", 1, r"^$",
             r"cannot import './looks-like-code\.mjs' from " + re.escape(t) + r"/not-json\.mjs:2: "
             r"the module is not of type \"json\""),
            ("builtin-json.mjs", "import fs from 'kiv:fs' with { type: 'json' };\n", 1, r"^$",
             r"cannot import 'kiv:fs' .*not of type \"json\""),
            ("css.mjs", "try { await import('./code.json', { assert: { type: 'css' } }); } catch (e) { print(e.message); }\n",
             0, r"^cannot import './code\.json' from .*css\.mjs: unsupported import assertion type \"css\"\n$", r"^$"),
            # The newer spelling in import() is checked too (the engine reads
            # only `assert`): a script is not run where JSON was asked for.
            ("with-dynamic.mjs", "for (const [s, t] of [['./looks-like-code.mjs', 'json'], ['./code.json', 'css'],"
                                 " ['./code.json', 'json']])\n"
                                 "  await import(s, /* a comment */ { with: { type: t } }).then((m) => print('loaded', m.default),"
                                 " (e) => print(e.message.replace(/ from .*: /, ': ')));\n",
             0, r"^cannot import './looks-like-code\.mjs': the module is not of type \"json\"\n"
                r"cannot import './code\.json': unsupported import assertion type \"css\"\nloaded 1,2\n$", r"^$"),
            ("with-dynamic-classic.js", "const text = 'import(x, { with: { type: 1 } })';\n"
                                        "import('./looks-like-code.mjs', { with: { type: 'json' } })"
                                        ".then(() => print('loaded'), (e) => print(text, /not of type/.test(e.message)));\n",
             0, r"^import\(x, \{ with: \{ type: 1 \} \}\) true\n$", r"^$"),
            ("css-static.mjs", "import v from './code.json' with { type: 'css' };\n", 1, r"^$",
             r"cannot import './code\.json' from .*css-static\.mjs:1: unsupported import assertion type \"css\""),
            ("bad-json.mjs", "import v from './broken.json' with { type: 'json' };\n", 1, r"^$",
             re.escape(t) + r"/broken\.json:3: SyntaxError: invalid JSON: .* at line 3 column 14 .*"
             r"\(imported as './broken\.json' from " + re.escape(t) + r"/bad-json\.mjs:1\)"),
            ("bad-json-caught.mjs", "try { await import('./broken.json'); } catch (e) {\n"
                                    "  print(e.name, e.fileName === import.meta.dirname + '/broken.json', e.lineNumber); }\n",
             0, r"^SyntaxError true 3\n$", r"^$"),
            # Only a `with` the engine stopped at, after an import's string, is read as `assert`.
            ("with-elsewhere.mjs", "const o = { with: 1 };\nprint(o.with, 'with {');\n", 0, r"^1 with \{\n$", r"^$"),
            ("with-statement.mjs", "with ({}) {}\n", 1, r"^$", r"SyntaxError"),
        ]
        self.run_table(table)

    def test_dynamic_import_from_eval_code_starts_at_the_working_directory(self):
        code, out, err = run("-e", "import('./lib/counter.mjs').then((m) => print(m.next()))", cwd=self.tmp)
        self.assertEqual((code, out, err), (0, "counter evaluated\n1\n", ""))

    def test_load_still_works_from_a_module(self):
        self.script("classic.js", "({ value: 41 + 1 })")
        code, out, err = run(self.script("loads.mjs", "print(_native.core.load('./classic.js').value);\n"))
        self.assertEqual((code, out, err), (0, "42\n", ""))


class BuiltinCache(unittest.TestCase):
    def test_compiled_builtins_are_cached_and_a_damaged_cache_is_ignored(self):
        with tempfile.TemporaryDirectory(prefix="kiv-cache-") as cache:
            env = dict(os.environ, XDG_CACHE_HOME=cache)
            code = "import('kiv:process').then(({ process }) => print(process.platform))"
            for _ in range(2):
                p = subprocess.run([KIV, "-e", code], env=env, capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"linux\n", b""))
            [entry] = glob.glob(os.path.join(cache, "kiv", "module-process-*.bin"))
            self.assertTrue(os.path.getsize(entry) > 32)
            for damage in (lambda b: b[:40], lambda b: b[:-1] + bytes([b[-1] ^ 0xFF]), lambda b: b"x" * len(b)):
                with open(entry, "rb") as f:
                    good = f.read()
                with open(entry, "wb") as f:
                    f.write(damage(good))
                p = subprocess.run([KIV, "-e", code], env=env, capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"linux\n", b""))


    def test_the_cache_keeps_within_its_age_and_size(self):
        # One entry per module file and kiv tree: trees that are gone must
        # not fill the disk. A write drops what went unused for 30 days,
        # then the least recently used past 32 MiB, and nothing not its own.
        with tempfile.TemporaryDirectory(prefix="kiv-cache-") as cache:
            store = os.path.join(cache, "kiv")
            os.makedirs(store)
            now = time.time()

            def entry(name, size, age):
                path = os.path.join(store, name)
                with open(path, "wb") as f:
                    f.truncate(size)
                os.utime(path, (now - age, now - age))
                return name

            day, mib = 86400, 1 << 20
            stale = {entry("module-gone%d-0badc0de.bin" % i, 1024, 40 * day) for i in range(5)}
            stale.add(entry("selfhosted-00000000deadbeef.bin", 1024, 31 * day))
            stale.add(entry("module-dead-00000001.bin.4242", 1024, 2 * 3600))
            # 40 MiB used over the last 40 hours: the 9 least recent must go so
            # that 31 of them and the new entry fit in 32 MiB.
            recent = [entry("module-tree%02d-00c0ffee.bin" % i, mib, i * 3600 + 60) for i in range(40)]
            kept = {entry("module-writing-00000002.bin.4343", 1024, 10),
                    entry("notes.txt", 64 * mib, 90 * day), entry("module-x.binary", 1024, 90 * day)}
            env = dict(os.environ, XDG_CACHE_HOME=cache)
            code = "import('kiv:path').then((m) => print(typeof m.join))"
            p = subprocess.run([KIV, "-e", code], env=env, capture_output=True, timeout=60)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"function\n", b""))
            left = set(os.listdir(store))
            self.assertFalse(stale & left)
            self.assertEqual(sorted(left & set(recent)), recent[:31])
            self.assertTrue(kept <= left)
            self.assertTrue(glob.glob(os.path.join(store, "module-path-*.bin")))

    def test_an_edited_builtin_module_is_compiled_again(self):
        # The cache is keyed by the module file's identity, size and times: a
        # second run uses the entry, a module rewritten in place with its old
        # size and modification time must not run stale, and two trees with
        # a module of the same name keep an entry each.
        with tempfile.TemporaryDirectory(prefix="kiv-cache-") as tmp:
            libs = [os.path.join(tmp, "lib"), os.path.join(tmp, "other")]
            for lib in libs:
                os.makedirs(lib)
            env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
            code = "import('kiv:answer').then((m) => print(m.value))"

            def run(lib, value, edit):
                module = os.path.join(lib, "answer.js")
                if edit:
                    with open(module, "w") as f:
                        f.write("export const value = %s;\n" % value)
                    os.utime(module, ns=(10**18 + 5, 10**18 + 5))
                p = subprocess.run([KIV, "--lib-path", lib, "-e", code], env=env, capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, value.encode() + b"\n", b""))
                entries = glob.glob(os.path.join(tmp, "cache", "kiv", "module-answer-*.bin"))
                return {e: (os.stat(e).st_ino, os.stat(e).st_mtime_ns) for e in entries}

            first = run(libs[0], "11", True)
            self.assertEqual(run(libs[0], "11", False), first,
                             "an unchanged module is read from the cache, not compiled and written again")
            both = run(libs[1], "44", True)
            self.assertEqual(len(both), 2)
            self.assertEqual(run(libs[0], "11", False), both, "the other tree's entry did not evict this one")
            run(libs[0], "22", True)


class Example(unittest.TestCase):
    def test_hello_module(self):
        here = os.path.dirname(os.path.abspath(__file__))
        hello = os.path.join(here, "..", "..", "examples", "hello.mjs")
        code, out, err = run(hello, "you")
        self.assertEqual((code, out, err), (0, "hello, you\na timer later\n", ""))


class ExitStatus(unittest.TestCase):
    def test_statuses(self):
        # (code, expected status, stderr regex)
        table = [
            ("print('ok')", 0, r"^$"),
            ("_native.core.exit(3); print('not reached')", 3, r"^$"),
            ("import('kiv:process').then(({ process }) => { process.exitCode = 5; })", 5, r"^$"),
            ("import('kiv:process').then(({ process }) => process.exit(4))", 4, r"^$"),
            # A status that is no integer (a typo) is an error, not a silent 0; a
            # string of an integer is taken, as in Node.
            ("import('kiv:process').then(({ process }) => { process.exitCode = 'fail'; })", 1,
             r"TypeError: The \"code\" argument must be of type number. Received type string \('fail'\)"),
            ("import('kiv:process').then(({ process }) => { process.exitCode = 2.5; })", 1,
             r"RangeError: The value of \"code\" is out of range"),
            ("import('kiv:process').then(({ process }) => process.exit(true))", 1, r"TypeError: The \"code\" argument"),
            ("import('kiv:process').then(({ process }) => { process.exitCode = ' 9 '; })", 9, r"^$"),
            ("import('kiv:process').then(({ process }) => { process.exitCode = 3; process.exitCode = null; })", 0, r"^$"),
            ("throw new Error('boom')", 1, r"uncaught exception: -e:1: Error: boom"),
            ("throw Symbol('odd')", 1, r"^kiv: uncaught exception: Symbol\(odd\)\n$"),
            ("let = ;", 1, r"SyntaxError"),
            ("Promise.reject(new Error('nobody'))", 1, r"unhandled promise rejection: -e:1: Error: nobody\nStack:"),
            ("const p = Promise.reject(new Error('caught')); p.catch(() => {});", 0, r"^$"),
            # Handled only on a later turn: already reported, as in Node.
            ("const p = Promise.reject(new Error('late')); setTimeout(() => p.catch(() => {}), 5);",
             1, r"unhandled promise rejection: .*late"),
            ("setTimeout(() => { throw new Error('in timer'); }, 1); setTimeout(() => print('after'), 50);",
             1, r"uncaught exception: -e:1: Error: in timer"),
            ("setImmediate(() => { throw new Error('in immediate'); }); setImmediate(() => print('after'));",
             1, r"uncaught exception: -e:1: Error: in immediate"),
            ("setImmediate(() => _native.core.exit(7)); setImmediate(() => print('after'));", 7, r"^$"),
            ("_native.core.addHook(() => { throw new Error('in hook'); })", 1, r"Error: in hook"),
            ("_native.core.exceptionHandler = () => {}; throw new Error('handled')", 0, r"^$"),
            ("_native.core.addHook(() => _native.core.exit(6))", 6, r"^$"),
            ("new _native.io.FileDesc('/no/such/dir/file')", 1, r"^$"),  # an uncatchable end
        ]
        for code, status, err in table:
            with self.subTest(code=code):
                got, out, e = run("-e", code)
                self.assertEqual(got, status, (out, e))
                self.assertRegex(e, err)
                self.assertNotIn("not reached", out)
                self.assertNotIn("after", out, "an uncaught exception ends the loop")

    def test_hooks_run_after_exit_and_may_add_work(self):
        code, out, err = run("-e", "_native.core.addHook(() => { print('hook'); setTimeout(() => print('hook timer'), 1); });"
                                   "setTimeout(() => print('timer'), 1);")
        self.assertEqual((code, out, err), (0, "timer\nhook\nhook timer\n", ""))
        code, out, err = run("-e", "_native.core.addHook(() => print('hook after exit')); _native.core.exit(2)")
        self.assertEqual((code, out, err), (2, "hook after exit\n", ""))

    def test_launcher_failures_stay_1(self):
        for args in (["--bogus"], ["/no/such/script.js"], []):
            with self.subTest(args=args):
                self.assertEqual(run(*args)[0], 1)


class LazyGlobals(unittest.TestCase):
    def test_each_is_its_modules_export_loaded_on_first_use_and_replaceable(self):
        table = [("console", "kiv:console", "console"), ("TextEncoder", "kiv:encoding", "TextEncoder"),
                 ("TextDecoder", "kiv:encoding", "TextDecoder"), ("atob", "kiv:encoding", "atob"),
                 ("btoa", "kiv:encoding", "btoa"), ("process", "kiv:process", "process"),
                 ("Worker", "kiv:worker", "Worker"), ("MessageEvent", "kiv:worker", "MessageEvent"),
                 ("fetch", "kiv:http", "fetch"), ("Headers", "kiv:http", "Headers"),
                 ("Response", "kiv:http", "Response"), ("URL", "kiv:url", "URL"),
                 ("URLSearchParams", "kiv:url", "URLSearchParams"), ("Event", "kiv:events", "Event"),
                 ("EventTarget", "kiv:events", "EventTarget"), ("CustomEvent", "kiv:events", "CustomEvent"),
                 ("AbortController", "kiv:events", "AbortController"), ("AbortSignal", "kiv:events", "AbortSignal"),
                 ("DOMException", "kiv:events", "DOMException"), ("crypto", "kiv:crypto", "crypto"),
                 ("navigator", "kiv:os", "navigator")]
        for name, module, export in table:
            with self.subTest(name=name):
                code = (f"const own = Object.getOwnPropertyDescriptor(globalThis, '{name}');"
                        f"const before = typeof own.get;"
                        f"const value = globalThis.{name};"
                        f"import('{module}').then((ns) => {{"
                        f"  print(before, typeof Object.getOwnPropertyDescriptor(globalThis, '{name}').get,"
                        f"        value === ns.{export}, typeof value);"
                        f"  globalThis.{name} = 5; print({name}); }});")
                got, out, err = run("-e", code)
                self.assertEqual((got, err), (0, ""))
                kind = "object" if name in ("console", "process", "crypto", "navigator") else "function"
                self.assertEqual(out, f"function undefined true {kind}\n5\n")

    def test_navigator_tells_the_online_cores(self):
        got, out, err = run("-e", "print(navigator.hardwareConcurrency, navigator.userAgent.startsWith('kiv/'))")
        self.assertEqual((got, err), (0, ""))
        self.assertEqual(out, f"{os.sysconf('SC_NPROCESSORS_ONLN')} true\n")

    def test_global_fetch_reaches_a_server(self):
        code = ("import('kiv:http').then(async ({ serve }) => {"
                "  const server = serve({ handler: (req) => ({ status: 201, headers: { 'X-Seen': req.headers['x-a'] },"
                "                                          body: req.method + ' ' + req.path }) });"
                "  const res = await fetch(`http://127.0.0.1:${server.port}/p?q`, { method: 'PUT',"
                "                                                                  headers: new Headers({ 'X-A': 'b' }) });"
                "  print(res.status, res.headers.get('x-seen'), await res.text());"
                "  await server.close(); });")
        got, out, err = run("-e", code)
        self.assertEqual((got, out, err), (0, "201 b PUT /p\n", ""))


class ProcessFacts(unittest.TestCase):
    """kiv:process against what the operating system says of the same process."""

    def facts(self, code, *args, env=None, cwd=None, umask=None):
        p = subprocess.run([KIV, "-e", "print(JSON.stringify((() => {" + code + "})()))", *args], cwd=cwd,
                           env=env, capture_output=True, timeout=60,
                           preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        return json.loads(p.stdout)

    def test_argv_env_and_ids(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "KIV_T": "grüße = ok", "EMPTY": ""}
        got = self.facts("return { argv: process.argv, env: process.env, exec: process.execPath, argv0: process.argv0,"
                         " ids: [process.getuid(), process.geteuid(), process.getgid(), process.getegid()],"
                         " umask: process.umask(), kinds: [typeof process.pid, process.platform, process.arch] };",
                         "a b", "--flag", env=env, umask=0o027)
        self.assertEqual(got["argv"][1:], ["a b", "--flag"])
        self.assertEqual({k: got["env"].get(k) for k in env}, env)
        self.assertEqual(os.path.realpath(got["exec"]), os.path.realpath(KIV))
        self.assertEqual(got["argv0"], KIV)
        self.assertEqual(got["ids"], [os.getuid(), os.geteuid(), os.getgid(), os.getegid()])
        self.assertEqual(got["umask"], 0o027)
        self.assertEqual(got["kinds"], ["number", "linux", "x64"])

    def test_cwd_chdir_umask_and_their_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            sub = os.path.join(tmp, "sub")
            os.mkdir(sub)
            got = self.facts("const r = [process.cwd()]; process.chdir('sub'); r.push(process.cwd());"
                             "try { process.chdir('/no/such/dir'); } catch (e) { r.push(e.message); }"
                             "r.push(process.umask('077'), process.umask(), process.umask(0o022));"
                             "for (const bad of ['abc', '0999', -1, 0o1000, 1.5, null]) {"
                             "  try { process.umask(bad); r.push('set'); } catch (e) { r.push(e.name); } }"
                             "r.push(process.umask()); return r;",
                             cwd=tmp, umask=0o022)
            self.assertEqual(got, [os.path.realpath(tmp), os.path.realpath(sub),
                                   "chdir '/no/such/dir': No such file or directory", 0o022, 0o077, 0o077]
                             + ["TypeError"] * 6 + [0o022])

    def test_kill_signals_another_process(self):
        child = subprocess.Popen(["sleep", "30"])
        try:
            got = self.facts(f"return [process.kill({child.pid}, 0), process.kill({child.pid}, 'SIGTERM')];")
            self.assertEqual(got, [True, True])
            self.assertEqual(child.wait(timeout=10), -15)
        finally:
            child.kill()
        got = self.facts("const r = []; for (const [pid, sig] of [[" + str(child.pid) + ", 0], [process.pid, 'SIGNOPE'],"
                         " [1.5, 0], [process.pid, 99]]) { try { process.kill(pid, sig); r.push('no error'); }"
                         " catch (e) { r.push(e.name + ': ' + e.message + ' ' + e.code); } } return r;")
        self.assertEqual(got, ["Error: kill ESRCH ESRCH", "TypeError: kill: unknown signal SIGNOPE undefined",
                               "TypeError: kill: the pid must be an integer (got 1.5) undefined",
                               "Error: kill EINVAL EINVAL"])

    def test_clocks_and_memory(self):
        got = self.facts("const t0 = process.hrtime(), b0 = process.hrtime.bigint();"
                         "const busy = Date.now() + 30; while (Date.now() < busy);"
                         "const d = process.hrtime(t0), b1 = process.hrtime.bigint();"
                         "const keep = new Array(200000).fill(0).map((_, i) => ({ i }));"
                         "const m = process.memoryUsage();"
                         "let big = new _native.core.ByteArray(32 << 20);"
                         "const withBig = process.memoryUsage().external; big = null; _native.core.gc(true);"
                         "const external = [m.external, withBig, process.memoryUsage().external];"
                         "const bad = [[1], [1, 'x'], 5, [NaN, 0]].map((p) => { try { process.hrtime(p); return 'ok'; }"
                         " catch (e) { return e.name; } });"
                         "return { d, bad, bigint: Number(b1 - b0), up: process.uptime(), m, rss: process.memoryUsage.rss(),"
                         " pid: process.pid, kept: keep.length, external };")
        seconds, nanos = got["d"]
        self.assertEqual(got["bad"], ["TypeError"] * 4)
        self.assertTrue(0 <= nanos < 1e9)
        self.assertGreaterEqual(seconds + nanos / 1e9, 0.029)
        self.assertLess(seconds + nanos / 1e9, 20)
        self.assertGreaterEqual(got["bigint"], 29e6)
        self.assertGreaterEqual(got["up"], 0.029)
        m = got["m"]
        # 200,000 small objects are several MiB of engine heap.
        self.assertGreater(m["heapUsed"], 4 << 20)
        self.assertGreaterEqual(m["heapTotal"], m["heapUsed"])
        self.assertGreater(m["rss"], m["heapUsed"])
        self.assertGreater(got["rss"], 1 << 20)
        # The sanitizer's allocator is not the one counted.
        if not os.environ.get("KIV_SANITIZED"):
            before, with_big, after = got["external"]
            self.assertGreater(before, 0)
            self.assertGreaterEqual(with_big - before, 32 << 20)
            self.assertLess(after, with_big - (31 << 20))


class Loop(unittest.TestCase):
    def test_a_ready_descriptor_runs_its_callback_without_waiting_for_a_timer(self):
        # stdin is a pipe; a 20 s timer keeps the loop waiting.
        code = ("const t = setTimeout(() => print('timer'), 20000);"
                "const start = Date.now();"
                "_native.core.watch(0, _native.core.READ, (events) => {"
                "  const b = new _native.core.ByteArray(16); const n = _native.io.stdin.read(b, 0, 16);"
                "  print('ready', events & _native.core.READ, b.toString('utf8', 0, n));"
                "  _native.core.unwatch(0); clearTimeout(t); });")
        p = subprocess.Popen([KIV, "-e", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.2)
        start = time.monotonic()
        p.stdin.write(b"ping")
        p.stdin.flush()
        out, err = p.communicate(timeout=15)
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual((p.returncode, out, err), (0, b"ready 1 ping\n", b""))

    def test_sockets_keep_the_loop_running_only_while_they_wait(self):
        table = [
            # A connection its handler ignores: once the server is closed, kiv ends.
            ("import('kiv:net').then(async ({ listen, connect }) => {"
             "  const server = listen({ port: 0 }, () => {});"
             "  const c = await connect('127.0.0.1', server.port); c.close();"
             "  setTimeout(() => { server.close(); print('closed'); }, 50); });", "closed\n"),
            # One waiting in a read still keeps it until the peer answers.
            ("import('kiv:net').then(async ({ listen, connect }) => {"
             "  const server = listen({ port: 0 }, (c) => setTimeout(() => c.end('late'), 200));"
             "  const c = await connect('127.0.0.1', server.port);"
             "  print(new TextDecoder().decode(await c.read())); c.close(); server.close(); });", "late\n"),
        ]
        for code, want in table:
            with self.subTest(code=code):
                start = time.monotonic()
                got, out, err = run("-e", code, timeout=15)
                self.assertEqual((got, out, err), (0, want, ""))
                self.assertLess(time.monotonic() - start, 10)

    def test_timers_that_do_not_keep_the_loop_running(self):
        k = "_native.core.timerKeepAlive"
        table = [
            # (code, output, at most seconds)
            (f"const t = setTimeout(() => print('never'), 30000); print({k}(t, false));", "true\n", 10),
            (f"const t = setTimeout(() => print('ran while another kept the loop'), 5); {k}(t, false);"
             "setTimeout(() => print('kept'), 40);", "ran while another kept the loop\nkept\n", 10),
            (f"const t = setTimeout(() => print('kept again'), 20); {k}(t, false); {k}(t, true);", "kept again\n", 10),
            (f"let n = 0; const t = setInterval(() => n++, 5); {k}(t, false);"
             "setTimeout(() => print(n >= 2), 40);", "true\n", 10),
            (f"print({k}(12345, false), {k}('x', false)); const t = setTimeout(() => {{}}, 1); clearTimeout(t);"
             f"print({k}(t, true));", "false false\nfalse\n", 10),
        ]
        for code, want, limit in table:
            with self.subTest(code=code):
                start = time.monotonic()
                got, out, err = run("-e", code)
                self.assertEqual((got, out, err), (0, want, ""))
                self.assertLess(time.monotonic() - start, limit)

    def test_watch_arguments_and_keep_alive(self):
        table = [
            ("_native.core.watch(-1, 1, () => {})", r"watch: the descriptor must be a non-negative integer"),
            ("_native.core.watch(0, 1, 5)", r"watch: the callback must be a function"),
            ("_native.core.watch(987, 1, () => {})", r"watch: cannot wait on descriptor 987: Bad file descriptor"),
        ]
        for code, err in table:
            with self.subTest(code=code):
                got, out, e = run("-e", f"try {{ {code} }} catch (e) {{ print(e.message) }}")
                self.assertEqual(got, 0)
                self.assertRegex(out, err)
        # A descriptor watched without keep-alive lets the script end.
        got, out, e = run("-e", "_native.core.watch(0, 1, () => {}, false); print('end')", stdin=subprocess.PIPE)
        self.assertEqual((got, out), (0, "end\n"))
        # Unwatched: nothing keeps the loop.
        got, out, e = run("-e", "_native.core.watch(0, 1, () => {}); print(_native.core.unwatch(0), _native.core.unwatch(0))",
                          stdin=subprocess.PIPE)
        self.assertEqual((got, out), (0, "true false\n"))

    def test_an_idle_wait_costs_no_cpu(self):
        start = time.monotonic()
        p = subprocess.Popen([KIV, "-e", "setTimeout(() => print('done'), 2000)"], stdout=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        out = p.stdout.read()
        self.assertEqual((status, out), (0, b"done\n"))
        self.assertGreaterEqual(wall, 2.0)
        cpu = usage.ru_utime + usage.ru_stime
        # Start-up itself takes some; waiting must add almost nothing (1 % of 2 s,
        # with generous slack for a loaded or sanitized machine).
        limit = 1.0 if os.environ.get("KIV_SANITIZED") else 0.2
        self.assertLess(cpu, limit, f"{cpu:.3f} s of CPU for a 2 s wait")


if __name__ == "__main__":
    unittest.main(verbosity=2)
