// Helpers shared by the io test scripts: scratch files and descriptor probes,
// all made through _native.io itself.
var io = _native.io;
var FileDesc = io.FileDesc;
var ByteArray = _native.core.ByteArray;

var scratch = (function () {
  let serial = 0;
  return function (name) {
    return harness.tmp + "/" + (name || "f") + "-" + serial++;
  };
})();

// A new file holding `content` (a string of byte values 0..255).
function makeFile(content, name) {
  const path = scratch(name);
  const f = new FileDesc(path, FileDesc.WRITE_ONLY | FileDesc.CREATE_FILE | FileDesc.TRUNCATE);
  if (content.length) {
    const bytes = ByteArray.fromString(content, "binary");
    assert.eq(f.write(bytes, 0, bytes.length), bytes.length, "makeFile write");
  }
  f.close();
  return path;
}

// Everything left to read from an open FileDesc, as a binary string.
function readAll(f) {
  const chunk = new ByteArray(4096);
  let text = "";
  for (;;) {
    const n = f.read(chunk, 0, chunk.length);
    if (n <= 0) return text;
    text += chunk.toString("binary", 0, n);
  }
}

function fileText(path) {
  const f = new FileDesc(path);
  try {
    return readAll(f);
  } finally {
    f.close();
  }
}

function openDescriptorCount() {
  return io.list("/proc/self/fd").length;
}

// The kernel's fdinfo text for the OS descriptor behind `f`, found by giving
// the file a position no other descriptor has. Leaves `f` at that position.
function fdInfo(f) {
  const mark = 7340033 + Math.floor(Math.random() * 1000000);
  assert.eq(f.seek(mark, FileDesc.SEEK_SET), mark, "fdInfo seek");
  for (const n of io.list("/proc/self/fd")) {
    const info = "/proc/self/fdinfo/" + n;
    if (!io.exists(info)) continue;  // the listing's own descriptor, closed by now
    const text = fileText(info);
    if (new RegExp("^pos:\\s+" + mark + "$", "m").test(text)) return text;
  }
  throw new Error("no descriptor at position " + mark);
}

function closeOnExec(f) {
  const flags = parseInt(/^flags:\s+([0-7]+)$/m.exec(fdInfo(f))[1], 8);
  return (flags & 0o2000000) !== 0;
}
