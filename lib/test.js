// kiv:test: Node's test runner (node:test) for kiv scripts. Tests and
// suites run one at a time in the order they are declared, starting once
// the script that declares them has run; the report is TAP, in the form
// Node prints to a pipe, and any failure makes the exit status 1.
import { inspect } from "kiv:console";

const core = _native.core;

class Case {
  constructor(name, options, fn, parent, isSuite) {
    this.name = name;
    this.options = options;
    this.fn = fn;
    this.parent = parent;
    this.isSuite = isSuite;
    this.children = [];
    this.hooks = { before: [], after: [], beforeEach: [], afterEach: [] };
  }
}

const root = new Case("<root>", {}, null, null, true);
let collecting = root;       // where test() and describe() add, while a describe() body runs
let running = false;
const totals = { tests: 0, suites: 0, pass: 0, fail: 0, cancelled: 0, skipped: 0, todo: 0 };
const started = performance.now();

// The loop ended while a test still waited (on a promise nothing will
// settle): what is left is cancelled and reported, as Node's runner does,
// instead of the report stopping there with the status 0. A hook sees the
// loop's end; the report then goes on in the work the hook leaves.
const PENDING = "Promise resolution is still pending but the event loop has already resolved";
let drained = false, finished = false, markDrained;
const loopEnded = new Promise((resolve) => (markDrained = resolve)).then(() => {
  throw Object.assign(new Error(PENDING), { cancelled: true });
});
loopEnded.catch(() => {});
// p, unless the loop ends first.
const untilLoopEnds = (p) => Promise.race([p, loopEnded]);
const cancel = (r) => fail(r, new Error(PENDING), "cancelledByParent");
const failureTypeOf = (e) => (e && e.cancelled ? "cancelledByParent" : e && e.timeout ? "testTimeoutFailure"
  : e && e[FAILURE_TYPE] ? e[FAILURE_TYPE] : "testCodeFailure");
// A misuse the runner itself finds, of Node's failure type.
const FAILURE_TYPE = Symbol("failureType");
const failure = (message, type) => Object.assign(new Error(message), { code: "ERR_TEST_FAILURE", [FAILURE_TYPE]: type });

// (name?, options?, fn?) in any of Node's orders.
function parts(args) {
  let name, options = {}, fn;
  for (const a of args) {
    if (typeof a === "string") name = a;
    else if (typeof a === "function") fn = a;
    else if (a && typeof a === "object") options = a;
  }
  // An empty name, or none, is the function's, else "<anonymous>", as Node's.
  return { name: name || (fn && fn.name) || "<anonymous>", options, fn };
}

function declare(args, isSuite, extra) {
  const { name, options, fn } = parts(args);
  const c = new Case(name, { ...options, ...extra }, fn, collecting, isSuite);
  collecting.children.push(c);
  // A todo suite still runs, as Node's: only its failures are not counted.
  if (isSuite && fn && !c.options.skip) {
    const outer = collecting;
    collecting = c;
    try {
      fn.call(c, c);
    } catch (e) {
      c.declareError = e;
    } finally {
      collecting = outer;
    }
  }
  if (!running) {
    running = true;
    setTimeout(runRoot, 0);
  }
  return Promise.resolve();
}

export function test(...args) {
  return declare(args, false, {});
}
export function describe(...args) {
  return declare(args, true, {});
}
export const it = test;
export const suite = describe;
for (const [f, suiteKind] of [[test, false], [describe, true]]) {
  f.skip = (...args) => declare(args, suiteKind, { skip: true });
  f.todo = (...args) => declare(args, suiteKind, { todo: true });
  f.only = (...args) => declare(args, suiteKind, {});
}

function hook(kind) {
  return (fn, options) => {
    if (typeof fn !== "function") throw new TypeError(`${kind}: the hook must be a function`);
    const ms = options?.timeout;
    collecting.hooks[kind].push(ms > 0 && ms !== Infinity ? limitHook(kind, fn, ms) : fn);
  };
}

// A hook's { timeout }, as Node's: the hook fails once it has run that
// long, and with it what it ran for, instead of holding the run.
function limitHook(kind, fn, ms) {
  return function (...args) {
    const result = Promise.resolve(fn.apply(this, args));
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${kind} hook timed out after ${ms}ms`)), ms);
    });
    return Promise.race([result, limit]).finally(() => clearTimeout(timer));
  };
}
export const before = hook("before");
export const after = hook("after");
export const beforeEach = hook("beforeEach");
export const afterEach = hook("afterEach");

// --- running ----------------------------------------------------------------------

const out = (depth, line) => print("    ".repeat(depth) + line);
const quote = (s) => "'" + String(s).replace(/'/g, "''") + "'";

function yamlValue(depth, key, value) {
  const text = typeof value === "string" ? value : inspect(value, { depth: 2, breakLength: Infinity });
  if (typeof value === "string" && !text.includes("\n")) return out(depth, `  ${key}: ${quote(text)}`);
  if (typeof value !== "string" && !text.includes("\n")) return out(depth, `  ${key}: ${text}`);
  out(depth, `  ${key}: |-`);
  for (const l of text.split("\n")) out(depth, `    ${l}`);
}

function report(c, depth, index, r) {
  const directive = r.skip !== undefined ? ` # SKIP${r.skip ? " " + r.skip : ""}`
    : r.todo !== undefined ? ` # TODO${r.todo ? " " + r.todo : ""}` : "";
  out(depth, `${r.ok ? "ok" : "not ok"} ${index} - ${c.name}${directive}`);
  out(depth, "  ---");
  out(depth, `  duration_ms: ${r.ms.toFixed(6)}`);
  if (c.isSuite) out(depth, "  type: 'suite'");
  if (r.failureType !== undefined) {
    // Whatever was thrown, undefined too; a string as it is.
    const e = r.error;
    out(depth, `  failureType: ${quote(r.failureType)}`);
    yamlValue(depth, "error", e instanceof Error ? e.message : typeof e === "string" ? e : inspect(e));
    const code = e !== null && e !== undefined && e.code !== undefined ? e.code : "ERR_TEST_FAILURE";
    out(depth, `  code: ${typeof code === "string" ? quote(code) : inspect(code)}`);
    if (e && e.name === "AssertionError") {
      out(depth, `  name: ${quote(e.name)}`);
      yamlValue(depth, "expected", e.expected);
      yamlValue(depth, "actual", e.actual);
      out(depth, `  operator: ${quote(e.operator)}`);
    }
    if (e instanceof Error && e.stack) yamlValue(depth, "stack", e.stack.trimEnd());
  }
  out(depth, "  ...");
}

// The context a test's function gets (Node's TestContext).
class TestContext {
  constructor(c, depth) {
    this.name = c.name;
    this._case = c;
    this._depth = depth;
    this._subtests = 0;
    this._failed = 0;
    this._pending = [];
    this._skip = undefined;
    this._todo = undefined;
  }
  test(...args) {
    const { name, options, fn } = parts(args);
    const c = new Case(name, options, fn, this._case, false);
    const index = ++this._subtests;
    const p = runCase(c, this._depth + 1, index).then((r) => {
      if (!r.ok && r.todo === undefined) this._failed++;
    });
    this._pending.push(p);
    return p;
  }
  skip(message = "") {
    this._skip = message;
  }
  todo(message = "") {
    this._todo = message;
  }
  diagnostic(message) {
    out(this._depth + 1, `# ${message}`);
  }
}

function ancestors(c) {
  const list = [];
  for (let p = c.parent; p; p = p.parent) list.unshift(p);
  return list;
}

// An exception nobody catches while a test's function runs (a timer it
// started that throws) fails that test, as Node's runner does, instead of
// ending the whole run with the tests after it cancelled. The test it goes
// to is the last one started of those running: a subtest, not its parent.
// A test's guard is set once its function has returned, after the guards
// of subtests it started meanwhile, so each guard takes the number of the
// last test started and not yet guarded.
let caseSerial = 0, strayHandled = false, lastStray;
const unguarded = [], guards = new Set();
const strays = new WeakSet();
const isObject = (e) => e !== null && (typeof e === "object" || typeof e === "function");
const isStray = (e) => (isObject(e) ? strays.has(e) : e !== undefined && e === lastStray);
function guardStray(promise) {
  if (!strayHandled) {
    strayHandled = true;
    const fallback = core.exceptionHandler;
    core.exceptionHandler = (e) => {
      let target = null;
      for (const g of guards) if (!target || g.serial > target.serial) target = g;
      if (!target) return fallback(e);
      if (isObject(e)) strays.add(e);
      else lastStray = e;
      target.reject(e);
    };
  }
  const guard = { serial: unguarded.pop() ?? ++caseSerial, reject: null };
  const stray = new Promise((_, reject) => (guard.reject = reject));
  guards.add(guard);
  return Promise.race([promise, stray]).finally(() => guards.delete(guard));
}

function withTimeout(promise, ms) {
  promise = guardStray(promise);
  if (!(ms > 0) || ms === Infinity) return promise;
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error(`test timed out after ${ms}ms`), { timeout: true })), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

async function runCase(c, depth, index) {
  unguarded.push(++caseSerial);
  out(depth, `# Subtest: ${c.name}`);
  const t0 = performance.now();
  const r = { ok: true };
  if (c.isSuite) totals.suites++;
  else totals.tests++;
  if (c.options.skip) {
    r.skip = typeof c.options.skip === "string" ? c.options.skip : "";
  } else if (drained) {
    cancel(r);
  } else if (c.isSuite) {
    await runSuite(c, depth, r);
  } else {
    const suites = ancestors(c).filter((a) => a.isSuite);
    const ctx = new TestContext(c, depth);
    let inHook = true;
    try {
      if (rootBefore.failed) throw rootBefore.error;
      for (const s of suites) for (const h of s.hooks.beforeEach) await untilLoopEnds(h.call(ctx, ctx));
      inHook = false;
      if (c.fn) {
        let calls = 0, returned;
        const body = c.fn.length >= 2
          ? new Promise((resolve, reject) => {
            returned = c.fn.call(ctx, ctx, (e) => {
              calls++;
              e ? reject(e) : resolve();
            });
          })
          : c.fn.call(ctx, ctx);
        // A done callback and a promise: which one ends the test is unclear
        // (and a promise alone would leave it waiting for done forever).
        if (returned && typeof returned.then === "function")
          throw failure("passed a callback but also returned a Promise", "callbackAndPromisePresent");
        await untilLoopEnds(withTimeout(Promise.resolve(body), c.options.timeout));
        if (calls > 1) throw failure("callback invoked multiple times", "multipleCallbackInvocations");
      }
      await untilLoopEnds(Promise.all(ctx._pending));
      if (ctx._failed) fail(r, new Error(`${ctx._failed} subtest${ctx._failed > 1 ? "s" : ""} failed`), "subtestsFailed");
    } catch (e) {
      const type = failureTypeOf(e);
      fail(r, e, inHook && type === "testCodeFailure" ? "hookFailed" : type);
    }
    try {
      if (!drained) for (const s of suites.slice().reverse()) for (const h of s.hooks.afterEach) await untilLoopEnds(h.call(ctx, ctx));
    } catch (e) {
      if (r.ok) fail(r, e, failureTypeOf(e) === "cancelledByParent" ? "cancelledByParent" : "hookFailed");
    }
    if (ctx._subtests) out(depth + 1, `1..${ctx._subtests}`);
    if (ctx._skip !== undefined) r.skip = ctx._skip;
    if (ctx._todo !== undefined) r.todo = ctx._todo;
  }
  if (c.options.todo && r.skip === undefined) r.todo = typeof c.options.todo === "string" ? c.options.todo : "";
  r.ms = performance.now() - t0;
  if (!c.isSuite) {
    if (r.skip !== undefined) totals.skipped++;
    else if (r.todo !== undefined) totals.todo++;
    // Node counts a test stopped by its timeout as cancelled, not failed.
    else if (r.failureType === "cancelledByParent" || r.failureType === "testTimeoutFailure") totals.cancelled++;
    else if (r.ok) totals.pass++;
    else totals.fail++;
  }
  report(c, depth, index, r);
  return r;
}

function fail(r, error, failureType) {
  r.ok = false;
  r.error = error;
  r.failureType = isStray(error) ? "uncaughtException" : failureType;
}

// Tests whose suite could not start: reported, counted as cancelled.
function cancelAll(c, depth) {
  c.children.forEach((child, i) => {
    out(depth + 1, `# Subtest: ${child.name}`);
    if (child.isSuite) totals.suites++;
    else {
      totals.tests++;
      totals.cancelled++;
    }
    report(child, depth + 1, i + 1, { ok: false, ms: 0, failureType: "cancelledByParent",
      error: new Error("test did not finish before its parent and was cancelled") });
  });
  out(depth + 1, `1..${c.children.length}`);
}

async function runSuite(c, depth, r) {
  if (c.declareError) return fail(r, c.declareError, "testCodeFailure");
  let failed = 0;
  try {
    for (const h of c.hooks.before) await untilLoopEnds(h.call(c, c));
  } catch (e) {
    cancelAll(c, depth);
    return fail(r, e, failureTypeOf(e) === "cancelledByParent" ? "cancelledByParent" : "hookFailed");
  }
  try {
    let i = 0;
    for (; i < c.children.length; i++) {
      const cr = await runCase(c.children[i], depth + 1, i + 1);
      if (!cr.ok && cr.todo === undefined) failed++;
    }
    if (i) out(depth + 1, `1..${i}`);
    if (!drained) for (const h of c.hooks.after) await untilLoopEnds(h.call(c, c));
  } catch (e) {
    return fail(r, e, failureTypeOf(e) === "cancelledByParent" ? "cancelledByParent" : "hookFailed");
  }
  if (drained) cancel(r);
  else if (failed) fail(r, new Error(`${failed} subtest${failed > 1 ? "s" : ""} failed`), "subtestsFailed");
}

const rootBefore = { failed: false, error: undefined };

async function runRoot() {
  core.addHook(() => {
    if (finished) return;
    drained = true;
    markDrained();
  });
  print("TAP version 13");
  // Top-level before() hooks run once, first; when one fails, every test
  // fails with its error, as in Node.
  try {
    if (root.children.length) for (const h of root.hooks.before) await untilLoopEnds(h());
  } catch (e) {
    Object.assign(rootBefore, { failed: true, error: e });
  }
  let i = 0;
  for (; i < root.children.length; i++) await runCase(root.children[i], 0, i + 1);
  if (!drained) for (const h of root.hooks.after) await untilLoopEnds(h());
  finished = true;
  print(`1..${i}`);
  for (const k of ["tests", "suites", "pass", "fail", "cancelled", "skipped", "todo"]) print(`# ${k} ${totals[k]}`);
  print(`# duration_ms ${(performance.now() - started).toFixed(6)}`);
  if (totals.fail || totals.cancelled) core.setExitCode(1);
}

// `import test from "kiv:test"`, as Node's default export.
test.test = test;
test.describe = describe;
test.it = it;
export default test;
