// kiv examples/mirror.mjs SRC DST: mirrors the tree SRC into DST as `rsync -a SRC/ DST/` does:
// files are copied when their size or modification time differ, and every file, directory and
// symbolic link gets its source's permission bits and modification time to the nanosecond.
// Nothing is deleted from DST. Prints how many files were copied.
import { walk, stat, lstat, copyFile, mkdir, chmod, utimes, lutimes, symlink, readLink, remove } from "kiv:fs";

const [src, dst] = process.argv.slice(2);
if (!src || !dst) {
  console.error("usage: kiv examples/mirror.mjs SRC DST");
  process.exit(2);
}
const statOrNull = (path) => {
  try {
    return lstat(path);
  } catch {
    return null;
  }
};

// directories get their times last: copying into one changes its own
const dirs = [[dst, stat(src)]];
let copied = 0;
mkdir(dst, { recursive: true });
for (const entry of walk(src)) {
  const to = dst + entry.path.slice(src.length), s = lstat(entry.path), d = statOrNull(to);
  if (s.isSymbolicLink) {
    const target = readLink(entry.path);
    if (!d?.isSymbolicLink || readLink(to) !== target) {
      if (d) remove(to, { recursive: true });
      symlink(target, to);
    }
    lutimes(to, null, s.mtimeNs);
  } else if (s.isDirectory) {
    if (!d?.isDirectory) {
      if (d) remove(to);
      mkdir(to);
    }
    dirs.push([to, s]);
  } else if (s.isFile) {
    const changed = !d || d.size !== s.size || d.mtimeNs !== s.mtimeNs;
    if (changed) {
      if (d && !d.isFile) remove(to, { recursive: true });
      copyFile(entry.path, to);
      copied++;
    }
    if (changed || d.mode !== s.mode) {
      chmod(to, s.mode & 0o7777);
      utimes(to, null, s.mtimeNs);
    }
  }
}
for (const [to, s] of dirs.reverse()) {
  chmod(to, s.mode & 0o7777);
  utimes(to, null, s.mtimeNs);
}
console.log(`copied ${copied} files`);
