// The oracle side: Node's own util, TextDecoder, atob and btoa.
const util = require("util");
const fs = require("fs");
const { cases, run } = eval(fs.readFileSync(process.argv[2], "utf8"));
const api = { format: util.format, inspect: util.inspect, TextEncoder, TextDecoder, atob, btoa };
for (const c of cases) console.log(JSON.stringify([c[0], run(api, c)]));
