// loggrep: grep for logs of any size, line by line, on kiv:fs readLines.
//
//   kiv loggrep.mjs [-c] [-i] [-v] [--by N] PATTERN [FILE ...]
//
// Prints the lines that match PATTERN (a JavaScript regular expression) in
// each FILE, or in standard input with none or "-"; with several files each
// line starts with "FILE:", as grep does. -c prints the count instead, -i
// ignores case, -v selects the lines that do not match, and --by N counts
// the selected lines by their N-th space-separated field ("COUNT<TAB>VALUE",
// the most frequent first). Status as grep's: 0 when a line was selected, 1
// when none was, 2 after an error (a file that cannot be read is reported
// on standard error and the others are still read). Piped into `head`, it
// ends as soon as head has read enough.
import { parseArgs } from "kiv:util";
import { readLines } from "kiv:fs";

function fail(message) {
  console.error(`loggrep: ${message}`);
  process.exit(2);
}

let args;
try {
  args = parseArgs({
    options: { count: { type: "boolean", short: "c" }, "ignore-case": { type: "boolean", short: "i" },
               invert: { type: "boolean", short: "v" }, by: { type: "string" } },
    allowPositionals: true,
  });
} catch (e) {
  fail(e.message);
}
const { values: o, positionals: [pattern, ...files] } = args;
if (pattern === undefined) fail("usage: kiv loggrep.mjs [-c] [-i] [-v] [--by N] PATTERN [FILE ...]");
const field = o.by === undefined ? 0 : Number(o.by);
if (!(Number.isInteger(field) && field >= 0)) fail(`--by takes a field number from 1, not ${o.by}`);
let re;
try {
  re = new RegExp(pattern, o["ignore-case"] ? "i" : "");
} catch (e) {
  fail(`invalid pattern ${JSON.stringify(pattern)}: ${e.message}`);
}
if (!files.length) files.push("-");

let selected = 0, failed = false;
const byValue = new Map();
for (const file of files) {
  const prefix = files.length > 1 ? file + ":" : "";
  let n = 0;
  try {
    for (const line of readLines(file === "-" ? 0 : file)) {
      if (re.test(line) === !!o.invert) continue;
      n++;
      if (field) {
        const value = line.split(" ")[field - 1] ?? "";
        byValue.set(value, (byValue.get(value) ?? 0) + 1);
      } else if (!o.count) console.log(prefix + line);
    }
  } catch (e) {
    console.error(`loggrep: ${e.message}`);
    failed = true;
    continue;
  }
  if (o.count && !field) console.log(prefix + n);
  selected += n;
}
if (field) for (const [value, n] of [...byValue].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))) console.log(`${n}\t${value}`);
process.exitCode = failed ? 2 : selected ? 0 : 1;
