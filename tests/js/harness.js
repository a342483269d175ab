// Test harness for kiv scripts, loaded with _native.core.load().
//
//   test(name, fn)            runs fn now; a throw fails the test
//   cases(name, rows, fn)     runs fn(row) for every row of a table
//   testAsync(name, fn)       fn returns a promise (or is async); it must settle
//                             before the event loop ends
//   expectEnd(name, fn)       fn must end the script without a catchable error
//   assert.eq / deepEq / ok / throws
//   harness.tmp, harness.data the run's scratch directory and the test data
//
// At exit a hook prints "N passed, N failed", which run-js.py reads; any
// line starting with "FAIL " fails the run too. Tests that expect the
// exception handler to be called install their own and restore it.
(function (global) {
  const core = _native.core;
  const state = { passed: 0, failed: 0, current: null, endExpected: false };

  function show(v) {
    if (typeof v === "string") return JSON.stringify(v);
    try {
      const s = JSON.stringify(v);
      return s === undefined ? String(v) : s;
    } catch (e) {
      return String(v);
    }
  }

  function fail(msg, detail) {
    throw new Error((msg ? msg + ": " : "") + detail);
  }

  const assert = {
    eq(actual, expected, msg) {
      if (!Object.is(actual, expected))
        fail(msg, "expected " + show(expected) + ", got " + show(actual));
    },
    deepEq(actual, expected, msg) {
      const a = show(actual), e = show(expected);
      if (a !== e) fail(msg, "expected " + e + ", got " + a);
    },
    ok(cond, msg) {
      if (!cond) fail(msg, "expected a true value, got " + show(cond));
    },
    // message: exact string or RegExp the Error's message must match.
    throws(fn, message, msg) {
      let caught;
      try {
        fn();
      } catch (e) {
        caught = { e };
      }
      if (!caught) fail(msg, "expected an exception " + show(String(message)));
      const e = caught.e;
      if (message === undefined) return e;
      const text = e instanceof Error ? e.message : String(e);
      const good = message instanceof RegExp ? message.test(text) : text === message;
      if (!good) fail(msg, "expected exception " + show(String(message)) + ", got " + show(text));
      return e;
    },
  };

  function run(name, fn) {
    state.current = name;
    try {
      fn();
      state.passed++;
    } catch (e) {
      state.failed++;
      print("FAIL " + name + ": " + (e instanceof Error ? e.message + "\n" + e.stack : show(e)));
    }
    state.current = null;
  }

  global.test = run;
  const unsettled = new Set();
  global.testAsync = function (name, fn) {
    unsettled.add(name);
    Promise.resolve()
      .then(fn)
      .then(
        () => state.passed++,
        (e) => {
          state.failed++;
          print("FAIL " + name + ": " + (e instanceof Error ? e.message + "\n" + e.stack : show(e)));
        },
      )
      .finally(() => unsettled.delete(name));
  };
  global.cases = function (name, rows, fn) {
    rows.forEach((row, i) => run(name + " [" + i + "] " + show(row), () => fn(row)));
  };
  global.expectEnd = function (name, fn) {
    state.current = name;
    state.endExpected = true;
    let caught = null;
    try {
      fn();
    } catch (e) {
      caught = { e };
    }
    state.endExpected = false;
    state.current = null;
    state.failed++;
    print("FAIL " + name + ": " + (caught ? "threw a catchable " + show(String(caught.e)) : "the script went on"));
  };
  global.assert = assert;
  global.harness = {
    tmp: core.arguments[0],
    data: core.arguments[1],
    args: core.arguments.slice(2),
  };

  // An exception that reaches the handler outside a test that swapped it
  // (an uncaught one, or one from a callback) is a failure.
  const defaultHandler = core.exceptionHandler;
  core.exceptionHandler = function (e) {
    state.failed++;
    print("FAIL uncaught exception" + (state.current ? " in " + state.current : "") + ": " +
          (e instanceof Error ? e.message + "\n" + e.stack : show(e)));
    defaultHandler(e);
  };

  core.addHook(function () {
    if (state.current !== null) {
      if (state.endExpected) {
        state.passed++;
        // An uncatchable end makes kiv exit with 1; run-js.py accepts that
        // when this line says it was expected.
        print("expected end: " + state.current);
      } else {
        state.failed++;
        print("FAIL " + state.current + ": the script ended inside the test");
      }
    }
    for (const name of unsettled) {
      state.failed++;
      print("FAIL " + name + ": never settled");
    }
    print(state.passed + " passed, " + state.failed + " failed");
  });
})(globalThis);
