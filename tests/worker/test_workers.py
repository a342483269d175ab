#!/usr/bin/env python3
"""Workers seen from outside: the log lines of plug-ins in 8 threads at once,
a transfer that moves pages (the same address on both sides of the log),
errors nobody handles, and how the process ends with workers still running."""
import os
import re
import subprocess
import sys
import tempfile
import time

KIV = os.environ["KIV"]
HERE = os.path.join(os.environ["KIV_TEST_DIR"], "worker")
DATA = os.environ["KIV_TEST_DATA"]
failures = []


def run(args, timeout=60, cwd=None):
    t0 = time.monotonic()
    p = subprocess.run([KIV, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), \
        time.monotonic() - t0


def check(name, cond, detail=""):
    if not cond:
        failures.append(name + (": " + detail if detail else ""))


def script(code):
    f = tempfile.NamedTemporaryFile("w", suffix=".mjs", delete=False, dir=tmp)
    f.write(code)
    f.close()
    return f.name


tmp = tempfile.mkdtemp(prefix="kiv-workers-")
FIX = os.path.join(HERE, "fixtures")

# Every plug-in logs from 8 threads at TRACE: each line is whole, with its header.
HEADER = re.compile(r"^ *(io|net|jpeg|exif|core):[A-Za-z0-9_.()]{1,18} *(FULL|FINEST|FINE|TRACE|DEBUG|INFO|WARN|ERROR) ")
status, out, err, _ = run(["--log-level", "TRACE", os.path.join(FIX, "many-plugins.mjs"), tmp, DATA, "2"],
                          timeout=120)
lines = out.splitlines()
check("8 workers at TRACE: exit status", status == 0, err[-2000:])
check("8 workers at TRACE: all answered", "all workers answered" in lines)
bad = [l for l in lines if l != "all workers answered" and not HEADER.match(l)]
check("8 workers at TRACE: every line has one header", not bad, repr(bad[:5]))
for lib, entry in [("net", "kiv_Socket_send("), ("io", "kiv_FileDesc_write("), ("jpeg", "kiv_JpegCompression_"),
                   ("exif", "kiv_exif_Loader_write(")]:
    check("8 workers at TRACE: " + lib + " logged", sum(entry in l for l in lines) >= 8 * 2,
          str(sum(entry in l for l in lines)))

# A transfer of a mapped ByteArray moves its pages: the address the sender's
# log names is the one the receiver's array has.
code = """
const w = new Worker(%r);
const ba = new _native.core.ByteArray(4 << 20);
new Uint8Array(ba.buffer)[12345] = 99;
w.onmessage = (e) => { print("sum", e.data.sum, "length", e.data.length); w.terminate(); };
w.postMessage({ op: "sum", value: ba }, [ba]);
""" % os.path.join(FIX, "echo.js")
status, out, err, _ = run(["--log-level", "DEBUG", script(code)])
moved = re.search(r"ByteArray ([0-9A-F]{16}) \(4194304 bytes\) moved its pages to ([0-9A-F]{16})", out)
received = re.search(r"ByteArray ([0-9A-F]{16}) \(4194304 bytes\) received by a transfer", out)
check("transfer: exit status", status == 0, err)
check("transfer: the sender moved the pages", moved is not None, out[-1500:])
check("transfer: the receiver got them", received is not None, out[-1500:])
if moved and received:
    check("transfer: same address on both sides", moved.group(2) == received.group(1), moved.group(0))
    check("transfer: no copy at all", "copied" not in out)
check("transfer: the bytes arrived", "length 4194304" in out, out[-500:])

# An error nobody cancels is printed with the worker's path; the status stays 0.
code = "new Worker(%r);" % os.path.join(FIX, "throws.js")
status, out, err, _ = run([script(code)])
check("unhandled worker error: status 0", status == 0, err)
check("unhandled worker error: printed", "kiv: uncaught exception in worker " + os.path.join(FIX, "throws.js") +
      ": " + os.path.join(FIX, "throws.js") + ":3: RangeError: top-level boom" in err, err)
check("unhandled worker error: with its stack", "Stack:" in err, err)

# The main thread's own failure still gives 1 with a worker running.
code = "const w = new Worker(%r); throw new Error('main fails');" % os.path.join(FIX, "echo.js")
status, out, err, seconds = run([script(code)])
check("main failure with a worker: status 1", status == 1, err)
check("main failure with a worker: ends at once", seconds < 10, str(seconds))

# exit(n) in the main thread ends busy workers too; an unref'd listening
# worker does not hold the process.
code = """
const ws = [1, 2, 3, 4].map(() => new Worker(%r));
let spinning = 0;
for (const w of ws) {
  w.onmessage = () => { if (++spinning === 4) process.exit(5); };
  w.postMessage({ op: "spin" });
}
""" % os.path.join(FIX, "echo.js")
status, out, err, seconds = run([script(code)])
check("exit(5) with busy workers", status == 5, err)
check("exit(5) with busy workers: ends at once", seconds < 10, str(seconds))
code = "new Worker(%r).unref(); print('main done');" % os.path.join(FIX, "echo.js")
status, out, err, seconds = run([script(code)])
check("unref'd worker: status 0 and main done", status == 0 and "main done" in out, err)
check("unref'd worker: ends at once", seconds < 10, str(seconds))

# A listening worker keeps the process alive until it is terminated.
code = """
const w = new Worker(%r);
setTimeout(() => { print("terminating"); w.terminate(); }, 300);
""" % os.path.join(FIX, "echo.js")
status, out, err, seconds = run([script(code)])
check("ref'd worker holds the process", status == 0 and "terminating" in out and seconds >= 0.3, out + err)

# A worker in a wait that no signal ends (a select without a limit): after
# terminate() the owner stops waiting for it, and the process ends without it.
code = """
const w = new Worker(%r);
w.onmessage = () => setTimeout(() => { w.terminate(); print("terminated"); }, 100);
w.postMessage("select");
""" % os.path.join(FIX, "blocked.js")
status, out, err, seconds = run([script(code)])
check("stuck worker: status 0", status == 0 and "terminated" in out, out + err)
check("stuck worker: named on standard error", "kiv: a worker does not end" in err, err)
check("stuck worker: the process ends", seconds < 12, str(seconds))

# Scripts that would start workers without end (a task module mapping itself
# with no isMainThread guard, pools nested in pools, a worker starting two of
# itself) end at once with one clear error and status 1, not with thousands
# of threads and an abort of the engine.
def bounded(args, limit=90):
    try:
        return run(args, timeout=limit)
    except subprocess.TimeoutExpired:
        return None, "", "no end within %d s" % limit, limit


GUARD = "guard the call with isMainThread from kiv:worker"
NEST = "cannot start a pool: pools do not nest"
LIMIT = "Error: new Worker: too many workers alive (256)"
runaways = [
    ("unguarded map of its own module", [os.path.join(FIX, "unguarded.mjs")],
     ["ParallelError: 3 of 3 items failed; item 0: Error: map: " + os.path.join(FIX, "unguarded.mjs") +
      " starts a pool while a pool worker loads it as a task module", GUARD]),
    ("unguarded map from a timer", [os.path.join(FIX, "later-map.mjs")], ["of " + os.path.join(FIX, "later-map.mjs") + ")", NEST]),
    ("a task function that maps its own module", [os.path.join(FIX, "map-self.mjs")], [NEST]),
    ("a worker that starts two of itself, run as the main script", [os.path.join(FIX, "bomb.mjs")],
     ["kiv: uncaught exception in worker " + os.path.join(FIX, "bomb.mjs") + ": ", LIMIT]),
    ("a worker that starts two of itself, started by the main script",
     [script("new Worker(%r); setTimeout(() => print('main still runs'), 60000);" % os.path.join(FIX, "bomb.mjs"))],
     ["kiv: uncaught exception in worker " + os.path.join(FIX, "bomb.mjs") + ": ", LIMIT]),
]
# Under ThreadSanitizer a context takes 20 ms to make: one bomb is enough there.
if "TSAN_OPTIONS" in os.environ:
    runaways = [r for r in runaways if "run as the main script" not in r[0]]
for name, args, messages in runaways:
    status, out, err, seconds = bounded(args)
    check(name + ": status 1", status == 1, "%s: %s" % (status, err[-1500:]))
    for m in messages:
        check(name + ": says " + m, m in err, err[-1500:])
    check(name + ": one error, printed once", len(re.findall(r"^kiv: ", err, re.M)) == 1, err[-3000:])
    check(name + ": no engine failure", "cannot create" not in err and "MOZ_CRASH" not in err, err[-1500:])
    check(name + ": ends within seconds", seconds < 60, "%.1f s" % seconds)

# The limit is on workers alive: the 257th fails with a catchable error while
# 256 run; slots come back as workers end; a pool that cannot start every
# worker fails whole, and map settles only once its workers have ended (two
# pools in turn would not fit otherwise). A worker refused a worker of its
# own fails, and its owner with it unless a listener cancels the error.
code = """
import { map } from "kiv:parallel";
const QUIET = %r, ECHO = %r, WORK = %r;
const ended = (w) => new Promise((r) => w.addEventListener("exit", (e) => r(e.code)));
const alive = [];
let refused = "";
try {
  for (let i = 0; i < 1000; i++) alive.push(new Worker(ECHO));
} catch (e) {
  refused = e.message;
}
print("alive", alive.length, refused);
const some = alive.splice(0, 10);
some.forEach((w) => w.terminate());
await Promise.all(some.map(ended));
const one = new Worker(QUIET);
print("after 10 ended: a worker starts, exit", await ended(one));
try {
  await map(new Array(20).fill(1), WORK, { concurrency: 20 });
} catch (e) {
  print("a pool of 20:", e.message);
}
print("pools of 8 in turn:", (await map([1, 2], WORK, { concurrency: 8 })).join(","),
      (await map([3, 4, 5, 6, 7, 8, 9, 10], WORK, { concurrency: 8 })).join(","));
const asker = new Worker(%r);
asker.onerror = (e) => { print("cancelled:", e.message); e.preventDefault(); };
print("a refused worker, its error cancelled: exit", await ended(asker));
new Worker(%r);
setTimeout(() => print("not reached"), 20000);
""" % (os.path.join(FIX, "quiet.js"), os.path.join(FIX, "echo.js"), os.path.join(FIX, "work.js"),
       os.path.join(FIX, "bomb.mjs"), os.path.join(FIX, "bomb.mjs"))
status, out, err, seconds = bounded([script(code)])
check("limit: the 257th worker is refused", "alive 256 new Worker: too many workers alive (256)" in out, out)
check("limit: slots come back", "after 10 ended: a worker starts, exit 0" in out, out)
check("limit: a pool that cannot start fails whole", "a pool of 20: new Worker: too many workers alive (256)" in out, out)
check("limit: map settles once its workers ended", "pools of 8 in turn: 1,4 9,16,25,36,49,64,81,100" in out,
      out + err[-1500:])
check("limit: a cancelled error leaves the owner running",
      "cancelled: Error: new Worker: too many workers alive (256)\na refused worker, its error cancelled: exit 1" in out, out)
check("limit: an uncancelled one fails the main thread", status == 1 and "not reached" not in out and
      "kiv: uncaught exception in worker " + os.path.join(FIX, "bomb.mjs") + ": " in err and LIMIT in err,
      "%s: %s" % (status, err[-1500:]))
check("limit: ends within seconds", seconds < 60, "%.1f s" % seconds)

# terminate() ends a worker in readFd on a blocking descriptor (standard input,
# a pipe kept open with nothing in it): the read went on after the wake
# signal, and the process ended only by giving up on the worker.
code = """
const w = new Worker(%r);
w.onmessage = (e) => {
  print(e.data);
  const t0 = Date.now();
  w.onexit = (x) => print("exit", x.code, Date.now() - t0 < 2500);
  setTimeout(() => w.terminate(), 100);
};
""" % os.path.join(FIX, "reads-stdin.js")
read_end, write_end = os.pipe()
t0 = time.monotonic()
p = subprocess.Popen([KIV, script(code)], stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(read_end)
try:
    out, err = p.communicate(timeout=30)
finally:
    os.close(write_end)
out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
check("blocking readFd: terminate() ends it at once", out.splitlines() == ["reading", "exit 1 true"], out + err)
check("blocking readFd: no worker left to give up on", "does not end" not in err and p.returncode == 0, err)

# The same for a write to a pipe that nobody reads, once it is full: the
# write went on after the signal.
code = """
const w = new Worker(%r);
w.onmessage = () => setTimeout(() => {
  const t0 = Date.now();
  w.onexit = (x) => _native.core.write(2, "exit " + x.code + " " + (Date.now() - t0 < 2500) + "\\n");
  w.terminate();
}, 200);
""" % os.path.join(FIX, "floods-stdout.js")
read_end, write_end = os.pipe()
p = subprocess.Popen([KIV, script(code)], stdout=write_end, stderr=subprocess.PIPE)
os.close(write_end)
try:
    err = p.communicate(timeout=30)[1].decode("utf-8", "replace")
finally:
    os.close(read_end)
check("full stdout pipe: terminate() ends the write at once", err == "exit 1 true\n" and p.returncode == 0, err)

# The parallel EXIF example against exiftool, photo by photo, in input order.
SAMPLES = sorted(os.path.join(DATA, "samples", f) for f in os.listdir(os.path.join(DATA, "samples"))
                 if f.endswith(".jpg"))
EXAMPLE = os.path.join(os.environ["KIV_TEST_DIR"], "..", "examples", "exif-dates.mjs")
for jobs in ["1", "3"]:
    status, out, err, _ = run([EXAMPLE, "-j", jobs, *SAMPLES, os.path.join(tmp, "missing.jpg")])
    lines = out.splitlines()
    check("exif-dates -j " + jobs + ": status", status == 0, err)
    check("exif-dates -j " + jobs + ": one line per photo", len(lines) == len(SAMPLES) + 1, out)
    for path, line in zip(SAMPLES, lines):
        peer = subprocess.run(["exiftool", "-s3", "-EXIF:DateTimeOriginal", "-EXIF:ModifyDate", path],
                              stdout=subprocess.PIPE, text=True).stdout.split("\n")[0].strip()
        expected = path + ": " + (peer or "no date")
        check("exif-dates -j " + jobs + ": " + os.path.basename(path), line.startswith(expected), line + " / " + expected)
    check("exif-dates -j " + jobs + ": a missing photo is named", lines and lines[-1] == os.path.join(tmp, "missing.jpg") +
          ": no such file", lines[-1] if lines else "")

# thumbs.js over workers makes the same files as in one thread, in the same order.
THUMBS = os.path.join(os.environ["KIV_TEST_DIR"], "..", "examples", "thumbs.js")
photos = os.path.join(tmp, "photos")
os.mkdir(photos)
for i, path in enumerate(SAMPLES):
    with open(path, "rb") as f, open(os.path.join(photos, "%02d-%s" % (i, os.path.basename(path))), "wb") as g:
        g.write(f.read())
with open(os.path.join(photos, "broken.jpg"), "wb") as g:
    g.write(b"\xff\xd8\xff\xe0 truncated")
made = {}
for jobs in ["1", "4"]:
    out_dir = os.path.join(tmp, "thumbs-" + jobs)
    status, out, err, _ = run([THUMBS, "-j", jobs, photos, out_dir, "96"])
    check("thumbs -j " + jobs + ": status", status == 0, err)
    made[jobs] = (out, {n: open(os.path.join(out_dir, n), "rb").read() for n in sorted(os.listdir(out_dir))}
                  if os.path.isdir(out_dir) else {})
check("thumbs -j 4: the same output lines as -j 1", made["1"][0].replace("thumbs-1", "thumbs-4") == made["4"][0],
      made["1"][0] + " / " + made["4"][0])
check("thumbs -j 4: a broken photo is skipped with its reason", "skipped broken.jpg: " in made["4"][0], made["4"][0])
check("thumbs -j 4: the same files, byte for byte", made["1"][1] == made["4"][1] and len(made["1"][1]) > 3,
      str(sorted(made["1"][1])) + " / " + str(sorted(made["4"][1])))

for f in failures:
    print("FAIL " + f)
print("%d checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
