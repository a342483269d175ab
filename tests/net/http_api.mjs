// kiv:http's serve in each of its call forms, over real loopback sockets.
import { serve } from "kiv:http";
import { listen } from "kiv:net";

_native.core.load(import.meta.dirname + "/../js/harness.js");
_native.core.load(import.meta.dirname + "/async.js");

const hello = (req) => "hello " + req.path;

acases("serve's call forms all listen and answer with the handler", [
  ["handler only", () => serve(hello)],
  ["options and handler", () => serve({ port: 0, host: "127.0.0.1" }, hello)],
  ["handler in options", () => serve({ handler: hello })],
  ["a separate handler wins over options.handler", () => serve({ handler: () => "not this" }, hello)],
], async ([, start]) => {
  const server = start();
  try {
    assert.ok(server.port > 0, "port " + server.port);
    assert.eq(server.address, "127.0.0.1");
    const res = await fetch(`http://127.0.0.1:${server.port}/x`);
    assert.eq(res.status, 200);
    assert.eq(await res.text(), "hello /x");
  } finally {
    await server.close();
  }
});

cases("serve without a usable handler or options throws", [
  [() => serve(), "serve: handler must be a function"],
  [() => serve({}), "serve: handler must be a function"],
  [() => serve({ port: 0 }, "not a function"), "serve: handler must be a function"],
  [() => serve("8080", hello), "serve: options must be an object"],
], ([fn, message]) => assert.throws(fn, message));


acases("fetch's timeout: a server that stops answering fails the fetch, naming the URL", [
  ["says nothing", async () => {}],
  ["stops in the head", async (c) => c.write("HTTP/1.1 200 OK\r\nContent-Le")],
  ["stops in the body", async (c) => c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")],
], async ([, behave]) => {
  const held = [];
  const server = listen({ port: 0 }, (c) => {
    held.push(c);
    behave(c);
  });
  const url = `http://127.0.0.1:${server.port}/slow`;
  try {
    const started = Date.now();
    // fetch resolves at the head; a body that stops fails its read.
    const e = await fetch(url, { timeout: 150 }).then((res) => res.text()).then(() => null, (e) => e);
    assert.ok(e !== null, "the fetch failed");
    assert.eq(e.code, "ETIMEDOUT");
    assert.eq(e.message, `fetch ${url}: no answer for 150 ms (ETIMEDOUT)`);
    assert.ok(Date.now() - started < 5000, "in about the time given");
  } finally {
    held.forEach((c) => c.close());
    server.close();
  }
});

atest("a response cut short in its body fails the read, naming the URL", async () => {
  const server = listen({ port: 0 }, async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly twenty bytes...");
    c.close();
  });
  const url = `http://127.0.0.1:${server.port}/cut`;
  try {
    const res = await fetch(url);
    assert.eq(res.status, 200);
    const e = await res.text().then(() => null, (e) => e);
    assert.eq(String(e), "TypeError: fetch: the server closed the connection before a complete response from " + url);
  } finally {
    server.close();
  }
});

// Each row: the fetch options and the request the server sees (method,
// Content-Length, body), or the error fetch rejects with.
acases("fetch sends the body with its own length whatever the caller's headers say", [
  [{ headers: { "Content-Length": "5" } }, ["GET", null, ""]],
  [{ method: "POST", body: "abc", headers: { "content-length": "99" } }, ["POST", "3", "abc"]],
  [{ method: "DELETE", headers: { "Content-Length": "10" } }, ["DELETE", null, ""]],
  [{ method: "PUT", headers: { "Content-Length": "10" } }, ["PUT", "0", ""]],
  [{ method: "POST", body: "abc", headers: { "Transfer-Encoding": "chunked" } },
   "TypeError: fetch: Transfer-Encoding cannot be set; the body is sent with its Content-Length"],
], async ([options, want]) => {
  const server = serve(async (req) => [req.method, req.headers["content-length"], await req.text()]);
  try {
    const got = await fetch(`http://127.0.0.1:${server.port}/`, { timeout: 2000, ...options })
      .then((res) => res.json(), (e) => String(e));
    assert.deepEq(got, want);
  } finally {
    await server.close({ timeout: 0 });
  }
});

await runAll();
