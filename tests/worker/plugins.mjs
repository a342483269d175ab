// Every plug-in used from 8 workers at once, each in its own context, while
// the main thread uses them too; the results match those of one thread.
_native.core.load("../js/harness.js");
const { fixture, next, atest, runAll } = _native.core.load("common.js");
const { readFile } = await import("kiv:fs");

const rounds = Number(harness.args[0] || 6);
const photo = readFile(harness.data + "/samples/Canon_40D.jpg");

atest("8 workers use io, net, jpeg and exif at the same time", async () => {
  const workers = [];
  for (let i = 0; i < 8; i++) workers.push(new Worker(fixture("plugins.js"), { name: "p" + i }));
  const answers = workers.map((w) => new Promise((resolve, reject) => {
    w.onmessage = resolve;
    w.onerror = (e) => reject(new Error(e.message));
  }));
  const exits = workers.map((w) => next(w, "exit", 60000));
  workers.forEach((w) => w.postMessage({ rounds, dir: harness.tmp, photo }));
  // The main thread's own use of a plug-in meanwhile.
  const loader = new _native.exif.Loader();
  loader.write(photo, 0, photo.length);
  const mine = JSON.stringify(loader.get().toObject()).length;
  loader.close();
  const results = await Promise.all(answers);
  for (const { data } of results) {
    assert.deepEq(data, { io: rounds, net: rounds, jpeg: rounds, exif: [mine] });
  }
  assert.deepEq((await Promise.all(exits)).map((e) => e.code), [0, 0, 0, 0, 0, 0, 0, 0]);
});

await runAll();
