// syslog-recv: a UDP log receiver, one file per sender, on kiv:net.
//
//   kiv syslog-recv.mjs [--host H] [--port N] [--dir DIR]
//
// Each datagram (a syslog-like line) is appended to DIR/HOST_PORT.log of
// the sender it came from (default: 127.0.0.1, port 5140, directory "logs").
// Prints "listening HOST:PORT" once bound. On Ctrl-C (SIGINT) or SIGTERM it
// writes what it holds, prints "COUNT<TAB>SENDER" for each sender, the
// busiest first, then "COUNT<TAB>total", and ends with status 0.
//
// Lines are gathered per sender and written 256 at a time (and every
// second), as a buffered file would: one write per datagram costs more than
// receiving it.
import { bind } from "kiv:net";
import { parseArgs } from "kiv:util";
import * as fs from "kiv:fs";

const { values } = parseArgs({
  options: { host: { type: "string", default: "127.0.0.1" }, port: { type: "string", default: "5140" },
             dir: { type: "string", default: "logs" } },
});
fs.mkdir(values.dir, { recursive: true });
const socket = bind({ host: values.host, port: Number(values.port) });
const senders = new Map();   // "HOST_PORT" -> { file, count, lines }
const decoder = new TextDecoder();

function flush(s) {
  if (!s.lines.length) return;
  s.file.write(s.lines.join("\n") + "\n");
  s.lines = [];
}
const timer = setInterval(() => senders.forEach(flush), 1000);

function stop() {
  clearInterval(timer);
  socket.close();   // ends the loop below
}
process.on("SIGINT", stop);
process.on("SIGTERM", stop);

console.log(`listening ${socket.address}:${socket.port}`);
for await (const { data, address, port } of socket) {
  const key = `${address}_${port}`;
  let s = senders.get(key);
  if (!s) senders.set(key, (s = { file: fs.open(`${values.dir}/${key}.log`, "a"), count: 0, lines: [] }));
  s.lines.push(decoder.decode(data).replace(/\r?\n$/, ""));
  if (++s.count % 256 === 0) flush(s);
}

let total = 0;
for (const [key, s] of [...senders].sort((a, b) => b[1].count - a[1].count || (a[0] < b[0] ? -1 : 1))) {
  flush(s);
  s.file.close();
  console.log(`${s.count}\t${key}`);
  total += s.count;
}
console.log(`${total}\ttotal`);
