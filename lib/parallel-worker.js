// kiv:parallel-worker: the pool side of kiv:parallel, run in each of its
// workers (not a module to import).
import { transferables } from "kiv:parallel";

const loaded = new Map();
const ready = new Map();

// What map looks at to refuse a pool here, and name why (see kiv:parallel).
const pool = { loading: null, module: null };
Object.defineProperty(globalThis, Symbol.for("kiv:parallel pool worker"), { value: pool });

// A load failure names the module (an exception of its top level may not).
// A missing file is said without the importer the loader names: this file,
// which the caller never wrote.
function named(error, module) {
  if (!(error instanceof Error)) return error;
  const own = `cannot find module '${module}' imported from ${import.meta.filename} (`;
  const missing = error.message.startsWith(own) && error.message.endsWith(")");
  if (!missing && error.message.includes(module)) return error;
  const e = new Error(`cannot load ${module}: ${missing ? error.message.slice(own.length, -1) : error.message}`);
  e.name = error.name;
  if (!missing) e.stack = error.stack;
  return e;
}

function load(module, name) {
  const key = module + "#" + name;
  if (!loaded.has(key)) {
    pool.loading = module;
    pool.module = module;
    loaded.set(key, import(module).then((ns) => {
      pool.loading = null;
      const fn = ns[name];
      if (typeof fn !== "function") throw new TypeError(`${module} has no exported function "${name}"`);
      ready.set(key, fn);
      return fn;
    }, (error) => {
      pool.loading = null;
      throw named(error, module);
    }));
  }
  return loaded.get(key);
}

function described(error) {
  if (error instanceof Error) return { name: error.name, message: error.message, stack: error.stack };
  return { name: "Error", message: String(error), stack: "" };
}

// While an item is loading or running, the port does not keep this worker
// alive: a promise nothing is left to settle (a task, or a task module's
// top-level await, that never settles) then ends the worker, and its item
// fails, instead of the pool waiting for ever. Whatever the task waits on
// (a timer, a socket, a child, a worker) keeps the worker running as usual.
const port = _native.core.parentPort;
let current = -1;
// A task that calls close() ends this worker after its item: the reply says
// so, and the pool sends it nothing more.
let ending = false;
const closeWorker = globalThis.close;
globalThis.close = function close() {
  ending = true;
  closeWorker();
};

function begin(index) {
  current = index;
  // After the message's dispatch, which sets the port's hold again.
  queueMicrotask(() => {
    if (current === index) port.ref(false);
  });
}

function answer(message, transfer) {
  current = -1;
  port.ref(true);
  if (ending) message.ending = true;
  postMessage(message, transfer);
}

function fail(index, error) {
  answer({ index, ok: false, error: described(error) });
}

function reply(index, value) {
  try {
    answer({ index, ok: true, value }, transferables(value));
  } catch (error) {
    fail(index, error);
  }
}

// The function runs in a task of its own (a message or a timer), never in a
// promise job: a native that ends the script uncatchably then ends this
// worker, and kiv:parallel fails the item, instead of the item never ending.
function run(fn, index, item) {
  let value;
  try {
    value = fn(item, index);
  } catch (error) {
    return fail(index, error);
  }
  if (value && typeof value.then === "function") value.then((v) => reply(index, v), (e) => fail(index, e));
  else reply(index, value);
}

onmessage = (e) => {
  const { module, name, index, item } = e.data;
  begin(index);
  const fn = ready.get(module + "#" + name);
  if (fn) return run(fn, index, item);
  load(module, name).then((f) => setTimeout(() => run(f, index, item), 0), (error) => fail(index, error));
};
