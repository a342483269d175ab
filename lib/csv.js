// kiv:csv — comma-separated values as Python's csv module reads and writes
// them (its "excel" dialect): quoted fields with "" for a quote, delimiters
// and line breaks inside quotes, records ended by \n, \r\n or \r. The reader
// takes text a piece at a time, so a file of any size streams.

import { open } from "kiv:fs";
import { TextDecoder } from "kiv:encoding";

function options(where, opts) {
  if (opts === undefined || opts === null) opts = {};
  if (typeof opts !== "object") throw new TypeError(`kiv:csv ${where}: options must be an object`);
  const delimiter = opts.delimiter ?? ",";
  const quote = opts.quote ?? '"';
  for (const [name, value] of [["delimiter", delimiter], ["quote", quote]]) {
    if (typeof value !== "string" || value.length !== 1 || value === "\r" || value === "\n")
      throw new TypeError(`kiv:csv ${where}: ${name} must be one character other than a line break, not ${JSON.stringify(value)}`);
  }
  if (delimiter === quote) throw new TypeError(`kiv:csv ${where}: the delimiter and the quote must differ`);
  return { delimiter, quote, header: opts.header ?? false, restKey: opts.restKey ?? "_rest" };
}

const escapeRegExp = (c) => c.replace(/[\\^$.*+?()[\]{}|\/-]/g, "\\$&");

// The records of text given a piece at a time: push(text) and end() give the
// rows completed so far, each an array of strings.
export class Parser {
  constructor(opts) {
    const o = options("Parser", opts);
    this.delimiter = o.delimiter;
    this.quote = o.quote;
    // The next delimiter, line break or quote from lastIndex.
    this.special = new RegExp(`[${escapeRegExp(o.delimiter)}\\r\\n${escapeRegExp(o.quote)}]`, "g");
    this.row = [];
    this.field = "";
    this.state = START;
    this.started = false;   // anything of this record seen, so a blank line is no record
    this.first = true;      // a byte-order mark at the very start is dropped
  }

  push(text) {
    if (typeof text !== "string") throw new TypeError("kiv:csv Parser.push: the text must be a string");
    const rows = [];
    let i = 0;
    if (this.first && text.length) {
      this.first = false;
      if (text.charCodeAt(0) === 0xfeff) i = 1;
    }
    const n = text.length, q = this.quote, d = this.delimiter, special = this.special;
    // Where the next quote and CR are, looked up again only once passed: a
    // record with neither is split in one go.
    const next = (c, from) => {
      const k = text.indexOf(c, from);
      return k < 0 ? n : k;
    };
    let nextQuote = -1, nextCR = -1;
    while (i < n) {
      if (this.state === START && !this.started) {
        const lf = text.indexOf("\n", i);
        if (lf >= 0) {
          if (nextQuote < i) nextQuote = next(q, i);
          if (nextCR < i) nextCR = next("\r", i);
          if (nextQuote > lf && (nextCR > lf || nextCR === lf - 1)) {
            const end = nextCR === lf - 1 ? lf - 1 : lf;
            if (end > i) rows.push(text.slice(i, end).split(d));
            i = lf + 1;
            continue;
          }
        }
        // A record with quotes, whole in this piece, a field at a time.
        const after = this._record(text, i, n, rows);
        if (after >= 0) {
          i = after;
          continue;
        }
      }
      if (this.state === QUOTED) {
        const end = text.indexOf(q, i);
        if (end < 0) {
          this.field += text.slice(i);
          return rows;
        }
        this.field += text.slice(i, end);
        i = end + 1;
        this.state = QUOTE_IN_QUOTED;
        continue;
      }
      if (this.state === QUOTE_IN_QUOTED) {
        // "" is a quote; any other character closes the quotes.
        if (text[i] === q) {
          this.field += q;
          i++;
          this.state = QUOTED;
          continue;
        }
        this.state = AFTER_QUOTED;
      }
      if (this.state === START && text[i] === q) {
        this.started = true;
        this.state = QUOTED;
        i++;
        continue;
      }
      // Unquoted text (or what follows a closing quote) up to the next special character.
      special.lastIndex = i;
      const m = special.exec(text);
      const at = m ? m.index : n;
      if (at > i) {
        this.field += text.slice(i, at);
        this.started = true;
        if (this.state === START) this.state = UNQUOTED;
      }
      if (!m) return rows;
      const c = text[at];
      i = at + 1;
      if (c === q) {
        // A quote inside an unquoted field is an ordinary character.
        this.field += q;
        this.started = true;
        if (this.state === START) this.state = UNQUOTED;
      } else if (c === d) {
        this.row.push(this.field);
        this.field = "";
        this.started = true;
        this.state = START;
      } else {
        // (A \n after a \r that ended the last piece ends an empty record,
        // which is no record: CR LF needs nothing more across pieces.)
        if (c === "\r" && i < n && text[i] === "\n") i++;
        this._endRecord(rows);
      }
    }
    return rows;
  }

  // One record from text[i] to its line break, with its fields pushed as a
  // row (none for a blank line); the index after it, or -1 to leave the
  // record to the character-by-character reader: it is cut by the piece's
  // end, or has text after a closing quote.
  _record(text, i, n, rows) {
    const d = this.delimiter, q = this.quote, qc = q.charCodeAt(0), dc = d.charCodeAt(0);
    const fields = [];
    let quotedAny = false;
    for (;;) {
      let value, end;
      if (text.charCodeAt(i) === qc) {
        quotedAny = true;
        let j = i + 1;
        value = "";
        for (;;) {
          const k = text.indexOf(q, j);
          if (k < 0 || k + 1 >= n) return -1;
          if (text.charCodeAt(k + 1) === qc) {
            value += text.slice(j, k + 1);
            j = k + 2;
            continue;
          }
          value += text.slice(j, k);
          end = k + 1;
          break;
        }
        const c = text.charCodeAt(end);
        if (c !== dc && c !== 10 && c !== 13) return -1;
      } else {
        end = i;
        while (end < n) {
          const c = text.charCodeAt(end);
          if (c === dc || c === 10 || c === 13) break;
          end++;
        }
        if (end >= n) return -1;
        value = text.slice(i, end);
      }
      fields.push(value);
      const c = text.charCodeAt(end);
      if (c === dc) {
        i = end + 1;
        continue;
      }
      i = c === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
      if (fields.length > 1 || quotedAny || fields[0] !== "") rows.push(fields);
      return i;
    }
  }

  // The last record, when the text did not end with a line break.
  end() {
    const rows = [];
    if (this.state === QUOTED) {
      const e = new SyntaxError("kiv:csv: the text ends inside a quoted field");
      e.code = "ERR_CSV_UNCLOSED_QUOTE";
      throw e;
    }
    this._endRecord(rows);
    return rows;
  }

  _endRecord(rows) {
    if (this.started || this.state !== START) {
      this.row.push(this.field);
      rows.push(this.row);
    }
    this.row = [];
    this.field = "";
    this.state = START;
    this.started = false;
  }
}

const START = 0, UNQUOTED = 1, QUOTED = 2, QUOTE_IN_QUOTED = 3, AFTER_QUOTED = 4;

// Rows as objects keyed by the first row's names, as Python's DictReader
// makes them: a missing field is null, the fields beyond the names go in an
// array under restKey.
function keyed(names, restKey) {
  return (row) => {
    const o = {};
    for (let k = 0; k < names.length; k++) o[names[k]] = k < row.length ? row[k] : null;
    if (row.length > names.length) o[restKey] = row.slice(names.length);
    return o;
  };
}

/** Every record of `text`: arrays of strings, or with `header: true` objects
 *  keyed by the first record. */
export function parse(text, opts) {
  if (typeof text !== "string") throw new TypeError("kiv:csv parse: the text must be a string");
  const o = options("parse", opts);
  const p = new Parser(o);
  const rows = p.push(text);
  for (const r of p.end()) rows.push(r);
  if (!o.header) return rows;
  if (rows.length === 0) return [];
  const make = keyed(rows[0], o.restKey);
  const out = new Array(rows.length - 1);
  for (let k = 1; k < rows.length; k++) out[k - 1] = make(rows[k]);
  return out;
}

const CHUNK = 1 << 20;

/** The records of the file at `path`, read a megabyte at a time as UTF-8:
 *  an iterator, so the file's size does not matter. The file is opened at
 *  the call and closed at the end or when the loop is left. */
export function readRows(path, opts) {
  return new RowReader(path, options("readRows", opts));
}

// A hand-written iterator, not a generator: resuming a generator for each
// record cost a third of the reading.
class RowReader {
  constructor(path, o) {
    this.file = open(path, "r");
    this.parser = new Parser(o);
    this.decoder = new TextDecoder();
    this.buffer = new Uint8Array(CHUNK);
    this.header = o.header;
    this.restKey = o.restKey;
    this.make = null;
    this.rows = [];
    this.k = 0;
  }

  [Symbol.iterator]() {
    return this;
  }

  next() {
    while (this.k >= this.rows.length) {
      if (this.file === null) return { value: undefined, done: true };
      this._fill();
    }
    const row = this.rows[this.k++];
    return { value: this.make === null ? row : this.make(row), done: false };
  }

  return() {
    this._close();
    return { value: undefined, done: true };
  }

  _fill() {
    let rows;
    try {
      const n = this.file.read(this.buffer, 0, CHUNK);
      if (n > 0) {
        rows = this.parser.push(this.decoder.decode(this.buffer.subarray(0, n), { stream: true }));
      } else {
        rows = this.parser.push(this.decoder.decode());
        for (const r of this.parser.end()) rows.push(r);
        this._close();
      }
    } catch (e) {
      this._close();
      throw e;
    }
    this.rows = rows;
    this.k = 0;
    if (this.header && this.make === null && rows.length) this.make = keyed(rows[this.k++], this.restKey);
  }

  _close() {
    if (this.file !== null) this.file.close();
    this.file = null;
  }
}

function quoted(value, d, q, eol) {
  const s = value === null || value === undefined ? "" : typeof value === "string" ? value : String(value);
  if (s.includes(d) || s.includes(q) || s.includes("\n") || s.includes("\r") || (eol !== "\n" && eol !== "\r\n" && s.includes(eol)))
    return q + s.split(q).join(q + q) + q;
  return s;
}

/** The text of `rows` (arrays, or objects written under `columns`, by default
 *  the first object's keys, with a header line), each line ended by `eol`.
 *  Fields are quoted when they hold the delimiter, the quote or a line
 *  break, as Python's csv.writer quotes them; null and undefined are "". */
export function stringify(rows, opts = {}) {
  if (rows === null || typeof rows !== "object" || typeof rows[Symbol.iterator] !== "function")
    throw new TypeError("kiv:csv stringify: rows must be an iterable of arrays or objects");
  const o = options("stringify", opts);
  const eol = opts.eol ?? "\n";
  if (typeof eol !== "string" || eol === "") throw new TypeError("kiv:csv stringify: eol must be a non-empty string");
  const d = o.delimiter, q = o.quote;
  let columns = opts.columns ?? null;
  if (columns !== null && !Array.isArray(columns)) throw new TypeError("kiv:csv stringify: columns must be an array of names");
  // A record of one empty field is written "", as Python writes it, so that
  // it reads back as a record and not as a blank line.
  const line = (fields) =>
    (fields.length === 1 && quoted(fields[0], d, q, eol) === "" ? q + q : fields.map((f) => quoted(f, d, q, eol)).join(d)) + eol;
  let out = "";
  let headerDone = false;
  for (const row of rows) {
    if (Array.isArray(row)) {
      out += line(row);
      continue;
    }
    if (row === null || typeof row !== "object") throw new TypeError("kiv:csv stringify: each row must be an array or an object");
    if (columns === null) columns = Object.keys(row);
    if (!headerDone && opts.header !== false) out += line(columns);
    headerDone = true;
    out += line(columns.map((c) => row[c]));
  }
  return out;
}

import * as self from "kiv:csv";
export default self;
