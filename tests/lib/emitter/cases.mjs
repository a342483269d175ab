// Runs under node (node:events) and kiv (kiv:events, the driver swaps the
// name); test_emitter.py compares what the two print.
import EventEmitter, { once, on, errorMonitor } from "node:events";

const log = (...a) => console.log(JSON.stringify(a));
const e = new EventEmitter();
const seen = [];
const a = (x) => seen.push("a" + x), b = (x) => seen.push("b" + x);
e.on("newListener", (name) => seen.push("new:" + String(name)));
e.on("removeListener", (name) => seen.push("removed:" + String(name)));
e.on("x", a).on("x", b).prependListener("x", (x) => seen.push("first" + x));
e.once("x", (x) => seen.push("once" + x));
log("emit", e.emit("x", 1), e.emit("x", 2), e.emit("nothing"));
log("order", seen.splice(0));
e.on("x", a);
e.off("x", a);  // the most recent of the two
log("counts", e.listenerCount("x"), e.listeners("x").length, e.rawListeners("x").length);
e.emit("x", 3);
log("after off", seen.splice(0));
const sym = Symbol("s");
e.on(sym, () => {});
log("names", e.eventNames().map(String));
e.removeAllListeners("x");
log("removeAll x", e.listenerCount("x"), seen.splice(0));
e.removeAllListeners();
log("removeAll", e.eventNames().map(String));

try { e.emit("error", new TypeError("bad")); } catch (err) { log("error thrown", err.name, err.message); }
try { e.emit("error", "text"); } catch (err) { log("error of a string", err.code, err.message); }
e.on("error", (err) => log("error handled", err.message));
log("handled", e.emit("error", new Error("ok")));
try { e.on("y", 5); } catch (err) { log("bad listener", err.code, err.name); }

const f = new EventEmitter();
f.on("z", function () { log("this", this === f, arguments.length); });
f.emit("z", 1, 2, 3);
const self = new EventEmitter();
self.on("loop", () => { self.removeAllListeners("loop"); seen.push("first"); });
self.on("loop", () => seen.push("second"));
self.emit("loop");
log("removal during emit still calls the rest", seen.splice(0));
// What each listener is given, for every count of arguments and of listeners:
// the emitter as this, the arguments as they are, and how many.
for (const listeners of [1, 2, 3]) {
  for (const args of [[], [undefined], [1, "two"], [1, null, { three: 3 }], [1, 2, 3, 4], [1, 2, 3, 4, 5, 6]]) {
    const g = new EventEmitter();
    const got = [];
    for (let i = 0; i < listeners; i++)
      g.on("a", function (...given) { got.push([i, this === g, arguments.length, given]); });
    log("arguments", listeners, args.length, g.emit("a", ...args), got);
  }
}
{
  const g = new EventEmitter();
  const got = [];
  const later = () => got.push("later");
  g.on("a", (x) => { got.push("one" + x); g.on("a", () => got.push("added")); g.off("a", later); });
  g.on("a", later);
  g.once("a", (x, y) => got.push("once" + x + y));
  g.emit("a", 1, 2);
  g.emit("a", 3);
  log("changes during emit are heard from the next", got, g.listenerCount("a"));
  g.on(errorMonitor, (...m) => got.push(["monitor", m.length]));
  g.on("error", (...m) => got.push(["error", m.length]));
  g.emit("error", new Error("x"), 2);
  log("errorMonitor and error listeners", got.slice(-2), EventEmitter.prototype.emit.length);
  const bare = Object.create(EventEmitter.prototype);
  log("an emitter never constructed", bare.emit("a", 1), bare.emit("b"));
  // A Proxy as a listener: its traps run at each emit, none when it is added.
  const traps = [];
  const target = function (x) { traps.push(["called", this === g, x]); };
  const proxy = new Proxy(target, {
    get: (t, k, r) => (traps.push(["get", String(k)]), Reflect.get(t, k, r)),
    apply: (t, self, args) => (traps.push(["apply", self === g, args.length]), Reflect.apply(t, self, args)),
  });
  g.removeAllListeners("a");
  g.on("a", proxy);
  traps.push("added");
  for (const args of [[1], [2, 3, 4, 5]]) g.emit("a", ...args);
  g.on("a", () => traps.push("second"));
  g.emit("a", 6);
  log("a Proxy listener", traps);
  // An object that inherits an emitter calls its listeners as itself.
  const child = Object.create(g);
  const as = [];
  g.on("b", function (x) { as.push(["first", this === child, this === g, x]); });
  child.emit("b", 1);
  g.on("b", function (x, y) { as.push(["second", this === child, x, y]); });
  child.emit("b", 2, 3);
  g.emit("b", 4);
  log("this of an inheriting object", as);
  const own = function (x) { as.push(["own apply not used", x]); };
  own.apply = (self, args) => as.push(["own apply", self === g, args]);
  g.on("d", own);
  g.emit("d", 5);
  log("a listener's own apply", as.slice(-1));
  class NotCallable {}
  g.on("c", NotCallable);
  try { g.emit("c", 1); } catch (err) { log("a class as a listener", err.name); }
}
log("max", f.getMaxListeners(), f.setMaxListeners(3).getMaxListeners(), EventEmitter.defaultMaxListeners);

setTimeout(() => f.emit("ready", "r", 2), 5);
log("once()", await once(f, "ready"));
setTimeout(() => f.emit("error", new Error("failed")), 5);
await once(f, "never").catch((err) => log("once() rejects on error", err.message));
class Sub extends EventEmitter {}
const s = new Sub();
s.once("go", (v) => log("subclass", v, s instanceof EventEmitter));
s.emit("go", 7);
s.emit("go", 8);
// Wrong arguments and odd errors are described as Node describes them; an
// aborted once() or on() rejects with an AbortError whose cause is the
// reason, and leaves no listener behind.
const brief = (e) => [e.name, e.code, e.message, e.cause === undefined ? "no cause" : String(e.cause?.name ?? e.cause)];
const g = new EventEmitter();
try { g.emit("error", { message: "obj" }); } catch (err) { log("error of an object", err.code, err.message); }
try { g.emit("error", [1, "a"]); } catch (err) { log("error of an array", err.message); }
for (const bad of [5, "x", null]) try { g.on("y", bad); } catch (err) { log("bad listener", err.code, err.message); }
for (const bad of [-1, "3", NaN]) try { g.setMaxListeners(bad); } catch (err) { log("bad max", err.name, err.code, err.message); }
log("static listenerCount", EventEmitter.listenerCount(g, "y"));
g.on(errorMonitor, (err) => log("monitor", err.message));
try { g.emit("error", new Error("watched")); } catch (err) { log("still thrown", err.message); }
const ac = new AbortController();
const pending = once(g, "never", { signal: ac.signal });
ac.abort("why");
await pending.catch((err) => log("once aborted", ...brief(err)));
log("once left no listener", g.listenerCount("never"), g.listenerCount("error"));
await once(g, "never", { signal: AbortSignal.abort() }).catch((err) => log("once already aborted", ...brief(err)));
const et = new EventTarget();
const ac2 = new AbortController();
setTimeout(() => ac2.abort(), 1);
await once(et, "never", { signal: ac2.signal }).catch((err) => log("EventTarget once aborted", ...brief(err)));
const it = new EventEmitter();
setTimeout(() => { it.emit("d", 1, "x"); it.emit("d", 2); it.emit("d", 3); it.emit("error", new Error("after three")); }, 1);
const got = [];
try { for await (const v of on(it, "d")) got.push(v); } catch (err) { log("on: the events, then the error", got, err.message); }
log("on left no listener", it.listenerCount("d"), it.listenerCount("error"));
const ac3 = new AbortController();
setTimeout(() => { it.emit("d", "a"); ac3.abort(); }, 1);
const got3 = [];
try { for await (const v of on(it, "d", { signal: ac3.signal })) got3.push(v); } catch (err) { log("on aborted", got3, ...brief(err)); }
setTimeout(() => { it.emit("d", 1); it.emit("d", 2); }, 1);
for await (const [v] of on(it, "d")) { log("on break at", v); break; }
log("break left no listener", it.listenerCount("d"), it.listenerCount("error"));
const et2 = new EventTarget();
setTimeout(() => { et2.dispatchEvent(new Event("t")); et2.dispatchEvent(new Event("t")); }, 1);
let n = 0;
for await (const [ev] of on(et2, "t")) { log("EventTarget on", ev.type); if (++n === 2) break; }
try { on(it, "d", { signal: AbortSignal.abort() }); } catch (err) { log("on already aborted", ...brief(err)); }
log("done");
