// kiv:console: the console object, and the formatter and inspector behind it
// (kiv:util re-exports them). Output follows Node's util.format and
// util.inspect, so that what a Node user expects to see is what kiv prints.
const core = _native.core;

const kObjectType = 0;
const kArrayType = 1;
const kArrayExtrasType = 2;
const kMinLineWidth = 16;

const customInspect = Symbol.for("nodejs.util.inspect.custom");

export const defaultOptions = {
  showHidden: false,
  depth: 2,
  colors: false,
  customInspect: true,
  showProxy: false,
  maxArrayLength: 100,
  maxStringLength: 10000,
  breakLength: 80,
  compact: 3,
  sorted: false,
  getters: false,
  numericSeparator: false,
};

// --- type checks: the engine's class (builtinClass), else brand checks -------

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const isEnumerable = (o, k) => Object.prototype.propertyIsEnumerable.call(o, k);

function brand(fn) {
  return (v) => {
    try {
      fn(v);
      return true;
    } catch {
      return false;
    }
  };
}
const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
const TypedArrayProto = Object.getPrototypeOf(Uint8Array.prototype);
const typedArrayLength = getter(TypedArrayProto, "length");
const typedArrayTag = getter(TypedArrayProto, Symbol.toStringTag);
const mapSize = getter(Map.prototype, "size");
const setSize = getter(Set.prototype, "size");
const isWeakMap = brand((v) => WeakMap.prototype.has.call(v, v));
const isWeakSet = brand((v) => WeakSet.prototype.has.call(v, v));
const dataViewLength = getter(DataView.prototype, "byteLength");
const isDataView = brand((v) => dataViewLength.call(v));
const isTypedArray = (v) => typedArrayTag.call(v) !== undefined;
const isSymbolObject = brand((v) => Symbol.prototype.valueOf.call(v));
const GeneratorFunction = Object.getPrototypeOf(function* () {});
const AsyncFunction = Object.getPrototypeOf(async function () {});
const AsyncGeneratorFunction = Object.getPrototypeOf(async function* () {});
function isByteArray(v) {
  const BA = core.ByteArray;
  return typeof BA === "function" && v instanceof BA && v !== BA.prototype;
}

// Names of the global constructors, found on first use: listing the global
// makes the engine create every lazy standard class.
let builtInObjects = null;
function isBuiltInName(name) {
  if (builtInObjects === null)
    builtInObjects = new Set(Object.getOwnPropertyNames(globalThis).filter((n) => /^[A-Z][a-zA-Z0-9]+$/.test(n)));
  return builtInObjects.has(name);
}

// --- colours ------------------------------------------------------------------

export const styles = {
  special: "cyan",
  number: "yellow",
  bigint: "yellow",
  boolean: "yellow",
  undefined: "grey",
  null: "bold",
  string: "green",
  symbol: "green",
  date: "magenta",
  regexp: "red",
  module: "underline",
};
export const colors = {
  bold: [1, 22],
  italic: [3, 23],
  underline: [4, 24],
  inverse: [7, 27],
  white: [37, 39],
  grey: [90, 39],
  black: [30, 39],
  blue: [34, 39],
  cyan: [36, 39],
  green: [32, 39],
  magenta: [35, 39],
  red: [31, 39],
  yellow: [33, 39],
};

function stylizeWithColor(str, styleType) {
  const style = styles[styleType];
  const color = style !== undefined ? colors[style] : undefined;
  return color !== undefined ? `\u001b[${color[0]}m${str}\u001b[${color[1]}m` : str;
}

function stylizeNoColor(str) {
  return str;
}

const colorCodes = /\u001b\[\d\d?m/g;
// The width a string takes on the screen, its colour codes aside.
function width(ctx, str) {
  return ctx.colors ? str.replace(colorCodes, "").length : str.length;
}

// Columns on a terminal: East Asian wide characters (and the emoji blocks)
// take two, control characters, combining marks and variation selectors
// none, as Node counts them.
const isFullWidth = (c) => c >= 0x1100 && (c <= 0x115f || c === 0x2329 || c === 0x232a ||
  (c >= 0x2e80 && c <= 0x3247 && c !== 0x303f) || (c >= 0x3250 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0xa4c6) ||
  (c >= 0xa960 && c <= 0xa97c) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
  (c >= 0xfe10 && c <= 0xfe19) || (c >= 0xfe30 && c <= 0xfe6b) || (c >= 0xff01 && c <= 0xff60) ||
  (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1b000 && c <= 0x1b001) || (c >= 0x1f200 && c <= 0x1f251) ||
  (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f680 && c <= 0x1f6ff) || (c >= 0x1f900 && c <= 0x1f9ff) ||
  (c >= 0x20000 && c <= 0x3fffd));
const isZeroWidth = (c) => c <= 0x1f || (c >= 0x7f && c <= 0x9f) || (c >= 0x300 && c <= 0x36f) ||
  (c >= 0x200b && c <= 0x200f) || (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe00 && c <= 0xfe0f) ||
  (c >= 0xfe20 && c <= 0xfe2f) || (c >= 0xe0100 && c <= 0xe01ef);
function screenWidth(str, colored) {
  if (colored) str = str.replace(colorCodes, "");
  // Printable ASCII, nearly always: a loop, since a regular expression per
  // element made logging arrays of numbers 15 % slower.
  let ascii = true;
  for (let i = 0; i < str.length; i++) {
    const c = str.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) {
      ascii = false;
      break;
    }
  }
  if (ascii) return str.length;
  let n = 0;
  for (const ch of str.normalize("NFC")) {
    const c = ch.codePointAt(0);
    if (isFullWidth(c)) n += 2;
    else if (!isZeroWidth(c)) n++;
  }
  return n;
}

// --- primitives --------------------------------------------------------------

// Escapes of the control characters. Built with plain string operations:
// the first call of a built-in such as padStart costs more at start-up than
// the whole table.
const HEX_DIGITS = "0123456789ABCDEF";
const meta = [];
for (let i = 0; i < 0xa0; i++) meta[i] = i < 0x20 || i >= 0x7f ? "\\x" + HEX_DIGITS[i >> 4] + HEX_DIGITS[i & 15] : "";
Object.assign(meta, { 8: "\\b", 9: "\\t", 10: "\\n", 12: "\\f", 13: "\\r", 39: "\\'", 92: "\\\\" });
const strEscapeTest = /[\x00-\x1f\x27\x5c\x7f-\x9f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const strEscapeTestSingle = /[\x00-\x1f\x5c\x7f-\x9f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

function strEscape(str) {
  let quote = 39;
  let test = strEscapeTest;
  if (str.includes("'")) {
    if (!str.includes('"')) quote = -1;
    else if (!str.includes("`") && !str.includes("${")) quote = -2;
    if (quote !== 39) test = strEscapeTestSingle;
  }
  if (!test.test(str)) return addQuotes(str, quote);
  let result = "";
  let last = 0;
  for (let i = 0; i < str.length; i++) {
    const point = str.charCodeAt(i);
    if (point === quote || point === 92 || point < 32 || (point > 126 && point < 160)) {
      result += str.slice(last, i) + meta[point];
      last = i + 1;
    } else if (point >= 0xd800 && point <= 0xdfff) {
      if (point <= 0xdbff && i + 1 < str.length) {
        const next = str.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++;
          continue;
        }
      }
      result += `${str.slice(last, i)}\\u${point.toString(16)}`;
      last = i + 1;
    }
  }
  if (last !== str.length) result += str.slice(last);
  return addQuotes(result, quote);
}

function addQuotes(str, quote) {
  if (quote === -1) return `"${str}"`;
  if (quote === -2) return `\`${str}\``;
  return `'${str}'`;
}

function formatNumber(n) {
  return Object.is(n, -0) ? "-0" : `${n}`;
}

function formatPrimitive(ctx, value) {
  const fn = ctx.stylize;
  switch (typeof value) {
    case "string": {
      let trailer = "";
      if (value.length > ctx.maxStringLength) {
        const remaining = value.length - ctx.maxStringLength;
        value = value.slice(0, ctx.maxStringLength);
        trailer = `... ${remaining} more character${remaining > 1 ? "s" : ""}`;
      }
      if (ctx.compact !== true && value.length > kMinLineWidth && value.length > ctx.breakLength - ctx.indentationLvl - 4) {
        return (
          value
            .split(/(?<=\n)/)
            .map((line) => fn(strEscape(line), "string"))
            .join(` +\n${" ".repeat(ctx.indentationLvl + 2)}`) + trailer
        );
      }
      return fn(strEscape(value), "string") + trailer;
    }
    case "number":
      return fn(formatNumber(value), "number");
    case "bigint":
      return fn(`${value}n`, "bigint");
    case "boolean":
      return fn(`${value}`, "boolean");
    case "undefined":
      return fn("undefined", "undefined");
    default:
      return fn(Symbol.prototype.toString.call(value), "symbol");
  }
}

// --- objects -------------------------------------------------------------------

function getConstructorName(obj) {
  const start = obj;
  let firstProto;
  while (obj) {
    const d = Object.getOwnPropertyDescriptor(obj, "constructor");
    if (d !== undefined && typeof d.value === "function" && d.value.name !== "" && isInstanceof(start, d.value))
      return String(d.value.name);
    obj = Object.getPrototypeOf(obj);
    if (firstProto === undefined) firstProto = obj;
  }
  if (firstProto === null) return null;
  return "Object";
}

function isInstanceof(obj, ctor) {
  try {
    return obj instanceof ctor;
  } catch {
    return false;
  }
}

function getPrefix(constructor, tag, fallback, size = "") {
  if (constructor === null) {
    if (tag !== "" && fallback !== tag) return `[${fallback}${size}: null prototype] [${tag}] `;
    return `[${fallback}${size}: null prototype] `;
  }
  if (tag !== "" && constructor !== tag) return `${constructor}${size} [${tag}] `;
  return `${constructor}${size} `;
}

function getKeys(value, showHidden) {
  const symbols = Object.getOwnPropertySymbols(value);
  let keys;
  if (showHidden) {
    keys = Object.getOwnPropertyNames(value);
    keys.push(...symbols);
  } else {
    try {
      keys = Object.keys(value);
    } catch (err) {
      // A module namespace with a binding not initialized yet (an import
      // cycle): its names are all enumerable exports.
      if (!(err instanceof ReferenceError) || core.builtinClass(value) !== "ModuleNamespace") throw err;
      keys = Object.getOwnPropertyNames(value);
    }
    keys.push(...symbols.filter((k) => isEnumerable(value, k)));
  }
  return keys;
}

// A namespace's exports; one read before its module has set it (a cycle)
// shows as <uninitialized>, as in Node.
function formatNamespace(keys, ctx, value, recurseTimes) {
  const output = keys.map((key) => {
    try {
      return formatProperty(ctx, value, recurseTimes, key, kObjectType);
    } catch (err) {
      if (!(err instanceof ReferenceError)) throw err;
      const shown = formatProperty(ctx, { [key]: "" }, recurseTimes, key, kObjectType);
      return shown.slice(0, shown.lastIndexOf(" ") + 1) + ctx.stylize("<uninitialized>", "special");
    }
  });
  keys.length = 0;
  return output;
}

const indexRegExp = /^(0|[1-9][0-9]*)$/;
function isIndex(key) {
  return typeof key === "string" && indexRegExp.test(key) && Number(key) < 2 ** 32 - 1;
}

// Own keys list the indexes first, in order: the others are those after
// the last index, without testing each index.
function getNonIndexKeys(value, showHidden) {
  const all = Reflect.ownKeys(value);
  let first = all.length;
  while (first > 0 && !isIndex(all[first - 1])) first--;
  const keys = [];
  for (let i = first; i < all.length; i++) if (showHidden || isEnumerable(value, all[i])) keys.push(all[i]);
  return keys;
}

function getFunctionBase(value, constructor, tag) {
  let source = "";
  try {
    source = Function.prototype.toString.call(value);
  } catch {}
  if (source.startsWith("class") && source.endsWith("}")) {
    const name = (hasOwn(value, "name") && value.name) || "(anonymous)";
    let base = `class ${name}`;
    if (constructor !== "Function" && constructor !== null) base += ` [${constructor}]`;
    if (tag !== "" && constructor !== tag) base += ` [${tag}]`;
    if (constructor !== null) {
      const superName = Object.getPrototypeOf(value).name;
      if (superName) base += ` extends ${superName}`;
    } else {
      base += " extends [null prototype]";
    }
    return `[${base}]`;
  }
  let type = "Function";
  const proto = Object.getPrototypeOf(value);
  if (proto === GeneratorFunction) type = "GeneratorFunction";
  else if (proto === AsyncFunction) type = "AsyncFunction";
  else if (proto === AsyncGeneratorFunction) type = "AsyncGeneratorFunction";
  let base = `[${type}`;
  if (constructor === null) base += " (null prototype)";
  base += value.name === "" ? " (anonymous)" : `: ${value.name}`;
  base += "]";
  if (constructor !== type && constructor !== null) base += ` ${constructor}`;
  if (tag !== "" && constructor !== tag) base += ` [${tag}]`;
  return base;
}

// The engine's frames ("fn@file:line:col") in the form Node users read
// ("    at fn (file:line:col)").
function frameLines(stack) {
  const out = [];
  for (const line of stack.split("\n")) {
    if (line === "") continue;
    const m = /^(.*?)@(.*?)(?::(\d+):(\d+))?$/.exec(line);
    if (!m) return null;
    const where = m[3] ? `${m[2]}:${m[3]}:${m[4]}` : m[2];
    out.push(m[1] ? `    at ${m[1]} (${where})` : `    at ${where}`);
  }
  return out;
}

function errorToString(err) {
  try {
    return Error.prototype.toString.call(err);
  } catch {
    return "Error";
  }
}

// The stack as Node shows it: "Name: message" and the frames. A stack a
// script set itself is kept as it is.
export function errorStack(err) {
  let stack;
  try {
    stack = err.stack;
  } catch {}
  if (!stack) return errorToString(err);
  stack = String(stack);
  const frames = frameLines(stack);
  if (frames === null) return stack;
  const header = errorToString(err);
  return frames.length ? `${header}\n${frames.join("\n")}` : header;
}

function improveStack(stack, constructor, name, tag) {
  let len = name.length;
  if (
    constructor === null ||
    (name.endsWith("Error") && stack.startsWith(name) && (stack.length === len || stack[len] === ":" || stack[len] === "\n"))
  ) {
    let fallback = "Error";
    if (constructor === null) {
      const start = /^([A-Z][a-z_ A-Z0-9[\]()-]+)(?::|\n\s+at)/.exec(stack) || /^([a-z_A-Z0-9-]*Error)$/.exec(stack);
      fallback = (start && start[1]) || "";
      len = fallback.length;
      fallback = fallback || "Error";
    }
    const prefix = getPrefix(constructor, tag, fallback).slice(0, -1);
    if (name !== prefix) {
      if (prefix.includes(name)) stack = len === 0 ? `${prefix}: ${stack}` : `${prefix}${stack.slice(len)}`;
      else stack = `${prefix} [${name}]${stack.slice(len)}`;
    }
  }
  return stack;
}

function formatError(err, constructor, tag, ctx, keys) {
  const name = err.name != null ? String(err.name) : "Error";
  let stack = errorStack(err);
  if (!ctx.showHidden && keys.length !== 0) {
    for (const key of ["name", "message", "stack"]) {
      const i = keys.indexOf(key);
      if (i !== -1 && stack.includes(err[key])) keys.splice(i, 1);
    }
  }
  if ("cause" in err && !keys.includes("cause")) keys.push("cause");
  if (Array.isArray(err.errors) && !keys.includes("errors")) keys.push("errors");
  stack = improveStack(stack, constructor, name, tag);
  let pos = (err.message && stack.indexOf(err.message)) || -1;
  if (pos !== -1) pos += err.message.length;
  if (stack.indexOf("\n    at", pos) === -1) stack = `[${stack}]`;
  if (ctx.indentationLvl !== 0) stack = stack.replace(/\n/g, `\n${" ".repeat(ctx.indentationLvl)}`);
  return stack;
}

const BOXED = new Set(["Number", "String", "Boolean", "BigInt"]);

function formatBoxed(value, cls, ctx, keys, constructor, tag) {
  const type = BOXED.has(cls) ? cls : "Symbol";
  const primitive = globalThis[type].prototype.valueOf.call(value);
  if (type === "String") keys.splice(0, primitive.length);
  let base = `[${type}`;
  if (type !== constructor) base += constructor === null ? " (null prototype)" : ` (${constructor})`;
  base += `: ${formatPrimitive({ ...ctx, compact: true, stylize: stylizeNoColor }, primitive)}]`;
  if (tag !== "" && tag !== constructor) base += ` [${tag}]`;
  if (keys.length !== 0 || !ctx.colors) return base;
  return ctx.stylize(base, type.toLowerCase());
}

function formatValue(ctx, value, recurseTimes, typedArray) {
  if (typeof value !== "object" && typeof value !== "function") return formatPrimitive(ctx, value);
  if (value === null) return ctx.stylize("null", "null");
  // A proxy is shown as its target, so that none of its traps runs, as in Node.
  for (let target; (target = core.proxyTarget(value)) !== undefined; value = target)
    if (target === null) return ctx.stylize("<Revoked Proxy>", "special");
  if (ctx.customInspect) {
    let fn;
    try {
      fn = value[customInspect];
    } catch {}
    if (typeof fn === "function" && fn !== inspect) {
      const depth = ctx.depth === null ? null : ctx.depth - recurseTimes;
      const options = { ...ctx, depth };
      const result = fn.call(value, depth, options, inspect);
      if (result !== value) {
        if (typeof result !== "string") return formatValue(ctx, result, recurseTimes);
        return result.replace(/\n/g, `\n${" ".repeat(ctx.indentationLvl)}`);
      }
    }
  }
  if (ctx.seen.includes(value)) {
    if (ctx.circular === undefined) ctx.circular = new Map();
    let index = ctx.circular.get(value);
    if (index === undefined) {
      index = ctx.circular.size + 1;
      ctx.circular.set(value, index);
    }
    return ctx.stylize(`[Circular *${index}]`, "special");
  }
  return formatRaw(ctx, value, recurseTimes, typedArray);
}

function formatRaw(ctx, value, recurseTimes, typedArray) {
  let keys;
  const cls = core.builtinClass(value);
  const constructor = getConstructorName(value);
  let tag = "";
  try {
    tag = value[Symbol.toStringTag];
  } catch {}
  // An object without a prototype whose own tag is listed with its keys is
  // named by that tag, as Node names it: [Tag: null prototype].
  let objectName = "Object";
  if (typeof tag !== "string" || (tag !== "" && (ctx.showHidden ? hasOwn : isEnumerable)(value, Symbol.toStringTag))) {
    if (constructor === null && typeof tag === "string") objectName = tag;
    tag = "";
  }
  // The kind named for an object without a prototype cut off by depth.
  let fallback = objectName;
  const prefixOf = (kind, size) => getPrefix(constructor, tag, (fallback = kind), size);
  let base = "";
  let formatter = () => [];
  let braces;
  let extrasType = kObjectType;
  let noIterator = true;
  // What the entries are read from when columns are laid out.
  let elements = value;

  if (Symbol.iterator in value || constructor === null || isByteArray(value)) {
    noIterator = false;
    if (Array.isArray(value)) {
      const prefix = constructor !== "Array" || tag !== "" ? prefixOf("Array", `(${value.length})`) : "";
      keys = getNonIndexKeys(value, ctx.showHidden);
      braces = [`${prefix}[`, "]"];
      if (value.length === 0 && keys.length === 0) return `${braces[0]}]`;
      extrasType = kArrayExtrasType;
      formatter = formatArray;
    } else if (cls === "Set") {
      const size = setSize.call(value);
      const prefix = prefixOf("Set", `(${size})`);
      keys = getKeys(value, ctx.showHidden);
      formatter = (c, v, r) => formatSet(value, c, r);
      if (size === 0 && keys.length === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, "}"];
    } else if (cls === "Map") {
      const size = mapSize.call(value);
      const prefix = prefixOf("Map", `(${size})`);
      keys = getKeys(value, ctx.showHidden);
      formatter = (c, v, r) => formatMap(value, c, r);
      if (size === 0 && keys.length === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, "}"];
    } else if (cls === "Other" && isTypedArray(value)) {
      keys = getNonIndexKeys(value, ctx.showHidden);
      const size = typedArrayLength.call(value);
      const prefix = prefixOf(typedArrayTag.call(value), `(${size})`);
      braces = [`${prefix}[`, "]"];
      if (size === 0 && keys.length === 0 && !ctx.showHidden) return `${braces[0]}]`;
      formatter = (c, v, r) => formatTypedArray(value, size, c, r);
      extrasType = kArrayExtrasType;
    } else if (isByteArray(value)) {
      // The bytes, as a Uint8Array over the same memory would show them.
      const bytes = new Uint8Array(value.buffer);
      keys = getKeys(value, ctx.showHidden);
      const prefix = prefixOf("ByteArray", `(${bytes.length})`);
      braces = [`${prefix}[`, "]"];
      if (bytes.length === 0 && keys.length === 0) return `${braces[0]}]`;
      formatter = (c, v, r) => formatTypedArray(bytes, bytes.length, c, r, true);
      extrasType = kArrayExtrasType;
      elements = bytes;
    } else {
      noIterator = true;
    }
  }
  if (noIterator) {
    keys = getKeys(value, ctx.showHidden);
    braces = ["{", "}"];
    const error = cls === "Error" || value instanceof Error;
    if (constructor === "Object" && !error && cls !== "Promise") {
      if (cls === "Arguments") braces[0] = "[Arguments] {";
      else if (tag !== "") braces[0] = `${getPrefix(constructor, tag, objectName)}{`;
      if (keys.length === 0) return `${braces[0]}}`;
    } else if (typeof value === "function") {
      base = getFunctionBase(value, constructor, tag);
      if (keys.length === 0) return ctx.stylize(base, "special");
    } else if (cls === "RegExp") {
      // Without a prototype its source and flags are not reachable as properties.
      base = RegExp.prototype.toString.call(constructor !== null ? value : new RegExp(value));
      const prefix = prefixOf("RegExp");
      if (prefix !== "RegExp ") base = `${prefix}${base}`;
      if (keys.length === 0 || (recurseTimes > ctx.depth && ctx.depth !== null)) return ctx.stylize(base, "regexp");
    } else if (cls === "Date") {
      const time = Date.prototype.getTime.call(value);
      base = Number.isNaN(time) ? Date.prototype.toString.call(value) : Date.prototype.toISOString.call(value);
      const prefix = prefixOf("Date");
      if (prefix !== "Date ") base = `${prefix}${base}`;
      if (keys.length === 0) return ctx.stylize(base, "date");
    } else if (error) {
      base = formatError(value, constructor, tag, ctx, keys);
      if (keys.length === 0) return base;
    } else if (cls === "ArrayBuffer" || cls === "SharedArrayBuffer") {
      const prefix = prefixOf(cls);
      if (typedArray === undefined) formatter = formatArrayBuffer;
      else if (keys.length === 0) return `${prefix}{ byteLength: ${formatPrimitive(ctx, value.byteLength)} }`;
      braces[0] = `${prefix}{`;
      keys.unshift("byteLength");
    } else if (cls === "Other" && isDataView(value)) {
      braces[0] = `${prefixOf("DataView")}{`;
      keys.unshift("byteLength", "byteOffset", "buffer");
    } else if (cls === "Promise") {
      const state = core.promiseState(value);
      braces[0] = `${prefixOf("Promise")}{`;
      formatter = (c, v, r) => formatPromise(state, c, r);
    } else if (cls === "Other" && isWeakSet(value)) {
      braces[0] = `${prefixOf("WeakSet")}{`;
      formatter = () => [ctx.stylize("<items unknown>", "special")];
    } else if (cls === "Other" && isWeakMap(value)) {
      braces[0] = `${prefixOf("WeakMap")}{`;
      formatter = () => [ctx.stylize("<items unknown>", "special")];
    } else if (cls === "ModuleNamespace" && constructor === null && (tag === "Module" || objectName === "Module")) {
      braces[0] = `${getPrefix(constructor, tag, "Module")}{`;
      formatter = (c, v, r) => formatNamespace(keys, c, v, r);
    } else if (BOXED.has(cls) || (cls === "Other" && isSymbolObject(value))) {
      base = formatBoxed(value, cls, ctx, keys, constructor, tag);
      if (keys.length === 0) return base;
    } else {
      const prefix = prefixOf(cls === "Arguments" ? "Arguments" : objectName);
      if (keys.length === 0) return `${prefix}{}`;
      braces[0] = `${prefix}{`;
    }
  }

  if (recurseTimes > ctx.depth && ctx.depth !== null) {
    let name = getPrefix(constructor, tag, fallback).slice(0, -1);
    if (constructor !== null) name = `[${name}]`;
    return ctx.stylize(name, "special");
  }
  recurseTimes += 1;
  ctx.seen.push(value);
  ctx.currentDepth = recurseTimes;
  let output;
  const indentationLvl = ctx.indentationLvl;
  try {
    output = formatter(ctx, value, recurseTimes);
    for (const key of keys) output.push(formatProperty(ctx, value, recurseTimes, key, extrasType));
  } catch (err) {
    // The engine's "too much recursion".
    if ((typeof InternalError === "function" && err instanceof InternalError) || err instanceof RangeError) {
      ctx.seen.pop();
      ctx.indentationLvl = indentationLvl;
      return `[${getPrefix(constructor, tag, "Object").slice(0, -1)}: Inspection interrupted prematurely. Maximum call stack size exceeded.]`;
    }
    throw err;
  }
  if (ctx.circular !== undefined) {
    const index = ctx.circular.get(value);
    if (index !== undefined) {
      const reference = ctx.stylize(`<ref *${index}>`, "special");
      base = base === "" ? reference : `${reference} ${base}`;
    }
  }
  ctx.seen.pop();
  if (ctx.sorted) {
    const cmp = ctx.sorted === true ? undefined : ctx.sorted;
    if (extrasType === kObjectType) output.sort(cmp);
    else if (keys.length > 1) {
      const sorted = output.slice(output.length - keys.length).sort(cmp);
      output.splice(output.length - keys.length, keys.length, ...sorted);
    }
  }
  return reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, elements);
}

function formatProperty(ctx, value, recurseTimes, key, type) {
  const s = ctx.stylize;
  let str;
  let extra = " ";
  const desc = Object.getOwnPropertyDescriptor(value, key) || { value: value[key], enumerable: true };
  if (desc.value !== undefined) {
    const diff = ctx.compact !== true || type !== kObjectType ? 2 : 3;
    ctx.indentationLvl += diff;
    str = formatValue(ctx, desc.value, recurseTimes);
    if (diff === 3 && ctx.breakLength < screenWidth(str, ctx.colors)) extra = `\n${" ".repeat(ctx.indentationLvl)}`;
    ctx.indentationLvl -= diff;
  } else if (desc.get !== undefined) {
    const label = desc.set !== undefined ? "Getter/Setter" : "Getter";
    if (ctx.getters && (ctx.getters === true || (ctx.getters === "get" && desc.set === undefined) || (ctx.getters === "set" && desc.set !== undefined))) {
      try {
        const v = desc.get.call(value);
        ctx.indentationLvl += 2;
        if (v === null) str = `${s(`[${label}:`, "special")} ${s("null", "null")}${s("]", "special")}`;
        else if (typeof v === "object") str = `${s(`[${label}]`, "special")} ${formatValue(ctx, v, recurseTimes)}`;
        else str = `${s(`[${label}:`, "special")} ${formatPrimitive(ctx, v)}${s("]", "special")}`;
        ctx.indentationLvl -= 2;
      } catch (err) {
        str = `${s(`[${label}: <Inspection threw (${err && err.message})>]`, "special")}`;
      }
    } else {
      str = s(`[${label}]`, "special");
    }
  } else if (desc.set !== undefined) {
    str = s("[Setter]", "special");
  } else {
    str = s("undefined", "undefined");
  }
  if (type === kArrayType) return str;
  let name;
  if (typeof key === "symbol") name = `[${s(strEscapeBare(key.toString()), "symbol")}]`;
  else if (key === "__proto__") name = "['__proto__']";
  else if (desc.enumerable === false) name = `[${strEscapeBare(key)}]`;
  else if (/^[a-zA-Z_][a-zA-Z_0-9]*$/.test(key)) name = s(key, "name");
  else name = s(strEscape(key), "string");
  return `${name}:${extra}${str}`;
}

// Escapes without quotes, for symbol descriptions and hidden keys.
function strEscapeBare(s) {
  return s.replace(/[\x00-\x1f\x27\x5c\x7f-\x9f]/g, (c) => meta[c.charCodeAt(0)]);
}

function formatArray(ctx, value, recurseTimes) {
  const length = value.length;
  const len = Math.min(Math.max(0, ctx.maxArrayLength), length);
  const remaining = length - len;
  const output = [];
  // The run of plain data elements at once; from a hole or an accessor on,
  // one property at a time.
  const values = core.dataElements(value, len);
  ctx.indentationLvl += 2;
  for (let i = 0; i < values.length; i++) output.push(formatValue(ctx, values[i], recurseTimes));
  ctx.indentationLvl -= 2;
  for (let i = values.length; i < len; i++) {
    if (!hasOwn(value, i)) return formatSpecialArray(ctx, value, recurseTimes, len, output, i);
    output.push(formatProperty(ctx, value, recurseTimes, i, kArrayType));
  }
  if (remaining > 0) output.push(remainingText(remaining));
  return output;
}

function remainingText(remaining) {
  return `... ${remaining} more item${remaining > 1 ? "s" : ""}`;
}

// Arrays with holes: runs of missing entries are counted.
function formatSpecialArray(ctx, value, recurseTimes, maxLength, output, i) {
  const keys = Object.keys(value);
  let index = i;
  for (; i < keys.length && output.length < maxLength; i++) {
    const key = keys[i];
    const tmp = +key;
    if (tmp > 2 ** 32 - 2) break;
    if (`${index}` !== key) {
      if (!indexRegExp.test(key)) break;
      const empty = tmp - index;
      output.push(ctx.stylize(`<${empty} empty item${empty > 1 ? "s" : ""}>`, "undefined"));
      index = tmp;
      if (output.length === maxLength) break;
    }
    output.push(formatProperty(ctx, value, recurseTimes, key, kArrayType));
    index++;
  }
  const remaining = value.length - index;
  if (output.length !== maxLength) {
    if (remaining > 0) output.push(ctx.stylize(`<${remaining} empty item${remaining > 1 ? "s" : ""}>`, "undefined"));
  } else if (remaining > 0) {
    output.push(remainingText(remaining));
  }
  return output;
}

function formatTypedArray(value, length, ctx, recurseTimes, plain) {
  const maxLength = Math.min(Math.max(0, ctx.maxArrayLength), length);
  const remaining = length - maxLength;
  const output = new Array(maxLength);
  for (let i = 0; i < maxLength; i++) output[i] = formatPrimitive(ctx, value[i]);
  if (remaining > 0) output[maxLength] = remainingText(remaining);
  if (ctx.showHidden && !plain) {
    ctx.indentationLvl += 2;
    for (const key of ["BYTES_PER_ELEMENT", "length", "byteLength", "byteOffset", "buffer"])
      output.push(`[${key}]: ${formatValue(ctx, value[key], recurseTimes, true)}`);
    ctx.indentationLvl -= 2;
  }
  return output;
}

function formatArrayBuffer(ctx, value) {
  let bytes;
  try {
    bytes = new Uint8Array(value);
  } catch {
    return [ctx.stylize("(detached)", "special")];
  }
  const n = Math.min(ctx.maxArrayLength, bytes.length);
  let hex = "";
  for (let i = 0; i < n; i++) hex += (i ? " " : "") + bytes[i].toString(16).padStart(2, "0");
  const remaining = bytes.length - ctx.maxArrayLength;
  if (remaining > 0) hex += ` ... ${remaining} more byte${remaining > 1 ? "s" : ""}`;
  return [`${ctx.stylize("[Uint8Contents]", "special")}: <${hex}>`];
}

function formatSet(set, ctx, recurseTimes) {
  const length = setSize.call(set);
  const maxLength = Math.min(Math.max(0, ctx.maxArrayLength), length);
  const output = [];
  ctx.indentationLvl += 2;
  let i = 0;
  for (const v of Set.prototype.values.call(set)) {
    if (i++ >= maxLength) break;
    output.push(formatValue(ctx, v, recurseTimes));
  }
  if (length > maxLength) output.push(remainingText(length - maxLength));
  ctx.indentationLvl -= 2;
  return output;
}

function formatMap(map, ctx, recurseTimes) {
  const length = mapSize.call(map);
  const maxLength = Math.min(Math.max(0, ctx.maxArrayLength), length);
  const output = [];
  ctx.indentationLvl += 2;
  let i = 0;
  for (const [k, v] of Map.prototype.entries.call(map)) {
    if (i++ >= maxLength) break;
    output.push(`${formatValue(ctx, k, recurseTimes)} => ${formatValue(ctx, v, recurseTimes)}`);
  }
  if (length > maxLength) output.push(remainingText(length - maxLength));
  ctx.indentationLvl -= 2;
  return output;
}

function formatPromise(state, ctx, recurseTimes) {
  if (state[0] === 0) return [ctx.stylize("<pending>", "special")];
  ctx.indentationLvl += 2;
  const str = formatValue(ctx, state[1], recurseTimes);
  ctx.indentationLvl -= 2;
  return [state[0] === 2 ? `${ctx.stylize("<rejected>", "special")} ${str}` : str];
}

// Short entries of long arrays go in aligned columns.
function groupArrayElements(ctx, output, value) {
  let totalLength = 0;
  let maxLength = 0;
  let outputLength = output.length;
  if (ctx.maxArrayLength < output.length) outputLength--;
  const separatorSpace = 2;
  const dataLen = new Array(outputLength);
  for (let i = 0; i < outputLength; i++) {
    const len = screenWidth(output[i], ctx.colors);
    dataLen[i] = len;
    totalLength += len + separatorSpace;
    if (maxLength < len) maxLength = len;
  }
  const actualMax = maxLength + separatorSpace;
  if (actualMax * 3 + ctx.indentationLvl < ctx.breakLength && (totalLength / actualMax > 5 || maxLength <= 6)) {
    const averageBias = Math.sqrt(actualMax - totalLength / output.length);
    const biasedMax = Math.max(actualMax - 3 - averageBias, 1);
    const columns = Math.min(
      Math.round(Math.sqrt(2.5 * biasedMax * outputLength) / biasedMax),
      Math.floor((ctx.breakLength - ctx.indentationLvl) / actualMax),
      ctx.compact * 4,
      15,
    );
    if (columns <= 1) return output;
    const tmp = [];
    const maxLineLength = [];
    for (let i = 0; i < columns; i++) {
      let lineLength = 0;
      for (let j = i; j < output.length; j += columns) if (dataLen[j] > lineLength) lineLength = dataLen[j];
      maxLineLength.push(lineLength + separatorSpace);
    }
    let padStart = true;
    if (value !== undefined) {
      for (let i = 0; i < output.length; i++) {
        if (typeof value[i] !== "number" && typeof value[i] !== "bigint") {
          padStart = false;
          break;
        }
      }
    }
    for (let i = 0; i < outputLength; i += columns) {
      const max = Math.min(i + columns, outputLength);
      let str = "";
      let j = i;
      for (; j < max - 1; j++) {
        // Colour codes take no room on the screen.
        const padding = maxLineLength[j - i] + output[j].length - dataLen[j];
        const cell = `${output[j]}, `;
        str += padStart ? cell.padStart(padding, " ") : cell.padEnd(padding, " ");
      }
      const padding = maxLineLength[j - i] + output[j].length - dataLen[j] - separatorSpace;
      str += padStart ? output[j].padStart(padding, " ") : output[j];
      tmp.push(str);
    }
    if (ctx.maxArrayLength < output.length) tmp.push(output[outputLength]);
    output = tmp;
  }
  return output;
}

function isBelowBreakLength(ctx, output, start, base) {
  let totalLength = output.length + start;
  if (totalLength + output.length > ctx.breakLength) return false;
  for (const entry of output) {
    totalLength += width(ctx, entry);
    if (totalLength > ctx.breakLength) return false;
  }
  return base === "" || !base.includes("\n");
}

function reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, value) {
  if (ctx.compact !== true) {
    if (typeof ctx.compact === "number" && ctx.compact >= 1) {
      const entries = output.length;
      if (extrasType === kArrayExtrasType && entries > 6) output = groupArrayElements(ctx, output, value);
      if (ctx.currentDepth - recurseTimes < ctx.compact && entries === output.length) {
        const start = output.length + ctx.indentationLvl + braces[0].length + base.length + 10;
        if (isBelowBreakLength(ctx, output, start, base)) {
          const joined = output.join(", ");
          if (!joined.includes("\n")) return `${base ? `${base} ` : ""}${braces[0]} ${joined} ${braces[1]}`;
        }
      }
    }
    const indentation = `\n${" ".repeat(ctx.indentationLvl)}`;
    return `${base ? `${base} ` : ""}${braces[0]}${indentation}  ${output.join(`,${indentation}  `)}${indentation}${braces[1]}`;
  }
  if (isBelowBreakLength(ctx, output, 0, base))
    return `${braces[0]}${base ? ` ${base}` : ""} ${output.join(", ")} ${braces[1]}`;
  const indentation = " ".repeat(ctx.indentationLvl);
  const ln = base === "" && braces[0].length === 1 ? " " : `${base ? ` ${base}` : ""}\n${indentation}  `;
  return `${braces[0]}${ln}${output.join(`,\n${indentation}  `)} ${braces[1]}`;
}

// --- public API ----------------------------------------------------------------

export function inspect(value, options, ...legacy) {
  const ctx = { ...defaultOptions, seen: [], indentationLvl: 0, currentDepth: 0, circular: undefined, stylize: undefined };
  // The old form inspect(value, showHidden, depth, colors), as Node still takes it.
  if (legacy.length > 0 && legacy[0] !== undefined) ctx.depth = legacy[0];
  if (legacy.length > 1 && legacy[1] !== undefined) ctx.colors = legacy[1];
  if (typeof options === "boolean") ctx.showHidden = options;
  else if (options !== null && typeof options === "object") {
    for (const key of Object.keys(options)) if (key in defaultOptions || key === "stylize") ctx[key] = options[key];
  }
  if (ctx.stylize === undefined) ctx.stylize = ctx.colors ? stylizeWithColor : stylizeNoColor;
  if (ctx.depth === Infinity) ctx.depth = null;
  if (ctx.maxArrayLength === null) ctx.maxArrayLength = Infinity;
  if (ctx.maxStringLength === null) ctx.maxStringLength = Infinity;
  return formatValue(ctx, value, 0);
}
inspect.custom = customInspect;
inspect.defaultOptions = defaultOptions;
inspect.styles = styles;
inspect.colors = colors;

// Whether the nearest own `key` on value's chain is held by a built-in's
// prototype (or nothing holds it).
function builtInHolder(value, key) {
  let pointer = value;
  while (pointer !== null && !hasOwn(pointer, key)) pointer = Object.getPrototypeOf(pointer);
  if (pointer === null) return true;
  if (pointer === value) return false;
  const d = Object.getOwnPropertyDescriptor(pointer, "constructor");
  return d !== undefined && typeof d.value === "function" && isBuiltInName(d.value.name);
}

function hasBuiltInToString(value) {
  // A Symbol.toPrimitive of the script's own decides the string, as toString would.
  if (typeof value[Symbol.toPrimitive] === "function" && !builtInHolder(value, Symbol.toPrimitive)) return false;
  if (typeof value.toString !== "function") return true;
  if (hasOwn(value, "toString")) return false;
  let pointer = value;
  do {
    pointer = Object.getPrototypeOf(pointer);
  } while (pointer !== null && !hasOwn(pointer, "toString"));
  if (pointer === null) return true;
  const d = Object.getOwnPropertyDescriptor(pointer, "constructor");
  return d !== undefined && typeof d.value === "function" && isBuiltInName(d.value.name);
}

function tryStringify(v) {
  try {
    return JSON.stringify(v);
  } catch (err) {
    if (err instanceof TypeError && /cyclic|circular/i.test(err.message)) return "[Circular]";
    throw err;
  }
}

export function formatWithOptions(inspectOptions, ...args) {
  const first = args[0];
  let a = 0;
  let str = "";
  let join = "";
  if (typeof first === "string") {
    if (args.length === 1) return first;
    let tempStr;
    let lastPos = 0;
    for (let i = 0; i < first.length - 1; i++) {
      if (first.charCodeAt(i) !== 37) continue;
      const next = first.charCodeAt(++i);
      if (a + 1 !== args.length) {
        switch (next) {
          case 115: {  // s
            const arg = args[++a];
            if (typeof arg === "number") tempStr = formatNumber(arg);
            else if (typeof arg === "bigint") tempStr = `${arg}n`;
            else if (typeof arg !== "object" || arg === null || !hasBuiltInToString(arg)) tempStr = String(arg);
            else tempStr = inspect(arg, { ...inspectOptions, depth: 0, colors: false, compact: 3 });
            break;
          }
          case 106:  // j
            tempStr = tryStringify(args[++a]);
            break;
          case 100: {  // d
            const n = args[++a];
            if (typeof n === "bigint") tempStr = `${n}n`;
            else if (typeof n === "symbol") tempStr = "NaN";
            else tempStr = formatNumber(Number(n));
            break;
          }
          case 79:  // O
            tempStr = inspect(args[++a], inspectOptions);
            break;
          case 111:  // o
            tempStr = inspect(args[++a], { ...inspectOptions, showHidden: true, showProxy: true, depth: 4 });
            break;
          case 105: {  // i
            const n = args[++a];
            if (typeof n === "bigint") tempStr = `${n}n`;
            else if (typeof n === "symbol") tempStr = "NaN";
            else tempStr = formatNumber(Number.parseInt(n));
            break;
          }
          case 102: {  // f
            const n = args[++a];
            tempStr = typeof n === "symbol" ? "NaN" : formatNumber(Number.parseFloat(n));
            break;
          }
          case 99:  // c: CSS, which a terminal cannot show
            a += 1;
            tempStr = "";
            break;
          case 37:  // %
            str += first.slice(lastPos, i);
            lastPos = i + 1;
            continue;
          default:
            continue;
        }
        if (lastPos !== i - 1) str += first.slice(lastPos, i - 1);
        str += tempStr;
        lastPos = i + 1;
      } else if (next === 37) {
        str += first.slice(lastPos, i);
        lastPos = i + 1;
      }
    }
    if (lastPos !== 0) {
      a++;
      join = " ";
      if (lastPos < first.length) str += first.slice(lastPos);
    }
  }
  while (a < args.length) {
    const value = args[a];
    str += join;
    str += typeof value !== "string" ? inspect(value, inspectOptions) : value;
    join = " ";
    a++;
  }
  return str;
}

export function format(...args) {
  return formatWithOptions(undefined, ...args);
}

// --- the console -----------------------------------------------------------------

function writeTo(fd, text) {
  if (typeof core.write === "function") core.write(fd, text);
  else print(text.endsWith("\n") ? text.slice(0, -1) : text);
}

// Colours as Node's console has them: on a terminal, unless NO_COLOR,
// NODE_DISABLE_COLORS or TERM=dumb say otherwise; FORCE_COLOR=0 turns them
// off too.
const colorsByFd = new Map();
export function colorsFor(fd) {
  let on = colorsByFd.get(fd);
  if (on === undefined) {
    const env = typeof core.environ === "function" ? core.environ() : {};
    on = typeof core.isTerminal === "function" && core.isTerminal(fd);
    if ("FORCE_COLOR" in env) on = on && !["0", "false"].includes(env.FORCE_COLOR);
    else if ("NO_COLOR" in env || "NODE_DISABLE_COLORS" in env || env.TERM === "dumb") on = false;
    colorsByFd.set(fd, on);
  }
  return on;
}

function formatFor(fd, args) {
  return colorsFor(fd) ? formatWithOptions({ colors: true }, ...args) : format(...args);
}

const counts = new Map();
const timers = new Map();
let groupIndent = "";

function emit(fd, text) {
  if (groupIndent !== "") {
    if (text.includes("\n")) text = text.replace(/\n/g, `\n${groupIndent}`);
    text = groupIndent + text;
  }
  writeTo(fd, text + "\n");
}

function warning(text) {
  writeTo(2, `Warning: ${text}\n`);
}

function formatTime(ms) {
  let hours = 0, minutes = 0, seconds = 0;
  if (ms >= 1000) {
    if (ms >= 60000) {
      if (ms >= 3600000) {
        hours = Math.floor(ms / 3600000);
        ms %= 3600000;
      }
      minutes = Math.floor(ms / 60000);
      ms %= 60000;
    }
    seconds = ms / 1000;
  }
  if (hours !== 0 || minutes !== 0) {
    const [s, frac] = seconds.toFixed(3).split(".");
    const res = hours !== 0 ? `${hours}:${String(minutes).padStart(2, "0")}` : `${minutes}`;
    return `${res}:${s.padStart(2, "0")}.${frac} (${hours !== 0 ? "h:m" : ""}m:ss.mmm)`;
  }
  if (seconds !== 0) return `${seconds.toFixed(3)}s`;
  return `${Number(ms.toFixed(3))}ms`;
}

function now() {
  return core.now();
}

function tableRender(head, columns) {
  const rows = [];
  const visible = (text) => screenWidth(text, true);
  const widths = head.map(visible);
  const longest = Math.max(0, ...columns.map((c) => c.length));
  for (let i = 0; i < head.length; i++) {
    const column = columns[i];
    for (let j = 0; j < longest; j++) {
      if (rows[j] === undefined) rows[j] = [];
      const value = (rows[j][i] = hasOwn(column, j) ? column[j] : "");
      widths[i] = Math.max(widths[i] || 0, visible(value));
    }
  }
  const row = (cells) => "│ " + cells.map((c, i) => c + " ".repeat(widths[i] - visible(c))).join(" │ ") + " │";
  const divider = widths.map((w) => "─".repeat(w + 2));
  let out = `┌${divider.join("┬")}┐\n${row(head)}\n├${divider.join("┼")}┤\n`;
  for (const r of rows) out += `${row(r)}\n`;
  return out + `└${divider.join("┴")}┘`;
}

function table(data, properties) {
  if (data === null || typeof data !== "object") return console.log(data);
  const cell = (v) => {
    const depth = v !== null && typeof v === "object" && !Array.isArray(v) && Object.keys(v).length > 2 ? -1 : 0;
    return inspect(v, { depth, maxArrayLength: 3, breakLength: Infinity, colors: colorsFor(1) });
  };
  const indexes = (n) => Array.from({ length: n }, (_, i) => cell(i));
  const cls = core.builtinClass(data);
  if (cls === "Map") {
    const keys = [], values = [];
    for (const [k, v] of data) {
      keys.push(cell(k));
      values.push(cell(v));
    }
    return console.log(tableRender(["(iteration index)", "Key", "Values"], [indexes(keys.length), keys, values]));
  }
  if (cls === "Set") {
    const values = [...data].map(cell);
    return console.log(tableRender(["(iteration index)", "Values"], [indexes(values.length), values]));
  }
  const map = Object.create(null);
  let hasPrimitives = false;
  const primitives = [];
  const index = Object.keys(data);
  for (let i = 0; i < index.length; i++) {
    const item = data[index[i]];
    const primitive = item === null || (typeof item !== "function" && typeof item !== "object");
    if (properties === undefined && primitive) {
      hasPrimitives = true;
      primitives[i] = cell(item);
    } else {
      for (const key of properties || Object.keys(item)) {
        map[key] ??= [];
        map[key][i] = (primitive && properties) || !hasOwn(item, key) ? "" : cell(item[key]);
      }
    }
  }
  const keys = Object.keys(map);
  const values = Object.values(map);
  if (hasPrimitives) {
    keys.push("Values");
    values.push(primitives);
  }
  keys.unshift("(index)");
  values.unshift(index);
  return console.log(tableRender(keys, values));
}

export const console = {
  log: (...args) => emit(1, formatFor(1, args)),
  info: (...args) => emit(1, formatFor(1, args)),
  debug: (...args) => emit(1, formatFor(1, args)),
  warn: (...args) => emit(2, formatFor(2, args)),
  error: (...args) => emit(2, formatFor(2, args)),
  dir: (value, options) => emit(1, inspect(value, { customInspect: false, colors: colorsFor(1), ...options })),
  dirxml: (...args) => emit(1, formatFor(1, args)),
  trace(...args) {
    const frames = frameLines(new Error().stack) || [];
    // The first frame is trace itself.
    emit(2, [`Trace${args.length ? ": " + formatFor(2, args) : ""}`, ...frames.slice(1)].join("\n"));
  },
  assert(condition, ...args) {
    if (condition) return;
    args[0] = `Assertion failed${args.length === 0 ? "" : `: ${args[0]}`}`;
    emit(2, formatFor(2, args));
  },
  count(label = "default") {
    label = `${label}`;
    const n = (counts.get(label) || 0) + 1;
    counts.set(label, n);
    emit(1, `${label}: ${n}`);
  },
  countReset(label = "default") {
    label = `${label}`;
    if (!counts.has(label)) return warning(`Count for '${label}' does not exist`);
    counts.delete(label);
  },
  time(label = "default") {
    label = `${label}`;
    if (timers.has(label)) return warning(`Label '${label}' already exists for console.time()`);
    timers.set(label, now());
  },
  timeLog(label = "default", ...data) {
    label = `${label}`;
    if (!timers.has(label)) return warning(`No such label '${label}' for console.timeLog()`);
    emit(1, formatFor(1, [`${label}: ${formatTime(now() - timers.get(label))}`, ...data]));
  },
  timeEnd(label = "default") {
    label = `${label}`;
    if (!timers.has(label)) return warning(`No such label '${label}' for console.timeEnd()`);
    emit(1, `${label}: ${formatTime(now() - timers.get(label))}`);
    timers.delete(label);
  },
  group(...label) {
    if (label.length) console.log(...label);
    groupIndent += "  ";
  },
  groupCollapsed(...label) {
    console.group(...label);
  },
  groupEnd() {
    groupIndent = groupIndent.slice(0, -2);
  },
  table,
};

// `import console from "kiv:console"` is the console, as in Node.
export default console;
