// Asynchronous tests on top of harness.js: atest(name, fn) queues an async
// test; runAll() runs them one after another, each bounded by a deadline,
// and counts each through the harness's own test(). A test's timers and
// sockets must be gone when it ends, or the next one sees them.
(function (global) {
  const queue = [];
  global.atest = function (name, fn, ms = 10000) {
    queue.push({ name, fn, ms });
  };
  global.acases = function (name, rows, fn, ms) {
    rows.forEach((row, i) => global.atest(name + " [" + i + "] " + JSON.stringify(row), () => fn(row), ms));
  };
  global.runAll = async function () {
    for (const t of queue) {
      print("# " + t.name);
      let timer = 0, error = null;
      try {
        await Promise.race([
          t.fn(),
          new Promise((_, reject) => { timer = setTimeout(() => reject(new Error("timed out after " + t.ms + " ms")), t.ms); }),
        ]);
      } catch (e) {
        error = e;
      }
      clearTimeout(timer);
      test(t.name, () => { if (error) throw error; });
    }
  };
  global.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Rejects unless the promise settles with an error matching `pattern` (message or code).
  global.rejects = async function (promise, pattern, msg) {
    let error = null;
    try {
      await promise;
    } catch (e) {
      error = e;
    }
    if (!error) throw new Error((msg ? msg + ": " : "") + "expected a rejection matching " + pattern);
    const text = (error.code || "") + " " + error.message;
    if (pattern instanceof RegExp ? !pattern.test(text) : !text.includes(pattern))
      throw new Error((msg ? msg + ": " : "") + "expected " + pattern + ", got " + text);
    return error;
  };
})(globalThis);
