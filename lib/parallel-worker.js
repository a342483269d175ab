// kiv:parallel-worker: the pool side of kiv:parallel, run in each of its
// workers (not a module to import).
import { transferables } from "kiv:parallel";

const loaded = new Map();

function load(module, name) {
  const key = module + "#" + name;
  if (!loaded.has(key)) {
    loaded.set(key, import(module).then((ns) => {
      const fn = ns[name];
      if (typeof fn !== "function") throw new TypeError(`${module} has no exported function "${name}"`);
      return fn;
    }));
  }
  return loaded.get(key);
}

function described(error) {
  if (error instanceof Error) return { name: error.name, message: error.message, stack: error.stack };
  return { name: "Error", message: String(error), stack: "" };
}

onmessage = async (e) => {
  const { module, name, index, item } = e.data;
  try {
    const fn = await load(module, name);
    const value = await fn(item, index);
    postMessage({ index, ok: true, value }, transferables(value));
  } catch (error) {
    postMessage({ index, ok: false, error: described(error) });
  }
};
