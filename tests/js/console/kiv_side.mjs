// kiv's side of the oracle comparison: kiv:console and kiv:encoding.
import { format, inspect } from "kiv:util";
import { TextEncoder, TextDecoder, atob, btoa } from "kiv:encoding";

const { cases, run } = _native.core.load(_native.core.arguments[0]);
const api = { format, inspect, TextEncoder, TextDecoder, atob, btoa };
for (const c of cases) print(JSON.stringify([c[0], run(api, c)]));
