// The echo server of bench/net-selector on the bare natives: every byte a
// client sends comes back to it, for any number of clients at once, all on
// one Selector and one thread (examples/echo-server.js is the same on kiv:net).
//
//   kiv selector-echo.js [PORT] [CONNECTIONS] [BACKLOG]
//
// Listens on 127.0.0.1:PORT (default 7007). With CONNECTIONS, it stops once
// that many connections have ended and prints what it served.
const net = _native.net;
const core = _native.core;
const { POLL_READ, POLL_WRITE } = net.Selector;

const port = Number(core.arguments[0] || 7007);
const stopAfter = Number(core.arguments[1] || 0);
const backlog = Number(core.arguments[2] || 128);
const CHUNK = 256 * 1024;
// Every client reads into this one buffer; only a reply that the socket does
// not take at once is copied aside, into a buffer of the client's own.
const shared = new core.ByteArray(CHUNK);

const server = new net.Socket();
server.bind(port, "127.0.0.1");
server.listen(backlog);
server.configureBlocking(false);

const selector = new net.Selector();
selector.register(server, server, POLL_READ);
const stats = { accepted: 0, ended: 0, dropped: 0, bytes: 0, peak: 0 };
let open = 0;

// One key per client: its socket and the part of a reply still to be sent.
// While a reply is pending the client is not read, so a client that does
// not read its echo cannot make the server buffer without end.
function acceptAll() {
  for (;;) {
    let socket;
    try {
      socket = server.accept();
    } catch (e) {
      if (!/PR_WOULD_BLOCK_ERROR/.test(e.message)) print("accept: " + e.message);
      return;
    }
    socket.configureBlocking(false);
    selector.register(socket, { socket, buffer: null, start: 0, pending: 0 }, POLL_READ);
    stats.accepted++;
    stats.peak = Math.max(stats.peak, ++open);
  }
}

function end(client, dropped) {
  selector.unregister(client);
  client.socket.close();
  open--;
  stats.ended++;
  if (dropped) stats.dropped++;
}

// Sends buffer[start, start + pending) as far as the socket takes it now;
// false when not even the first send went through.
function flush(client, buffer) {
  let sent = false;
  while (client.pending > 0) {
    const n = client.socket.send(buffer, client.start, client.pending);
    if (n < 0) break;
    sent = true;
    client.start += n;
    client.pending -= n;
  }
  return sent;
}

function serve(client, outFlags) {
  if (client.pending > 0) {
    // The poll said writable: a send that fails now means the client went away.
    if (outFlags & (net.Selector.POLL_ERR | net.Selector.POLL_NVAL) || !flush(client, client.buffer))
      return end(client, true);
    if (client.pending === 0) selector.register(client.socket, client, POLL_READ);
    return;
  }
  const n = client.socket.recv(shared, 0, CHUNK);
  if (n === 0) return end(client, false);
  if (n < 0) return end(client, true);  // reset (readable, yet nothing to read)
  stats.bytes += n;
  client.start = 0;
  client.pending = n;
  flush(client, shared);
  if (client.pending > 0) {
    if (!client.buffer) client.buffer = new core.ByteArray(CHUNK);
    new Uint8Array(client.buffer.buffer).set(new Uint8Array(shared.buffer, client.start, client.pending));
    client.start = 0;
    selector.register(client.socket, client, POLL_WRITE);
  }
}

print("echo server on 127.0.0.1:" + port);
while (!stopAfter || stats.ended < stopAfter) {
  selector.select();
  for (const { key, outFlags } of selector.selectedKeys()) {
    if (key === server) acceptAll();
    else serve(key, outFlags);
  }
}
print("served " + JSON.stringify(stats));
selector.close();
server.close();
