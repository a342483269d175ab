// The server test_http_results.py talks to: each route answers with one kind
// of handler result. Handler failures go to standard error, as they do by
// default, for the driver to read after the close.
//   kiv http_results.mjs TMP DATA ROOT
// Prints "listening PORT" once it listens; GET /quit closes it gracefully.
import { serve } from "kiv:http";
import { RESPONSES, table } from "./response_cases.mjs";

const cycle = { name: "loop" };
cycle.next = { back: cycle };
class Secret {
  constructor() {
    this.password = "hunter2";
  }
}
const many = Array.from({ length: 5000 }, (_, i) => ({ i, s: "item ✓ " + i }));

const RESULTS = {
  "string": () => "héllo ✓",
  "bytes": () => new Uint8Array([0, 1, 2, 255]),
  "ByteArray": () => _native.core.ByteArray.fromString("raw"),
  "Int16Array": () => new Int16Array([1, -2]),
  "ArrayBuffer": () => new Uint8Array([7, 8, 9]).buffer,
  "description": () => ({ status: 201, headers: { "Content-Type": "text/x-k", "X-Two": ["1", "2"] }, body: "made" }),
  "description without body": () => ({ status: 202 }),
  "description with body only": () => ({ body: "only" }),
  "array": () => [{ a: 1 }],
  "plain object": () => ({ a: 1, b: "x" }),
  "nested": () => ({ list: [1, { deep: { s: "ü ✓" } }], n: null, t: true, e: [] }),
  "empty object": () => ({}),
  "null-prototype object": () => Object.assign(Object.create(null), { k: "v" }),
  "large array": () => many,
  "Date": () => new Date(0),
  "async array": async () => {
    await new Promise((r) => setTimeout(r, 5));
    return [1, 2, 3];
  },
  "Response": () => new Response("made ✓", { status: 201, statusText: "Made Here",
                                            headers: [["X-A", "1"], ["Set-Cookie", "a=1"], ["Set-Cookie", "b=2; Path=/"]] }),
  "Response.json": () => Response.json({ a: [1, 2] }, { status: 202 }),
  "Response without body": () => new Response(null, { status: 204, headers: { "X-Empty": "yes" } }),
  "Response read first": async () => {
    const r = Response.json({ read: true });
    await r.text();
    return r;
  },
  "fetched Response": () => fetch(`http://127.0.0.1:${server.port}/result/nested`),
  "cookies fetch saw": async () => {
    const h = (await fetch(`http://127.0.0.1:${server.port}/result/Response`)).headers;
    return { list: h.getSetCookie(), line: h.get("set-cookie"), entries: [...h].filter(([k]) => k === "set-cookie") };
  },
  "cycle": () => cycle,
  "BigInt inside": () => ({ n: 1n }),
  "throwing getter": () => ({ get boom() { throw new Error("getter failed"); } }),
  "toJSON giving nothing": () => ({ toJSON() { return undefined; } }),
  "number": () => 42,
  "boolean": () => true,
  "Map": () => new Map([["k", "v"]]),
  "class instance": () => new Secret(),
  "data with a status key": () => ({ status: "active", id: 7 }),
};

let cached = null;

const server = serve({
  port: 0,
  handler: async (req) => {
    const name = decodeURIComponent(req.path.slice(req.path.indexOf("/", 1) + 1));
    if (req.path.startsWith("/result/")) return RESULTS[name]();
    if (req.path.startsWith("/response/")) return RESPONSES[name]();
    if (req.path === "/table") return table();
    if (req.path === "/cached") return (cached ??= new Response("the same each time", { headers: { "X-Cached": "1" } }));
    if (req.path === "/quit") {
      setTimeout(() => server.close(), 0);
      return { headers: { Connection: "close" }, body: "bye" };
    }
    return { status: 404, body: "no route " + req.path };
  },
});

print("listening " + server.port);
