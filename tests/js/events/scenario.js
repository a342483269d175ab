// EventTarget, Event, CustomEvent, AbortController, AbortSignal and
// DOMException, written once for kiv and for Node (test_events.py runs it in
// both and compares what it logs).
const log = (...a) => console.log(a.map((v) => (typeof v === "string" ? v : JSON.stringify(v))).join(" "));

function dispatching() {
  const t = new EventTarget();
  const seen = [];
  const a = (e) => seen.push(["a", e.type, e.target === t, e.currentTarget === t, e.eventPhase]);
  t.addEventListener("x", a);
  t.addEventListener("x", a);  // a duplicate is ignored
  t.addEventListener("x", a, true);  // but not with another capture flag
  // (Node reports currentTarget and eventPhase wrongly inside that second
  // call, so the log below keeps only its name.)
  t.addEventListener("x", { handleEvent(e) { seen.push(["object", this !== t]); } });
  t.addEventListener("x", () => seen.push("once"), { once: true });
  const late = () => seen.push("removed before its turn");
  t.addEventListener("x", () => { seen.push("remover"); t.removeEventListener("x", late); });
  t.addEventListener("x", late);
  t.addEventListener("x", null);
  const e = new Event("x");
  log("dispatch", t.dispatchEvent(e), e.eventPhase, e.currentTarget, e.target === t);
  log("seen", seen.map((x, i) => (i === 1 ? x[0] : x)));
  seen.length = 0;
  t.dispatchEvent(new Event("x"));
  log("again", seen.length, seen.includes("once"));
  t.removeEventListener("x", a);
  t.removeEventListener("x", a, { capture: true });
  seen.length = 0;
  t.dispatchEvent(new Event("x"));
  log("after removal", seen);
}

function cancelling() {
  const t = new EventTarget();
  t.addEventListener("c", (e) => e.preventDefault());
  t.addEventListener("c", (e) => log("prevented", e.defaultPrevented, e.returnValue));
  log("cancelable", t.dispatchEvent(new Event("c", { cancelable: true })));
  log("not cancelable", t.dispatchEvent(new Event("c")));
  const s = new EventTarget();
  s.addEventListener("s", (e) => { log("first"); e.stopImmediatePropagation(); });
  s.addEventListener("s", () => log("never"));
  const again = new Event("s");
  s.dispatchEvent(again);
  log("after a stopped dispatch", again.cancelBubble);
  s.dispatchEvent(again);  // Node keeps the stop: no listener runs
  const ev = new Event("p", { bubbles: true, composed: true });
  ev.stopPropagation();
  log("flags", ev.bubbles, ev.composed, ev.cancelable, ev.cancelBubble, ev.isTrusted, typeof ev.timeStamp);
  log("phases", Event.NONE, Event.CAPTURING_PHASE, Event.AT_TARGET, Event.BUBBLING_PHASE);
  const ce = new CustomEvent("c", { detail: { n: 1 } });
  log("custom", ce.detail, ce instanceof Event, new CustomEvent("d").detail, Object.prototype.toString.call(ce));
  for (const bad of [() => new Event(), () => s.dispatchEvent({ type: "s" }), () => s.addEventListener("s", 5)]) {
    try { bad(); log("no error"); } catch (e) { log("error", e.name); }
  }
}

function handlers() {
  const c = new AbortController();
  const order = [];
  c.signal.addEventListener("abort", () => order.push("listener 1"));
  c.signal.onabort = () => order.push("first handler");
  c.signal.addEventListener("abort", () => order.push("listener 2"));
  c.signal.onabort = () => order.push("second handler, in the first's place");
  log("handler", typeof c.signal.onabort);
  c.abort();
  c.abort("again");  // a second abort does nothing
  log("order", order);
  c.signal.onabort = null;
  log("cleared", c.signal.onabort);
}

function aborting() {
  const c = new AbortController();
  log("fresh", c.signal.aborted, c.signal.reason, c.signal instanceof EventTarget);
  c.signal.throwIfAborted();
  c.abort();
  const r = c.signal.reason;
  log("default reason", r instanceof DOMException, r instanceof Error, r.name, r.message, r.code);
  try { c.signal.throwIfAborted(); } catch (e) { log("thrown is the reason", e === r); }
  const given = new Error("mine");
  const c2 = new AbortController();
  c2.abort(given);
  log("given reason", c2.signal.reason === given);
  const pre = AbortSignal.abort("why");
  log("abort()", pre.aborted, pre.reason);
  const a = new AbortController(), b = new AbortController();
  const any = AbortSignal.any([a.signal, b.signal]);
  b.abort("from b");
  a.abort("from a");
  log("any", any.aborted, any.reason, AbortSignal.any([pre]).reason);
  const t = new EventTarget(), ctl = new AbortController();
  let calls = 0;
  t.addEventListener("z", () => calls++, { signal: ctl.signal });
  t.dispatchEvent(new Event("z"));
  ctl.abort();
  t.dispatchEvent(new Event("z"));
  t.addEventListener("z", () => calls++, { signal: ctl.signal });
  t.dispatchEvent(new Event("z"));
  log("signal option", calls);
  try { new AbortSignal(); } catch (e) { log("constructor", e.name); }
  const d = new DOMException("msg", "NotFoundError");
  log("DOMException", d.name, d.message, d.code, new DOMException().name, new DOMException("x", "Odd").code,
      DOMException.ABORT_ERR, DOMException.TIMEOUT_ERR, DOMException.NOT_FOUND_ERR, d instanceof Error);
  log("constants", Object.entries(DOMException).filter(([k]) => /_ERR$/.test(k)),
      new DOMException("", "URLMismatchError").code, new DOMException("", "DataCloneError").code);
}

async function timeouts() {
  const s = AbortSignal.timeout(20);
  const t0 = Date.now();
  await new Promise((resolve) => s.addEventListener("abort", resolve));
  log("timeout", s.aborted, s.reason.name, s.reason.message, s.reason.code, Date.now() - t0 >= 19);
  try { AbortSignal.timeout(-1); } catch (e) { log("negative", e.name); }
  // Pending, but must not keep the process alive.
  AbortSignal.timeout(60000);
}

dispatching();
cancelling();
handlers();
aborting();
timeouts();
