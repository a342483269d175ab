"""kiv:fs watch against Node's fs.watch: both watch the same directory (or
file) while this driver changes it, and must report the same events in the
same order; then what Node's recursive watcher on Linux cannot be compared
with (it polls), the end of a watcher whose path goes, and the errors."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

# Each watcher prints "ready", then one line per event, and stops at a
# file named END.
KIV_WATCH = """import("kiv:fs").then(async (fs) => {
  const w = fs.watch(_native.core.arguments[0], { recursive: _native.core.arguments[1] === "r" });
  print("ready");
  for await (const { eventType, filename } of w) {
    print(eventType, filename);
    if (filename && filename.endsWith("END")) w.close();
  }
  print("closed");
});"""
NODE_WATCH = """const fs = require("fs");
const w = fs.watch(process.argv[1], (eventType, filename) => {
  console.log(eventType, filename);
  if (filename && filename.endsWith("END")) { w.close(); console.log("closed"); }
});
console.log("ready");"""


def start(argv):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if line != "ready\n":
        raise SystemExit(f"{argv[0]} did not start: {line!r} {p.stderr.read()}")
    return p


def finish_watch(p):
    out, err = p.communicate(timeout=30)
    return p.returncode, out, err


def directory_ops(d):
    with open(os.path.join(d, "a.txt"), "w") as f:
        f.write("hi")
    os.mkdir(os.path.join(d, "sub"))
    with open(os.path.join(d, "sub", "b.txt"), "w") as f:
        f.write("x")
    os.rename(os.path.join(d, "a.txt"), os.path.join(d, "c.txt"))
    # Two like events in a row may reach a watcher as one (the kernel merges
    # an event with the last one still queued), so no two are alike here.
    os.utime(os.path.join(d, "c.txt"))
    with open(os.path.join(d, "c.txt"), "a") as f:
        f.write("more")
    os.chmod(os.path.join(d, "c.txt"), 0o600)
    os.symlink("c.txt", os.path.join(d, "link"))
    os.unlink(os.path.join(d, "link"))
    os.unlink(os.path.join(d, "sub", "b.txt"))
    os.rmdir(os.path.join(d, "sub"))
    with open(os.path.join(d, "é ü.txt"), "w"):
        pass
    open(os.path.join(d, "END"), "w").close()


def main():
    have_node = shutil.which("node") is not None
    with tempfile.TemporaryDirectory(prefix="kiv-watch-") as root:
        d = os.path.join(root, "dir")
        os.mkdir(d)
        kiv = start([KIV, "-e", KIV_WATCH, d])
        node = start(["node", "-e", NODE_WATCH, d]) if have_node else None
        directory_ops(d)
        k = finish_watch(kiv)
        check("a directory: kiv ends cleanly", (k[0], k[2]), (0, ""))
        check("a directory: the events, in order", k[1].splitlines()[:3],
              ["rename a.txt", "change a.txt", "rename sub"])
        if node:
            n = finish_watch(node)
            check("a directory: the same events as Node's fs.watch", k[1], n[1])

        # One file: its own changes, named by its name.
        f = os.path.join(root, "photo.jpg")
        with open(f, "w") as out:
            out.write("jpeg")
        kiv = start([KIV, "-e", KIV_WATCH, f])
        node = start(["node", "-e", NODE_WATCH, f]) if have_node else None
        with open(f, "a") as out:
            out.write("more")
        os.chmod(f, 0o644)
        os.rename(f, os.path.join(root, "END"))
        time.sleep(0.3)
        for p in (kiv, node):
            if p:
                p.terminate()
        k = kiv.communicate(timeout=30)[0]
        check("one file: its changes and its move", k, "change photo.jpg\nchange photo.jpg\nrename photo.jpg\n")
        if node:
            check("one file: the same events as Node's fs.watch", k, node.communicate(timeout=30)[0])

        # Recursive: directories made (and moved in) later are watched too.
        r = os.path.join(root, "tree")
        os.makedirs(os.path.join(r, "old"))
        moved = os.path.join(root, "moved")
        os.makedirs(os.path.join(moved, "inner"))
        kiv = start([KIV, "-e", KIV_WATCH, r, "r"])
        seen = []

        def expect(line):
            # kiv watches a new directory before it reports it, so once the
            # line is read, what is made inside is seen.
            seen.append(kiv.stdout.readline())
            return seen[-1] == line

        with open(os.path.join(r, "old", "1.jpg"), "w"):
            pass
        # One level at a time: "deep" made before or after kiv watches "new"
        # would be reported or not. A tree made at once is the moved-in one.
        os.mkdir(os.path.join(r, "new"))
        synced = expect("rename old/1.jpg\n") and expect("rename new\n")
        os.mkdir(os.path.join(r, "new", "deep"))
        synced = synced and expect("rename new/deep\n")
        with open(os.path.join(r, "new", "deep", "2.jpg"), "w"):
            pass
        os.rename(moved, os.path.join(r, "moved"))
        synced = synced and expect("rename new/deep/2.jpg\n") and expect("rename moved\n")
        with open(os.path.join(r, "moved", "inner", "3.jpg"), "w"):
            pass
        open(os.path.join(r, "new", "END"), "w").close()
        code, out, err = finish_watch(kiv)
        check("recursive: changes below, in new and moved-in directories", (synced, code, "".join(seen) + out, err),
              (True, 0, "rename old/1.jpg\nrename new\nrename new/deep\nrename new/deep/2.jpg\nrename moved\n"
                        "rename moved/inner/3.jpg\nrename new/END\nclosed\n", ""))

        # Recursive: a directory moved out of the tree is no longer watched
        # (what happened to it elsewhere came as "away/x.txt"), and one
        # renamed inside is reported under its new name.
        t2 = os.path.join(root, "tree2")
        os.makedirs(os.path.join(t2, "away"))
        os.makedirs(os.path.join(t2, "old", "deep"))
        outside = os.path.join(root, "outside")
        kiv = start([KIV, "-e", KIV_WATCH, t2, "r"])
        os.rename(os.path.join(t2, "away"), outside)
        open(os.path.join(outside, "x.txt"), "w").close()
        os.rename(os.path.join(t2, "old"), os.path.join(t2, "new"))
        open(os.path.join(t2, "new", "deep", "y.txt"), "w").close()
        open(os.path.join(t2, "END"), "w").close()
        check("recursive: a directory moved out, and one renamed", finish_watch(kiv),
              (0, "rename away\nrename old\nrename new\nrename new/deep/y.txt\nrename END\nclosed\n", ""))

        # A name that is not UTF-8 comes as the other kiv:fs calls give it, and reaches the file.
        odd = os.path.join(root, "odd")
        os.mkdir(odd)
        code = ("import('kiv:fs').then(async (fs) => { const w = fs.watch(_native.core.arguments[0]); print('ready');"
                " for await (const e of w) { print(JSON.stringify(e.filename), fs.exists(_native.core.arguments[0] + '/'"
                " + e.filename), fs.readDir(_native.core.arguments[0], { types: false }).includes(e.filename));"
                " w.close(); } });")
        kiv = start([KIV, "-e", code, odd])
        with open(os.path.join(odd.encode(), b"caf\xe9.jpg"), "w"):
            pass
        check("a name that is not UTF-8", finish_watch(kiv), (0, '"caf\\udce9.jpg" true true\n', ""))

        # Recursive, below a directory whose name is not UTF-8: it is watched
        # by its own bytes, as a path given in full is.
        odd_tree = os.path.join(root, "odd-tree")
        os.makedirs(os.path.join(odd_tree.encode(), b"d\xff"))
        code = ("import('kiv:fs').then(async (fs) => { const [dir, sub] = [_native.core.arguments[0],"
                " _native.core.arguments[0] + '/d\\udcff']; fs.watch(sub).close();"
                " const w = fs.watch(dir, { recursive: true }); print('ready');"
                " for await (const e of w) { print(JSON.stringify(e.filename)); if (e.filename.endsWith('END')) w.close(); } });")
        kiv = start([KIV, "-e", code, odd_tree])
        open(os.path.join(odd_tree.encode(), b"d\xff", b"END"), "w").close()
        check("recursive, below a name that is not UTF-8", finish_watch(kiv), (0, '"d\\udcff/END"\n', ""))

        # A directory made and replaced by a file before the watcher reads
        # of it: it is not walked as a directory (that threw out of the loop).
        swap = os.path.join(root, "swap")
        os.mkdir(swap)
        code = ("import('kiv:fs').then((fs) => { const dir = _native.core.arguments[0];"
                " const w = fs.watch(dir, { recursive: true }, () => {});"
                " fs.mkdir(dir + '/d'); fs.remove(dir + '/d'); fs.writeFile(dir + '/d', 'x');"
                " fs.mkdir(dir + '/e'); fs.remove(dir + '/e');"
                " setTimeout(() => { print([...w._dirs.values()].join(',') || 'root only'); w.close(); }, 300); })")
        p = subprocess.run([KIV, "-e", code, swap], capture_output=True, text=True, timeout=30)
        check("recursive: a directory replaced by a file, and one gone", (p.returncode, p.stdout, p.stderr),
              (0, "root only\n", ""))

        # More changes than the kernel queues, then the directory removed:
        # the notice that it went is among those dropped, and the watcher
        # still ends.
        flood = os.path.join(root, "flood")
        os.mkdir(flood)
        with open("/proc/sys/fs/inotify/max_queued_events") as f:
            queued = int(f.read())
        code = ("import('kiv:fs').then(async (fs) => { const dir = _native.core.arguments[0]; const w = fs.watch(dir);"
                " for (let i = 0; i < %d; i++) fs.writeFile(dir + '/f' + i, '');"
                " fs.remove(dir, { recursive: true }); let dropped = false;"
                " for await (const e of w) if (e.filename === null) dropped = true;"
                " print('dropped', dropped, 'closed', w.closed); })" % (queued + 100))
        p = subprocess.run([KIV, "-e", code, flood], capture_output=True, text=True, timeout=60)
        check("events dropped, then the directory removed: the watcher ends", (p.returncode, p.stdout, p.stderr),
              (0, "dropped true closed true\n", ""))

        # A listener that closes its watcher and opens a file (which may get
        # the watcher's descriptor number): the rest of the batch is not read
        # from that file.
        batch = os.path.join(root, "batch")
        os.mkdir(batch)
        data = os.path.join(root, "data.bin")
        with open(data, "wb") as f:
            f.write(bytes(range(256)) * 400)
        code = ("import('kiv:fs').then((fs) => { const [dir, data] = _native.core.arguments; let n = 0;"
                " const w = fs.watch(dir, () => { if (n++) return; w.close(); const f = fs.open(data);"
                " setTimeout(() => { print(f.readAll().length); f.close(); }, 50); }); print('ready'); });")
        kiv = start([KIV, "-e", code, batch, data])
        for i in range(20):
            open(os.path.join(batch, f"f{i}"), "w").close()
        check("a listener closing its watcher and opening a file", finish_watch(kiv), (0, "102400\n", ""))

        # A watcher whose directory is removed ends, and so does kiv.
        gone = os.path.join(root, "gone")
        os.mkdir(gone)
        kiv = start([KIV, "-e", KIV_WATCH, gone])
        os.rmdir(gone)
        code, out, err = finish_watch(kiv)
        check("the watched directory removed: the watcher ends", (code, out, err), (0, "rename gone\nclosed\n", ""))

    for name, code, want in [
        ("a missing path", "fs.watch('/nonexistent/x')",
         "FsError watch '/nonexistent/x': no such file or directory (ENOENT)"),
        ("a bad listener", "fs.watch('/tmp', {}, 5)", "TypeError kiv:fs watch: the listener must be a function, not number"),
        ("persistent: false does not keep kiv running", "fs.watch('/tmp', { persistent: false }); throw new Error('ran')",
         "Error ran"),
        ("an aborted signal closes it", "print(fs.watch('/tmp', { signal: AbortSignal.abort() }).closed)", "true"),
    ]:
        p = subprocess.run([KIV, "-e", "import('kiv:fs').then((fs) => { try { %s } catch (e) {"
                            " print(e.name, e.message); } })" % code], capture_output=True, text=True, timeout=30)
        check(name, (p.returncode, p.stdout.strip()), (0, want))
    finish()


if __name__ == "__main__":
    main()
