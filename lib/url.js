// kiv:url: URL and URLSearchParams as the WHATWG URL Standard defines them
// (the parser's state machine, hosts with IPv4, IPv6 and Punycode, the
// percent-encode sets), as browsers and Node have them.
const core = _native.core;

// --- percent-encoding ---------------------------------------------------------

const HEX = "0123456789ABCDEF";
const inC0 = (c) => c < 0x20 || c > 0x7e;
const inFragment = (c) => inC0(c) || c === 0x20 || c === 0x22 || c === 0x3c || c === 0x3e || c === 0x60;
const inQuery = (c) => inC0(c) || c === 0x20 || c === 0x22 || c === 0x23 || c === 0x3c || c === 0x3e;
const inSpecialQuery = (c) => inQuery(c) || c === 0x27;
const inPath = (c) => inQuery(c) || c === 0x3f || c === 0x60 || c === 0x7b || c === 0x7d;
const inUserinfo = (c) =>
  inPath(c) || c === 0x2f || c === 0x3a || c === 0x3b || c === 0x3d || c === 0x40 || (c >= 0x5b && c <= 0x5e) || c === 0x7c;

function encodeChar(ch, set) {
  if (!set(ch.codePointAt(0))) return ch;
  if (ch.length === 1 && ch.charCodeAt(0) < 0x80) return "%" + HEX[ch.charCodeAt(0) >> 4] + HEX[ch.charCodeAt(0) & 15];
  let out = "";
  for (const b of core.utf8Encode(ch)) out += "%" + HEX[b >> 4] + HEX[b & 15];
  return out;
}

function encodeString(s, set) {
  let out = "";
  for (const ch of s) out += encodeChar(ch, set);
  return out;
}

const hexValue = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1);

// The text of `s` (as UTF-8) with each %XX replaced by its byte, decoded as
// UTF-8 again. Without a "%" that is `s` itself, lone surrogates made U+FFFD
// as the encoder makes them; most names, values and paths take that way.
function percentDecode(s) {
  if (s.indexOf("%") === -1) return SURROGATE.test(s) ? toUSV(s) : s;
  const bytes = core.utf8Encode(s);
  // Decoded in place (the output never gets ahead of the input), then cut by
  // a copy of the right size: a subarray of a small array cost more.
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    const hi = bytes[i] === 0x25 && i + 2 < bytes.length ? hexValue(bytes[i + 1]) : -1;
    const lo = hi >= 0 ? hexValue(bytes[i + 2]) : -1;
    if (lo >= 0) {
      bytes[n++] = hi * 16 + lo;
      i += 2;
    } else {
      bytes[n++] = bytes[i];
    }
  }
  return utf8(n === bytes.length ? bytes : bytes.slice(0, n));
}
const SURROGATE = /[\ud800-\udfff]/;

const utf8 = (bytes) => core.utf8Decode(bytes, false, true);

// --- hosts ----------------------------------------------------------------------

const SPECIAL = new Map([["ftp", 21], ["file", null], ["http", 80], ["https", 443], ["ws", 80], ["wss", 443]]);
const FORBIDDEN_HOST = /[\0\t\n\r #/:<>?@[\\\]^|]/;
const FORBIDDEN_DOMAIN = /[\0-\x1f #%/:<>?@[\\\]^|\x7f]/;

class Failure extends Error {}
const fail = () => {
  throw new Failure();
};

function parseIPv4Number(s) {
  if (s === "") return null;
  let radix = 10;
  if (s.length >= 2 && (s[1] === "x" || s[1] === "X") && s[0] === "0") {
    s = s.slice(2);
    radix = 16;
  } else if (s.length >= 2 && s[0] === "0") {
    s = s.slice(1);
    radix = 8;
  }
  if (s === "") return 0;
  const digits = radix === 10 ? /^[0-9]+$/ : radix === 16 ? /^[0-9A-Fa-f]+$/ : /^[0-7]+$/;
  return digits.test(s) ? parseInt(s, radix) : null;
}

function endsInANumber(s) {
  const parts = s.split(".");
  if (parts[parts.length - 1] === "") {
    if (parts.length === 1) return false;
    parts.pop();
  }
  const last = parts[parts.length - 1];
  return (last !== "" && /^[0-9]+$/.test(last)) || parseIPv4Number(last) !== null;
}

function parseIPv4(s) {
  const parts = s.split(".");
  if (parts[parts.length - 1] === "" && parts.length > 1) parts.pop();
  if (parts.length > 4) fail();
  const numbers = parts.map((p) => {
    const n = parseIPv4Number(p);
    if (n === null) fail();
    return n;
  });
  for (let i = 0; i < numbers.length - 1; i++) if (numbers[i] > 255) fail();
  let address = numbers[numbers.length - 1];
  if (address >= 256 ** (5 - numbers.length)) fail();
  for (let i = 0; i < numbers.length - 1; i++) address += numbers[i] * 256 ** (3 - i);
  const bytes = [];
  for (let i = 3; i >= 0; i--) bytes.push(Math.floor(address / 256 ** i) % 256);
  return bytes.join(".");
}

function parseIPv6(input) {
  const cps = Array.from(input);
  const pieces = [0, 0, 0, 0, 0, 0, 0, 0];
  let piece = 0, compress = null, p = 0;
  const hex = (i) => (cps[i] === undefined ? -1 : hexValue(cps[i].charCodeAt(0)));
  if (cps[0] === ":") {
    if (cps[1] !== ":") fail();
    p = 2;
    compress = ++piece;
  }
  while (cps[p] !== undefined) {
    if (piece === 8) fail();
    if (cps[p] === ":") {
      if (compress !== null) fail();
      p++;
      compress = ++piece;
      continue;
    }
    let value = 0, length = 0;
    while (length < 4 && hex(p) >= 0) {
      value = value * 16 + hex(p);
      p++;
      length++;
    }
    if (cps[p] === ".") {
      if (length === 0) fail();
      p -= length;
      if (piece > 6) fail();
      let seen = 0;
      while (cps[p] !== undefined) {
        let v = null;
        if (seen > 0) {
          if (cps[p] === "." && seen < 4) p++;
          else fail();
        }
        if (cps[p] === undefined || !/[0-9]/.test(cps[p])) fail();
        while (cps[p] !== undefined && /[0-9]/.test(cps[p])) {
          const d = Number(cps[p]);
          if (v === null) v = d;
          else if (v === 0) fail();
          else v = v * 10 + d;
          if (v > 255) fail();
          p++;
        }
        pieces[piece] = pieces[piece] * 256 + v;
        seen++;
        if (seen === 2 || seen === 4) piece++;
      }
      if (seen !== 4) fail();
      break;
    } else if (cps[p] === ":") {
      p++;
      if (cps[p] === undefined) fail();
    } else if (cps[p] !== undefined) {
      fail();
    }
    pieces[piece++] = value;
  }
  if (compress !== null) {
    let swaps = piece - compress;
    piece = 7;
    while (piece !== 0 && swaps > 0) {
      const t = pieces[compress + swaps - 1];
      pieces[compress + swaps - 1] = pieces[piece];
      pieces[piece] = t;
      piece--;
      swaps--;
    }
  } else if (piece !== 8) {
    fail();
  }
  return pieces;
}

function serializeIPv6(pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  let best = -1, bestLength = 1;
  for (let i = 0; i < 8; ) {
    let j = i;
    while (j < 8 && pieces[j] === 0) j++;
    if (j - i > bestLength) {
      best = i;
      bestLength = j - i;
    }
    i = j === i ? i + 1 : j;
  }
  let out = "";
  for (let i = 0; i < 8; i++) {
    if (i === best) {
      out += i === 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    out += pieces[i].toString(16);
    if (i !== 7) out += ":";
  }
  return out;
}

// RFC 3492 Punycode of one label, or null when the label is too costly to
// encode (its work grows with its length times its distinct characters).
const PUNYCODE_WORK = 5e7;
function punycode(label) {
  const input = Int32Array.from(Array.from(label, (ch) => ch.codePointAt(0)));
  let out = "";
  for (const c of input) if (c < 0x80) out += String.fromCharCode(c);
  const basic = out.length;
  let handled = basic;
  if (basic > 0) out += "-";
  const pending = [...new Set(input.filter((c) => c >= 0x80))].sort((a, b) => a - b);
  if (input.length * pending.length > PUNYCODE_WORK) return null;
  let n = 128, delta = 0, bias = 72;
  const digit = (d) => String.fromCharCode(d < 26 ? d + 97 : d + 22);
  const adapt = (d, count, first) => {
    d = first ? Math.floor(d / 700) : d >> 1;
    d += Math.floor(d / count);
    let k = 0;
    while (d > 455) {
      d = Math.floor(d / 35);
      k += 36;
    }
    return k + Math.floor((36 * d) / (d + 38));
  };
  for (const m of pending) {
    delta += (m - n) * (handled + 1);
    n = m;
    for (let i = 0; i < input.length; i++) {
      const c = input[i];
      if (c < n) delta++;
      else if (c === n) {
        let q = delta;
        for (let k = 36; ; k += 36) {
          const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
          if (q < t) break;
          out += digit(t + ((q - t) % (36 - t)));
          q = Math.floor((q - t) / (36 - t));
        }
        out += digit(q);
        bias = adapt(delta, handled + 1, handled === basic);
        delta = 0;
        handled++;
      }
    }
    delta++;
    n++;
  }
  return out;
}

// Domain to ASCII: case folded and compatibility normalised (the mapping of
// UTS #46 for all but rare characters), the ideographic full stops as dots,
// and each label with non-ASCII characters in Punycode.
// The characters UTS #46 maps to nothing (soft hyphen, zero-width space,
// variation selectors, the byte order mark): kept, they made "a\u00adb.com"
// another host than the "ab.com" a browser or Node goes to.
const IGNORED = /[\u00ad\u034f\u180b-\u180d\u180f\u200b\u2060\u2064\ufe00-\ufe0f\ufeff\u{1bca0}-\u{1bca3}\u{e0100}-\u{e01ef}]/gu;

function domainToASCII(domain) {
  if (/^[\x00-\x7f]*$/.test(domain)) return domain.toLowerCase();
  const mapped = domain.replace(IGNORED, "").normalize("NFKC").toLowerCase().normalize("NFKC").replace(/[\u3002\uff0e\uff61]/g, ".");
  // Never part of a name: controls, private use, noncharacters, and the
  // replacement character a lone surrogate or a bad byte became.
  if (/[\p{Cc}\p{Co}\p{Noncharacter_Code_Point}\ufffd]/u.test(mapped)) fail();
  return mapped
    .split(".")
    .map((label) => {
      if (/^[\x00-\x7f]*$/.test(label)) return label;
      const encoded = punycode(label);
      if (encoded === null) fail();
      return "xn--" + encoded;
    })
    .join(".");
}

function parseHost(input, special) {
  if (input[0] === "[") {
    if (input[input.length - 1] !== "]") fail();
    return "[" + serializeIPv6(parseIPv6(input.slice(1, -1))) + "]";
  }
  if (!special) {
    if (FORBIDDEN_HOST.test(input)) fail();
    return encodeString(input, inC0);
  }
  const ascii = domainToASCII(percentDecode(input));
  if (ascii === "" || FORBIDDEN_DOMAIN.test(ascii)) fail();
  return endsInANumber(ascii) ? parseIPv4(ascii) : ascii;
}

// --- the parser -------------------------------------------------------------------

// Code-point tests by comparison: a regular expression for each character
// was most of the parse.
const isAlpha = (ch) => ch !== undefined && ch.length === 1 && ((ch.charCodeAt(0) | 32) >= 97 && (ch.charCodeAt(0) | 32) <= 122);
const isDigit = (ch) => ch !== undefined && ch.length === 1 && ch.charCodeAt(0) >= 48 && ch.charCodeAt(0) <= 57;
const isSchemeChar = (ch) => isAlpha(ch) || isDigit(ch) || ch === "+" || ch === "." || ch === "-";
const isSingleDot = (s) => s === "." || (s.length === 3 && s.toLowerCase() === "%2e");
const isDoubleDot = (s) => s.length >= 2 && s.length <= 6 && /^(\.|%2e)(\.|%2e)$/i.test(s);
const isDriveLetter = (s) => s.length === 2 && isAlpha(s[0]) && (s[1] === ":" || s[1] === "|");
const isNormalizedDriveLetter = (s) => isDriveLetter(s) && s[1] === ":";

function startsWithDriveLetter(cps, p) {
  return (
    cps.length - p >= 2 &&
    isAlpha(cps[p]) &&
    (cps[p + 1] === ":" || cps[p + 1] === "|") &&
    (cps.length - p === 2 || "/\\?#".includes(cps[p + 2]))
  );
}

function shortenPath(url) {
  if (url.scheme === "file" && url.path.length === 1 && isNormalizedDriveLetter(url.path[0])) return;
  url.path.pop();
}

// The URL record of `input` against an optional base record, or a Failure.
function parse(input, base) {
  input = input.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, "").replace(/[\t\n\r]/g, "");
  const cps = Array.from(input);
  const url = { scheme: "", username: "", password: "", host: null, port: null, path: [], opaque: false, query: null, fragment: null };
  const special = () => SPECIAL.has(url.scheme);
  const ends = (c) => c === undefined || c === "/" || c === "?" || c === "#" || (c === "\\" && special());
  const copyAuthority = () => {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
  };
  let state = "scheme start", buffer = "", atSeen = false, inBrackets = false, passwordSeen = false;
  // At "?" or "#" the query or the fragment starts; false for anything else.
  const startsPart = (c) => {
    if (c !== "?" && c !== "#") return false;
    if (c === "?") url.query = "";
    else url.fragment = "";
    state = c === "?" ? "query" : "fragment";
    return true;
  };
  for (let p = 0; ; p++) {
    const c = cps[p];
    switch (state) {
      case "scheme start":
        if (isAlpha(c)) {
          buffer += c.toLowerCase();
          state = "scheme";
        } else {
          state = "no scheme";
          p--;
        }
        break;
      case "scheme":
        if (isSchemeChar(c)) {
          buffer += c.toLowerCase();
        } else if (c === ":") {
          url.scheme = buffer;
          buffer = "";
          if (url.scheme === "file") state = "file";
          else if (special() && base && base.scheme === url.scheme) state = "special relative or authority";
          else if (special()) state = "special authority slashes";
          else if (cps[p + 1] === "/") {
            state = "path or authority";
            p++;
          } else {
            url.opaque = true;
            url.path = "";
            state = "opaque path";
          }
        } else {
          buffer = "";
          state = "no scheme";
          p = -1;
        }
        break;
      case "no scheme":
        if (!base || (base.opaque && c !== "#")) fail();
        if (base.opaque) {
          url.scheme = base.scheme;
          url.path = base.path;
          url.opaque = true;
          url.query = base.query;
          url.fragment = "";
          state = "fragment";
        } else {
          state = base.scheme === "file" ? "file" : "relative";
          p--;
        }
        break;
      case "special relative or authority":
        if (c === "/" && cps[p + 1] === "/") {
          state = "special authority ignore slashes";
          p++;
        } else {
          state = "relative";
          p--;
        }
        break;
      case "path or authority":
        if (c === "/") state = "authority";
        else {
          state = "path";
          p--;
        }
        break;
      case "relative":
        url.scheme = base.scheme;
        if (c === "/" || (c === "\\" && special())) {
          state = "relative slash";
        } else {
          copyAuthority();
          url.path = base.path.slice();
          url.query = base.query;
          if (!startsPart(c) && c !== undefined) {
            url.query = null;
            shortenPath(url);
            state = "path";
            p--;
          }
        }
        break;
      case "relative slash":
        if (special() && (c === "/" || c === "\\")) state = "special authority ignore slashes";
        else if (c === "/") state = "authority";
        else {
          copyAuthority();
          state = "path";
          p--;
        }
        break;
      case "special authority slashes":
        state = "special authority ignore slashes";
        if (c === "/" && cps[p + 1] === "/") p++;
        else p--;
        break;
      case "special authority ignore slashes":
        if (c !== "/" && c !== "\\") {
          state = "authority";
          p--;
        }
        break;
      case "authority":
        if (c === "@") {
          if (atSeen) buffer = "%40" + buffer;
          atSeen = true;
          for (const ch of buffer) {
            if (ch === ":" && !passwordSeen) {
              passwordSeen = true;
              continue;
            }
            if (passwordSeen) url.password += encodeChar(ch, inUserinfo);
            else url.username += encodeChar(ch, inUserinfo);
          }
          buffer = "";
        } else if (ends(c)) {
          if (atSeen && buffer === "") fail();
          p -= Array.from(buffer).length + 1;
          buffer = "";
          state = "host";
        } else {
          buffer += c;
        }
        break;
      case "host":
        if (c === ":" && !inBrackets) {
          if (buffer === "") fail();
          url.host = parseHost(buffer, special());
          buffer = "";
          state = "port";
        } else if (ends(c)) {
          p--;
          if (special() && buffer === "") fail();
          url.host = parseHost(buffer, special());
          buffer = "";
          state = "path start";
        } else {
          if (c === "[") inBrackets = true;
          if (c === "]") inBrackets = false;
          buffer += c;
        }
        break;
      case "port":
        if (isDigit(c)) {
          buffer += c;
        } else if (ends(c)) {
          if (buffer !== "") {
            const port = parseInt(buffer, 10);
            if (port > 65535) fail();
            url.port = SPECIAL.get(url.scheme) === port ? null : port;
            buffer = "";
          }
          state = "path start";
          p--;
        } else {
          fail();
        }
        break;
      case "file":
        url.scheme = "file";
        url.host = "";
        if (c === "/" || c === "\\") {
          state = "file slash";
        } else if (base && base.scheme === "file") {
          url.host = base.host;
          url.path = base.path.slice();
          url.query = base.query;
          if (!startsPart(c) && c !== undefined) {
            url.query = null;
            if (!startsWithDriveLetter(cps, p)) shortenPath(url);
            else url.path = [];
            state = "path";
            p--;
          }
        } else {
          state = "path";
          p--;
        }
        break;
      case "file slash":
        if (c === "/" || c === "\\") {
          state = "file host";
        } else {
          if (base && base.scheme === "file") {
            url.host = base.host;
            if (!startsWithDriveLetter(cps, p) && base.path.length > 0 && isNormalizedDriveLetter(base.path[0]))
              url.path.push(base.path[0]);
          }
          state = "path";
          p--;
        }
        break;
      case "file host":
        if (c === undefined || c === "/" || c === "\\" || c === "?" || c === "#") {
          p--;
          if (isDriveLetter(buffer)) {
            state = "path";
          } else if (buffer === "") {
            url.host = "";
            state = "path start";
          } else {
            const host = parseHost(buffer, true);
            url.host = host === "localhost" ? "" : host;
            buffer = "";
            state = "path start";
          }
        } else {
          buffer += c;
        }
        break;
      case "path start":
        if (special()) {
          state = "path";
          if (c !== "/" && c !== "\\") p--;
        } else if (!startsPart(c) && c !== undefined) {
          state = "path";
          if (c !== "/") p--;
        }
        break;
      case "path":
        if (ends(c)) {
          const slash = c === "/" || (c === "\\" && special());
          if (isDoubleDot(buffer)) {
            shortenPath(url);
            if (!slash) url.path.push("");
          } else if (isSingleDot(buffer) && !slash) {
            url.path.push("");
          } else if (!isSingleDot(buffer)) {
            if (url.scheme === "file" && url.path.length === 0 && isDriveLetter(buffer)) buffer = buffer[0] + ":";
            url.path.push(buffer);
          }
          buffer = "";
          startsPart(c);
        } else {
          buffer += encodeChar(c, inPath);
        }
        break;
      case "opaque path":
        if (!startsPart(c) && c !== undefined) {
          url.path += encodeChar(c, inC0);
        }
        break;
      case "query":
        if (c === undefined || c === "#") {
          url.query += encodeString(buffer, special() ? inSpecialQuery : inQuery);
          buffer = "";
          if (c === "#") {
            url.fragment = "";
            state = "fragment";
          }
        } else {
          buffer += c;
        }
        break;
      case "fragment":
        if (c !== undefined) url.fragment += encodeChar(c, inFragment);
        break;
    }
    if (p >= cps.length) break;
  }
  return url;
}

function tryParse(input, base) {
  try {
    return parse(input, base);
  } catch (e) {
    if (e instanceof Failure) return null;
    throw e;
  }
}

const pathString = (url) => (url.opaque ? url.path : url.path.map((s) => "/" + s).join(""));

function serialize(url, excludeFragment) {
  let out = url.scheme + ":";
  if (url.host !== null) {
    out += "//";
    if (url.username !== "" || url.password !== "") {
      out += url.username;
      if (url.password !== "") out += ":" + url.password;
      out += "@";
    }
    out += url.host;
    if (url.port !== null) out += ":" + url.port;
  } else if (!url.opaque && url.path.length > 1 && url.path[0] === "") {
    out += "/.";
  }
  out += pathString(url);
  if (url.query !== null) out += "?" + url.query;
  if (!excludeFragment && url.fragment !== null) out += "#" + url.fragment;
  return out;
}

// --- URLSearchParams --------------------------------------------------------------

function formDecode(s) {
  const pairs = [];
  for (const part of s.split("&")) {
    if (part === "") continue;
    const eq = part.indexOf("=");
    const name = eq < 0 ? part : part.slice(0, eq);
    const value = eq < 0 ? "" : part.slice(eq + 1);
    pairs.push([percentDecode(plusAsSpace(name)), percentDecode(plusAsSpace(value))]);
  }
  return pairs;
}

const plusAsSpace = (s) => (s.indexOf("+") === -1 ? s : s.replace(/\+/g, " "));

function formEncode(s) {
  let out = "";
  for (const b of core.utf8Encode(s)) {
    if (b === 0x20) out += "+";
    else if ((b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x2a || b === 0x2d || b === 0x2e || b === 0x5f)
      out += String.fromCharCode(b);
    else out += "%" + HEX[b >> 4] + HEX[b & 15];
  }
  return out;
}

const toUSV = (v) => String(v).toWellFormed?.() ?? String(v).replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");

// What console.log shows: the parts, as Node shows them.
const INSPECT = Symbol.for("nodejs.util.inspect.custom");
const shown = (name, fields) => Object.assign(new ({ [name]: class {} })[name](), fields);

const LIST = Symbol("list");
const OWNER = Symbol("owner");

export class URLSearchParams {
  constructor(init = "") {
    this[LIST] = [];
    this[OWNER] = null;
    if (init instanceof URLSearchParams) {
      this[LIST] = init[LIST].map(([n, v]) => [n, v]);
    } else if (init !== null && typeof init === "object" || typeof init === "function") {
      if (typeof init[Symbol.iterator] === "function") {
        for (const pair of init) {
          const items = Array.from(pair);
          if (items.length !== 2) throw new TypeError("URLSearchParams: each pair must have exactly two items");
          this[LIST].push([toUSV(items[0]), toUSV(items[1])]);
        }
      } else {
        for (const key of Reflect.ownKeys(init)) {
          const d = Reflect.getOwnPropertyDescriptor(init, key);
          if (typeof key === "string" && d && d.enumerable) this[LIST].push([toUSV(key), toUSV(init[key])]);
        }
      }
    } else {
      const s = toUSV(init);
      this[LIST] = formDecode(s[0] === "?" ? s.slice(1) : s);
    }
  }
  get size() {
    return this[LIST].length;
  }
  append(name, value) {
    this[LIST].push([toUSV(name), toUSV(value)]);
    update(this);
  }
  delete(name, value) {
    name = toUSV(name);
    value = value === undefined ? undefined : toUSV(value);
    this[LIST] = this[LIST].filter(([n, v]) => !(n === name && (value === undefined || v === value)));
    update(this);
  }
  get(name) {
    name = toUSV(name);
    const pair = this[LIST].find(([n]) => n === name);
    return pair ? pair[1] : null;
  }
  getAll(name) {
    name = toUSV(name);
    return this[LIST].filter(([n]) => n === name).map(([, v]) => v);
  }
  has(name, value) {
    name = toUSV(name);
    value = value === undefined ? undefined : toUSV(value);
    return this[LIST].some(([n, v]) => n === name && (value === undefined || v === value));
  }
  set(name, value) {
    name = toUSV(name);
    value = toUSV(value);
    const i = this[LIST].findIndex(([n]) => n === name);
    if (i < 0) this[LIST].push([name, value]);
    else this[LIST] = this[LIST].filter(([n], j) => j <= i || n !== name).map((pair, j) => (j === i ? [name, value] : pair));
    update(this);
  }
  sort() {
    // Stable, by UTF-16 code units of the names.
    this[LIST] = this[LIST].map((pair, i) => [pair, i]).sort(([a, i], [b, j]) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : i - j)).map(([pair]) => pair);
    update(this);
  }
  forEach(fn, thisArg) {
    for (let i = 0; i < this[LIST].length; i++) fn.call(thisArg, this[LIST][i][1], this[LIST][i][0], this);
  }
  *entries() {
    for (let i = 0; i < this[LIST].length; i++) yield [this[LIST][i][0], this[LIST][i][1]];
  }
  *keys() {
    for (const [n] of this.entries()) yield n;
  }
  *values() {
    for (const [, v] of this.entries()) yield v;
  }
  [Symbol.iterator]() {
    return this.entries();
  }
  toString() {
    return this[LIST].map(([n, v]) => formEncode(n) + "=" + formEncode(v)).join("&");
  }
  get [Symbol.toStringTag]() {
    return "URLSearchParams";
  }
  [INSPECT](depth, options, inspect) {
    const pairs = this[LIST].map(([n, v]) => inspect(n, options) + " => " + inspect(v, options));
    return pairs.length ? `URLSearchParams { ${pairs.join(", ")} }` : "URLSearchParams {}";
  }
}

// A URL's query follows the parameters it owns.
function update(params) {
  const url = params[OWNER];
  if (!url) return;
  const query = params.toString();
  url.query = query === "" ? null : query;
}

// --- URL --------------------------------------------------------------------------

const RECORD = Symbol("record");
const PARAMS = Symbol("params");

// An input in an error message, shortened when long.
const quoted = (v) => {
  const s = String(v);
  return s.length > 200 ? s.slice(0, 200) + "..." : s;
};

function parseOrThrow(input, base) {
  let baseRecord;
  if (base !== undefined) {
    baseRecord = tryParse(toUSV(base));
    if (!baseRecord) throw new TypeError(`Invalid base URL: ${quoted(base)}`);
  }
  const record = tryParse(toUSV(input), baseRecord);
  if (!record) throw new TypeError(`Invalid URL: ${quoted(input)}`);
  return record;
}

export class URL {
  constructor(url, base) {
    this[RECORD] = parseOrThrow(url, base);
    // The query as it is: the constructor would take a second "?" for the
    // delimiter and drop it, so "??a=1" lost the name "?a".
    this[PARAMS] = new URLSearchParams();
    this[PARAMS][LIST] = formDecode(this[RECORD].query || "");
    this[PARAMS][OWNER] = this[RECORD];
  }
  static canParse(url, base) {
    try {
      parseOrThrow(url, base);
      return true;
    } catch {
      return false;
    }
  }
  static parse(url, base) {
    try {
      return new URL(url, base);
    } catch {
      return null;
    }
  }
  get href() {
    return serialize(this[RECORD]);
  }
  set href(value) {
    const record = tryParse(toUSV(value));
    if (!record) throw new TypeError(`Invalid URL: ${quoted(value)}`);
    this[RECORD] = record;
    this[PARAMS][LIST] = formDecode(record.query || "");
    this[PARAMS][OWNER] = record;
  }
  get origin() {
    const u = this[RECORD];
    if (u.scheme === "blob") {
      const inner = tryParse(pathString(u));
      return inner && (inner.scheme === "http" || inner.scheme === "https") ? new URL(serialize(inner)).origin : "null";
    }
    if (!SPECIAL.has(u.scheme) || u.scheme === "file") return "null";
    return u.scheme + "://" + u.host + (u.port !== null ? ":" + u.port : "");
  }
  get protocol() {
    return this[RECORD].scheme + ":";
  }
  set protocol(value) {
    // The scheme, then ":" or the end: "b,c" is no scheme at all, not "b".
    const m = /^([A-Za-z][A-Za-z0-9+.-]*)(?::|$)/.exec(toUSV(value).replace(/[\t\n\r]/g, ""));
    if (!m) return;
    const u = this[RECORD];
    const scheme = m[1].toLowerCase();
    if (SPECIAL.has(scheme) !== SPECIAL.has(u.scheme)) return;
    if (scheme === "file" && (u.username !== "" || u.password !== "" || u.port !== null)) return;
    if (u.scheme === "file" && u.host === "") return;
    u.scheme = scheme;
    if (u.port === SPECIAL.get(scheme)) u.port = null;
  }
  get username() {
    return this[RECORD].username;
  }
  set username(value) {
    const u = this[RECORD];
    if (u.host === null || u.host === "" || u.scheme === "file") return;
    u.username = encodeString(toUSV(value), inUserinfo);
  }
  get password() {
    return this[RECORD].password;
  }
  set password(value) {
    const u = this[RECORD];
    if (u.host === null || u.host === "" || u.scheme === "file") return;
    u.password = encodeString(toUSV(value), inUserinfo);
  }
  get host() {
    const u = this[RECORD];
    if (u.host === null) return "";
    return u.port === null ? u.host : u.host + ":" + u.port;
  }
  set host(value) {
    setHost(this[RECORD], toUSV(value), true);
  }
  get hostname() {
    return this[RECORD].host ?? "";
  }
  set hostname(value) {
    setHost(this[RECORD], toUSV(value), false);
  }
  get port() {
    const port = this[RECORD].port;
    return port === null ? "" : String(port);
  }
  set port(value) {
    const u = this[RECORD];
    if (u.host === null || u.host === "" || u.scheme === "file") return;
    const s = toUSV(value).replace(/[\t\n\r]/g, "");
    if (s === "") {
      u.port = null;
      return;
    }
    const m = /^[0-9]+/.exec(s);
    if (!m) return;
    const port = parseInt(m[0], 10);
    if (port > 65535) return;
    u.port = SPECIAL.get(u.scheme) === port ? null : port;
  }
  get pathname() {
    return pathString(this[RECORD]);
  }
  set pathname(value) {
    const u = this[RECORD];
    if (u.opaque) return;
    // Parsed as the path of this URL: "?" and "#" belong to it here.
    // Trailing spaces and controls are the path's own here, not padding
    // around a URL to trim: written as the parser writes them inside.
    const s = toUSV(value)
      .replace(/[\t\n\r]/g, "")
      .replace(/[?#]/g, (c) => (c === "?" ? "%3F" : "%23"))
      .replace(/[\x00-\x20]+$/, (tail) => tail.replace(/[^]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")));
    const probe = tryParse(
      u.scheme + ":" + (u.host !== null ? "//h" : "") + (s[0] === "/" || (s[0] === "\\" && SPECIAL.has(u.scheme)) ? "" : "/") + s,
    );
    if (!probe) return;
    // An empty path stays empty where there is a host; without one it is "/".
    if (!SPECIAL.has(u.scheme) && s === "") u.path = u.host === null ? [""] : [];
    else u.path = probe.path;
  }
  get search() {
    const q = this[RECORD].query;
    return q === null || q === "" ? "" : "?" + q;
  }
  set search(value) {
    const u = this[RECORD];
    let s = toUSV(value);
    if (s === "") {
      u.query = null;
      this[PARAMS][LIST] = [];
      return;
    }
    if (s[0] === "?") s = s.slice(1);
    u.query = encodeString(s.replace(/[\t\n\r]/g, ""), SPECIAL.has(u.scheme) ? inSpecialQuery : inQuery);
    this[PARAMS][LIST] = formDecode(s);
  }
  get searchParams() {
    return this[PARAMS];
  }
  get hash() {
    const f = this[RECORD].fragment;
    return f === null || f === "" ? "" : "#" + f;
  }
  set hash(value) {
    let s = toUSV(value);
    if (s === "") {
      this[RECORD].fragment = null;
      return;
    }
    if (s[0] === "#") s = s.slice(1);
    this[RECORD].fragment = encodeString(s.replace(/[\t\n\r]/g, ""), inFragment);
  }
  toString() {
    return this.href;
  }
  toJSON() {
    return this.href;
  }
  get [Symbol.toStringTag]() {
    return "URL";
  }
  [INSPECT]() {
    const { href, origin, protocol, username, password, host, hostname, port, pathname, search, searchParams, hash } = this;
    return shown("URL", { href, origin, protocol, username, password, host, hostname, port, pathname, search, searchParams, hash });
  }
}

// The host and hostname setters.
function setHost(u, value, withPort) {
  if (u.opaque) return;
  // As the parser does with any input: tabs and line breaks go first.
  value = value.replace(/[\t\n\r]/g, "");
  const special = SPECIAL.has(u.scheme);
  // A file URL's host ends only at a path, query or fragment: it has no port.
  const file = u.scheme === "file";
  let end = 0, inBrackets = false;
  for (; end < value.length; end++) {
    const c = value[end];
    if (c === "/" || c === "?" || c === "#" || (c === "\\" && special) || (c === ":" && !inBrackets && !file)) break;
    if (c === "[") inBrackets = true;
    if (c === "]") inBrackets = false;
  }
  const hostText = value.slice(0, end);
  if (value[end] === ":" && !withPort) return;
  if (hostText === "") {
    // Special URLs need a host; others may drop theirs unless it carries
    // credentials or a port.
    if (special && !file) return;
    if (!file && (u.username !== "" || u.password !== "" || u.port !== null)) return;
    u.host = "";
    return;
  }
  let host;
  try {
    host = parseHost(hostText, special);
  } catch (e) {
    if (e instanceof Failure) return;
    throw e;
  }
  if (u.scheme === "file" && host === "localhost") host = "";
  u.host = host;
  if (withPort && value[end] === ":") {
    const m = /^[0-9]+/.exec(value.slice(end + 1));
    if (m && parseInt(m[0], 10) <= 65535) {
      const port = parseInt(m[0], 10);
      u.port = SPECIAL.get(u.scheme) === port ? null : port;
    }
  }
}

// fileURLToPath and pathToFileURL, as Node's url module has them.
export function fileURLToPath(url) {
  const u = typeof url === "string" ? new URL(url) : url;
  if (!(u instanceof URL) || u.protocol !== "file:") throw new TypeError("fileURLToPath: the URL must be a file: URL");
  if (u.hostname !== "") throw new TypeError("fileURLToPath: a file: URL with a host is not a local path");
  if (/%2f/i.test(u.pathname)) throw new TypeError("fileURLToPath: the path must not contain an encoded /");
  return percentDecode(u.pathname);
}

export function pathToFileURL(path) {
  let p = String(path);
  if (p[0] !== "/") p = core.cwd() + "/" + p;
  const trailing = p.endsWith("/");
  const parts = [];
  for (const seg of p.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  const url = new URL("file://");
  url.pathname = "/" + parts.map((s) => s.replace(/[%\\\n\r\t]/g, (c) => encodeURIComponent(c))).join("/") + (trailing && parts.length ? "/" : "");
  return url;
}

export default URL;
