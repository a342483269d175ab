// An echo server on kiv:net: every byte a client sends comes back to it, for
// any number of clients at once, on the event loop.
//
//   kiv echo-server.js [PORT] [CONNECTIONS] [BACKLOG]
//
// Listens on 127.0.0.1:PORT (default 7007). With CONNECTIONS, it stops once
// that many connections have ended and prints what it served.
import { listen } from "kiv:net";

const [portText, stopText, backlogText] = _native.core.arguments;
const port = Number(portText || 7007);
const stopAfter = Number(stopText || 0);
const stats = { accepted: 0, ended: 0, dropped: 0, bytes: 0, peak: 0 };
let open = 0;

// Each write is awaited before the next read: a client that does not read
// its echo cannot make the server buffer without end.
const server = listen({ host: "127.0.0.1", port, backlog: Number(backlogText || 128) }, async (connection) => {
  stats.accepted++;
  stats.peak = Math.max(stats.peak, ++open);
  let dropped = false;
  try {
    for await (const chunk of connection) {
      stats.bytes += chunk.length;
      await connection.write(chunk);
    }
  } catch (e) {
    dropped = true;   // reset by the client
  }
  connection.close();
  open--;
  stats.ended++;
  if (dropped) stats.dropped++;
  if (stopAfter && stats.ended >= stopAfter) {
    print("served " + JSON.stringify(stats));
    server.close();
  }
});
print("echo server on 127.0.0.1:" + server.port);
