// Runs the cases of test_csv.py through kiv:csv: parse of whole texts,
// the same texts pushed to a Parser in pieces, stringify, readRows.
import { parse, stringify, Parser, readRows } from "kiv:csv";
import { readTextFile } from "kiv:fs";

const [what, file] = _native.core.arguments;
const input = JSON.parse(readTextFile(file));
const attempt = (fn) => {
  try {
    return fn();
  } catch (e) {
    return { error: e.name + ": " + e.message };
  }
};

let out;
if (what === "parse") {
  out = input.map(([text, opts]) => attempt(() => parse(text, opts)));
} else if (what === "pieces") {
  // Every text cut at every place (and into single characters): the rows
  // must not depend on where the pieces end.
  out = input.map(([text, opts]) => {
    const whole = JSON.stringify(attempt(() => parse(text, opts)));
    const cuts = [];
    for (let at = 0; at <= text.length; at++) cuts.push([text.slice(0, at), text.slice(at)]);
    cuts.push([...text]);
    for (const pieces of cuts) {
      const got = attempt(() => {
        const p = new Parser(opts);
        const rows = [];
        for (const piece of pieces) rows.push(...p.push(piece));
        rows.push(...p.end());
        return rows;
      });
      if (!opts?.header && JSON.stringify(got) !== whole) return { text, pieces, got, whole };
    }
    return "same";
  });
} else if (what === "stringify") {
  out = input.map(([rows, opts]) => attempt(() => stringify(rows, opts)));
} else if (what === "readRows") {
  out = input.map(([path, opts]) => attempt(() => [...readRows(path, opts)]));
}
print(JSON.stringify(out));
