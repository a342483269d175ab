// kiv:path — POSIX path strings, with the results of Node's path.posix
// (the test runs both on one table of cases). Pure string work: only
// resolve() asks for the working directory.

export const sep = "/";
export const delimiter = ":";

function checkString(value, name) {
  if (typeof value !== "string") {
    const got = value === null ? "null" : typeof value === "object" ? "an instance of " +
      ((value.constructor && value.constructor.name) || "Object") : `type ${typeof value} (${String(value)})`;
    const e = new TypeError(`The "${name}" argument must be of type string. Received ${got}`);
    e.code = "ERR_INVALID_ARG_TYPE";
    throw e;
  }
}

// The segments of `path` with "." and empty ones dropped and ".." applied;
// ".." above the start is kept only when `aboveRoot` allows it.
function normalizeSegments(path, aboveRoot) {
  // Most paths are normal already: no empty, "." or ".." segment to drop.
  if (path.indexOf("//") === -1 && path.indexOf("/.") === -1 && path.charCodeAt(0) !== DOT) {
    const start = path.charCodeAt(0) === SLASH ? 1 : 0;
    const end = path.length > start && path.charCodeAt(path.length - 1) === SLASH ? path.length - 1 : path.length;
    return path.slice(start, end);
  }
  const out = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length && out[out.length - 1] !== "..") out.pop();
      else if (aboveRoot) out.push("..");
    } else {
      out.push(part);
    }
  }
  return out.join("/");
}

const cwd = () => _native.core.cwd();
const SLASH = 47, DOT = 46;

/** True when `path` starts at the root. */
export function isAbsolute(path) {
  checkString(path, "path");
  return path.length > 0 && path[0] === "/";
}

/** `path` with "." and ".." segments and repeated slashes folded; a trailing slash is kept. */
export function normalize(path) {
  checkString(path, "path");
  if (path === "") return ".";
  const absolute = path[0] === "/";
  const trailing = path[path.length - 1] === "/";
  let out = normalizeSegments(path, !absolute);
  if (out === "") {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out += "/";
  return absolute ? "/" + out : out;
}

/** The non-empty arguments joined with "/" and normalized ("." when there are none). */
export function join(...paths) {
  let joined = "";
  for (const p of paths) {
    checkString(p, "path");
    if (p.length) joined = joined ? joined + "/" + p : p;
  }
  return joined === "" ? "." : normalize(joined);
}

/** An absolute path: the arguments taken from the right until one is
 *  absolute, then the working directory; normalized, no trailing slash. */
export function resolve(...paths) {
  let resolved = "";
  let absolute = false;
  for (let i = paths.length - 1; i >= -1 && !absolute; i--) {
    const p = i >= 0 ? paths[i] : cwd();
    checkString(p, "paths[" + i + "]");
    if (p.length === 0) continue;
    resolved = p + "/" + resolved;
    absolute = p[0] === "/";
  }
  resolved = normalizeSegments(resolved, !absolute);
  if (absolute) return "/" + resolved;
  return resolved.length ? resolved : ".";
}

/** The path from `from` to `to` (both resolved first); "" when they are the same. */
export function relative(from, to) {
  checkString(from, "from");
  checkString(to, "to");
  if (from === to) return "";
  const a = resolve(from).split("/").filter(Boolean);
  const b = resolve(to).split("/").filter(Boolean);
  let common = 0;
  while (common < a.length && common < b.length && a[common] === b[common]) common++;
  return a.slice(common).map(() => "..").concat(b.slice(common)).join("/");
}

/** Everything before the last segment (trailing slashes ignored): "." or "/" at the top. */
export function dirname(path) {
  checkString(path, "path");
  if (path.length === 0) return ".";
  // Without a trailing slash the last one ends it.
  if (path.charCodeAt(path.length - 1) !== SLASH) {
    const i = path.lastIndexOf("/");
    if (i < 1) return i === 0 ? "/" : ".";
    return i === 1 && path.charCodeAt(0) === SLASH ? "//" : path.slice(0, i);
  }
  const rooted = path[0] === "/";
  let end = -1;
  let inTrailingSlashes = true;
  for (let i = path.length - 1; i >= 1; i--) {
    if (path[i] === "/") {
      if (!inTrailingSlashes) {
        end = i;
        break;
      }
    } else {
      inTrailingSlashes = false;
    }
  }
  if (end === -1) return rooted ? "/" : ".";
  if (rooted && end === 1) return "//";
  return path.slice(0, end);
}

/** The last segment, trailing slashes ignored, less `suffix` when it ends with it. */
export function basename(path, suffix) {
  if (suffix !== undefined) checkString(suffix, "ext");
  checkString(path, "path");
  if (suffix !== undefined && suffix === path && suffix.length > 0) return "";
  // Without a trailing slash the segment is what follows the last one.
  if (path.length && path.charCodeAt(path.length - 1) !== SLASH) {
    const base = path.slice(path.lastIndexOf("/") + 1);
    if (suffix === undefined || suffix.length === 0 || suffix.length >= base.length || !base.endsWith(suffix)) return base;
    return base.slice(0, base.length - suffix.length);
  }
  let start = 0;
  let end = -1;
  let inTrailingSlashes = true;
  if (suffix !== undefined && suffix.length > 0 && suffix.length <= path.length) {
    // Match the suffix backwards while finding the segment, as Node does,
    // trailing slashes and all.
    let k = suffix.length - 1;
    let segmentEnd = -1;
    for (let i = path.length - 1; i >= 0; i--) {
      const c = path[i];
      if (c === "/") {
        if (!inTrailingSlashes) {
          start = i + 1;
          break;
        }
      } else {
        if (segmentEnd === -1) {
          inTrailingSlashes = false;
          segmentEnd = i + 1;
        }
        if (k >= 0) {
          if (c === suffix[k]) {
            if (--k === -1) end = i;
          } else {
            k = -1;
            end = segmentEnd;
          }
        }
      }
    }
    if (start === end) end = segmentEnd;
    else if (end === -1) end = path.length;
    return path.slice(start, end);
  }
  for (let i = path.length - 1; i >= 0; i--) {
    if (path[i] === "/") {
      if (!inTrailingSlashes) {
        start = i + 1;
        break;
      }
    } else if (end === -1) {
      inTrailingSlashes = false;
      end = i + 1;
    }
  }
  return end === -1 ? "" : path.slice(start, end);
}

// The extension of one segment: from its last dot, unless that dot starts
// it (".profile") or the segment is "..".
function segmentExt(base) {
  const dot = base.lastIndexOf(".");
  if (dot <= 0 || base === "..") return "";
  return base.slice(dot);
}

/** The last segment's extension, from its last dot ("" for ".profile"). */
export function extname(path) {
  checkString(path, "path");
  return segmentExt(basename(path));
}

/** `{root, dir, base, ext, name}` of `path`; format() puts them back together. */
export function parse(path) {
  checkString(path, "path");
  const out = { root: "", dir: "", base: "", ext: "", name: "" };
  if (path.length === 0) return out;
  const rooted = path[0] === "/";
  if (rooted) out.root = "/";
  let end = path.length;
  while (end > 0 && path[end - 1] === "/") end--;
  // The last segment starts after a slash at index 1 or more; the root's
  // own slash stays in root.
  let slash = end > 0 ? path.lastIndexOf("/", end - 1) : -1;
  if (rooted && slash === 0) slash = -1;
  const start = slash === -1 ? (rooted ? 1 : 0) : slash + 1;
  if (end > start) {
    out.base = path.slice(start, end);
    // Node's quirk: ".." straight after the root parses as name "." and ext ".".
    out.ext = rooted && slash === -1 && out.base === ".." ? "." : segmentExt(out.base);
    out.name = out.ext ? out.base.slice(0, -out.ext.length) : out.base;
  }
  out.dir = slash > 0 ? path.slice(0, slash) : out.root;
  return out;
}

/** The path of a `{root, dir, base, name, ext}` object: dir (or root), then
 *  base (or name + ext, a dot added when ext has none). */
export function format(pathObject) {
  if (pathObject === null || typeof pathObject !== "object") {
    const e = new TypeError(`The "pathObject" argument must be of type object. Received ${pathObject === null ? "null" : typeof pathObject}`);
    e.code = "ERR_INVALID_ARG_TYPE";
    throw e;
  }
  const dir = pathObject.dir || pathObject.root;
  const ext = pathObject.ext ? (pathObject.ext[0] === "." ? "" : ".") + pathObject.ext : "";
  const base = pathObject.base || `${pathObject.name || ""}${ext}`;
  if (!dir) return base;
  return dir === pathObject.root ? `${dir}${base}` : `${dir}/${base}`;
}

/** `path` unchanged (POSIX has no namespaced paths). */
export function toNamespacedPath(path) {
  return path;
}

export const posix = { sep, delimiter, isAbsolute, normalize, join, resolve, relative, dirname, basename,
                       extname, parse, format, toNamespacedPath };
export default posix;
