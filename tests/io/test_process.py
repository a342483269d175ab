"""The standard streams, the log lines of the io plug-in and descriptor limits,
seen from outside the kiv process."""
import json
import os
import re
import resource
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iodriver import answer, check, finish, run  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

LINE = kivtest.log_line("io")


def log_lines(out):
    """(source, level, message) of every io log line in the output."""
    found = []
    for line in out.decode("utf-8", "surrogateescape").splitlines():
        m = LINE.match(line)
        if m:
            found.append(m.groups())
    return found


def standard_output():
    code = ("const io = _native.io, B = _native.core.ByteArray;"
            "io.stdout.writeString('h\\u00e9llo\\u0000hidden');"
            "io.stdout.writeByte(511);"
            "io.stdout.write(B.fromString('\\x00\\x01\\x02', 'binary'), 1, 2);"
            "io.stderr.writeString('to stderr');")
    proc = run(code)
    check("stdout bytes", proc.stdout, b"h\xc3\xa9llo\xff\x01\x02")
    check("stderr bytes", proc.stderr, b"to stderr")
    check("exit status", proc.returncode, 0)


def standard_input():
    code = ("const r = []; for (let i = 0; i < 6; i++) r.push(_native.io.stdin.readByte());"
            "print(JSON.stringify(r));")
    check("stdin.readByte from a pipe", answer(code, input=b"\x00\xffAB"), [0, 255, 65, 66, -1, -1])
    check("stdin.readByte at once at end of input", answer(code), [-1] * 6)
    # Copying stdin to stdout through one ByteArray reproduces the input.
    data = os.urandom(3 * 1024 * 1024 + 17)
    copy = ("const io = _native.io, b = new _native.core.ByteArray(65536);"
            "for (let n; (n = io.stdin.read(b, 0, b.length)) > 0;) io.stdout.write(b, 0, n);")
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.seek(0)
        proc = run(copy, stdin=f)
    check("stdin file copied to stdout", proc.stdout == data, True)
    proc = run(copy, input=data)
    check("stdin pipe copied to stdout", proc.stdout == data, True)


def closing_stdout():
    code = ("const io = _native.io; io.stdout.writeString('before');"
            "io.stdout.close();"
            "try { io.stdout.writeString('after'); } catch (e) { io.stderr.writeString(e.message); }"
            "try { io.stdout.close(); } finally { io.stderr.writeString(' not reached'); }")
    proc = run(code)
    check("closed stdout keeps what came before", proc.stdout, b"before")
    check("closed stdout: catchable error, then an uncatchable second close", proc.stderr, b"cannot get private")
    check("closed stdout: exit status", proc.returncode, 1)


def logging():
    with tempfile.TemporaryDirectory(prefix="kiv-io-log-") as tmp:
        d = os.path.join(tmp, "dïr")
        code = """
const io = _native.io, F = io.FileDesc, dir = _native.core.arguments[0];
io.mkDir(dir);
const f = new F(dir + "/fïle", F.READ_WRITE | F.CREATE_FILE);
f.writeByte(511);
f.writeString("abc");
f.seek(5368709120, F.SEEK_SET);
f.seek(0, F.SEEK_SET);
f.read(new _native.core.ByteArray(8), 0, 4);
io.setModifyTime(dir + "/fïle", 4294967295);
io.list(dir);
f.setInheritable();
f.close();
f.close();
"""
        proc = run(code, d, options=["--log-level", "FINEST"])
        lines = log_lines(proc.stdout)
        path = d + "/fïle"
        expected = [
            ("kivio", "TRACE", "initLibrary()"),
            ("kivcfiledesc", "DEBUG", "kiv_cfiledesc_init()"),
            ("kiviow", "TRACE", f'kiv_io_mkDir("{d}", 1911)'),
            ("kivcfiledesc", "DEBUG", f'kiv_FileDesc_constructor("{path}", 12, 0x000001b6)'),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_writeByte(511 0x1ff)"),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_writeString([3])"),
            ("kivcfiledesc", "FINEST", "abc"),
            ("kivcfiledesc", "TRACE", "count: 3"),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_seek(5368709120, 0)"),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_read(0, 4)"),
            ("kivcfiledesc", "FINEST", "00000000 - ff616263                         - .abc            "),
            ("kiviow", "TRACE", f'kiv_io_setModifyTime("{path}", 4294967295)'),
            ("kiviow", "TRACE", f'kiv_io_list("{d}")'),
            ("kiviow", "TRACE", ' entry[0]: "fïle"'),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_setInheritable(true)"),
            ("kivcfiledesc", "TRACE", "kiv_FileDesc_close()"),
            ("kivcfiledesc", "ERROR", "cannot get private fd"),
        ]
        for e in expected:
            check(f"log line {e}", e in lines, True)
        order = [lines.index(e) for e in expected if e in lines]
        check("log lines in call order", order, sorted(order))
        check("the dump header shows the address at full width",
              any(re.fullmatch(r"Dump 0x[0-9A-F]{16} 4", m) for _, _, m in lines), True)
        calls = [m for _, _, m in lines if m != "kiv_FileDesc_finalize()"]
        check("the script ended at the second close", calls[-1] if calls else None, "cannot get private fd")

        # At the default level only the failures that end a script show.
        proc = run("new _native.io.FileDesc(_native.core.arguments[0])", d + "/missing")
        check("open failure log", log_lines(proc.stdout),
              [("kivcfiledesc", "ERROR", f'cannot open file("{d}/missing", 1, 0x000001b6)')])
        check("open failure exit status", proc.returncode, 1)
        proc = run("_native.io.list(_native.core.arguments[0])", d + "/missing")
        check("list failure log", log_lines(proc.stdout), [("kiviow", "ERROR", "cannot open directory")])


# Each row: a statement run with `f` (a file holding "abcd", opened read-write)
# and `dir` (a directory holding it), and the io lines it must log at FINEST,
# in this order, with no other line of kiviow or kivcfiledesc in between
# (the binding helpers' own lines are theirs to test).
ENTRY_ROWS = [
    ("io.exists(f)", [("kiviow", "TRACE", 'kiv_io_exists("{f}")')]),
    ("io.isReadable(f)", [("kiviow", "TRACE", 'kiv_io_isReadable("{f}")')]),
    ("io.isWritable(f)", [("kiviow", "TRACE", 'kiv_io_isWritable("{f}")')]),
    ("io.getType(f)", [("kiviow", "TRACE", 'kiv_io_getType("{f}")')]),
    ("io.getSize(f)", [("kiviow", "TRACE", 'kiv_io_getSize("{f}")')]),
    ("io.getCreationTime(f)", [("kiviow", "TRACE", 'kiv_io_getCreationTime("{f}")')]),
    ("io.getModifyTime(f)", [("kiviow", "TRACE", 'kiv_io_getModifyTime("{f}")')]),
    ("io.setModifyTime(f, 0)", [("kiviow", "TRACE", 'kiv_io_setModifyTime("{f}", 0)')]),
    ("io.rename(f, dir + '/g')", [("kiviow", "TRACE", 'kiv_io_rename("{f}", "{dir}/g")')]),
    ("io.delete(f)", [("kiviow", "TRACE", 'kiv_io_delete("{f}")')]),
    ("io.mkDir(dir + '/s', 0o755)", [("kiviow", "TRACE", 'kiv_io_mkDir("{dir}/s", 493)')]),
    ("io.rmDir(dir + '/s')", [("kiviow", "TRACE", 'kiv_io_rmDir("{dir}/s")')]),
    ("io.list(dir)", [("kiviow", "TRACE", 'kiv_io_list("{dir}")'), ("kiviow", "TRACE", ' entry[0]: "f"')]),
    ("io.listRoots()", [("kiviow", "TRACE", "kiv_io_listRoots()"), ("kiviow", "TRACE", 'add drive "/"')]),
    ("io.createPipe()", [("kiviow", "TRACE", "kiv_io_createPipe()")]),
    ("fd.readByte()", [("kivcfiledesc", "TRACE", "kiv_FileDesc_readByte()")]),
    ("fd.sync()", [("kivcfiledesc", "TRACE", "kiv_FileDesc_sync()")]),
    ("fd.setInheritable(false)", [("kivcfiledesc", "TRACE", "kiv_FileDesc_setInheritable(false)")]),
    ("fd.seek(-2, F.SEEK_END)", [("kivcfiledesc", "TRACE", "kiv_FileDesc_seek(-2, 2)")]),
    ("fd.write(B.fromString('xyz', 'binary'), 1, 2)",
     [("kivcfiledesc", "TRACE", "kiv_FileDesc_write(1, 2)"),
      ("kivcfiledesc", "FINEST", "00000000 - 797a                             - yz              "),
      ("kivcfiledesc", "TRACE", "count: 2")]),
    ("fd.read(new B(4), 0, 4)", [("kivcfiledesc", "TRACE", "kiv_FileDesc_read(0, 4)"),
                                  ("kivcfiledesc", "FINEST", "00000000 - 61626364                         - abcd            ")]),
    ("fd.seek(0, F.SEEK_END); fd.read(new B(4), 0, 4)",
     [("kivcfiledesc", "TRACE", "kiv_FileDesc_seek(0, 2)"), ("kivcfiledesc", "TRACE", "kiv_FileDesc_read(0, 4)")]),
    ("fd.close()", [("kivcfiledesc", "TRACE", "kiv_FileDesc_close()")]),
    ("fd = null; _native.core.gc()", [("kivcfiledesc", "DEBUG", "kiv_FileDesc_finalize()")]),
]


def entry_lines():
    with tempfile.TemporaryDirectory(prefix="kiv-io-entry-") as tmp:
        for i, (statement, expected) in enumerate(ENTRY_ROWS):
            d = os.path.join(tmp, str(i))
            os.mkdir(d)
            f = os.path.join(d, "f")
            with open(f, "wb") as out:
                out.write(b"abcd")
            code = ("const io = _native.io, F = io.FileDesc, B = _native.core.ByteArray;"
                    "const [dir, f] = _native.core.arguments; let fd = new F(f, F.READ_WRITE);"
                    "print('<<'); " + statement + "; print('>>');")
            proc = run(code, d, f, options=["--log-level", "FINEST"])
            out = proc.stdout.decode("utf-8", "surrogateescape")
            inside = out.split("<<\n", 1)[-1].split(">>\n", 1)[0]
            lines = [l for l in log_lines(inside.encode("utf-8", "surrogateescape"))
                     if l[0] != "kivcommon" and not l[2].startswith("Dump 0x")]
            want = [(src, level, text.format(f=f, dir=d)) for src, level, text in expected]
            check(f"log lines of {statement}", lines, want)


def descriptor_limits():
    # With few descriptors left, createPipe reports NSPR's error code.
    code = ("const pipes = []; try { for (;;) pipes.push(_native.io.createPipe()); }"
            "catch (e) { print(JSON.stringify([pipes.length, e.message])); }")

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    count, message = answer(code, preexec_fn=limit)
    m = re.fullmatch(r"Fail to create pipe \((-\d+), 0x([0-9a-f]{8})\)", message)
    check("createPipe at the descriptor limit: message", bool(m), True)
    if m:
        value = int(m.group(1))
        check("createPipe error code in hexadecimal", int(m.group(2), 16), value & 0xFFFFFFFF)
        check("createPipe error code is one of NSPR's", value in nspr_errors(), True)
    check("pipes made before the limit", 10 < count < 32, True)

    # Pipe objects that cannot be made give both descriptors back.
    code = ("const io = _native.io, count = () => io.list('/proc/self/fd').length; const before = count();"
            "_native.core.addHook(() => print(JSON.stringify([before, count()])));"
            "io.FileDesc = {}; io.createPipe(); print('went on');")
    proc = run(code)
    out = proc.stdout.decode().splitlines()
    check("script ended at createPipe", "went on" in out, False)
    before, after = json.loads(out[-1]) if out else (None, None)
    check("descriptors after a failed createPipe", after, before)
    check("createPipe failure log", log_lines(proc.stdout), [("kiviow", "ERROR", 'Cannot instanciate class "FileDesc"')])


def nspr_errors():
    with open("/usr/include/nspr/prerr.h") as f:
        return {int(v) for v in re.findall(r"#define PR_\w+_ERROR\s+\((-\d+)L\)", f.read())}


def main():
    for part in [standard_output, standard_input, closing_stdout, logging, entry_lines, descriptor_limits]:
        part()
    finish()


if __name__ == "__main__":
    main()
