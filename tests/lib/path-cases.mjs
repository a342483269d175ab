// Runs the path cases given as JSON in the first argument after the
// harness's two and prints each result as JSON: {v: value} or {e: error name}.
// test_path.py runs the same cases through Node's path.posix and compares.
import path from "kiv:path";

const cases = JSON.parse(_native.core.arguments[0]);
const results = cases.map(([fn, args]) => {
  try {
    return { v: path[fn](...args) };
  } catch (e) {
    return { e: e.name };
  }
});
print(JSON.stringify({ sep: path.sep, delimiter: path.delimiter, results }));
