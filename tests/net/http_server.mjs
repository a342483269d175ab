// The server the HTTP peer, robustness and fuzz tests talk to.
//   kiv http_server.mjs TMP DATA ROOT [OPTIONS_JSON]
// Prints "listening PORT" once it listens; GET /quit closes it gracefully.
import { serve, serveDir } from "kiv:http";

const [, , root, optionsJson] = _native.core.arguments;
const options = JSON.parse(optionsJson || "{}");
const files = serveDir(root, { listing: true });

function pattern(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + (i >> 8)) & 0xff;
  return b;
}
const big = pattern(1 << 20);

const routes = {
  "/hello": () => ({ headers: { "Content-Type": "text/plain" }, body: "Hello, world!" }),
  "/echo": async (req) => ({ headers: { "Content-Type": "application/octet-stream", "X-Method": req.method }, body: await req.bytes() }),
  "/json": async (req) => ({ headers: { "Content-Type": "application/json" }, body: JSON.stringify({ got: await req.json() }) }),
  "/headers": (req) => ({ headers: { "Content-Type": "application/json" }, body: JSON.stringify(req.headers) }),
  "/big": () => ({ body: big }),
  "/utf8": () => "héllo wörld ✓",
  "/stream": () => ({
    headers: { "Content-Type": "text/plain" },
    body: (async function* () {
      for (let i = 0; i < 5; i++) {
        await new Promise((r) => setTimeout(r, 5));
        yield "part " + i + "\n";
      }
    })(),
  }),
  "/slow": async () => {
    await new Promise((r) => setTimeout(r, 200));
    return "slow";
  },
  "/status": (req) => ({ status: Number(req.query) || 200, body: "" }),
  "/throw": () => { throw new Error("handler failed on purpose"); },
  // Memory checks measure after a full collection: the bytes still
  // allocated, by the C allocator and in the engine's heap.
  "/gc": () => {
    _native.core.gc(true);
    const { external, heapUsed } = process.memoryUsage();
    return "collected " + (external + heapUsed);
  },
  "/quit": () => {
    setTimeout(() => server.close(), 0);
    return { headers: { Connection: "close" }, body: "bye" };
  },
};

const server = serve(Object.assign({
  port: 0,
  host: options.host || "127.0.0.1",
  onError: (e) => { if (!/on purpose/.test(e.message)) _native.core.write(2, "server error: " + e.message + "\n"); },
  handler: (req) => {
    const route = routes[req.path];
    return route ? route(req) : files(req);
  },
}, options.limits || {}));

print("listening " + server.port);
