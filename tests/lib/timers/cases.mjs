// Runs under node (node:timers/promises) and kiv (kiv:timers, the driver
// swaps the name); test_timers.py compares what the two print.
import { setTimeout, setImmediate, setInterval, scheduler } from "node:timers/promises";

const log = (...a) => console.log(JSON.stringify(a));
const t0 = performance.now();
log("timeout", await setTimeout(20, "v"), performance.now() - t0 >= 19);
log("timeout without a value", await setTimeout(5));
log("immediate", await setImmediate("i"));
log("wait", await scheduler.wait(5), await scheduler.yield());

const ac = new AbortController();
const p = setTimeout(10000, 1, { signal: ac.signal });
ac.abort();
await p.catch((e) => log("aborted", e.name, e.code, e.message, e.cause && e.cause.name));
await setTimeout(5, 1, { signal: AbortSignal.abort("why") }).catch((e) => log("already aborted", e.name, e.cause));
await setImmediate(1, { signal: AbortSignal.abort() }).catch((e) => log("immediate aborted", e.name));

let n = 0;
for await (const v of setInterval(5, "tick")) {
  if (++n === 3) {
    log("interval", v, n);
    break;
  }
}
const stop = new AbortController();
let ticks = 0;
try {
  for await (const v of setInterval(5, "t", { signal: stop.signal })) if (++ticks === 2) stop.abort();
} catch (e) {
  log("interval aborted", e.name, ticks);
}
const waiting = new AbortController();
const it = setInterval(1000, "x", { signal: waiting.signal });
const step = it.next();
waiting.abort();
const outcome = await step.then(() => "resolved", (e) => e.name);
log("aborted while waiting, then done", outcome, await it.next());
const slow = setInterval(5, "late");
const first = await slow.next();
await setTimeout(40);
const late = [await slow.next(), await slow.next()];
log("ticks while busy are kept", first.value, late.map((r) => r.value));
await slow.return();
// A wrong argument rejects the promise (fails the interval's first step)
// with Node's TypeError; NaN is 1 ms; a signal is anything with `aborted`.
const outcome2 = (p) => p.then((v) => ["ok", v], (e) => [e.name, e.code]);
for (const [what, call] of [["delay 'x'", () => setTimeout("x", 1)], ["delay null", () => setTimeout(null, 1)],
  ["delay '5'", () => setTimeout("5", 1)], ["delay NaN", () => setTimeout(NaN, 1)], ["signal 5", () => setTimeout(1, 1, { signal: 5 })],
  ["signal-like", () => setTimeout(1, 1, { signal: { aborted: "yes" } })], ["options null", () => setTimeout(1, 1, null)],
  ["ref 'yes'", () => setImmediate(1, { ref: "yes" })], ["wait 'x'", () => scheduler.wait("x")],
  ["interval delay 'x'", () => setInterval("x").next()], ["interval signal 5", () => setInterval(1, 1, { signal: 5 }).next()]])
  log(what, await outcome2(call()));
const broken = setInterval("x");
log("a failed interval is done", await outcome2(broken.next()), await broken.next());
log("done");
