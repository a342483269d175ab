// terminate(): a busy worker stops at its next interrupt check, an idle one
// at once; messages to an ended worker are dropped; nothing is left behind
// after many workers (the sanitizer build checks for leaks).
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll, bytes } = _native.core.load("common.js");

for (const op of ["spin", "spinAsync"]) {
  atest("terminate() stops a worker busy in " + op, async () => {
    const w = new Worker(fixture("echo.js"));
    const spinning = next(w);
    w.postMessage({ op });
    assert.eq((await spinning).data, "spinning");
    const exit = next(w, "exit", 10000);
    const t0 = performance.now();
    w.terminate();
    assert.eq((await exit).code, 1);
    assert.ok(performance.now() - t0 < 5000, "took " + (performance.now() - t0) + " ms");
  });
}

// Native calls that wait without a limit: the kernel's own waits end with a
// signal, and the script ends at its next interrupt check.
// The processes whose command line has `arg`.
function processesWith(arg) {
  const [names] = _native.core.readDir("/proc");
  return names.filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    const cmdline = _native.core.readFile("/proc/" + pid + "/cmdline");
    return typeof cmdline !== "string" && cmdline.toString("binary").split("\0").includes(arg);
  });
}

for (const wait of ["accept", "pipe", "spawnSync"]) {
  atest("terminate() ends a worker waiting in " + wait + " with no time limit", async () => {
    const w = new Worker(fixture("blocked.js"));
    const got = [];
    w.onmessage = (e) => got.push(e.data);
    w.postMessage(wait);
    while (!got.length) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 50));
    const exit = next(w, "exit", 10000);
    const t0 = performance.now();
    w.terminate();
    assert.eq((await exit).code, 1);
    assert.ok(performance.now() - t0 < 3000, "took " + (performance.now() - t0) + " ms");
    assert.deepEq(got, ["waiting"]);
    // spawnSync waited for its child to the end; its child goes with it.
    if (wait === "spawnSync") assert.deepEq(processesWith("29.75"), []);
  });
}

atest("terminate() of an idle worker, of one just made, and twice", async () => {
  for (const early of [false, true]) {
    const w = new Worker(fixture("echo.js"));
    if (!early) {
      w.postMessage("hello");
      await next(w);
    }
    const exit = next(w, "exit");
    w.terminate();
    w.terminate();
    await exit;
    // After terminate nothing is delivered and posting is a no-op.
    let got = 0;
    w.onmessage = () => got++;
    const ba = bytes([1]);
    w.postMessage(ba, [ba]);
    assert.eq(ba.length, 1, "an ended worker takes no transfer");
    await new Promise((r) => setTimeout(r, 20));
    assert.eq(got, 0);
  }
});

atest("1000 workers started and ended, 50 at a time", async () => {
  let ended = 0;
  for (let round = 0; round < 20; round++) {
    const batch = [];
    for (let i = 0; i < 50; i++) {
      const w = new Worker(fixture(i % 2 ? "quiet.js" : "echo.js"));
      const exit = next(w, "exit");
      if (i % 2 === 0) {
        const ba = bytes([i, round]);
        w.postMessage(ba, [ba]);
        // Half of the echoes are terminated before or after they answer.
        if (i % 4 === 0) w.terminate();
        else next(w).then(() => w.terminate());
      }
      batch.push(exit.then(() => ended++));
    }
    await Promise.all(batch);
  }
  assert.eq(ended, 1000);
});

await runAll();
