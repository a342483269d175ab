// The kiv side of bench/http: kiv server.mjs PORT ROOT
import { serve, serveDir } from "kiv:http";

const [port, root] = _native.core.arguments;
const files = serveDir(root);
const server = serve({
  port: Number(port),
  handler: (req) => (req.path === "/hello" ? { headers: { "Content-Type": "text/plain" }, body: "Hello, world!" } : files(req)),
});
print("listening " + server.port);
