// What the examples share: whole files in byte arrays, and JPEG source and
// destination windows over them. `const f = _native.core.load("files.js")`.
(function () {
  const io = _native.io, ByteArray = _native.core.ByteArray;
  const WINDOW = 64 * 1024;

  function readFile(path) {
    const total = io.getSize(path);
    const bytes = new ByteArray(total);
    const f = new io.FileDesc(path);
    try {
      for (let done = 0; done < total;) {
        const n = f.read(bytes, done, total - done);
        if (n <= 0) throw new Error("cannot read " + path);
        done += n;
      }
    } finally {
      f.close();
    }
    return bytes;
  }

  function writeFile(path, bytes, count) {
    const f = new io.FileDesc(path, io.FileDesc.WRITE_ONLY | io.FileDesc.CREATE_FILE | io.FileDesc.TRUNCATE);
    try {
      if (f.write(bytes, 0, count) !== count) throw new Error("cannot write " + path);
    } finally {
      f.close();
    }
  }

  // The decoder reads the file's bytes in place, one window after another.
  function fileSource(bytes) {
    let position = 0;
    return {
      sourceByteArray: bytes,
      fillSource() {
        const n = Math.min(WINDOW, bytes.length - position);
        this.sourceOffset = position;
        this.sourceCapacity = n;
        position += n;
      },
      termSource() {},
    };
  }

  // Output bytes collect in one array that grows by doubling.
  function growingDestination() {
    return {
      destinationByteArray: new ByteArray(WINDOW),
      length: 0,
      initDestination() {
        this.destinationOffset = 0;
        this.destinationCapacity = this.destinationByteArray.length;
      },
      flushDestination() {
        const old = this.destinationByteArray;
        const bigger = new ByteArray(old.length * 2);
        new Uint8Array(bigger.buffer).set(new Uint8Array(old.buffer));
        this.destinationByteArray = bigger;
        this.destinationOffset = old.length;
        this.destinationCapacity = old.length;
      },
      termDestination(count) {
        this.length = this.destinationOffset + count;
      },
    };
  }

  return { WINDOW, readFile, writeFile, fileSource, growingDestination };
})();
