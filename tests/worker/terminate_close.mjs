// A worker terminated inside a native wait closes what its script left open
// when its context goes: the interrupt that ended the wait must not make the
// closes of its finalizers fail (a listening socket stayed open, its port
// bound, until the process ended).
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll } = _native.core.load("common.js");
const io = _native.io;

const openDescriptors = () => io.list("/proc/self/fd").length;

for (const wait of ["accept", "pipe"]) {
  atest("a worker terminated in " + wait + " leaves no descriptor open", async () => {
    // One worker first, so that what the first one sets up for good is there.
    const warm = new Worker(fixture("echo.js"));
    const warmExit = next(warm, "exit");
    warm.terminate();
    await warmExit;
    const before = openDescriptors();
    const w = new Worker(fixture("blocked.js"));
    const waiting = next(w);
    w.postMessage(wait);
    await waiting;
    await new Promise((r) => setTimeout(r, 50));
    const exit = next(w, "exit", 10000);
    w.terminate();
    assert.eq((await exit).code, 1);
    assert.eq(openDescriptors(), before, "descriptors after the worker ended");
  });
}

await runAll();
