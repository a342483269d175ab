// kiv:net over real loopback sockets: listeners, connections, timeouts,
// backpressure, UDP and lookups.
import { listen, connect, bind, lookup, Connection, Server } from "kiv:net";

_native.core.load(import.meta.dirname + "/../js/harness.js");
_native.core.load(import.meta.dirname + "/async.js");


function decode(bytes) {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return s;
}

async function readAll(conn) {
  const parts = [];
  for await (const chunk of conn) parts.push(decode(chunk));
  return parts.join("");
}

acases("echo through a listener, on each address family", ["127.0.0.1", "::1"], async (host) => {
  const server = listen({ host, port: 0 }, async (c) => {
    for await (const chunk of c) await c.write(chunk);
    c.close();
  });
  assert.ok(server instanceof Server);
  assert.ok(server.port > 0);
  assert.eq(server.address, host);
  const c = await connect(host, server.port);
  assert.ok(c instanceof Connection);
  assert.eq(c.remoteAddress.port, server.port);
  await c.write("hello ");
  await c.write(new Uint8Array([119, 111, 114, 108, 100]));
  await c.end();
  assert.eq(await readAll(c), "hello world");
  c.close();
  server.close();
});

atest("connections arrive through the async iterator; closing the server ends it", async () => {
  const server = listen({ port: 0 });
  const clients = await Promise.all([1, 2, 3].map(() => connect("127.0.0.1", server.port)));
  let n = 0;
  for await (const c of server) {
    await c.write("#" + ++n);
    c.close();
    if (n === 3) server.close();
  }
  const got = await Promise.all(clients.map(readAll));
  assert.deepEq(got.sort(), ["#1", "#2", "#3"]);
  clients.forEach((c) => c.close());
  assert.eq(await server.accept(), null, "accept after close");
});

atest("read(max) gives at most max bytes and keeps the rest", async () => {
  const server = listen({ port: 0 }, async (c) => {
    await c.write("abcdefghij");
    await c.end();
  });
  const c = await connect("127.0.0.1", server.port);
  let first = await c.read(3);
  while (first.length === 0) first = await c.read(3);
  assert.ok(first.length <= 3);
  const rest = await readAll(c);
  assert.eq(decode(first) + rest, "abcdefghij");
  assert.eq(await c.read(), null, "after the end");
  c.close();
  server.close();
});

atest("lines(): a line protocol, answered line by line, lines cut anywhere by the writes", async () => {
  // Each client's requests are sent in pieces that cut lines, a "\r\n" and a character.
  const server = listen({ port: 0 }, async (c) => {
    for await (const line of c.lines()) {
      if (line === "QUIT") break;
      await c.write(JSON.stringify(line) + "\n");
    }
    await c.end("bye\n");
  });
  const euro = new TextEncoder().encode("\u20ac");
  const pieces = ["GET a\nSET b", " 2\r", "\n\nPUT ", euro.subarray(0, 2), euro.subarray(2), "\nQUIT\nignored\n"];
  const clients = await Promise.all([0, 1, 2].map(() => connect("127.0.0.1", server.port)));
  for (const p of pieces) {
    for (const c of clients) await c.write(p);
    await new Promise((r) => setTimeout(r, 5));
  }
  const got = await Promise.all(clients.map(readAll));
  const want = ['"GET a"', '"SET b 2"', '""', '"PUT \u00e2\u0082\u00ac"', "bye", ""].join("\n");
  for (const g of got) assert.eq(g, want);
  clients.forEach((c) => c.close());
  server.close();
});

atest("a write resolves only once the kernel has its bytes: backpressure", async () => {
  let peer = null;
  const server = listen({ port: 0 }, (c) => { peer = c; });
  const c = await connect("127.0.0.1", server.port);
  c.socket.setSendBufferSize(65536);
  while (!peer) await sleep(5);
  const big = new Uint8Array(32 << 20);
  big[big.length - 1] = 7;
  let done = false;
  const writing = c.write(big).then(() => { done = true; });
  await sleep(100);
  assert.eq(done, false, "a 32 MiB write to a peer that does not read");
  let got = 0, last = -1;
  while (got < big.length) {
    const chunk = await peer.read();
    got += chunk.length;
    last = chunk[chunk.length - 1];
  }
  await writing;
  assert.eq(done, true);
  assert.eq(last, 7);
  c.close();
  peer.close();
  server.close();
});

atest("an idle connection with a timeout fails its read with ETIMEDOUT", async () => {
  const peers = [];
  const server = listen({ port: 0 }, (p) => peers.push(p));
  const c = await connect("127.0.0.1", server.port, { timeout: 200 });
  const t0 = performance.now();
  await rejects(c.read(), "ETIMEDOUT");
  const ms = performance.now() - t0;
  assert.ok(ms >= 190 && ms < 2000, "timed out after " + ms + " ms");
  assert.ok(c.closed);
  peers.forEach((p) => p.close());
  server.close();
});

atest("connect to a closed port is refused", async () => {
  const server = listen({ port: 0 });
  const port = server.port;
  server.close();
  await rejects(connect("127.0.0.1", port),
                new RegExp(`^E[A-Z]+ connect 127\\.0\\.0\\.1:${port}: (connection refused \\(ECONNREFUSED\\)|connection reset by peer \\(ECONNRESET\\))$`));
});

atest("a listen on a port in use says EADDRINUSE", async () => {
  const a = listen({ port: 0 });
  let error = null;
  try {
    listen({ port: a.port, reuseAddress: false });
  } catch (e) {
    error = e;
  }
  assert.ok(error && error.code === "EADDRINUSE", String(error && error.message));
  // The reason in words; the native's own message kept apart.
  assert.eq(error.message, `listen 127.0.0.1:${a.port}: address already in use (EADDRINUSE)`);
  assert.ok(/PR_ADDRESS_IN_USE_ERROR/.test(error.detail), error.detail);
  a.close();
  assert.throws(() => listen({ port: 70000 }), "listen: port 70000 out of range 0..65535");
});

atest("a restarted listener takes its port back at once (reuse-address by default)", async () => {
  const a = listen({ port: 0 }, async (c) => { await c.write("x"); c.close(); });
  const c = await connect("127.0.0.1", a.port);
  assert.eq(await readAll(c), "x");
  c.close();
  a.close();
  const b = listen({ port: a.port });
  assert.eq(b.port, a.port);
  b.close();
});

atest("a peer's reset fails the pending read with ECONNRESET", async () => {
  let peer = null;
  const server = listen({ port: 0 }, (c) => { peer = c; });
  const c = await connect("127.0.0.1", server.port);
  await c.write("unread by the peer");
  while (!peer) await sleep(5);
  await sleep(20);
  peer.socket.setLinger(0);
  peer.close();
  await rejects((async () => { for (;;) if ((await c.read()) === null) throw new Error("clean end"); })(), "ECONNRESET");
  server.close();
});

atest("close() with a read pending resolves it with the end, writes after it fail", async () => {
  const server = listen({ port: 0 }, async (p) => { await p.read(); p.close(); });
  const c = await connect("127.0.0.1", server.port);
  const pending = c.read();
  c.close();
  assert.eq(await pending, null);
  await rejects(c.write("late"), "ERR_CLOSED");
  server.close();
});

atest("UDP datagrams both ways, with the sender's address", async () => {
  const a = bind({ port: 0 });
  const b = bind({ host: "127.0.0.1" });
  const receiving = a.receive();
  assert.eq(await b.send("ping", a.port), 4);
  const got = await receiving;
  assert.eq(decode(got.data), "ping");
  assert.eq(got.port, b.port);
  await a.send(new Uint8Array([1, 2, 3]), got.port, got.address);
  const back = await b.receive();
  assert.deepEq(Array.from(back.data), [1, 2, 3]);
  a.close();
  b.close();
  await rejects(a.receive(), "ERR_CLOSED");
});

atest("UDP: datagrams that come while the receiver awaits something else are read ahead, in order", async () => {
  // The kernel keeps only ~200 KB of small datagrams; a receiver that read
  // one per receive() lost the rest of a burst that came while it slept.
  const a = bind({}), b = bind({});
  try {
    await b.send("start", a.port);
    assert.eq(decode((await a.receive()).data), "start");
    for (let batch = 0; batch < 20; batch++) {
      for (let i = 0; i < 50; i++) await b.send(String(batch * 50 + i), a.port);
      await sleep(1);
    }
    const got = [];
    for (;;) {
      const d = await Promise.race([a.receive(), sleep(300).then(() => null)]);
      if (!d) break;
      got.push(Number(decode(d.data)));
    }
    assert.deepEq([got.length, got.findIndex((n, i) => n !== i)], [1000, -1]);   // all of them, none out of order
  } finally {
    a.close();
    b.close();
  }
});

atest("UDP: for await gives the datagrams in order and ends at close(), also while it waits", async () => {
  const a = bind({}), b = bind({});
  const got = [];
  const loop = (async () => {
    for await (const d of a) {
      got.push(decode(d.data));
      if (got.length === 3) setTimeout(() => a.close(), 20);   // closed while the loop waits for a fourth
    }
    return "ended";
  })();
  for (const word of ["one", "two", "three"]) await b.send(word, a.port);
  assert.deepEq([await loop, got], ["ended", ["one", "two", "three"]]);
  // Leaving the loop early leaves the socket open for the next receive().
  const c = bind({});
  await b.send("first", c.port);
  await b.send("second", c.port);
  for await (const _ of c) break;
  assert.deepEq([c.closed, decode((await c.receive()).data)], [false, "second"]);
  b.close();
  c.close();
});

atest("UDP: reading ahead does not keep kiv running once nothing waits for a datagram", async () => {
  const { spawnSync } = await import("kiv:child_process");
  const script = 'import { bind } from "kiv:net"; const a = bind({}), b = bind({});' +
    ' await b.send("x", a.port); await a.receive(); await b.send("y", a.port); print("received");';
  const r = spawnSync(process.execPath, ["-e", script], { timeout: 5000 });
  assert.deepEq([r.status, r.stdout.trim(), r.error?.code], [0, "received", undefined]);
});

atest("UDP: a datagram too long for the family is refused as EMSGSIZE, the longest one arrives whole", async () => {
  for (const [host, most] of [["127.0.0.1", 65507], ["::1", 65527]]) {
    const a = bind({ host }), b = bind({ host });
    try {
      const e = await rejects(b.send(new Uint8Array(most + 1), a.port, host), "EMSGSIZE");
      assert.eq(e.message, `send ${host}:${a.port}: a datagram holds at most ${most} bytes, not ${most + 1} (EMSGSIZE)`);
      assert.eq(await b.send(new Uint8Array(most).fill(7), a.port, host), most);
      const got = await a.receive();
      assert.deepEq([got.data.length, got.data[most - 1]], [most, 7]);
      // A failure the system reports names the call too.
      const v4 = bind({});
      if (host === "::1") await rejects(b.send("x", v4.port, "127.0.0.1"), `send 127.0.0.1:${v4.port}: `);
      v4.close();
    } finally {
      a.close();
      b.close();
    }
  }
});

atest("UDP on ::1", async () => {
  const a = bind({ host: "::1" }), b = bind({ host: "::1" });
  const r = a.receive();
  await b.send("six", a.port, "::1");
  const got = await r;
  assert.deepEq([decode(got.data), got.family], ["six", 6]);
  a.close();
  b.close();
});

atest("a port outside 0..65535 is refused, not taken as its low 16 bits", async () => {
  // Port P + 65536 reached port P: a connect, a datagram and a bind each went elsewhere than asked.
  const server = listen({ port: 0 }, (c) => c.close());
  const a = bind({ port: 0 }), b = bind({});
  try {
    const wrapped = server.port + 65536;
    await rejects(connect("127.0.0.1", wrapped), `connect 127.0.0.1: port ${wrapped} out of range 0..65535`);
    for (const bad of [-1, 1.5, "x", undefined]) await rejects(connect("127.0.0.1", bad), "out of range", String(bad));
    await rejects(b.send("lost", a.port + 65536), `send: port ${a.port + 65536} out of range 1..65535`);
    await rejects(b.send("lost", 0), "out of range");
    assert.throws(() => bind({ port: a.port + 65536 }), `bind 127.0.0.1: port ${a.port + 65536} out of range 0..65535`);
    await b.send("kept", a.port);
    assert.eq(decode((await a.receive()).data), "kept");
  } finally {
    a.close();
    b.close();
    server.close();
  }
});

atest("connect tries each of the host's addresses in turn", async () => {
  // ::1 first, as many systems answer for localhost, and a server on 127.0.0.1 alone.
  const resolve = _native.net.getAllByName;
  _native.net.getAllByName = (name) => (name === "both.test" ? ["::1", "127.0.0.1"] : resolve(name));
  const server = listen({ port: 0 }, async (c) => { await c.write("v4"); await c.end(); });
  try {
    const c = await connect("both.test", server.port, { timeout: 5000 });
    assert.eq(await readAll(c), "v4");
    c.close();
    server.close();
    // None answers: the failure is the first address's.
    await rejects(connect("both.test", server.port), `connect both.test:${server.port}: connection refused (ECONNREFUSED)`);
  } finally {
    _native.net.getAllByName = resolve;
    server.close();
  }
});

atest("lookup: literals as they are, localhost to a loopback address, unknown names fail", async () => {
  assert.deepEq(await lookup("127.0.0.1"), ["127.0.0.1"]);
  assert.deepEq(await lookup("[::1]"), ["::1"]);
  const local = await lookup("localhost");
  assert.ok(local.some((a) => a === "127.0.0.1" || a === "::1"), JSON.stringify(local));
  await rejects(lookup("no-such-host.invalid"), /ENOTFOUND|lookup/);
  // Four numbers that are not an address are not one.
  await rejects(lookup("999.1.1.1"), "ENOTFOUND");
});

atest("many connections at once", async () => {
  const server = listen({ port: 0 }, async (c) => {
    const chunk = await c.read();
    await c.write(chunk);
    await c.end();
  });
  const replies = await Promise.all(Array.from({ length: 200 }, async (_, i) => {
    const c = await connect("127.0.0.1", server.port);
    await c.write("n" + i);
    const r = await readAll(c);
    c.close();
    return r;
  }));
  replies.forEach((r, i) => assert.eq(r, "n" + i));
  server.close();
}, 20000);

atest("a PollableEvent's descriptor wakes the loop once per set", async () => {
  const event = new _native.net.PollableEvent();
  const fd = event.fileno();
  let wakes = 0;
  _native.core.watch(fd, _native.core.READ, () => {
    wakes++;
    event.wait();   // resets it: no further wake until the next set
  });
  event.set();
  await sleep(50);
  assert.eq(wakes, 1);
  event.set();
  event.set();
  await sleep(50);
  assert.eq(wakes, 2, "two sets before a wake count once");
  _native.core.unwatch(fd);
  event.close();
});

await runAll();
