#!/usr/bin/env python3
"""The real kiv binary from the command line: options, exit statuses, what
reaches standard output and standard error, plug-in loading problems."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KIV = os.environ["KIV"]
BUILD = os.environ["KIV_BUILD_DIR"]
TESTLIB = os.path.join(BUILD, "tests", "plugin")


def run(*args, cwd=None, stdin=b""):
    p = subprocess.run([KIV, *args], input=stdin, cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kiv-cli-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def script(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_statuses_and_messages(self):
        # (arguments, exit status, regex on stdout, regex on stderr)
        table = [
            (["-e", "print(1 + 1)"], 0, r"^2\n$", r"^$"),
            (["-e", "print('a', 1, null, undefined, {})"], 0, r"^a 1 null undefined \[object Object\]\n$", r"^$"),
            ([], 1, r"^$", r"^kiv: no script given"),
            (["--bogus", "-e", ""], 1, r"^$", r"^kiv: unknown option '--bogus'"),
            (["--log-level", "LOUD", "-e", ""], 1, r"^$", r"invalid log level 'LOUD'"),
            (["--log-level", "8", "-e", ""], 1, r"^$", r"invalid log level '8'"),
            (["--log-level"], 1, r"^$", r"option '--log-level' needs a value"),
            (["-e"], 1, r"^$", r"option '-e' needs a value"),
            (["no-such-script.js"], 1, r"^$",
             r"^kiv: cannot read script 'no-such-script.js': No such file or directory\n$"),
            ([self.tmp], 1, r"^$", r"cannot read script '.*': Is a directory"),
            (["--help"], 0, r"^usage: kiv \[--log-level LEVEL\]", r"^$"),
            (["--version"], 0, r"^kiv 0\.5\.0\n$", r"^$"),
            (["-e", "throw new Error('boom')"], 1, r"^$",
             r"^kiv: uncaught exception: -e:1: Error: boom\nStack:\n  @-e:1:7\n"),
            (["-e", "throw 42"], 1, r"^$", r"^kiv: uncaught exception: 42\n$"),
            (["--lib-path", "/nonexistent/plugins", "-e", "print(typeof _native.core)"], 0, r"^object\n$",
             r"cannot open plug-in directory /nonexistent/plugins: No such file or directory"),
            (["-e", "print(_native.core.arguments.join('|'))", "x", "", "日本語", "😀"], 0,
             r"^x\|\|日本語\|😀\n$", r"^$"),
            (["--", "-e"], 1, r"^$", r"cannot read script '-e'"),
            # A top-level await where a script reads await as a name still
            # makes the code a module; with a fault elsewhere, the error that
            # names it is the one shown.
            (["-e", "print(await Promise.resolve(3))"], 0, r"^3\n$", r"^$"),
            (["-e", "let await = 2; print(await)"], 0, r"^2\n$", r"^$"),
            (["-e", "print(await 1);\nlet x = = 2;"], 1, r"^$", r"^kiv: uncaught exception: -e:2: SyntaxError"),
            # -p prints the value as console.log does, strings bare
            (["-p", "1 + 1"], 0, r"^2\n$", r"^$"),
            (["-p", "'text'"], 0, r"^text\n$", r"^$"),
            (["-p", "[1, 'x', { a: { b: { c: {} } } }]"], 0, r"^\[ 1, 'x', \{ a: \{ b: \[Object\] \} \} \]\n$", r"^$"),
            (["--print", "Promise.resolve(7)"], 0, r"^Promise \{ 7 \}\n$", r"^$"),
            (["-p", "setTimeout(() => print('later'), 1); 'now'"], 0, r"^now\nlater\n$", r"^$"),
            (["-p", "throw new Error('x')"], 1, r"^$", r"^kiv: uncaught exception: -p:1: Error: x\n"),
            (["-p", "import 'kiv:path'"], 1, r"^$", r"-p prints the value of a script, and this code is a module"),
            (["-p"], 1, r"^$", r"option '-p' needs a value"),
            (["--repl", "-p", "1"], 1, r"^$", r"--repl and -p do not go together"),
        ]
        for args, status, out, err in table:
            with self.subTest(args=args):
                code, o, e = run(*args, cwd=self.tmp)
                self.assertEqual(code, status, (o, e))
                self.assertRegex(o, out)
                self.assertRegex(e, err)

    def test_script_from_standard_input(self):
        # `kiv -` as `node -` and `python3 -`: "-" stands for the script in
        # argv, relative imports start at the working directory.
        self.script("helper.mjs", "export const twice = (x) => 2 * x;\n")
        table = [
            (b"print(JSON.stringify(process.argv.slice(1)))", ["a", "-b"], 0, r'^\["-","a","-b"\]\n$', r"^$"),
            (b"import { twice } from './helper.mjs';\nprint(twice(21), import.meta.main)", [], 0, r"^42 true\n$", r"^$"),
            ("print('\u00e9\U0001f600'.length)".encode(), [], 0, r"^3\n$", r"^$"),
            (b"import('./missing.mjs').catch((e) => print(e.message))", [], 0,
             r"^cannot find module './missing.mjs' imported from \[stdin\]", r"^$"),
            (b"\nthrow new Error('boom')", [], 1, r"^$", r"^kiv: uncaught exception: \[stdin\]:2: Error: boom\n"),
            (b"let = = 1", [], 1, r"^$", r"\[stdin\]:1: SyntaxError"),
            (b"", [], 0, r"^$", r"^$"),
        ]
        for stdin, args, status, out, err in table:
            with self.subTest(stdin=stdin):
                code, o, e = run("-", *args, cwd=self.tmp, stdin=stdin)
                self.assertEqual(code, status, (o, e))
                self.assertRegex(o, out)
                self.assertRegex(e, err)
        p = subprocess.run([KIV, "-"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_code_without_a_file_is_a_module_of_the_working_directory(self):
        # -e and standard input: relative imports start at the working
        # directory and import.meta names a file there, as in Node; messages
        # keep the code's own name.
        self.script("helper.mjs", "export const twice = (x) => 2 * x;\n")
        code = ("import { twice } from './helper.mjs';\n"
                "print(twice(2), import.meta.url, import.meta.filename, import.meta.dirname);\n"
                "import('./missing.mjs').catch((e) => print(e.message));\n")
        real = os.path.realpath(self.tmp)
        for args, stdin, name in ((["-e", code], b"", "-e"), (["-"], code.encode(), "[stdin]")):
            with self.subTest(name=name):
                status, out, err = run(*args, cwd=real, stdin=stdin)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, f"4 file://{real}/{name} {real}/{name} {real}\n"
                                      f"cannot find module './missing.mjs' imported from {name} (no such file)\n")

    def test_check_compiles_without_running(self):
        # --check as Node's: the script's own syntax, classic or module; nothing
        # runs, so neither its output nor a missing import shows.
        table = [
            ("ok.js", "print('ran');\n", 0, r"^$"),
            ("bad.js", "print('ran');\nlet = = 2;\n", 1, r"^kiv: uncaught exception: .*bad\.js:2: SyntaxError"),
            ("imports.mjs", "import { v } from './nowhere.mjs';\nprint('ran', v);\n", 0, r"^$"),
            ("tla.js", "print('ran'); await 1;\n", 0, r"^$"),
            ("attributes.mjs", "import c from './c.json' with { type: 'json' };\nprint(c);\n", 0, r"^$"),
            ("bad-module.js", "import './x.mjs';\nexport const a = ;\n", 1, r"bad-module\.js:2: SyntaxError"),
        ]
        for name, text, status, err in table:
            with self.subTest(name=name):
                code, o, e = run("--check", self.script(name, text))
                self.assertEqual((code, o), (status, ""), e)
                self.assertRegex(e, err)
        self.assertEqual(run("-c", "-", stdin=b"print('ran')")[:2], (0, ""))
        code, o, e = run("-c", "-", stdin=b"let = = 1")
        self.assertEqual((code, o), (1, ""))
        self.assertRegex(e, r"\[stdin\]:1: SyntaxError")
        for args in (["--check", "-e", "1"], ["--check", "-p", "1"], ["--check", "--repl"]):
            with self.subTest(args=args):
                code, o, e = run(*args)
                self.assertEqual(code, 1)
                self.assertIn("--check takes a script file or -", e)

    def test_script_errors_name_file_and_line(self):
        bad = self.script("bad.js", "let a = 1;\nlet = = 2;\n")
        code, out, err = run(bad)
        self.assertEqual(code, 1, "a syntax error fails the run")
        self.assertIn(f"{bad}:2: SyntaxError", err)

        throws = self.script("throws.js", "function f() {\n  throw new TypeError('no');\n}\nf();\n")
        code, out, err = run(throws)
        self.assertEqual(code, 1)
        self.assertIn(f"{throws}:2: TypeError: no", err)
        self.assertIn(f"f@{throws}:2:", err)

    def test_script_arguments_exclude_the_script(self):
        s = self.script("args.js", "print(JSON.stringify(_native.core.arguments))")
        code, out, _ = run(s, "one", "--two", "-e")
        self.assertEqual((code, out), (0, '["one","--two","-e"]\n'))

    def test_hooks_run_after_the_script_even_when_it_fails(self):
        s = self.script("hooks.js", "_native.core.addHook(() => print('hook 1'));\n"
                                    "_native.core.addHook(() => { throw new Error('in hook'); });\n"
                                    "_native.core.addHook(() => print('hook 3'));\n"
                                    "throw new Error('script failed');\n")
        code, out, err = run(s)
        self.assertEqual(code, 1)
        self.assertEqual(out, "hook 1\nhook 3\n")
        self.assertIn("Error: script failed", err)
        self.assertIn("Error: in hook", err)

    def test_replaced_exception_handler_is_called(self):
        code, out, err = run("-e", "_native.core.exceptionHandler = (e) => print('handled', e.message);"
                                   "throw new Error('x')")
        self.assertEqual((code, out, err), (0, "handled x\n", ""))

    def test_invalid_utf8_argument_ends_with_status_1(self):
        # The first argument that is not UTF-8 is named by its place on the command line.
        for argv, place in [([b"-e", b"print(1)", b"\xff\xfe"], 3), ([b"-e", b"print(1)", b"ok", b"a\xc3"], 4),
                            ([b"-e\xe9", b"1"], 1)]:
            p = subprocess.run([KIV.encode(), *argv], capture_output=True, timeout=30)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, b"")
            self.assertEqual(p.stderr.decode(), f"kiv: argument {place} is not UTF-8 (kiv takes its command line as UTF-8)\n")

    def test_arguments_of_every_width_pass(self):
        # Three units of three UTF-8 bytes each need more room than twice the
        # units; a supplementary character takes four bytes for two units.
        args = ["日本語", "日本語abc", "😀", "é" * 50, "a" * 5000]
        code, out, _ = run("-e", "print(JSON.stringify(_native.core.arguments))", *args)
        self.assertEqual(code, 0)
        self.assertEqual(out.strip(), __import__("json").dumps(args, ensure_ascii=False, separators=(",", ":")))

    def test_broken_plugin_is_named_and_others_load(self):
        broken = os.path.join(self.tmp, "kiv_broken.so")
        with open(broken, "w") as f:
            f.write("not a shared object")
        code, out, err = run("--lib-path", f"{self.tmp}:{TESTLIB}", "-e", "print(typeof _native.test.Thing)")
        self.assertEqual(code, 0)
        self.assertEqual(out, "function\n")
        self.assertRegex(err, rf"kiv: cannot load plug-in {re.escape(broken)}: .*")

    def test_log_level_reaches_plugins(self):
        for level in ["TRACE", "trace", "3", "FULL"]:
            with self.subTest(level=level):
                code, out, _ = run("--log-level", level, "--lib-path", TESTLIB, "-e", "_native.test.logLevel()")
                self.assertEqual(code, 0)
                self.assertRegex(out, r"(?m)^    test:kivtestlib\(\d+\) *TRACE initLibrary\(\)$")
        code, out, _ = run("--log-level", "DEBUG", "--lib-path", TESTLIB, "-e", "_native.test.logLevel()")
        self.assertNotIn("initLibrary", out)

    def test_stdout_keeps_order_of_print_and_log(self):
        code, out, _ = run("--log-level", "TRACE", "--lib-path", TESTLIB, "-e",
                           "print('before'); _native.test.logLevel(); print('after')")
        lines = [l for l in out.splitlines() if "initLibrary" not in l]
        self.assertEqual(lines[0], "before")
        self.assertRegex(lines[1], r"TRACE kiv_test_logLevel\(\)$")
        self.assertEqual(lines[2], "after")

    @unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
    def test_hello_runs_clean_under_valgrind(self):
        if os.environ.get("KIV_SANITIZED"):
            self.skipTest("sanitizer build")
        p = subprocess.run(["valgrind", "--error-exitcode=99", "--leak-check=full",
                            "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                            KIV, "--lib-path", TESTLIB, "-e", "print('hello'); new _native.test.Thing(1);"],
                           capture_output=True, timeout=600)
        err = p.stderr.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, err[-4000:])
        self.assertEqual(p.stdout, b"hello\n")
        self.assertIn("ERROR SUMMARY: 0 errors", err)

    @unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
    def test_every_library_runs_clean_under_valgrind(self):
        if os.environ.get("KIV_SANITIZED"):
            self.skipTest("sanitizer build")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "hello-all.js")
        p = subprocess.run(["valgrind", "--error-exitcode=99", "--leak-check=full",
                            "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                            KIV, script, self.tmp], capture_output=True, timeout=600)
        err = p.stderr.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, err[-4000:])
        self.assertEqual(p.stdout, b"hello\n")
        self.assertIn("ERROR SUMMARY: 0 errors", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
