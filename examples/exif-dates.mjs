// When and with what each photo was taken, reading their EXIF on all cores.
//
//   kiv exif-dates.mjs [-j N] PHOTO...
//
// The photos are shared out over N workers (default: every online core) by
// kiv:parallel; each worker runs describe() below on one photo at a time and
// only reads the file up to its EXIF block. Lines come in the order given.
import { map, cpuCount } from "kiv:parallel";
import { isMainThread } from "kiv:worker";

// Runs in a pool worker: {path, date, camera} of one photo.
export function describe(path) {
  const io = _native.io, exif = _native.exif;
  if (!io.exists(path)) throw new Error("no such file");
  const chunk = new _native.core.ByteArray(65536);
  const f = new io.FileDesc(path);
  const loader = new exif.Loader();
  try {
    // The loader says when it has the whole block; the pixels are not read.
    for (let n; (n = f.read(chunk, 0, chunk.length)) > 0 && loader.write(chunk, 0, n););
  } finally {
    f.close();
  }
  const data = loader.get();
  loader.close();
  if (!data) return { path, date: null, camera: null };
  const tree = data.toObject();
  data.close();
  const text = (ifd, name) => (tree[ifd] && tree[ifd][name] ? String(tree[ifd][name].value).trim() : null);
  const camera = [text("0", "Make"), text("0", "Model")].filter(Boolean).join(" ") || null;
  return { path, date: text("EXIF", "DateTimeOriginal") || text("0", "DateTime"), camera };
}

async function main() {
  const args = _native.core.arguments.slice();
  let jobs = cpuCount;
  const j = args.indexOf("-j");
  if (j >= 0) {
    jobs = Number(args[j + 1]);
    args.splice(j, 2);
  }
  if (!args.length || !(jobs >= 1)) {
    print("usage: kiv exif-dates.mjs [-j N] PHOTO...");
    return;
  }
  const results = await map(args, import.meta.url + "#describe", { concurrency: jobs, settled: true });
  for (const [i, r] of results.entries()) {
    if (r.status === "rejected") print(args[i] + ": " + r.reason.message);
    else print(r.value.path + ": " + (r.value.date || "no date") + (r.value.camera ? " (" + r.value.camera + ")" : ""));
  }
}

if (isMainThread) await main();
