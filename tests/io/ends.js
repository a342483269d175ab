// Calls that must end the script without a catchable error; argument 1
// picks the case. A catchable error is caught and printed, so the script
// goes on and expectEnd counts it as a failure.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const ends = {
  "second-close": () => {
    const f = new FileDesc(makeFile("x"));
    f.close();
    return () => f.close();
  },
  "second-close-static": () => {
    const f = new io.StaticFileDesc(makeFile("x"));
    f.close();
    return () => f.close();
  },
  "close-on-prototype": () => () => FileDesc.prototype.close(),
  "open-missing": () => () => new FileDesc(harness.tmp + "/missing"),
  "open-directory-for-writing": () => () => new FileDesc(harness.tmp, FileDesc.WRITE_ONLY),
  "open-exclusive-existing": () => {
    const path = makeFile("x");
    return () => new FileDesc(path, FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE | FileDesc.EXCL);
  },
  "list-missing": () => () => io.list(harness.tmp + "/missing"),
  "list-file": () => {
    const path = makeFile("x");
    return () => io.list(path);
  },
  // Pipe objects cannot be made once the class is gone from the library.
  "pipe-objects": () => {
    _native.io.FileDesc = {};
    return () => io.createPipe();
  },
};

const name = harness.args[0];
const call = ends[name]();
expectEnd(name, () => {
  try {
    call();
  } catch (e) {
    print("caught: " + e.message);
  }
});
