"""The io path functions against stat(1), ls, test and touch on the same files."""
import json
import os
import socket
import stat
import subprocess
import sys
import tempfile
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iodriver import answer, check, finish, tool  # noqa: E402

# Applies one io function to every path given on the command line.
EACH = """
const [fn, ...paths] = _native.core.arguments;
print(JSON.stringify(paths.map((p) => {
  try { return _native.io[fn](p); } catch (e) { return "error: " + e.message; }
})));
"""


def each(fn, paths):
    return answer(EACH, fn, *paths)


def ms_toward_zero(seconds_text):
    """stat's %.9Y seconds as whole milliseconds, truncated toward zero."""
    return int(Decimal(seconds_text) * 1000)


def times(tmp):
    stamps = ["1970-01-01 00:00:00 UTC", "1969-12-31 23:59:59.5 UTC", "1960-06-01 12:00:00.001 UTC",
              "2001-09-09 01:46:40.123456789 UTC", "2038-01-19 03:14:08.999 UTC", "2106-02-07 06:28:15 UTC",
              "2200-01-01 00:00:00.5 UTC", "@1.0009"]
    paths = []
    for i, stamp in enumerate(stamps):
        p = os.path.join(tmp, f"time{i}")
        open(p, "w").close()
        tool("touch", "-d", stamp, p)
        paths.append(p)
    got = each("getModifyTime", paths)
    for stamp, p, ms in zip(stamps, paths, got):
        check(f"getModifyTime {stamp}", ms, ms_toward_zero(tool("stat", "-c", "%.9Y", p)))
    got = each("getCreationTime", paths)
    for p, ms in zip(paths, got):
        check(f"getCreationTime {p} (inode change time)", ms, ms_toward_zero(tool("stat", "-c", "%.9Z", p)))
    # A directory has times too.
    check("getModifyTime of a directory", each("getModifyTime", [tmp])[0],
          ms_toward_zero(tool("stat", "-c", "%.9Y", tmp)))


def far_times(tmp):
    """Times beyond 2^63 microseconds, where a file system keeps them (tmpfs does, ext4 stops at 2446)."""
    stamps = ["@99999999999999", "@10000000000000000", "@-10000000000000000", "@-99999999999999.5"]
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tmp
    with tempfile.TemporaryDirectory(prefix="kiv-io-far-", dir=base) as d:
        paths, expected = [], []
        for i, stamp in enumerate(stamps):
            p = os.path.join(d, f"far{i}")
            open(p, "w").close()
            tool("touch", "-d", stamp, p)
            kept = tool("stat", "-c", "%.9Y", p)
            if Decimal(kept) != Decimal(stamp[1:]):
                continue  # clamped by this file system
            paths.append(p)
            expected.append(ms_toward_zero(kept))
        if not paths:
            print(f"far_times: no file system here keeps such times ({base}); skipped")
            return
        for p, ms, want in zip(paths, each("getModifyTime", paths), expected):
            check(f"getModifyTime far {p}", float(ms), float(want))


def set_times(tmp):
    rows = [(0, "1970-01-01 00:00:00"), (4294967295, "2106-02-07 06:28:15"), (1234567890, "2009-02-13 23:31:30"),
            (2147483648, "2038-01-19 03:14:08")]
    for seconds, date in rows:
        p = os.path.join(tmp, f"set{seconds}")
        open(p, "w").close()
        tool("touch", "-a", "-d", "@777.25", p)  # the access time must stay
        result = answer("print(JSON.stringify(_native.io.setModifyTime(_native.core.arguments[0], "
                        "Number(_native.core.arguments[1]))))", p, seconds)
        check(f"setModifyTime {seconds} result", result, True)
        check(f"setModifyTime {seconds} stat %Y", tool("stat", "-c", "%.9Y", p), f"{seconds}.000000000")
        check(f"setModifyTime {seconds} date -r", tool("date", "-u", "-r", p, "+%F %T"), date)
        check(f"setModifyTime {seconds} ls", tool("ls", "-l", "--time-style=+%s", p).split()[5], str(seconds))
        check(f"setModifyTime {seconds} keeps the access time", tool("stat", "-c", "%.9X", p), "777.250000000")
    # Not writable by this process: refused like a handle that cannot be had,
    # as `touch` run by the same user would also fail to set an explicit time.
    if os.geteuid() != 0:
        p = os.path.join(tmp, "readonly")
        open(p, "w").close()
        os.chmod(p, 0o444)
        check("setModifyTime on a read-only file", each_set(p), "error: Fail to get file handle")


def each_set(p):
    return answer("try { print(JSON.stringify(_native.io.setModifyTime(_native.core.arguments[0], 5))); }"
                  "catch (e) { print(JSON.stringify('error: ' + e.message)); }", p)


def sizes(tmp):
    paths = []
    for name, size, sparse in [("empty", 0, False), ("one", 1, False), ("mib", 1 << 20, False),
                               ("four-gib-plus", (4 << 30) + 1, True), ("five-gib", 5 << 30, True)]:
        p = os.path.join(tmp, name)
        if sparse:
            tool("truncate", "-s", str(size), p)
        else:
            with open(p, "wb") as f:
                f.write(os.urandom(size))
        paths.append(p)
    for p, size in zip(paths, each("getSize", paths)):
        check(f"getSize {os.path.basename(p)}", size, int(tool("stat", "-c", "%s", p)))
    check("getSize missing", each("getSize", [os.path.join(tmp, "missing")]), [-1])


def types(tmp):
    reg = os.path.join(tmp, "reg")
    open(reg, "w").close()
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    link = os.path.join(tmp, "link")
    os.symlink(reg, link)
    dangling = os.path.join(tmp, "dangling")
    os.symlink(os.path.join(tmp, "nowhere"), dangling)
    sock_path = os.path.join(tmp, "sock")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(sock_path)
    names = {"regular empty file": 1, "regular file": 1, "directory": 2, "fifo": 3, "socket": 3,
             "character special file": 3}
    paths = [reg, tmp, fifo, link, sock_path, "/dev/null"]
    block = next((os.path.join("/dev", n) for n in sorted(os.listdir("/dev"))
                  if stat.S_ISBLK(os.lstat(os.path.join("/dev", n)).st_mode)), None)
    if block:
        names["block special file"] = 3
        paths.append(block)
    for p, t in zip(paths, each("getType", paths)):
        check(f"getType {p}", t, names[tool("stat", "-L", "-c", "%F", p)])
    check("getType of a dangling link", each("getType", [dangling]), [0])
    sock.close()


def access(tmp):
    paths = []
    for mode in [0o000, 0o400, 0o200, 0o644, 0o100]:
        p = os.path.join(tmp, f"mode{mode:o}")
        open(p, "w").close()
        os.chmod(p, mode)
        paths.append(p)
    d = os.path.join(tmp, "rodir")
    os.mkdir(d, 0o500)
    paths += [d, os.path.join(tmp, "missing"), "/proc/self/status", "/proc/sys/kernel/ostype", "/"]
    for fn, flag in [("exists", "-e"), ("isReadable", "-r"), ("isWritable", "-w")]:
        for p, got in zip(paths, each(fn, paths)):
            expected = subprocess.run(["test", flag, p]).returncode == 0
            check(f"{fn} {p} like test {flag}", got, expected)


def permissions(tmp):
    # Each row: the flags' mode argument (None: the default) under each umask,
    # against a file Python's os.open makes with the same mode.
    modes = [None, 0o600, 0o644, 0o755, 0o777, 0o640, 0x777]
    create = ("const F = _native.io.FileDesc; const [dir, ...modes] = _native.core.arguments;"
              "modes.forEach((m, i) => { const p = dir + '/kiv' + i;"
              "  (m === 'default' ? new F(p, F.WRITE_ONLY | F.CREATE_FILE)"
              "                   : new F(p, F.WRITE_ONLY | F.CREATE_FILE, Number(m))).close(); });"
              "_native.io.mkDir(dir + '/dir'); _native.io.mkDir(dir + '/dir0', 0); print('[]');")
    for umask in [0o022, 0o077, 0o000, 0o027]:
        d = os.path.join(tmp, f"umask{umask:o}")
        os.mkdir(d)
        answer(create, d, *["default" if m is None else m for m in modes], umask=umask)
        old = os.umask(umask)
        try:
            for i, m in enumerate(modes):
                ref = os.path.join(d, f"ref{i}")
                os.close(os.open(ref, os.O_WRONLY | os.O_CREAT, 0o666 if m is None else m))
                check(f"mode {m!r} under umask {umask:o}", tool("stat", "-c", "%a", os.path.join(d, f"kiv{i}")),
                      tool("stat", "-c", "%a", ref))
            os.mkdir(os.path.join(d, "refdir"))
        finally:
            os.umask(old)
        for name in ["dir", "dir0"]:
            check(f"mkDir {name} under umask {umask:o}", tool("stat", "-c", "%a", os.path.join(d, name)),
                  tool("stat", "-c", "%a", os.path.join(d, "refdir")))
        check(f"default mode under umask {umask:o}", stat.S_IMODE(os.stat(os.path.join(d, "kiv0")).st_mode),
              0o666 & ~umask)


def listing(tmp):
    d = os.path.join(tmp.encode(), b"names")
    os.mkdir(d)
    # Names that are not UTF-8: Latin-1, stray bytes, an encoded surrogate,
    # an overlong slash, a cut sequence; and some that are.
    raw = [b"caf\xe9", b"\xff\xfe", b"\xed\xa0\x80", b"\xc0\xaf", b"\xe2\x82", b"ok", "é😀".encode(), b"a b",
           b"\x80\x80\x80"]
    for name in raw:
        with open(os.path.join(d, name), "wb") as f:
            f.write(name.hex().encode())
    os.mkdir(os.path.join(d, b"sub\xfa"))
    code = """
const io = _native.io, F = io.FileDesc, dir = _native.core.arguments[0];
const names = io.list(dir);
const contents = names.map((n) => {
  if (io.getType(dir + "/" + n) !== io.TYPE_FILE) return null;
  const f = new F(dir + "/" + n), b = new _native.core.ByteArray(64), k = f.read(b, 0, 64);
  f.close();
  new F(dir + "/copy-" + n, F.WRITE_ONLY | F.CREATE_FILE).close();
  return b.toString("binary", 0, k);
});
print(JSON.stringify({ names, contents }));
"""
    dir_arg = d.decode("utf-8", "surrogateescape")
    got = answer(code, dir_arg)
    names = [n.encode("utf-8", "surrogateescape") for n in got["names"]]
    on_disk = set(os.listdir(d))
    check("list names are the bytes on disk", sorted(names), sorted(set(raw) | {b"sub\xfa"}))
    for n, c in zip(names, got["contents"]):
        if n != b"sub\xfa":
            check(f"listed name {n!r} opens its own file", c, n.hex())
    check("names made from listed names", sorted(x for x in on_disk if x.startswith(b"copy-")),
          sorted(b"copy-" + n for n in raw))
    check("list agrees with ls", sorted(names),
          sorted(x for x in ls(d) if not x.startswith(b"copy-")))
    empty = os.path.join(tmp, "empty")
    os.mkdir(empty)
    check("list of an empty directory", each("list", [empty]), [[]])


def ls(d):
    out = subprocess.run(["ls", "-A", "-1", "--quoting-style=literal", d], check=True,
                         stdout=subprocess.PIPE).stdout
    return [x for x in out.split(b"\n") if x]


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-io-stat-") as tmp:
        for part in [times, far_times, set_times, sizes, types, access, permissions, listing]:
            sub = os.path.join(tmp, part.__name__)
            os.mkdir(sub)
            part(sub)
    finish()


if __name__ == "__main__":
    main()
