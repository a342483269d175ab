// AbortSignal.any from one long-lived source, under Node (--expose-gc) and
// kiv: a signal nobody holds (or whose last abort listener was removed) is
// collected; one held only by its listeners still hears the abort; a signal
// made of another any() signal still aborts when that one was collected.
const gc = globalThis.gc ?? (() => _native.core.gc(true));
const root = new AbortController();
const dropped = new WeakRef(AbortSignal.any([root.signal]));
const removed = AbortSignal.any([root.signal]);
const f = () => {};
removed.addEventListener("abort", f);
removed.removeEventListener("abort", f);
const removedRef = new WeakRef(removed);
const outer = AbortSignal.any([AbortSignal.any([root.signal]), new AbortController().signal]);
const heard = [];
AbortSignal.any([root.signal]).addEventListener("abort", (e) => heard.push(e.target.reason));
AbortSignal.any([root.signal]).onabort = () => heard.push("onabort");
setTimeout(() => {
  gc();
  setTimeout(() => {
    console.log("collected:", dropped.deref() === undefined, removedRef.deref() === undefined);
    root.abort("stop");
    console.log("through a collected intermediate:", outer.aborted, outer.reason, "heard:", JSON.stringify(heard));
  }, 0);
}, 0);
