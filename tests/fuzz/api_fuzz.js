// A seeded random caller of every native in _native.io, .net, .jpeg and
// .exif, walked from the libraries, and of the byte-array and text natives
// of _native.core: hostile numbers, strings, wrong `this`, Proxies, holes,
// getters that throw, close objects, compact the heap, transfer byte arrays
// away or call back into the natives. Every result is checked against what docs/api.md
// promises; a thrown value must be an Error with a message.
//
// usage: kiv api_fuzz.js SEED CALLS
// Prints "CALL n name" before call n ("n.d" for a call made from inside
// another at depth d), "END n" after it, "MISMATCH ..." for a broken
// promise and "DONE n" after the last call. tests/fuzz/run_api_fuzz.py drives it.
const core = _native.core;
const { io, net, jpeg, exif } = _native;
const ByteArray = core.ByteArray;
const seed = Number(core.arguments[0] || 1) >>> 0;
const CALLS = Number(core.arguments[1] || 2000);

// --- the generator (mulberry32) --------------------------------------------

let state = seed || 1;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];
const chance = (p) => random() < p;

// --- values ------------------------------------------------------------------

const NUMBERS = [0, -0, 1, -1, 2, 3, 4, 7, 8, 16, 255, 256, 65535, 65536, 0.5, -0.5, 1.5, NaN, Infinity, -Infinity,
  2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1, 2 ** 53, -(2 ** 53),
  2 ** 63, 1e308, -1e308, 5e-324];
// Relative names only: paths stay inside the scratch directory.
// Most name files and directories that exist, so that calls get past the
// opening (a file that cannot be opened ends the script).
const STRINGS = ["f0", "f1", "f2", "f3", "f0", "f1", "d", "d", "d/a", "", "a", "x\u0000y", "\uD800", "\uDCFF",
  "caf\u00e9", "a".repeat(300), "0", "-1", "NaN", "utf8", "binary"];
// Hosts that never leave the machine or the resolver's own checks.
// No number, "undefined" or "[object X]" may reach a lookup: glibc reads
// "16" as an address and looks other names up on the network.
const HOSTS = ["127.0.0.1", "::1", "localhost", "no such host!", "empty..label"];
let hostMode = false;

const pool = { objects: [], arrays: [] };
const FOREIGN = [];

function byteArray() {
  const size = pick([0, 1, 3, 12, 64, 4096]);
  const a = new ByteArray(size);
  if (size && chance(0.5)) new Uint8Array(a.buffer).fill(below(256));
  // Its own toString: the bytes never become a path or a host.
  a.toString = () => (hostMode ? pick(HOSTS) : pick(STRINGS));
  if (chance(0.5)) Object.assign(a, pixmap());
  pool.arrays.push(a);
  return a;
}

function pixmap() {
  const d = {};
  for (const [name, values] of [["width", [0, 1, 2, 3, 8]], ["height", [0, 1, 2, 3, 8]], ["bpp", [1, 3, 4]],
    ["bpr", [-1, 3, 6, 24]], ["components", [1, 3, 4]], ["colorSpace", [0, 1, 2, 3, 4, 5, 65536]]]) {
    if (name === "width" || name === "height" || chance(0.7)) d[name] = chance(0.85) ? pick(values) : value(1);
  }
  return d;
}

function someObject() {
  return pool.objects.length && chance(0.8) ? pick(pool.objects).obj : pick(FOREIGN)();
}

// What a hostile conversion or getter does before it answers.
function sideEffect(depth) {
  switch (below(6)) {
    case 0: throw new RangeError("thrown by a hostile value");
    case 1: {
      if (pool.objects.length) {
        const victim = pick(pool.objects);
        closeEntry(victim);
      }
      return;
    }
    case 2: core.gc(true); return;
    case 4: {
      // A transfer takes an array's bytes away, as a post to a worker does.
      if (pool.arrays.length) {
        const i = below(pool.arrays.length);
        const a = pool.arrays[i];
        pool.arrays.splice(i, 1);
        if (a.length) structuredClone(a, { transfer: [a] });
      }
      return;
    }
    case 3: if (depth < 2) callOne(depth + 1); return;
    default: return;
  }
}

function hostile(depth, forHost, described) {
  const answer = forHost ? 0 : value(depth + 1);
  const act = () => sideEffect(depth);
  const base = { valueOf() { act(); return typeof answer === "object" ? 0 : answer; },
    toString() { act(); return hostMode ? pick(HOSTS) : pick(STRINGS); } };
  if (described || chance(0.5)) Object.assign(base, pixmap());
  for (const name of ["sourceByteArray", "destinationByteArray"]) base[name] = byteArray();
  base.sourceOffset = base.destinationOffset = 0;
  base.sourceCapacity = chance(0.5) ? 0 : 12;
  base.destinationCapacity = pick([0, 12, 4096]);
  for (const name of ["fillSource", "termSource", "initDestination", "flushDestination", "termDestination"])
    base[name] = function () { if (chance(0.3)) act(); };
  switch (below(forHost || described ? 3 : 4)) {
    case 0: return base;
    case 1: // getters
      for (const name of Object.keys(base)) {
        const v = base[name];
        Object.defineProperty(base, name, { get() { if (chance(0.3)) act(); return v; }, enumerable: true });
      }
      return base;
    case 2:
      return new Proxy(base, { get(t, k) { if (chance(0.3)) act(); return t[k]; } });
    default: { // an array with holes and hostile elements
      const list = [];
      const n = pick([0, 1, 2, 3, 9, 25]);
      list.length = n;
      for (let i = 0; i < n; i++) if (chance(0.8)) list[i] = chance(0.9) ? pick(NUMBERS) : value(depth + 1);
      return list;
    }
  }
}

function value(depth = 0) {
  const r = below(depth > 2 ? 4 : 11);
  switch (r) {
    case 0: case 1: return pick(NUMBERS);
    case 2: return hostMode ? pick(HOSTS) : pick(STRINGS);
    case 3: return pick([undefined, null, true, false]);
    case 4: return byteArray();
    case 5: return pool.arrays.length ? pick(pool.arrays) : byteArray();
    case 6: return someObject();
    case 7: case 8: return hostile(depth);
    case 9: return pixmap();
    default: return [pick(NUMBERS), pick(NUMBERS), pick(NUMBERS)];
  }
}

// --- objects -----------------------------------------------------------------

function nonBlocking(s) {
  net.Socket.prototype.configureBlocking.call(s, false);
  return s;
}

let fileCounter = 0;
function openFile(cls) {
  // Names no generated string has, so no call can take them away.
  const f = new cls("pool" + (fileCounter++ % 8), io.FileDesc.READ_WRITE | io.FileDesc.CREATE_FILE);
  return f;
}
const MAKERS = {
  "io.FileDesc": () => openFile(io.FileDesc),
  "io.StaticFileDesc": () => openFile(io.StaticFileDesc),
  // Non-blocking: a receive or accept with nothing there returns at once.
  "net.Socket": () => nonBlocking(new net.Socket()),
  "net.DatagramSocket": () => nonBlocking(new net.DatagramSocket()),
  "net.PollableEvent": () => new net.PollableEvent(),
  "net.Selector": () => new net.Selector(),
  "jpeg.JpegCompression": () => new jpeg.JpegCompression(),
  "jpeg.JpegDecompressor": () => new jpeg.JpegDecompressor(),
  "exif.Data": () => new exif.Data(),
  "exif.Loader": () => new exif.Loader(),
  "core.ByteArray": () => byteArray(),
};

// A second close ends the script for files and codecs, and another class's
// close may have closed an object (descriptors close one another): ask first.
const PROBES = { "io.FileDesc": "sync", "io.StaticFileDesc": "sync", "jpeg.JpegCompression": "write",
  "jpeg.JpegDecompressor": "getComponents" };
function isOpen(entry) {
  const probe = PROBES[entry.cls];
  if (!probe) return true;
  try {
    entry.obj[probe]();
  } catch (e) {
    return !(e instanceof Error && e.message === "cannot get private");
  }
  return true;
}

function closeEntry(entry) {
  const i = pool.objects.indexOf(entry);
  if (i < 0) return;
  pool.objects.splice(i, 1);
  if (!isOpen(entry)) return;
  try {
    entry.obj.close();
  } catch (e) {
    // refused from a codec's own callback: left to the finalizer
  }
}

// --- what docs/api.md promises -------------------------------------------------

const isInt = (v) => Number.isInteger(v);
const isUndef = (v) => v === undefined;
const isBool = (v) => typeof v === "boolean";
const byteOr = (v) => isInt(v) && v >= -1 && v <= 255;
const countOr = (v) => isInt(v) && v >= -1;
const strings = (v) => Array.isArray(v) && v.every((s) => typeof s === "string");
const keyList = (v) => Array.isArray(v) && v.every((k) => k && "key" in k && "inFlags" in k && "outFlags" in k);
const RESULTS = {
  "io.exists": isBool, "io.isReadable": isBool, "io.isWritable": isBool, "io.delete": isBool,
  "io.rename": isBool, "io.mkDir": isBool, "io.rmDir": isBool, "io.setModifyTime": isBool,
  "io.getType": (v) => [0, io.TYPE_FILE, io.TYPE_DIRECTORY, io.TYPE_OTHER].includes(v),
  "io.getSize": countOr, "io.getModifyTime": (v) => typeof v === "number",
  "io.getCreationTime": (v) => typeof v === "number", "io.list": strings,
  "io.listRoots": (v) => JSON.stringify(v) === '["/"]',
  "io.createPipe": (v) => Array.isArray(v) && v.length === 2 && v.every((f) => f instanceof io.FileDesc),
  "io.FileDesc.close": isUndef, "io.FileDesc.read": countOr, "io.FileDesc.write": countOr,
  "io.FileDesc.readByte": byteOr, "io.FileDesc.writeByte": isBool, "io.FileDesc.writeString": countOr,
  "io.FileDesc.sync": isBool, "io.FileDesc.setInheritable": isUndef,
  "io.FileDesc.seek": (v) => typeof v === "number" && (v >= 0 || v === -1),
  "net.Socket.close": isUndef, "net.Socket.connect": isUndef, "net.Socket.bind": isUndef,
  "net.Socket.listen": isUndef, "net.Socket.accept": (v) => v instanceof net.Socket,
  "net.Socket.send": countOr, "net.Socket.recv": countOr, "net.Socket.sendByte": isBool,
  "net.Socket.recvByte": byteOr, "net.Socket.configureBlocking": isUndef,
  "net.DatagramSocket.close": isUndef,
  "net.PollableEvent.close": isUndef, "net.PollableEvent.set": isUndef, "net.PollableEvent.wait": isUndef,
  "net.Selector.close": isUndef, "net.Selector.select": isUndef, "net.Selector.register": isBool,
  "net.Selector.unregister": isBool, "net.Selector.selectedKeys": keyList, "net.Selector.keys": keyList,
  "net.getAllByName": strings, "net.getHostName": (v) => typeof v === "string",
  "net.getHostNameAndAliases": (v) => strings(v) && v.length >= 1,
  "jpeg.componentSwap": isUndef, "jpeg.merge": isUndef, "jpeg.componentMatrix": isUndef,
  "jpeg.subsampleBilinear": isUndef, "jpeg.convolve": isUndef,
  "jpeg.JpegCompression.close": isUndef, "jpeg.JpegCompression.start": isUndef,
  "jpeg.JpegCompression.write": isUndef, "jpeg.JpegCompression.writeMarker": isUndef,
  "jpeg.JpegCompression.finish": isUndef,
  "jpeg.JpegDecompressor.close": isUndef, "jpeg.JpegDecompressor.initialize": isUndef,
  "jpeg.JpegDecompressor.start": isUndef, "jpeg.JpegDecompressor.read": isUndef,
  "jpeg.JpegDecompressor.finish": isUndef, "jpeg.JpegDecompressor.setColorSpace": isUndef,
  "jpeg.JpegDecompressor.setGamma": isUndef, "jpeg.JpegDecompressor.setScale": isUndef,
  "jpeg.JpegDecompressor.getWidth": isInt, "jpeg.JpegDecompressor.getHeight": isInt,
  "jpeg.JpegDecompressor.getColorSpace": isInt, "jpeg.JpegDecompressor.getComponents": isInt,
  "exif.Data.close": isUndef, "exif.Data.load": isUndef, "exif.Data.save": countOr,
  "exif.Data.fromObject": isUndef, "exif.Data.toObject": (v) => typeof v === "object" && v !== null,
  "exif.Data.getByteOrder": (v) => v === 0 || v === 1, "exif.Data.setByteOrder": isInt,
  "exif.Loader.close": isUndef, "exif.Loader.write": isBool,
  "exif.Loader.get": (v) => v === null || v instanceof exif.Data,
};
// Non-blocking I/O, options and addresses of the socket classes.
const isAddress = (v) => v !== null && typeof v === "object" && typeof v.address === "string" &&
  isInt(v.port) && v.port >= 0 && v.port <= 65535 && (v.family === 4 || v.family === 6);
const isDescriptor = (v) => isInt(v) && v >= 0;
const isBufferSize = (v) => isInt(v) && v > 0;
const SOCKET_RESULTS = {
  setReuseAddress: isUndef, getReuseAddress: isBool, setNoDelay: isUndef, getNoDelay: isBool,
  setKeepAlive: isUndef, getKeepAlive: isBool, setReceiveBufferSize: isUndef, getReceiveBufferSize: isBufferSize,
  setSendBufferSize: isUndef, getSendBufferSize: isBufferSize, setLinger: isUndef,
  getLinger: (v) => isInt(v) && v >= -1, fileno: isDescriptor, read: countOr, write: countOr, sendFile: countOr,
  finishConnect: isBool, localAddress: isAddress, remoteAddress: isAddress, shutdown: isUndef,
  sendTo: countOr, recvFrom: (v) => v === null || (isAddress(v) && isInt(v.length) && v.length >= 0),
};
for (const [name, check] of Object.entries(SOCKET_RESULTS)) {
  RESULTS["net.Socket." + name] = check;
  RESULTS["net.DatagramSocket." + name] = check;
}
RESULTS["net.PollableEvent.fileno"] = isDescriptor;
RESULTS["jpeg.transform"] = isUndef;
Object.assign(RESULTS, {
  "core.ByteArray.get": (v) => isInt(v) && v >= 0 && v <= 255, "core.ByteArray.set": isUndef,
  "core.ByteArray.fill": (v) => v instanceof ByteArray, "core.ByteArray.prefault": (v) => v instanceof ByteArray, "core.ByteArray.toString": (v) => typeof v === "string",
  "core.fromString": (v) => v instanceof ByteArray, "core.utf8Encode": (v) => v instanceof Uint8Array,
  "core.utf8EncodeInto": (v) => Array.isArray(v) && v.length === 2 && v.every((n) => isInt(n) && n >= 0),
  "core.utf8Decode": (v) => v === undefined || v === null || typeof v === "string",
  "core.base64Encode": (v) => v === null || typeof v === "string",
  "core.base64Decode": (v) => v === 1 || v === 2 || typeof v === "string",
});
RESULTS["jpeg.resample"] = isUndef;
RESULTS["io.StaticFileDesc"] = null;
for (const m of ["close", "read", "write", "readByte", "writeByte", "writeString", "sync", "setInheritable", "seek"])
  RESULTS["io.StaticFileDesc." + m] = RESULTS["io.FileDesc." + m];

// Arguments that are host names (never anything that could reach the network).
const HOST_ARGUMENTS = { "net.Socket.connect": 0, "net.Socket.bind": 1, "net.getAllByName": 0,
  "net.getHostName": 0, "net.getHostNameAndAliases": 0, "net.DatagramSocket.sendTo": 3 };

// Values most calls get at some positions, so that episodes run long: a
// description without a width, a file that cannot be opened or a directory
// that cannot be listed ends the script.
const described = () => (chance(0.5) ? pixmap() : hostile(1, false, true));
const existingFile = () => pick(["f0", "f1", "f2", "f3"]);
const openFlags = () => pick([1, 2, 4, 1 | 8, 4 | 8 | 32, 2 | 16]);
const HINTS = {
  "io.FileDesc.new": [existingFile, openFlags], "io.StaticFileDesc.new": [existingFile, openFlags],
  "io.list": [() => "d"],
  "jpeg.componentSwap": [null, described], "jpeg.merge": [null, described, null, described],
  "jpeg.componentMatrix": [null, described], "jpeg.subsampleBilinear": [null, described, null, described],
  "jpeg.convolve": [null, described], "jpeg.JpegCompression.start": [null, described],
  "jpeg.transform": [null, described, null, null, described], "jpeg.resample": [null, described, null, described],
};

// --- the natives ---------------------------------------------------------------

const natives = [];
const classes = [];
// Of the core, the natives that take byte arrays and text (no exit, load,
// chdir or write that would end the episode or reach outside it).
const CORE = { ByteArray, fromString: ByteArray.fromString, utf8Encode: core.utf8Encode,
  utf8EncodeInto: core.utf8EncodeInto, utf8Decode: core.utf8Decode, base64Encode: core.base64Encode,
  base64Decode: core.base64Decode };
for (const [libName, lib] of Object.entries({ io, net, jpeg, exif, core: CORE })) {
  for (const name of Object.getOwnPropertyNames(lib)) {
    const v = lib[name];
    if (typeof v !== "function") continue;
    const proto = v.prototype;
    // Methods only: a getter (ByteArray's length) is no native to call here.
    const methods = proto ? Object.getOwnPropertyNames(proto).filter((m) => m !== "constructor" &&
      typeof Object.getOwnPropertyDescriptor(proto, m).value === "function") : [];
    if (methods.length) {
      const key = libName + "." + name;
      classes.push({ key, ctor: v });
      for (const m of methods) natives.push({ key: key + "." + m, cls: key, fn: proto[m] });
      natives.push({ key: key + ".new", ctor: v });
      RESULTS[key + ".new"] = (r) => r instanceof v;
    } else {
      natives.push({ key: libName + "." + name, fn: v });
    }
  }
}
for (const c of classes) {
  FOREIGN.push(() => c.ctor.prototype);
  if (!MAKERS[c.key]) print("MISMATCH no maker for class " + c.key);
}
FOREIGN.push(() => ({}), () => new Proxy({}, {}), () => core, () => byteArray(), () => [], () => () => 0);
for (const n of natives) if (!RESULTS[n.key]) print("MISMATCH no documented result for " + n.key);

function thisFor(native) {
  if (!native.cls) return undefined;
  // A close on anything but an open object of its class may end the script.
  const closing = native.key.endsWith(".close") && PROBES[native.cls];
  if (chance(closing ? 0.01 : 0.15)) return chance(0.5) ? value() : someObject();
  const mine = pool.objects.filter((e) => e.cls === native.cls && (!closing || isOpen(e)));
  if (!mine.length || chance(0.2)) {
    const entry = { cls: native.cls, obj: MAKERS[native.cls]() };
    pool.objects.push(entry);
    if (pool.objects.length > 24) closeEntry(pool.objects[0]);
    return entry.obj;
  }
  return pick(mine).obj;
}

function entryOf(obj) {
  return pool.objects.find((e) => e.obj === obj);
}

let callNumber = 0;
function callOne(depth) {
  const outerHostMode = hostMode;
  const native = pick(natives);
  const self = native.ctor ? undefined : thisFor(native);
  const arity = (native.fn || native.ctor).length;
  const argc = below(arity + 3);
  const args = [];
  for (let i = 0; i < argc; i++) {
    hostMode = HOST_ARGUMENTS[native.key] === i;
    const hint = HINTS[native.key] && HINTS[native.key][i];
    if (hostMode) args.push(chance(0.6) ? pick(HOSTS) : hostile(depth, true));
    else if (hint && chance(0.95)) args.push(hint());
    else if (chance(0.05)) args.length = i + 1; // a hole
    else args.push(value(depth));
  }
  // Every string made during a call that takes a host is a safe host.
  hostMode = HOST_ARGUMENTS[native.key] !== undefined;
  const entry = entryOf(self);
  // Calls that would wait without limit get what ends the wait.
  if (native.key === "net.PollableEvent.wait" && entry && entry.cls === "net.PollableEvent") entry.obj.set();
  if (native.key === "net.Selector.select") args[0] = chance(0.7) ? 1 + below(20) : args[0];
  if ((native.key === "net.Socket.accept" || native.key === "net.Socket.recv" || native.key === "net.Socket.recvByte"))
    args[native.key === "net.Socket.recv" ? 3 : 0] = 1;
  const id = callNumber + (depth ? "." + depth : "");
  print("CALL " + id + " " + native.key);
  let result, threw = false, error;
  try {
    if (native.ctor) result = new native.ctor(...args);
    else result = native.cls ? native.fn.apply(self, args) : native.fn(...args);
  } catch (e) {
    threw = true;
    error = e;
  }
  hostMode = outerHostMode;
  print("END " + id);
  if (threw) {
    if (!(error instanceof Error) || typeof error.message !== "string" || !error.message.length) {
      if (!(error instanceof RangeError) || error.message !== "thrown by a hostile value")
        print("MISMATCH " + native.key + " threw " + String(error));
    }
  } else if (RESULTS[native.key] && !RESULTS[native.key](result)) {
    let shown;
    try { shown = JSON.stringify(result); } catch (e) { shown = String(result); }
    print("MISMATCH " + native.key + " returned " + shown);
  }
  // Whatever was made or opened for good is let go at once.
  if (!threw) {
    if ((native.ctor && native.key !== "core.ByteArray.new") || result instanceof net.Socket ||
      result instanceof exif.Data)
      result.close();
    if (native.key === "io.createPipe") result.forEach((f) => f.close());
    if (entry && /\.(connect|bind|listen)$/.test(native.key)) closeEntry(entry);
  }
  if (entry && native.key.endsWith(".configureBlocking") && pool.objects.includes(entry)) {
    try { nonBlocking(entry.obj); } catch (e) { /* closed meanwhile */ }
  }
  if (entry && native.key.endsWith(".close") && !threw) {
    const i = pool.objects.indexOf(entry);
    if (i >= 0) pool.objects.splice(i, 1);
  }
}

io.mkDir("d");
for (let i = 0; i < 8; i++) new io.FileDesc("f" + i, io.FileDesc.WRITE_ONLY | io.FileDesc.CREATE_FILE).close();
for (; callNumber < CALLS; callNumber++) callOne(0);
for (const entry of pool.objects.slice()) closeEntry(entry);
print("DONE " + callNumber);
