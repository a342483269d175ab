// What the core builds from a plug-in's registration: run with the
// test-only plug-in "test".
_native.core.load("harness.js");
const lib = _native.test;

test("the library object holds the class, functions and constants", () => {
  assert.eq(typeof lib.Thing, "function");
  assert.eq(lib.Thing.length, 2, "constructor arity");
  assert.eq(lib.ANSWER, 42);
  assert.eq(lib.NEGATIVE, -2147483648);
  assert.eq(lib.lookup.length, 2);
  assert.eq(lib.byteRange.length, 3);
});

test("class constants sit on the constructor, read-only", () => {
  assert.eq(lib.Thing.ONE, 1);
  assert.eq(lib.Thing.MINUS, -7);
  lib.Thing.ONE = 5;
  assert.eq(lib.Thing.ONE, 1);
  assert.ok(Object.keys(lib.Thing).includes("ONE"), "enumerable");
});

test("methods live on the prototype with their arity", () => {
  const t = new lib.Thing(5);
  assert.eq(t.value(), 5);
  assert.ok(t instanceof lib.Thing);
  assert.eq(Object.getPrototypeOf(t), lib.Thing.prototype);
  assert.eq(lib.Thing.prototype.value.length, 0);
  assert.ok(!Object.prototype.hasOwnProperty.call(t, "value"));
});

test("the prototype has no record of its own", () => {
  assert.throws(() => lib.Thing.prototype.value(), "cannot get private");
});

test("object constants wrap the plug-in's pointer in its class", () => {
  assert.ok(lib.theThing instanceof lib.Thing);
  assert.eq(lib.theThing.value(), 7);
});

test("objects made natively get the registered prototype", () => {
  const t = lib.newThing(11);
  assert.ok(t instanceof lib.Thing);
  assert.eq(t.value(), 11);
});

test("finalizers run for collected objects, once", () => {
  _native.core.gc();
  const before = lib.finalized();
  for (let i = 0; i < 100; i++) new lib.Thing(i);
  const closed = new lib.Thing(1);
  closed.close();
  _native.core.gc();
  _native.core.gc(true);
  const freed = lib.finalized() - before;
  assert.eq(freed, 100, "a closed object has nothing left to free");
});

test("the plug-in gets the log level of the command line", () => {
  assert.eq(lib.logLevel(), 6, "WARN by default");
});

test("the other libraries are not disturbed", () => {
  assert.eq(typeof _native.core.ByteArray, "function");
});

expectEnd("a second close ends the script without a catchable error", () => {
  const t = new lib.Thing(3);
  t.close();
  try {
    t.close();
  } catch (e) {
    print("FAIL the second close threw a catchable error: " + e);
  } finally {
    print("FAIL finally ran after an uncatchable end");
  }
});
