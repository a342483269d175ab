// Cases shared by Node (the oracle) and kiv: a classic script whose
// completion value is { cases, run }. Each case is [name, kind, arguments];
// run(api, case) gives what the runtime's own console, TextDecoder, atob...
// make of it, as JSON-ready { ok } or { error: [name, message] }. Errors
// carry a stack of a fixed text: the two engines' own stacks differ.
(function () {
  const fixedStack = (e, text) => {
    Object.defineProperty(e, "stack", { value: text, writable: true, configurable: true });
    return e;
  };
  class Point {
    constructor(x, y) {
      this.x = x;
      this.y = y;
    }
  }
  class Point3 extends Point {
    constructor() {
      super(1, 2);
      this.z = 3;
    }
  }
  class Tagged {
    get [Symbol.toStringTag]() {
      return "Custom";
    }
  }
  class MyError extends Error {}
  class FakeSet {
    get [Symbol.toStringTag]() {
      return "Set";
    }
  }
  const circular = { name: "root", list: [1] };
  circular.self = circular;
  circular.list.push(circular);
  const twoCycles = { a: {}, b: {} };
  twoCycles.a.me = twoCycles.a;
  twoCycles.b.me = twoCycles.b;
  const holes = [1, , 3, , , 6];
  const withProps = [1, 2];
  withProps.extra = "x";
  // Arrays whose elements are not all plain values: an index getter that
  // must not run, holes after a run of values, odd keys after the indexes.
  const indexGetter = [1, 2, 3, 4];
  Object.defineProperty(indexGetter, 2, { get() { throw new Error("the getter ran"); }, enumerable: true });
  Object.defineProperty(indexGetter, 3, { set(v) {}, enumerable: true });
  const mixedKeys = [undefined, null, "s", [[]]];
  mixedKeys[9] = 9;
  mixedKeys["4294967295"] = "not an index";
  mixedKeys[Symbol("sym")] = true;
  Object.defineProperty(mixedKeys, "hidden", { value: 1, enumerable: false });
  const longWithKeys = Array.from({ length: 120 }, (_, i) => i);
  longWithKeys.tail = "t";
  longWithKeys.length = 125;
  const fnWithProps = function named() {};
  fnWithProps.flag = true;
  const rejected = Promise.reject(new Number(1));
  rejected.catch(() => {});
  const accessors = {
    get onlyGet() {
      return 1;
    },
    set onlySet(v) {},
    get both() {
      return 2;
    },
    set both(v) {},
  };
  const errWithProps = fixedStack(new Error("with props"), "Error: with props\n    at f (file.js:1:1)");
  errWithProps.code = "E_CODE";
  errWithProps.errno = 7;
  const cause = fixedStack(new Error("inner"), "Error: inner\n    at g (file.js:2:2)");
  const outer = fixedStack(new Error("outer", { cause }), "Error: outer\n    at h (file.js:3:3)");
  const custom = { [Symbol.for("nodejs.util.inspect.custom")]: (depth) => `<custom depth ${depth}>` };
  const nested = { l1: { l2: { l3: { l4: { l5: 1 } } } }, arr: [[[[["deep"]]]]] };
  const bigObject = {};
  for (let i = 0; i < 30; i++) bigObject["key" + i] = i * 1000;
  const nullProto = Object.create(null);
  nullProto.a = 1;
  const view = new DataView(new ArrayBuffer(4), 1, 2);
  // Built-in objects without a prototype, and plain ones with a tag of their own.
  const bare = (v) => Object.setPrototypeOf(v, null);
  const bareKinds = [new Map([[1, 2]]), new Set([1]), [1], new Date(0), /x+/gi, new Uint8Array(1), new WeakMap(),
    new WeakSet(), new DataView(new ArrayBuffer(1)), new ArrayBuffer(1), (function () { return arguments; })()].map(bare);
  const ownTag = Object.assign(Object.create(null), { k: 1, [Symbol.toStringTag]: "Own" });
  const hiddenTag = Object.defineProperty(Object.create(null), Symbol.toStringTag, { value: "Hidden" });

  const bytes = (...b) => new Uint8Array(b);
  const shared = (...b) => {
    const s = new SharedArrayBuffer(b.length);
    new Uint8Array(s).set(b);
    return s;
  };
  const decodeCases = [
    ["ascii", [bytes(0x61, 0x62)]],
    ["two-byte", [bytes(0xc3, 0xa9)]],
    ["astral", [bytes(0xf0, 0x9f, 0x98, 0x80)]],
    ["overlong C0 80", [bytes(0xc0, 0x80)]],
    ["overlong E0 80 80", [bytes(0xe0, 0x80, 0x80)]],
    ["overlong F0 80 80 80", [bytes(0xf0, 0x80, 0x80, 0x80)]],
    ["surrogate ED A0 80", [bytes(0xed, 0xa0, 0x80)]],
    ["above U+10FFFF", [bytes(0xf4, 0x90, 0x80, 0x80)]],
    ["five-byte form", [bytes(0xf8, 0x88, 0x80, 0x80, 0x80)]],
    ["lone continuation", [bytes(0x80, 0x41, 0xbf)]],
    ["FF and FE", [bytes(0xff, 0xfe, 0x41)]],
    ["truncated three-byte then ASCII", [bytes(0xe2, 0x82, 0x41)]],
    ["truncated at the end", [bytes(0x41, 0xf0, 0x9f, 0x98)]],
    ["BOM stripped", [bytes(0xef, 0xbb, 0xbf, 0x41)]],
    ["only the first BOM", [bytes(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf)]],
    ["BOM kept", [bytes(0xef, 0xbb, 0xbf, 0x41), { ignoreBOM: true }]],
    ["fatal valid", [bytes(0xe2, 0x82, 0xac), { fatal: true }]],
    ["fatal invalid", [bytes(0x41, 0xc0, 0x80), { fatal: true }]],
    ["fatal truncated", [bytes(0xe2, 0x82), { fatal: true }]],
    ["fatal surrogate", [bytes(0xed, 0xbf, 0xbf), { fatal: true }]],
    ["DataView window", [new DataView(bytes(0x78, 0x68, 0x69, 0x78).buffer, 1, 2)]],
    ["Uint16Array bytes", [new Uint16Array([0x6968])]],
    ["ArrayBuffer", [bytes(0x6f, 0x6b).buffer]],
    ["SharedArrayBuffer", [shared(0x6f, 0x6b)]],
    ["view of a SharedArrayBuffer", [new Uint8Array(shared(0x78, 0x68, 0x69), 1, 2)]],
    ["nothing", []],
    ["a string is refused", ["text"], "name only"],
    ["null is refused", [null], "name only"],
    ["stream split astral", [[bytes(0xf0, 0x9f), bytes(0x98, 0x80)], { stream: true }]],
    ["stream split BOM", [[bytes(0xef), bytes(0xbb, 0xbf, 0x41)], { stream: true }]],
    ["stream split two-byte three ways", [[bytes(0x41, 0xe2), bytes(0x82), bytes(0xac, 0x42)], { stream: true }]],
    ["stream ends incomplete", [[bytes(0x41, 0xe2, 0x82)], { stream: true }]],
    ["stream fatal ends incomplete", [[bytes(0xe2, 0x82)], { stream: true, fatal: true }]],
    ["stream invalid second byte held", [[bytes(0xe0), bytes(0x80)], { stream: true }]],
  ];
  const cases = [
    ["primitives", "format", [1, -0, NaN, Infinity, -1.5e300, 12345678901234567890n, true, null, undefined]],
    ["symbols", "format", [Symbol("desc"), Symbol(), Symbol.iterator]],
    ["strings alone", "format", ["plain text"]],
    ["strings after a value", "format", [1, "two", "it's"]],
    ["string quoting", "inspect", [["it's", 'say "hi"', `both ' and "`, "all ' \" `", "tab\tnl\nnul\0", "\x7f\x9f", "\ud800 lone", "😀 pair", "back\\slash"]]],
    ["long string in an object", "inspect", [{ text: "line one is long enough to wrap\nline two is also quite long\nthree" }]],
    ["shared memory", "inspect", [[shared(1, 2, 255), new Int16Array(shared(1, 0, 2, 0)), { s: new SharedArrayBuffer(0) }]]],
    ["empty containers", "inspect", [[[], {}, new Map(), new Set(), new Uint8Array(0), new ArrayBuffer(0)]]],
    ["URL", "inspect", [new URL("http://u:p@a.example:81/b/c?d=1&e=%20#f")]],
    ["URL in an object", "inspect", [{ at: new URL("file:///x/y") }]],
    ["URLSearchParams", "inspect", [[new URLSearchParams("a=1&b=x y&a=é"), new URLSearchParams()]]],
    ["abort controller, signal, target", "inspect", [[new AbortController(), AbortSignal.abort(), new EventTarget()]]],
    ["nested depth", "inspect", [nested]],
    ["depth 0", "inspect", [nested, { depth: 0 }]],
    ["the old form: showHidden, depth, colors", "inspect", [{ a: [1, { b: { c: 1 } }] }, false, 1, true]],
    ["the old form: depth after no options", "inspect", [nested, undefined, 0]],
    ["depth Infinity", "inspect", [nested, { depth: Infinity }]],
    ["circular", "inspect", [circular]],
    ["two cycles", "inspect", [twoCycles]],
    ["arrays", "inspect", [[1, "a", [2, [3, [4, [5]]]], { k: [1, 2] }]]],
    ["holes", "inspect", [holes]],
    ["array with props", "inspect", [withProps]],
    ["array index accessors", "inspect", [indexGetter]],
    ["array index accessors, getters option", "inspect", [[1, Object.defineProperty([0], 0, { get: () => 5 })], { getters: true }]],
    ["array odd keys", "inspect", [mixedKeys]],
    ["array odd keys, showHidden", "inspect", [mixedKeys, { showHidden: true }]],
    ["long array with keys and holes at the end", "inspect", [longWithKeys]],
    ["long number array", "inspect", [Array.from({ length: 130 }, (_, i) => i * 7)]],
    ["wide string array grouping", "inspect", [Array.from({ length: 14 }, (_, i) => "中".repeat(i % 4) + "e\u0301")]],
    ["string array grouping", "inspect", [Array.from({ length: 26 }, (_, i) => String.fromCharCode(97 + i).repeat((i % 5) + 1))]],
    ["object array", "inspect", [[{ a: 1, b: 2 }, { a: 3, b: 4 }, { a: 5, b: 6 }]]],
    ["many keys", "inspect", [bigObject]],
    ["maxArrayLength", "inspect", [[1, 2, 3, 4, 5], { maxArrayLength: 2 }]],
    ["breakLength", "inspect", [{ a: "x".repeat(10), b: "y".repeat(10) }, { breakLength: 20 }]],
    ["compact false", "inspect", [{ a: 1, b: [1, 2] }, { compact: false }]],
    ["sorted", "inspect", [{ b: 1, a: 2, c: 3 }, { sorted: true }]],
    ["typed arrays", "inspect", [[new Uint8Array([1, 2, 255]), new Int16Array([-1, 300]), new Float64Array([0.5, -0]), new BigInt64Array([1n, -2n])]]],
    ["long typed array", "inspect", [new Uint8Array(150).map((_, i) => i)]],
    ["array buffer", "inspect", [new Uint8Array([1, 2, 0xab]).buffer]],
    ["data view", "inspect", [view]],
    ["maps and sets", "inspect", [[new Map([["a", 1], [{ k: 1 }, [1, 2]]]), new Set([1, "two", [3]]), new WeakMap(), new WeakSet()]]],
    ["map in map", "inspect", [new Map([["outer", new Map([["inner", new Map([["deep", new Map([[1, 2]])]])]])]])]],
    ["classes", "inspect", [[new Point(1, 2), new Point3(), new Tagged(), nullProto, Object.create(null)]]],
    ["accessors", "inspect", [accessors]],
    ["no prototype", "inspect", [bareKinds]],
    ["no prototype, below depth", "inspect", [{ a: { b: bareKinds } }]],
    ["no prototype, own tags", "inspect", [[ownTag, hiddenTag, { d: { e: { f: ownTag } } }]]],
    ["no prototype, own tags, showHidden", "inspect", [[ownTag, hiddenTag], { showHidden: true }]],
    ["tags that lie", "inspect", [[{ [Symbol.toStringTag]: "Map" }, new FakeSet(), Object.defineProperty(new Map([[1, 2]]), Symbol.toStringTag, { value: "Nope" })]]],
    ["getters option", "inspect", [accessors, { getters: true }]],
    ["symbol keys and odd names", "inspect", [{ [Symbol("s")]: 1, "a-b": 2, "": 3, valid_1: 4, "1x": 5, __proto__x: 6 }]],
    ["functions", "inspect", [[function named() {}, function () {}, () => {}, class A {}, class B extends Point {}, async function af() {}, function* gen() {}, async function* ag() {}, Math.max]]],
    ["function with props", "inspect", [fnWithProps]],
    ["error with stack", "inspect", [fixedStack(new TypeError("bad thing"), "TypeError: bad thing\n    at f (file.js:1:2)\n    at g (file.js:3:4)")]],
    ["error in object", "inspect", [{ err: fixedStack(new RangeError("r"), "RangeError: r\n    at x (file.js:9:9)") }]],
    ["error without frames", "inspect", [fixedStack(new Error("no frames"), "")]],
    ["error subclass", "inspect", [fixedStack(new MyError("mine"), "Error: mine\n    at m (file.js:5:5)")]],
    ["error with props", "inspect", [errWithProps]],
    ["error with cause", "inspect", [outer]],
    ["boxed primitives", "inspect", [[new Number(3), new String("str"), new Boolean(false), Object(Symbol("b")), Object(5n), new Number(-0)]]],
    ["dates and regexps", "inspect", [[new Date(0), new Date(NaN), /a+b/gi, new RegExp("x/y")]]],
    ["promises", "inspect", [[Promise.resolve({ v: 1 }), new Promise(() => {}), rejected]]],
    ["custom inspect", "inspect", [{ inner: custom }]],
    ["showHidden", "inspect", [[1, 2], { showHidden: true }]],
    ["colors", "inspect", [[1, "s", null, undefined, true, Symbol("x"), 10n, -0, [1, , 3], nested, new Map([["k", 1]]), new Set([1]),
      new Date(0), /r/g, function f() {}, class A {}, new Number(3), new String("s"), Promise.resolve(1), new WeakMap(),
      accessors, { "a-b": 1, [Symbol("k")]: 2 }, new Uint8Array([1, 2]), new Uint8Array([1, 2]).buffer], { colors: true }]],
    ["colors in columns", "inspect", [Array.from({ length: 30 }, (_, i) => i * 11), { colors: true }]],
    ["colors, circular", "inspect", [circular, { colors: true }]],
    ["colors, getters", "inspect", [accessors, { colors: true, getters: true }]],
    ["arguments", "inspect", [(function () { return arguments; })(1, "a")]],
    // Shown by their targets, without running a trap; a revoked one by name.
    ["proxies", "inspect", [[new Proxy({ a: 1 }, { get() { throw new Error("trap"); }, ownKeys() { throw new Error("trap"); },
      getPrototypeOf() { throw new Error("trap"); } }), new Proxy(new Proxy([1, 2], {}), {}), new Proxy(function f() {}, {}),
      (() => { const r = Proxy.revocable({}, {}); r.revoke(); return { revoked: r.proxy }; })()]]],
    ["a revoked proxy", "format", [(() => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; })()]],
    ["format %s", "format", ["%s|%s|%s|%s|%s|%s|%s", "str", 42, -0, 5n, { a: 1 }, [1, [2]], null]],
    ["format %s own toString", "format", ["%s and %s", { toString() { return "custom!"; } }, new Point(1, 2)]],
    ["format %s Symbol.toPrimitive", "format", ["%s|%s|%s|%s", { [Symbol.toPrimitive]() { return "own"; } },
      Object.create({ [Symbol.toPrimitive]() { return "inherited"; } }), { [Symbol.toPrimitive]: 5 },
      new (class D2 extends Date { [Symbol.toPrimitive]() { return "subclass"; } })(0)]],
    ["format %s error", "format", ["%s", fixedStack(new Error("e"), "Error: e\n    at z (file.js:1:1)")]],
    ["format %d", "format", ["%d %d %d %d %d %d", 42.5, "7", "x", 3n, {}, -0]],
    ["format %i", "format", ["%i %i %i %i", 42.9, "-7.5", "0x10", 2n]],
    ["format %f", "format", ["%f %f %f", "3.25abc", 1e21, "x"]],
    ["format %j", "format", ["%j %j %j", { a: [1, "b"] }, "s", undefined]],
    ["format %j circular", "format", ["%j", circular]],
    ["format %o", "format", ["%o", { a: 1, b: [1] }]],
    ["format %O", "format", ["%O", nested]],
    ["format %c and %%", "format", ["%cred%c %% 100%", "color: red", "x"]],
    ["format missing args", "format", ["%s and %s and %d", "one"]],
    ["format extra args", "format", ["%s!", "a", "b", { c: 1 }, 4]],
    ["format unknown and trailing %", "format", ["%x %s %", "y"]],
    ["format no string first", "format", [{ a: 1 }, "%s", 2]],
    ["format symbol %d", "format", ["%d %i %f", Symbol("a"), Symbol("b"), Symbol("c")]],
    ["format empty", "format", []],
    ...decodeCases.map(([name, args, only]) => ["decode " + name, "decode", args, only]),
    ["btoa", "btoa", ["", "f", "fo", "foo", "\xff\xfe\x00", null, 12]],
    ["btoa non-Latin1", "btoa", ["€"]],
    ["atob", "atob", ["", "Zg==", "Zg", "Zm8=", " Zm 9v\n\t", "Zh==", "bnVsbA", null, "////"]],
    ["atob bad length", "atob", ["Z"]],
    ["atob padding in the middle", "atob", ["Zg==Zg=="]],
    ["atob three padding", "atob", ["Zm9v==="]],
    ["atob padding without length", "atob", ["Zg="]],
    ["atob non-alphabet", "atob", ["Zm9v!"]],
    ["atob undefined", "atob", [undefined]],
    ["encode", "encode", ["", "a\u00e9\u20ac\ud83d\ude00", "\ud800x\udc00", "\ude00\ud83d"]],
    ["encodeInto", "encodeInto", [["a\u00e9\ud83d\ude00b", 10], ["a\u00e9\ud83d\ude00b", 4], ["\u20ac\u20ac", 5], ["\ud800", 3], ["xyz", 0]]],
    ["labels", "labels", ["utf-8", "UTF8", " unicode-1-1-utf-8\n", "x-unicode20utf8"]],
  ];

  let nameOnly = false;
  function attempt(fn) {
    try {
      return { ok: fn() };
    } catch (e) {
      return { error: nameOnly ? [String(e.name)] : [String(e.name), String(e.message)] };
    }
  }

  // A fourth element "name only": the messages are each runtime's own.
  function run(api, [, kind, args, only]) {
    nameOnly = only === "name only";
    switch (kind) {
      case "format":
        return attempt(() => api.format(...args));
      case "inspect":
        return attempt(() => api.inspect(...args));
      case "decode": {
        const [input, options] = args;
        if (options && options.stream) {
          const d = new api.TextDecoder("utf-8", options);
          return attempt(() => [...input.map((c) => d.decode(c, { stream: true })), d.decode()]);
        }
        return attempt(() => new api.TextDecoder("utf-8", options).decode(...args.slice(0, 1)));
      }
      case "btoa":
      case "atob":
        return attempt(() => args.map((a) => api[kind](a)));
      case "encode":
        return attempt(() => args.map((s) => Array.from(new api.TextEncoder().encode(s))));
      case "encodeInto":
        return attempt(() =>
          args.map(([s, n]) => {
            const dest = new Uint8Array(n);
            const { read, written } = new api.TextEncoder().encodeInto(s, dest);
            return [read, written, Array.from(dest)];
          }),
        );
      case "labels":
        return { ok: args.map((l) => attempt(() => new api.TextDecoder(l).encoding)) };
    }
    return { error: ["unknown kind", kind] };
  }

  return { cases, run };
})();
