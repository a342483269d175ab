// kiv:http's serve in each of its call forms, over real loopback sockets.
import { serve } from "kiv:http";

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

await runAll();
