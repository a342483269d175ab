// Runs under node (node:events) and kiv (kiv:events, the driver swaps the
// name); test_emitter.py compares what the two print.
import EventEmitter, { once } from "node:events";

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
log("done");
