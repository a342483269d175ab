// What the streaming tests run: `download URL FILE` writes a fetched body to
// a file as it comes; `proxy URL` serves one request with the body fetched
// from URL, passed on as it comes, then ends; `upload URL` serves one
// request, its body posted to URL as it comes; `unread URL` fetches and ends
// without reading the body.
import fs from "kiv:fs";
import { serve } from "kiv:http";

const [mode, url, out] = process.argv.slice(2);
if (mode === "download") {
  const res = await fetch(url);
  const f = fs.open(out, "w");
  let n = 0;
  for await (const chunk of res.body) {
    f.write(chunk);
    n += chunk.length;
  }
  f.close();
  print(res.status, n);
} else if (mode === "proxy") {
  const server = serve({
    handler: async () => {
      const up = await fetch(url);
      server.close();
      return { status: up.status, headers: { "Content-Length": up.headers.get("content-length") }, body: up.body };
    },
  });
  print(server.port);
} else if (mode === "upload") {
  const server = serve({
    streamRequests: true,
    maxBodySize: 2 ** 40,
    handler: async (req) => {
      server.close();
      const up = await fetch(url, { method: "POST", body: req.body });
      return { status: up.status, body: up.body };
    },
  });
  print(server.port);
} else if (mode === "unread") {
  const res = await fetch(url);
  print(res.status);
}
