// Every native registered in _native.io, .net, .jpeg and .exif, walked from
// the library objects themselves, gets at every argument position a value
// whose valueOf/toString (and, read as an object, any property) closes the
// call's own object, closes it and compacts the heap, only compacts the
// heap, or transfers the call's byte arrays away. Each call is judged
// against a twin call on a fresh object with the same values that do
// nothing: a value that ran nothing must change nothing; one that closed the
// object may make the call fail as for a closed object ("cannot get
// private") or fail or finish as its twin did, and the object is closed
// afterwards; one that took the arrays' bytes may make it fail with an
// error. A freed record used after the close, or a window reaching past the
// bytes an array has left, shows as a sanitizer report or a crash, which
// fails the run.
_native.core.load("harness.js");
const core = _native.core;
const { io, net, jpeg, exif } = _native;
const ByteArray = core.ByteArray;

// Strings a native may take as a path or a host: only the scratch
// directory and loopback are ever reached.
const STRINGS = { io: ".", net: "127.0.0.1", jpeg: "1", exif: "1" };
let text = ".";

const PIXMAP = { width: 2, height: 2, bpp: 3, bpr: 6, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB };

// A byte array that also reads as a number, a string and a pixmap
// description, so that no filler ends the script (a description without a
// width does).
function byteArray(n) {
  const a = new ByteArray(n);
  a.valueOf = () => 0;
  a.toString = () => text;
  return Object.assign(a, PIXMAP);
}

// The plain values the fillers and the hostile values stand for.
function base() {
  return Object.assign({
    valueOf: () => 0,
    toString: () => text,
    sourceByteArray: byteArray(64), sourceOffset: 0, sourceCapacity: 0,
    destinationByteArray: byteArray(4096), destinationOffset: 0, destinationCapacity: 4096,
    fillSource() {}, termSource() {}, initDestination() {}, flushDestination() {}, termDestination() {},
  }, PIXMAP);
}

// A value that runs `action` once, at the first conversion or property read.
function hostile(action) {
  let done = !action;
  const run = () => {
    if (!done) {
      done = true;
      action();
    }
  };
  const target = base();
  const proxy = new Proxy(target, {
    get(t, name) {
      run();
      return t[name];
    },
    has(t, name) {
      run();
      return name in t;
    },
    ownKeys(t) {
      run();
      return Reflect.ownKeys(t);
    },
  });
  return { value: proxy, ran: () => done && !!action };
}

const FILLERS = [() => byteArray(4096), () => base()];

function outcome(fn) {
  try {
    fn();
    return "returned";
  } catch (e) {
    return "threw " + (e instanceof Error ? e.message : String(e));
  }
}

// --- objects to call methods on, by class and state -----------------------

function encodeSmall() {
  const out = byteArray(4096);
  let count = 0;
  const enc = new jpeg.JpegCompression();
  const dest = {
    destinationByteArray: out, destinationOffset: 0, destinationCapacity: 4096,
    initDestination() {}, flushDestination() {}, termDestination(n) { count = n; },
  };
  enc.start(dest, { width: 8, height: 8, bpp: 3, bpr: 24, components: 3, colorSpace: jpeg.COLOR_SPACE_RGB });
  enc.write(byteArray(8 * 24), 8);
  enc.finish();
  enc.close();
  return { bytes: out, count };
}
const SMALL_JPEG = encodeSmall();

function jpegSource() {
  let given = false;
  return {
    sourceByteArray: SMALL_JPEG.bytes, sourceOffset: 0, sourceCapacity: 0,
    fillSource() {
      this.sourceCapacity = given ? 0 : SMALL_JPEG.count;
      given = true;
    },
    termSource() {},
  };
}

function openFile(cls) {
  const f = new cls(harness.tmp + "/file", io.FileDesc.READ_WRITE | io.FileDesc.CREATE_FILE);
  f.write(byteArray(16), 0, 16);
  f.seek(0, io.FileDesc.SEEK_SET);
  return f;
}

const MAKERS = {
  "io.FileDesc": { fresh: () => openFile(io.FileDesc) },
  "io.StaticFileDesc": { fresh: () => openFile(io.StaticFileDesc) },
  "net.Socket": { fresh: () => new net.Socket() },
  "net.DatagramSocket": { fresh: () => new net.DatagramSocket() },
  "net.PollableEvent": {
    // Set, so that wait() returns at once.
    fresh: () => {
      const e = new net.PollableEvent();
      e.set();
      return e;
    },
  },
  "net.Selector": { fresh: () => new net.Selector() },
  "jpeg.JpegCompression": {
    fresh: () => new jpeg.JpegCompression(),
    started: () => {
      const enc = new jpeg.JpegCompression();
      enc.start(base(), PIXMAP);
      return enc;
    },
  },
  "jpeg.JpegDecompressor": {
    fresh: () => new jpeg.JpegDecompressor(),
    initialized: () => {
      const dec = new jpeg.JpegDecompressor();
      dec.initialize(jpegSource());
      return dec;
    },
    started: () => {
      const dec = new jpeg.JpegDecompressor();
      dec.initialize(jpegSource());
      dec.start();
      return dec;
    },
  },
  "exif.Data": { fresh: () => new exif.Data() },
  "exif.Loader": { fresh: () => new exif.Loader() },
};

// --- the walk ----------------------------------------------------------------

const LIBRARIES = { io, net, jpeg, exif };
const classes = [];
const functions = [];
for (const [libName, lib] of Object.entries(LIBRARIES)) {
  for (const name of Object.getOwnPropertyNames(lib)) {
    const value = lib[name];
    if (typeof value !== "function") continue;
    const methods = value.prototype ? Object.getOwnPropertyNames(value.prototype).filter(
      (m) => m !== "constructor" && typeof value.prototype[m] === "function") : [];
    if (methods.length) classes.push({ lib: libName, name, ctor: value, methods });
    else functions.push({ lib: libName, name, fn: value });
  }
}

test("the walk finds every library's classes and functions", () => {
  for (const lib of Object.keys(LIBRARIES)) {
    assert.ok(classes.some((c) => c.lib === lib), "a class of " + lib);
  }
  assert.ok(functions.some((f) => f.lib === "io") && functions.some((f) => f.lib === "jpeg"));
});

cases("every registered class has objects to call", classes.map((c) => c.lib + "." + c.name), (key) => {
  assert.ok(MAKERS[key], "no maker for " + key);
});

// Argument lists: the hostile value at `position`, every mix of fillers
// before it, plain fillers after it up to the declared arity.
function argumentLists(arity, position) {
  const length = Math.max(arity, position + 1);
  const lists = [];
  const mixes = Math.pow(FILLERS.length, position);
  for (let mix = 0; mix < mixes; mix++) {
    lists.push((value) => {
      const args = [];
      for (let i = 0, m = mix; i < length; i++) {
        if (i === position) {
          args.push(value);
        } else if (i < position) {
          args.push(FILLERS[m % FILLERS.length]());
          m = Math.floor(m / FILLERS.length);
        } else {
          args.push(FILLERS[1]());
        }
      }
      return args;
    });
  }
  return lists;
}

// The object made for a call is closed afterwards if the call left it open.
function disposeOf(obj, closed) {
  if (!closed) outcome(() => obj.close());
}

let calls = 0;

function checkMethod(cls, state, make, method) {
  const fn = cls.ctor.prototype[method];
  const arity = Math.max(fn.length, 1);
  text = STRINGS[cls.lib];
  for (let position = 0; position <= arity; position++) {
    for (const build of argumentLists(arity, position)) {
      for (const mode of ["close", "close+gc", "gc", "transfer"]) {
        const twinObj = make();
        const twin = hostile(null);
        const twinArgs = build(twin.value);
        const expected = outcome(() => fn.apply(twinObj, twinArgs));
        disposeOf(twinObj, method === "close");

        const obj = make();
        // A close from one of a codec's own callbacks is refused, and the
        // object stays open.
        let closed = false;
        const close = () => {
          closed = outcome(() => obj.close()) === "returned";
        };
        // "transfer" takes the bytes of every byte array of the call away
        // (to a structured clone), as a transfer to a worker does.
        let callArgs = [];
        const transfer = () => {
          for (const a of callArgs) if (a instanceof ByteArray && a.length) structuredClone(a, { transfer: [a] });
          core.gc(true);
        };
        const action = mode === "gc" ? () => core.gc(true) : mode === "close" ? close
          : mode === "transfer" ? transfer : () => { close(); core.gc(true); };
        const h = hostile(action);
        callArgs = build(h.value);
        const got = outcome(() => fn.apply(obj, callArgs));
        calls += 2;
        const where = cls.lib + "." + cls.name + "(" + state + ")." + method + " position " + position +
          " " + mode;
        if (!h.ran() || mode === "gc") {
          assert.eq(got, expected, where);
          disposeOf(obj, method === "close");
          continue;
        }
        // Arrays without bytes: the call fails with a clear error or does
        // what its twin did (when it never needed them).
        if (mode === "transfer") {
          if (got !== expected) assert.ok(/^threw ./.test(got), where + ": " + got);
          disposeOf(obj, method === "close");
          continue;
        }
        if (got !== expected) assert.eq(got, "threw cannot get private", where);
        if (!closed) {
          disposeOf(obj, method === "close");
          continue;
        }
        // Closed for good, whatever the call did.
        if (method !== "close")
          assert.eq(outcome(() => fn.apply(obj, twinArgs)).slice(0, 6), "threw ", where + ": still open");
      }
    }
  }
}

for (const cls of classes) {
  const makers = MAKERS[cls.lib + "." + cls.name] || {};
  for (const [state, make] of Object.entries(makers)) {
    cases(cls.lib + "." + cls.name + " (" + state + ") closed from inside its methods", cls.methods,
      (method) => checkMethod(cls, state, make, method));
  }
}

// Library functions and constructors have no object of their own: values
// that compact the heap must change nothing.
function checkFunction(lib, name, call, arity) {
  text = STRINGS[lib];
  for (let position = 0; position <= arity; position++) {
    for (const build of argumentLists(arity, position)) {
      const expected = outcome(() => call(build(hostile(null).value)));
      const got = outcome(() => call(build(hostile(() => core.gc(true)).value)));
      calls += 2;
      assert.eq(got, expected, lib + "." + name + " position " + position);
    }
  }
}

// listRoots and createPipe take nothing; every other function is called.
cases("library functions with a compacting value at each position", functions.map((f) => f.lib + "." + f.name),
  (key) => {
    const f = functions.find((x) => x.lib + "." + x.name === key);
    checkFunction(f.lib, f.name, (args) => f.fn(...args), Math.max(f.fn.length, 1));
  });

// Constructors opening files get a file that exists.
cases("constructors with a compacting value at each position", classes.map((c) => c.lib + "." + c.name), (key) => {
  const c = classes.find((x) => x.lib + "." + x.name === key);
  checkFunction(c.lib, c.name, (args) => {
    const obj = new c.ctor(...args);
    outcome(() => obj.close());
  }, Math.max(c.ctor.length, 1));
});

test("calls made", () => assert.ok(calls > 1000, String(calls)));

// Calls nested on one object: the close in the innermost is released once,
// when the outermost returns, and every level fails as for a closed object.
cases("a close nested two calls deep", [
  ["io.FileDesc", () => openFile(io.FileDesc), (o, v) => o.read(byteArray(16), v, 1)],
  ["net.Socket", () => new net.Socket(), (o, v) => o.send(byteArray(16), v, 1)],
  ["jpeg.JpegDecompressor", () => new jpeg.JpegDecompressor(), (o, v) => o.setGamma(v)],
  ["net.Selector", () => new net.Selector(), (o, v) => o.select(v)],
], ([what, make, call]) => {
  const obj = make();
  const seen = [];
  const inner = { valueOf() { obj.close(); core.gc(true); return 1; } };
  const outer = { valueOf() { seen.push(outcome(() => call(obj, inner))); core.gc(true); return 1; } };
  seen.push(outcome(() => call(obj, outer)));
  assert.deepEq(seen, ["threw cannot get private", "threw cannot get private"], what);
  assert.eq(outcome(() => call(obj, 1)), "threw cannot get private", what + " stays closed");
});
