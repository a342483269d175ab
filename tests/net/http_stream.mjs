// fetch's response bodies read as they come, and passed on by a server, over
// real loopback sockets: raw peers that send a body in pieces, stop, cut it or
// wait to see the connection end.
import { serve } from "kiv:http";
import { connect, listen } from "kiv:net";

_native.core.load(import.meta.dirname + "/../js/harness.js");
_native.core.load(import.meta.dirname + "/async.js");

const text = (bytes) => new TextDecoder().decode(bytes);

// A raw server: `behave(conn, request)` answers each connection once its
// request head is in. `ended` resolves with each connection's end as the
// server sees it.
function rawServer(behave) {
  const held = [];
  const server = listen({ port: 0 }, async (c) => {
    held.push(c);
    let head = "";
    let chunk;
    while (!head.includes("\r\n\r\n") && (chunk = await c.read()) !== null) head += text(chunk);
    await behave(c, head);
  });
  return {
    url: (path = "/") => `http://127.0.0.1:${server.port}${path}`,
    // Resolves "end" once the client has closed connection i, or "open" after ms.
    async ended(i, ms = 3000) {
      const c = held[i];
      const deadline = Date.now() + ms;
      c.setTimeout(ms);
      try {
        while (Date.now() < deadline) if ((await c.read()) === null) return "end";
      } catch (e) {
        return e.code === "ECONNRESET" ? "end" : "open";
      }
      return "open";
    },
    close() {
      held.forEach((c) => c.close());
      server.close();
    },
  };
}

// A promise and its resolve, for a peer that waits on the test.
function gate() {
  let open;
  const p = new Promise((r) => (open = r));
  return { p, open };
}

atest("fetch resolves at the head; the body's chunks come as the server sends them", async () => {
  const next = gate();
  const raw = rawServer(async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    await next.p;   // the rest only once the client has read the first chunk
    await c.write("6\r\nsecond\r\n0\r\n\r\n");
  });
  try {
    const res = await fetch(raw.url());
    assert.eq(res.bodyUsed, false);
    const reader = res.body.getReader();
    assert.eq(res.body.locked, true);
    assert.eq(res.bodyUsed, false, "a reader alone does not use the body");
    const first = await reader.read();
    assert.eq(res.bodyUsed, true);
    assert.eq(first.done, false);
    assert.ok(first.value instanceof Uint8Array, "chunks are Uint8Arrays");
    assert.eq(text(first.value), "first");
    next.open();
    const second = await reader.read();
    assert.eq(text(second.value), "second");
    assert.eq((await reader.read()).done, true);
    assert.eq((await reader.read()).done, true, "the end stays the end");
    reader.releaseLock();
    assert.eq(res.body.locked, false);
    await rejects(res.text(), "body already read");
  } finally {
    raw.close();
  }
});

// Each row: what the server writes, in pieces, and the body fetch must read.
const FRAMINGS = [
  ["Content-Length in one write", ["HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"], "hello world"],
  ["Content-Length, head and body apart", ["HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", "hello", " world"], "hello world"],
  ["chunked, split inside sizes and CRLFs", ["HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r", "\nhel", "lo\r", "\n6", "\r\n wor", "ld\r\n0", "\r\n\r\n"], "hello world"],
  ["chunked with a trailer", ["HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"], "abc"],
  ["until the close", ["HTTP/1.1 200 OK\r\n\r\n", "runs ", "until the end"], "runs until the end"],
  ["an empty body", ["HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"], ""],
  ["after a 100 Continue", ["HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"], "ok"],
];

acases("every framing reads the same through for await, getReader, text, bytes and arrayBuffer", FRAMINGS, async ([, pieces, want]) => {
  const raw = rawServer(async (c) => {
    for (const p of pieces) {
      await c.write(p);
      await sleep(5);
    }
    c.close();
  });
  const readers = {
    "for await": async (res) => {
      let s = "";
      for await (const chunk of res.body) s += text(chunk);
      return s;
    },
    getReader: async (res) => {
      const reader = res.body.getReader();
      let s = "";
      for (let r; !(r = await reader.read()).done;) s += text(r.value);
      return s;
    },
    text: (res) => res.text(),
    bytes: async (res) => text(await res.bytes()),
    arrayBuffer: async (res) => text(new Uint8Array(await res.arrayBuffer())),
  };
  try {
    for (const [how, read] of Object.entries(readers)) {
      const res = await fetch(raw.url());
      assert.eq(await read(res), want, how);
      assert.eq(res.bodyUsed, true, how + ": bodyUsed");
    }
  } finally {
    raw.close();
  }
});

acases("a response that has no body has body null and reads as empty", [
  ["HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"],
  ["GET", "HTTP/1.1 204 No Content\r\n\r\n"],
  ["GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"],
], async ([method, answer]) => {
  const raw = rawServer(async (c) => c.write(answer));
  try {
    const res = await fetch(raw.url(), { method });
    assert.eq(res.body, null);
    assert.eq(await res.text(), "");
    assert.eq(res.bodyUsed, false);
  } finally {
    raw.close();
  }
});

// Each row: how the client stops reading a body the server keeps sending.
acases("a body left early closes its connection, and the server sees the end", [
  ["reader.cancel()", async (res) => {
    const reader = res.body.getReader();
    await reader.read();
    await reader.cancel();
    assert.eq((await reader.read()).done, true, "a cancelled body reads as ended");
  }],
  ["body.cancel() before any read", (res) => res.body.cancel()],
  ["break out of for await", async (res) => {
    for await (const chunk of res.body) if (chunk.length) break;
    assert.eq(res.body.locked, false, "the loop released its lock");
  }],
], async ([, stop]) => {
  const raw = rawServer(async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    const block = new Uint8Array(65536);
    try {
      for (;;) await c.write(block);   // until the client goes
    } catch (e) {}
  });
  try {
    const res = await fetch(raw.url());
    await stop(res);
    assert.eq(await raw.ended(0), "end");
    assert.eq(res.bodyUsed, true);
  } finally {
    raw.close();
  }
});

atest("an abort in the middle of the body rejects the read with the signal's reason and closes", async () => {
  const raw = rawServer(async (c) => c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"));
  try {
    const ac = new AbortController();
    const res = await fetch(raw.url(), { signal: ac.signal });
    const reader = res.body.getReader();
    assert.eq(text((await reader.read()).value), "part");
    const pending = reader.read();
    const reason = new Error("enough");
    ac.abort(reason);
    assert.ok((await pending.then(() => null, (e) => e)) === reason, "the read rejects with the reason");
    assert.ok((await reader.read().then(() => null, (e) => e)) === reason, "and so does the next");
    assert.eq(await raw.ended(0), "end");
  } finally {
    raw.close();
  }
});

acases("a body that stops or is cut fails its read with a clear error", [
  ["the server closes in the body", {}, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true, "some",
   (url) => "the server closed the connection before a complete response from " + url],
  ["the server closes inside a chunk", {}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", true, "abc",
   (url) => "the server closed the connection before a complete response from " + url],
  ["a malformed chunk size", {}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nsome\r\nzz\r\n", false, "some",
   (url) => "malformed response from " + url + ": malformed chunk size"],
  ["the server stops in the body", { timeout: 150 }, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", false, "some",
   (url) => url + ": no answer for 150 ms (ETIMEDOUT)"],
], async ([, options, answer, close, before, message]) => {
  const raw = rawServer(async (c) => {
    // The head first, so that fetch has resolved when the body goes wrong.
    const at = answer.indexOf("\r\n\r\n") + 4;
    await c.write(answer.slice(0, at));
    await sleep(20);
    await c.write(answer.slice(at));
    if (close) c.close();
  });
  try {
    const url = raw.url("/body");
    const res = await fetch(url, options);
    let got = "";
    const e = await (async () => {
      for await (const chunk of res.body) got += text(chunk);
    })().then(() => null, (e) => e);
    assert.ok(e !== null, "the read failed");
    assert.ok(e.message.includes(message(url)), e.message);
    assert.eq(got, before, "the bytes before the failure came through");
  } finally {
    raw.close();
  }
});

atest("maxBodySize bounds what text() holds, not a body read as it comes", async () => {
  const raw = rawServer(async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n");
    await c.write(new Uint8Array(300000).fill(97));
    c.close();
  });
  try {
    const url = raw.url("/big");
    await rejects(fetch(url, { maxBodySize: 100000 }).then((r) => r.text()),
                  `the body from ${url} is larger than maxBodySize (100000 bytes)`);
    let n = 0;
    for await (const chunk of (await fetch(url, { maxBodySize: 100000 })).body) n += chunk.length;
    assert.eq(n, 300000);
  } finally {
    raw.close();
  }
});

atest("a redirect's body is dropped and the final body streams", async () => {
  const raw = rawServer(async (c, head) => {
    if (head.startsWith("GET /from ")) await c.write("HTTP/1.1 302 Found\r\nLocation: /to\r\nContent-Length: 9\r\n\r\nnot this!");
    else await c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nthis");
    c.close();
  });
  try {
    const res = await fetch(raw.url("/from"));
    assert.eq(res.redirected, true);
    assert.eq(await res.text(), "this");
  } finally {
    raw.close();
  }
});

atest("clone() gives two bodies that each read every byte", async () => {
  const raw = rawServer(async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
    await sleep(10);
    await c.write("3\r\ntwo\r\n0\r\n\r\n");
  });
  try {
    const res = await fetch(raw.url());
    const copy = res.clone();
    const [a, b] = await Promise.all([copy.text(), res.text()]);
    assert.eq(a + "|" + b, "onetwo|onetwo");
    assert.throws(() => res.clone(), "Response.clone: the body was already read");
  } finally {
    raw.close();
  }
});

atest("new Response takes a body stream or an async iterable, once", async () => {
  async function* gen() {
    yield "str ";
    yield new Uint8Array([98, 121, 116, 101, 115]);
  }
  assert.eq(await new Response(gen()).text(), "str bytes");
  const raw = rawServer(async (c) => c.end("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwrapped"));
  try {
    const res = await fetch(raw.url());
    const wrapped = new Response(res.body, { status: 201 });
    assert.throws(() => new Response(res.body), "Response: the body is locked or was already read");
    assert.eq(wrapped.status, 201);
    assert.eq(await wrapped.text(), "wrapped");
    assert.throws(() => new Response(gen(), { status: 204 }), "Response: a 204 response cannot have a body");
    await rejects(new Response((async function* () { yield 42; })()).text(), "a body stream gave number, not bytes or a string");
  } finally {
    raw.close();
  }
});

// A proxy: the handler passes an upstream fetch's body on as it comes.
acases("a server passes a fetched body on as it comes", [
  ["a description {status, headers, body: res.body}", (up) => ({ status: up.status, headers: { "X-Up": "1" }, body: up.body })],
  ["new Response(res.body)", (up) => new Response(up.body, { status: up.status, headers: { "X-Up": "1" } })],
  ["the fetched Response itself", (up) => up],
], async ([, answer]) => {
  const next = gate();
  const upstream = rawServer(async (c) => {
    await c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst \r\n");
    await next.p;
    await c.write("4\r\nlast\r\n0\r\n\r\n");
    c.close();
  });
  const proxy = serve({ handler: async () => answer(await fetch(upstream.url())) });
  try {
    const res = await fetch(`http://127.0.0.1:${proxy.port}/`);
    const reader = res.body.getReader();
    // The first chunk comes through while upstream still holds the rest.
    assert.eq(text((await reader.read()).value), "first ");
    next.open();
    let rest = "";
    for (let r; !(r = await reader.read()).done;) rest += text(r.value);
    assert.eq(rest, "last");
  } finally {
    upstream.close();
    await proxy.close({ timeout: 0 });
  }
});

atest("a client that leaves a proxied body closes the upstream connection; an upstream cut cuts the client", async () => {
  const upstream = rawServer(async (c, head) => {
    if (head.startsWith("GET /cut ")) {
      await c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
      await sleep(20);
      return c.close();
    }
    await c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    try {
      for (;;) await c.write(new Uint8Array(65536));
    } catch (e) {}
  });
  const errors = [];
  const proxy = serve({
    handler: async (req) => {
      const up = await fetch(upstream.url(req.path));
      return { status: up.status, body: up.body };
    },
    onError: (e) => errors.push(e.message),
  });
  try {
    const res = await fetch(`http://127.0.0.1:${proxy.port}/long`);
    const reader = res.body.getReader();
    await reader.read();
    await reader.cancel();
    assert.eq(await upstream.ended(0), "end", "upstream sees the proxy go");
    const cut = await fetch(`http://127.0.0.1:${proxy.port}/cut`);
    await rejects(cut.text(), "the server closed the connection before a complete response");
    assert.ok(errors.some((m) => m.includes("the server closed the connection before a complete response from " + upstream.url("/cut"))),
              JSON.stringify(errors));
  } finally {
    upstream.close();
    await proxy.close({ timeout: 0 });
  }
});

// Each row: the body fetch is given, and what the server must read.
acases("fetch sends an async iterable body chunked, as it comes", [
  ["strings and bytes", () => (async function* () {
    yield "héllo ";
    yield new Uint8Array([119, 111, 114, 108, 100]);
    yield "";
  })(), "héllo world"],
  ["nothing at all", () => (async function* () {})(), ""],
  ["another response's body", async (up) => (await fetch(up)).body, "upstream body"],
], async ([, make, want]) => {
  const seen = [];
  const server = serve(async (req) => {
    if (req.path === "/up") return "upstream body";
    seen.push([req.headers["transfer-encoding"], req.headers["content-length"], await req.text()]);
    return "ok";
  });
  try {
    const base = `http://127.0.0.1:${server.port}`;
    const res = await fetch(base + "/in", { method: "POST", body: await make(base + "/up") });
    assert.eq(await res.text(), "ok");
    assert.eq(JSON.stringify(seen), JSON.stringify([["chunked", undefined, want]]));
  } finally {
    await server.close({ timeout: 0 });
  }
});

acases("a streamed request body that fails, or would go twice, fails the fetch", [
  ["a chunk that is not bytes", (async function* () { yield 7; })(), "/in", "fetch: a body stream gave number, not bytes or a string"],
  ["the iterator throws", (async function* () { yield "a"; throw new Error("source broke"); })(), "/in", "source broke"],
  ["a 307 would resend it", (async function* () { yield "a"; })(), "/moved",
   "fetch: a redirect (307) would send the streamed body again"],
], async ([, body, path, message]) => {
  const server = serve((req) => req.path === "/moved" ? { status: 307, headers: { Location: "/in" } } : "ok");
  try {
    await rejects(fetch(`http://127.0.0.1:${server.port}${path}`, { method: "POST", body }), message);
  } finally {
    await server.close({ timeout: 0 });
  }
});

// --- serve({streamRequests: true}) ---------------------------------------------

// A raw client: sends `pieces` (a pause between each) and reads the whole answer.
async function rawRequest(port, pieces, pause = 5) {
  const c = await connect("127.0.0.1", port, { timeout: 5000 });
  try {
    for (const p of pieces) {
      await c.write(p);
      await sleep(pause);
    }
    let answer = "";
    for await (const chunk of c) answer += text(chunk);
    return answer;
  } finally {
    c.close();
  }
}

const POST = "POST /up HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";

acases("with streamRequests the handler reads the request body as it comes", [
  ["Content-Length", [POST + "Content-Length: 11\r\n\r\nhello", " world"], "hello world"],
  ["chunked", [POST + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "6\r\n world\r\n0\r\n\r\n"], "hello world"],
  ["whole with its head", [POST + "Content-Length: 3\r\n\r\nabc"], "abc"],
  ["no body", ["GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"], null],
], async ([, pieces, want]) => {
  const seen = [];
  const server = serve({ streamRequests: true }, async (req) => {
    if (req.body === null) {
      seen.push(null);
      return "none";
    }
    let s = "";
    for await (const chunk of req.body) s += text(chunk);
    seen.push(s);
    assert.eq(req.bodyUsed, true);
    return "got " + s;
  });
  try {
    const answer = await rawRequest(server.port, pieces);
    assert.ok(answer.startsWith("HTTP/1.1 200 OK"), answer);
    assert.ok(answer.endsWith(want === null ? "none" : "got " + want), answer);
    assert.eq(JSON.stringify(seen), JSON.stringify([want]));
  } finally {
    await server.close({ timeout: 0 });
  }
});

atest("a streamed request body has backpressure: the server stops reading while the handler takes no chunk", async () => {
  const total = 64 << 20;
  let written = 0, atWake = -1;
  const server = serve({ streamRequests: true, maxBodySize: total }, async (req) => {
    const reader = req.body.getReader();
    let got = (await reader.read()).value.length;
    await sleep(300);   // takes nothing for a while
    atWake = written;
    for (let r; !(r = await reader.read()).done;) got += r.value.length;
    return String(got);
  });
  try {
    const c = await connect("127.0.0.1", server.port);
    await c.write(POST + "Content-Length: " + total + "\r\n\r\n");
    const block = new Uint8Array(65536);
    while (written < total) {
      await c.write(block);
      written += block.length;
    }
    let answer = "";
    for await (const chunk of c) answer += text(chunk);
    c.close();
    assert.ok(answer.endsWith("\r\n\r\n" + total), answer.slice(0, 200));
    // Only the kernel's buffers were taken while the handler waited.
    assert.ok(atWake >= 0 && atWake < total / 2, "written while the handler waited: " + atWake);
  } finally {
    await server.close({ timeout: 0 });
  }
});

acases("a streamed request body that breaks fails the handler's read and is answered with its status", [
  ["larger than maxBodySize, chunked", [POST + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n", "8\r\n12345678\r\n"], "413", "body too large"],
  ["a malformed chunk", [POST + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "zz\r\n"], "400", "malformed chunk size"],
  ["a body that stops coming", [POST + "Content-Length: 10\r\n\r\nab"], "408", "request body timed out"],
], async ([, pieces, status, message]) => {
  const errors = [];
  const server = serve({ streamRequests: true, maxBodySize: 10, idleTimeout: 200 }, async (req) => {
    try {
      return await req.text();
    } catch (e) {
      errors.push(e.message);
      throw e;
    }
  });
  try {
    const answer = await rawRequest(server.port, pieces, 20);
    assert.ok(answer.startsWith("HTTP/1.1 " + status + " "), answer);
    assert.eq(JSON.stringify(errors), JSON.stringify([message]));
  } finally {
    await server.close({ timeout: 0 });
  }
});

atest("a client gone in the middle of a streamed request body fails the handler's read", async () => {
  const failed = gate();
  const server = serve({ streamRequests: true, onError: () => {} }, async (req) => {
    try {
      await req.text();
    } catch (e) {
      failed.open(e.message);
    }
    return "late";
  });
  try {
    const c = await connect("127.0.0.1", server.port);
    await c.write(POST + "Content-Length: 100\r\n\r\npart");
    await sleep(20);
    c.close();
    assert.eq(await failed.p, "the client closed the connection in the middle of the request body");
  } finally {
    await server.close({ timeout: 0 });
  }
});

atest("a streamed request body is passed on: echoed back, and uploaded through a proxy", async () => {
  const upstream = serve({ streamRequests: true }, async (req) => {
    let n = 0;
    for await (const chunk of req.body) n += chunk.length;
    return "upstream got " + n;
  });
  const proxy = serve({ streamRequests: true }, async (req) => {
    if (req.path === "/echo") return { body: req.body };
    const up = await fetch(`http://127.0.0.1:${upstream.port}/`, { method: "POST", body: req.body });
    return { status: up.status, body: up.body };
  });
  try {
    async function* parts() {
      for (let i = 0; i < 50; i++) yield "part " + i + ";";
    }
    const want = Array.from({ length: 50 }, (_, i) => "part " + i + ";").join("");
    const echo = await fetch(`http://127.0.0.1:${proxy.port}/echo`, { method: "POST", body: parts() });
    assert.eq(await echo.text(), want);
    const big = new Uint8Array(5 << 20);
    const up = await fetch(`http://127.0.0.1:${proxy.port}/up`, { method: "POST", body: big });
    assert.eq(await up.text(), "upstream got " + big.length);
  } finally {
    await proxy.close({ timeout: 0 });
    await upstream.close({ timeout: 0 });
  }
});

await runAll();
