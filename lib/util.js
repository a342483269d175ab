// kiv:util: the formatter and inspector of kiv:console, under Node's names,
// and Node's command-line parser parseArgs.
export { format, formatWithOptions, inspect } from "kiv:console";

function received(v) {
  if (v === null || v === undefined) return `Received ${v}`;
  if (typeof v === "function") return `Received function ${v.name || "<anonymous>"}`;
  if (typeof v === "object") return v.constructor && v.constructor.name ? `Received an instance of ${v.constructor.name}` : "Received " + String(v);
  const shown = typeof v === "string" ? `'${v.length > 25 ? v.slice(0, 25) + "..." : v}'` : String(v);
  return `Received type ${typeof v} (${shown})`;
}

function argError(what, expected, value) {
  return Object.assign(new TypeError(`The ${what} must be ${expected}. ${received(value)}`), { code: "ERR_INVALID_ARG_TYPE" });
}

function parseError(code, message) {
  return Object.assign(new TypeError(message), { code });
}

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function checkConfig(options) {
  for (const name of Object.keys(options)) {
    const o = options[name];
    const where = `"options.${name}`;
    if (o === null || typeof o !== "object") throw argError(`${where}" property`, "of type object", o);
    if (o.type !== "string" && o.type !== "boolean") throw argError(`${where}.type" property`, "('string|boolean')", o.type);
    if (own(o, "short")) {
      if (typeof o.short !== "string") throw argError(`${where}.short" property`, "of type string", o.short);
      if (o.short.length !== 1)
        throw Object.assign(new TypeError(`The property 'options.${name}.short' must be a single character. Received '${o.short}'`),
          { code: "ERR_INVALID_ARG_VALUE" });
    }
    if (own(o, "multiple") && typeof o.multiple !== "boolean") throw argError(`${where}.multiple" property`, "of type boolean", o.multiple);
    if (own(o, "default") && o.default !== undefined) {
      const d = o.default;
      if (o.multiple) {
        if (!Array.isArray(d)) throw argError(`${where}.default" property`, "an instance of Array", d);
        d.forEach((x, i) => {
          if (typeof x !== o.type) throw argError(`${where}.default[${i}]" property`, `of type ${o.type}`, x);
        });
      } else if (typeof d !== o.type) throw argError(`${where}.default" property`, `of type ${o.type}`, d);
    }
  }
}

// The arguments as tokens, in Node's forms: "--" ends the options, "-abc"
// is -a -b -c unless one of them takes a value (then the rest is it), a
// string option takes "=VALUE", the rest of its short group, or the next
// argument.
function tokenize(args, options, allowNegative) {
  const longOf = (short) => Object.keys(options).find((k) => options[k].short === short) ?? short;
  const typeOf = (name) => (own(options, name) ? options[name].type : undefined);
  const queue = args.map((arg, index) => ({ arg, index }));
  const tokens = [];
  while (queue.length) {
    const { arg, index } = queue.shift();
    const take = () => {
      const next = queue.shift();
      return next ? next.arg : undefined;
    };
    if (arg === "--") {
      tokens.push({ kind: "option-terminator", index });
      for (const rest of queue.splice(0)) tokens.push({ kind: "positional", index: rest.index, value: rest.arg });
      break;
    }
    if (arg.length === 2 && arg[0] === "-" && arg[1] !== "-") {
      const name = longOf(arg[1]);
      let value, inlineValue;
      if (typeOf(name) === "string" && queue.length) {
        value = take();
        inlineValue = false;
      }
      tokens.push({ kind: "option", name, rawName: arg, index, value, inlineValue });
      continue;
    }
    if (arg.length > 2 && arg[0] === "-" && arg[1] !== "-") {
      const first = longOf(arg[1]);
      if (typeOf(first) === "string") {
        tokens.push({ kind: "option", name: first, rawName: arg.slice(0, 2), index, value: arg.slice(2), inlineValue: true });
        continue;
      }
      const expanded = [];
      for (let i = 1; i < arg.length; i++) {
        const c = arg[i];
        if (typeOf(longOf(c)) !== "string" || i === arg.length - 1) expanded.push({ arg: "-" + c, index });
        else {
          expanded.push({ arg: "-" + arg.slice(i), index });
          break;
        }
      }
      queue.unshift(...expanded);
      continue;
    }
    if (arg.startsWith("--") && arg.length > 2) {
      // As Node: an "=" counts from the name's second character on, so "--=" is an option named "=".
      const eq = arg.includes("=", 3) ? arg.indexOf("=") : -1;
      let name = eq === -1 ? arg.slice(2) : arg.slice(2, eq);
      // allowNegative: --no-NAME is NAME set to false, unless NAME takes a string.
      const negative = allowNegative && name.startsWith("no-") && typeOf(name.slice(3)) !== "string";
      if (negative) name = name.slice(3);
      if (eq === -1) {
        let value, inlineValue;
        if (!negative && typeOf(name) === "string" && queue.length) {
          value = take();
          inlineValue = false;
        }
        tokens.push({ kind: "option", name, rawName: arg, index, value, inlineValue, negative });
      } else {
        tokens.push({ kind: "option", name, rawName: arg.slice(0, eq), index, value: arg.slice(eq + 1),
          inlineValue: true, negative });
      }
      continue;
    }
    tokens.push({ kind: "positional", index, value: arg });
  }
  return tokens;
}

function checkToken(token, options, allowPositionals) {
  const o = own(options, token.name) ? options[token.name] : null;
  const shortAndLong = o && o.short ? `-${o.short}, --${token.name}` : `--${token.name}`;
  if (!o) {
    const hint = allowPositionals
      ? `. To specify a positional argument starting with a '-', place it at the end of the command after '--', as in '-- ${JSON.stringify(token.rawName)}`
      : "";
    throw parseError("ERR_PARSE_ARGS_UNKNOWN_OPTION", `Unknown option '${token.rawName}'${hint}`);
  }
  if (o.type === "string" && typeof token.value !== "string")
    throw parseError("ERR_PARSE_ARGS_INVALID_OPTION_VALUE", `Option '${shortAndLong} <value>' argument missing`);
  if (o.type === "boolean" && token.value !== undefined)
    throw parseError("ERR_PARSE_ARGS_INVALID_OPTION_VALUE", `Option '${shortAndLong}' does not take an argument`);
  if (o.type === "string" && !token.inlineValue && token.value.length > 1 && token.value.startsWith("-")) {
    const short = token.rawName.length === 2 && token.rawName[1] !== "-" ? ` or '${token.rawName}-XYZ'` : "";
    throw parseError("ERR_PARSE_ARGS_INVALID_OPTION_VALUE",
      `Option '${token.rawName}' argument is ambiguous.\nDid you forget to specify the option argument for '${token.rawName}'?\n` +
        `To specify an option argument starting with a dash use '--${token.name}=-XYZ'${short}.`);
  }
}

// parseArgs({args, options, strict = true, allowPositionals = !strict,
// tokens = false}) -> {values, positionals, tokens?}, as Node's
// util.parseArgs. `args` defaults to the script's arguments.
export function parseArgs(config = {}) {
  if (config === null || typeof config !== "object") throw argError('"config" argument', "of type object", config);
  const args = config.args === undefined ? _native.core.arguments.slice() : config.args;
  const strict = config.strict ?? true;
  const allowPositionals = config.allowPositionals ?? !strict;
  const wantTokens = config.tokens ?? false;
  const allowNegative = config.allowNegative ?? false;
  const options = config.options ?? {};
  if (!Array.isArray(args)) throw argError('"args" argument', "an instance of Array", args);
  for (const [name, v] of [["strict", strict], ["allowPositionals", allowPositionals], ["tokens", wantTokens],
    ["allowNegative", allowNegative]])
    if (typeof v !== "boolean") throw argError(`"${name}" argument`, "of type boolean", v);
  if (options === null || typeof options !== "object") throw argError('"options" argument', "of type object", options);
  checkConfig(options);

  const tokens = tokenize(args.map(String), options, allowNegative);
  const values = { __proto__: null };
  const positionals = [];
  for (const token of tokens) {
    if (token.kind === "positional") {
      if (!allowPositionals)
        throw parseError("ERR_PARSE_ARGS_UNEXPECTED_POSITIONAL",
          `Unexpected argument '${token.value}'. This command does not take positional arguments`);
      positionals.push(token.value);
      continue;
    }
    if (token.kind !== "option") continue;
    if (strict) checkToken(token, options, allowPositionals);
    if (token.name === "__proto__") continue;
    const o = own(options, token.name) ? options[token.name] : null;
    // What was given, as Node keeps it (a value for a boolean only outside strict mode).
    const value = token.value ?? !token.negative;
    if (o && o.multiple) (values[token.name] ??= []).push(value);
    else values[token.name] = value;
  }
  for (const name of Object.keys(options)) {
    if (name === "__proto__") continue;
    const d = options[name].default;
    if (d !== undefined && values[name] === undefined) values[name] = Array.isArray(d) ? d.slice() : d;
  }
  const result = { values, positionals };
  if (wantTokens)
    result.tokens = tokens.map((t) => {
      if (t.kind !== "option") return t;
      const { kind, name, rawName, index, value, inlineValue } = t;
      return value === undefined ? { kind, name, rawName, index } : { kind, name, rawName, index, value, inlineValue };
    });
  return result;
}

/** Calls `fn(item, index)` for every item of `items` (an iterable or an
 *  async iterable), with at most `concurrency` calls unsettled at once, and
 *  resolves to the results in the items' order, as Python's
 *  ThreadPoolExecutor(n).map on the loop. The first rejection rejects the
 *  whole and starts no more items (those running are left to end); with
 *  `settled: true` each result is `{status, value}` or `{status, reason}`
 *  instead, as Promise.allSettled gives. An aborted `signal` rejects with its
 *  reason and starts no more. */
export async function mapConcurrent(items, fn, { concurrency = _native.core.cpuCount, settled = false, signal } = {}) {
  if (typeof fn !== "function") throw new TypeError(`mapConcurrent: fn must be a function, not ${typeof fn}`);
  if (!(Number.isInteger(concurrency) && concurrency >= 1) && concurrency !== Infinity)
    throw new RangeError(`mapConcurrent: concurrency must be an integer of at least 1, not ${String(concurrency)}`);
  if (items == null || (typeof items[Symbol.iterator] !== "function" && typeof items[Symbol.asyncIterator] !== "function"))
    throw new TypeError("mapConcurrent: items must be iterable");
  signal?.throwIfAborted();
  const source = typeof items[Symbol.asyncIterator] === "function" ? items[Symbol.asyncIterator]() : items[Symbol.iterator]();
  return new Promise((resolve, reject) => {
    const results = [];
    let index = 0, running = 0, pulling = false, exhausted = false, finished = false;
    const end = (failed, reason) => {
      if (finished) return;
      finished = true;
      signal?.removeEventListener("abort", onAbort);
      if (!failed) return resolve(results);
      // The items not taken are given up, as a for...of left early does.
      if (!exhausted) Promise.resolve().then(() => source.return?.()).catch(() => {});
      reject(reason);
    };
    const onAbort = () => end(true, signal.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    const settle = (i, ok, v) => {
      running--;
      if (!finished) {
        if (settled) results[i] = ok ? { status: "fulfilled", value: v } : { status: "rejected", reason: v };
        else if (ok) results[i] = v;
        else return end(true, v);
      }
      if (exhausted && running === 0) end(false);
      else pump();
    };
    // One pull at a time (an async iterator is asked once at a time), and
    // only while there is room: items are taken as they can start.
    const pump = async () => {
      if (pulling || finished) return;
      pulling = true;
      try {
        while (!finished && !exhausted && running < concurrency) {
          const step = await source.next();
          if (finished) break;
          if (step.done) {
            exhausted = true;
            break;
          }
          const i = index++;
          running++;
          Promise.resolve(step.value).then((item) => fn(item, i)).then((v) => settle(i, true, v), (e) => settle(i, false, e));
        }
      } catch (e) {
        exhausted = true;  // the iterator itself failed: it is not asked again
        return end(true, e);
      } finally {
        pulling = false;
      }
      if (exhausted && running === 0) end(false);
    };
    pump();
  });
}

// `import util from "kiv:util"`, as with Node's modules: the namespace itself.
import * as self from "kiv:util";
export default self;
