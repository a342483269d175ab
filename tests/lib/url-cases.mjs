// kiv's side of test_url.py: the cases of the first argument through kiv:url,
// which must also be the URL and URLSearchParams globals.
import { URL, URLSearchParams, fileURLToPath, pathToFileURL } from "kiv:url";
import * as fs from "kiv:fs";

const run = (0, eval)(fs.readFile(_native.core.arguments[0], { encoding: "utf8" }));
const cases = JSON.parse(_native.core.arguments[1]);
print(JSON.stringify({ globals: globalThis.URL === URL && globalThis.URLSearchParams === URLSearchParams,
                       results: run(URL, URLSearchParams, cases, { fileURLToPath, pathToFileURL }) }));
