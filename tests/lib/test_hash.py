"""kiv:crypto's digests against Python's hashlib: every length across the
block boundaries on both SHA paths (the SHA instructions and plain code),
updates split anywhere, a large file read as a ByteArray, and the API's
encodings and errors."""
import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

ALGS = ["sha256", "sha1", "md5"]

PREFIXES = """
import * as fs from "kiv:fs";
const [path, splitsJson] = _native.core.arguments;
const data = new Uint8Array(fs.readFile(path).buffer);
const c = _native.core, hex = (u) => Array.from(u, (b) => b.toString(16).padStart(2, "0")).join("");
const out = {};
for (const alg of ["sha256", "sha1", "md5"]) for (const scalar of [false, true]) {
  const rows = [];
  for (let n = 0; n <= 300; n++) {
    const s = c.hashInit(alg, scalar);
    c.hashUpdate(s, data.subarray(0, n));
    rows.push(hex(c.hashDigest(s)));
  }
  // The whole buffer, in the given pieces (some empty).
  const s = c.hashInit(alg, scalar);
  let at = 0;
  for (const cut of JSON.parse(splitsJson)) { c.hashUpdate(s, data.subarray(at, cut)); at = cut; }
  c.hashUpdate(s, data.subarray(at));
  rows.push(hex(c.hashDigest(s)));
  out[alg + (scalar ? " scalar" : "")] = rows;
}
print(JSON.stringify(out));
"""

API = """
import * as fs from "kiv:fs";
import { createHash, hash, getHashes, Hash } from "kiv:crypto";
const big = _native.core.arguments[0];
const r = {};
r.names = ["SHA256", "sha-256", "SHA-1", "MD5"].map((n) => createHash(n).update("abc").digest("hex"));
r.encodings = ["hex", "base64", "base64url", "latin1"].map((e) => hash("sha256", "abc", e));
const bytes = createHash("md5").update("abc").digest();
r.bytes = [bytes instanceof Uint8Array, Array.from(bytes)];
r.inputs = [hash("sha1", "grüße"), hash("sha1", "grüße", "hex"), createHash("sha1").update("677275c39f6265", "hex").digest("hex"),
            createHash("sha1").update("Z3LDn8Of", "base64").digest("hex"), createHash("sha1").update("\\u00ff\\u00fe", "latin1").digest("hex"),
            createHash("sha1").update(new Uint16Array([0x6261, 0x63])).digest("hex"), createHash("sha1").update(new ArrayBuffer(3)).digest("hex"),
            createHash("sha1").update(new DataView(new Uint8Array([1, 97, 98, 99, 2]).buffer, 1, 3)).digest("hex")];
// hex ends at the first pair that is not two digits; an odd length throws
r.hex = ["6162", "6162z0", "616z", "61 2", "61-1", "61+f", "6\u0100", "", "0aFf"].map((t) => createHash("sha1").update(t, "hex").digest("hex"));
try { createHash("sha1").update("616", "hex"); r.hex.push("no error"); } catch (e) { r.hex.push(e.name + ": " + e.message); }
const h = createHash("sha256").update("ab"), k = h.copy();
r.copy = [h.update("c").digest("hex"), k.update("x").digest("hex")];
r.file = hash("sha256", fs.readFile(big));
r.errors = [];
for (const f of [() => createHash("sha3-256"), () => h.digest(), () => h.update("x"), () => h.copy(),
                 () => createHash("md5").update(5), () => hash("md5", "x", "utf16")])
  try { f(); r.errors.push("no error"); } catch (e) { r.errors.push(e.name + ": " + e.message); }
r.list = [getHashes(), new Hash("sha1") instanceof Hash];
const { hashFile } = await import("kiv:crypto");
r.hashFile = [hashFile("sha256", big), hashFile("md5", big, "base64"), hashFile("sha1", _native.core.arguments[1])];
for (const f of [() => hashFile("sha256", big + ".missing"), () => hashFile("sha256", "/"), () => hashFile("sha9", big)])
  try { f(); r.errors.push("no error"); } catch (e) { r.errors.push(e.name + ": " + (e.code || e.message)); }
print(JSON.stringify(r));
"""


def run(code, *args):
    with tempfile.NamedTemporaryFile("w", suffix=".mjs", delete=False) as f:
        f.write(code)
    try:
        p = subprocess.run([KIV, f.name, *args], capture_output=True, timeout=120)
    finally:
        os.unlink(f.name)
    if p.returncode != 0:
        raise SystemExit(f"kiv failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return json.loads(p.stdout.decode().splitlines()[-1])


def main():
    rng = random.Random(7)
    data = bytes(rng.randrange(256) for _ in range(100_000))
    splits = sorted(rng.sample(range(len(data)), 40) + [0, 64, 64, 65, 200])
    with tempfile.TemporaryDirectory(prefix="kiv-hash-") as tmp:
        path = os.path.join(tmp, "data")
        with open(path, "wb") as f:
            f.write(data)
        got = run(PREFIXES, path, json.dumps(splits))
        for alg in ALGS:
            want = [hashlib.new(alg, data[:n]).hexdigest() for n in range(301)] + [hashlib.new(alg, data).hexdigest()]
            for path_name in (alg, alg + " scalar"):
                wrong = [n for n, (g, w) in enumerate(zip(got[path_name], want)) if g != w]
                check(f"{path_name}: prefixes 0..300 and split updates", wrong, [])

        big = os.path.join(tmp, "big")
        with open(big, "wb") as f:
            f.write(rng.randbytes(5_000_003))
        with open(big, "rb") as f:
            big_digest = hashlib.sha256(f.read()).hexdigest()
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        with open(big, "rb") as f:
            big_bytes = f.read()
        r = run(API, big, empty)

    abc = {a: hashlib.new(a, b"abc").digest() for a in ALGS}
    check("names without regard to case, with or without the dash", r["names"],
          [abc["sha256"].hex(), abc["sha256"].hex(), abc["sha1"].hex(), abc["md5"].hex()])
    check("output encodings", r["encodings"],
          [abc["sha256"].hex(), base64.b64encode(abc["sha256"]).decode(),
           base64.urlsafe_b64encode(abc["sha256"]).decode().rstrip("="), abc["sha256"].decode("latin1")])
    check("no encoding: a Uint8Array", r["bytes"], [True, list(abc["md5"])])
    s1 = lambda b: hashlib.sha1(b).hexdigest()  # noqa: E731
    check("input encodings and byte types", r["inputs"],
          [s1("grüße".encode()), s1("grüße".encode()), s1(bytes.fromhex("677275c39f6265")), s1(base64.b64decode("Z3LDn8Of")),
           s1(b"\xff\xfe"), s1(b"abc\x00"), s1(bytes(3)), s1(b"abc")])
    check("hex input as Node takes it", r["hex"],
          [s1(b"ab"), s1(b"ab"), s1(b"a"), s1(b"a"), s1(b"a"), s1(b"a"), s1(b""), s1(b""), s1(b"\x0a\xff"),
           "TypeError: hash update: hex text has an odd number of digits"])
    check("copy goes on alone", r["copy"], [hashlib.sha256(b"abc").hexdigest(), hashlib.sha256(b"abx").hexdigest()])
    check("a 5 MB file read as a ByteArray", r["file"], big_digest)
    check("errors", r["errors"], [
        "Error: Digest method not supported: sha3-256", "Error: Digest already called", "Error: Digest already called",
        "Error: Digest already called",
        "TypeError: hash update: the data must be a string, a ByteArray, a typed array, a DataView or an ArrayBuffer",
        "TypeError: digest: unknown encoding utf16", "FsError: ENOENT", "FsError: EISDIR",
        "Error: Digest method not supported: sha9"])
    check("hashFile: a file of 5 MB and 3 bytes in pieces, and an empty one", r["hashFile"],
          [big_digest, base64.b64encode(hashlib.md5(big_bytes).digest()).decode(), hashlib.sha1(b"").hexdigest()])
    check("getHashes and the class", r["list"], [["md5", "sha1", "sha256"], True])
    finish()


if __name__ == "__main__":
    main()
