// A StaticFileDesc is never closed by the collector: the descriptors of
// forgotten ones stay open (and their records are leaked, by design).
_native.core.load("../js/harness.js");
_native.core.load("common.js");

test("the collector never closes a StaticFileDesc", () => {
  const path = makeFile("static");
  _native.core.gc();
  const before = openDescriptorCount();
  (function () {
    for (let i = 0; i < 3; i++) new io.StaticFileDesc(path);
  })();
  _native.core.gc();
  _native.core.gc(true);
  assert.eq(openDescriptorCount(), before + 3);
});

test("the standard streams survive collections", () => {
  _native.core.gc(true);
  assert.eq(io.stdout.writeString(""), 0);
  assert.eq(io.stderr.writeString(""), 0);
});
