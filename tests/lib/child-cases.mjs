// kiv:child_process cases for test_child_process.py: each row runs one
// program through spawnSync and through run (and the rows that need it
// through spawn) and prints one JSON line, which the driver compares with
// what Python's subprocess makes of the same program.
import * as cp from "kiv:child_process";
import * as fs from "kiv:fs";

const [scratch] = _native.core.arguments;
const hex = (b) => (b === null ? null : Array.from(b, (x) => x.toString(16).padStart(2, "0")).join(""));
const out = (name, value) => print(JSON.stringify({ name, value }));
const shape = (r) => ({ status: r.status, signal: r.signal, stdout: hex(r.stdout), stderr: hex(r.stderr),
  error: r.error ? r.error.code : null });
const big = new Uint8Array(5 << 20).map((_, i) => Math.imul(i, 2654435761) >>> 24);
const descriptors = () => fs.readDir("/proc/self/fd", { types: false }).length;
const before = descriptors();

// [name, file, args, options]: the options Python's run gets too.
const rows = [
  ["status and both streams", "sh", ["-c", "printf 'a\\000b\\377'; echo e >&2; exit 5"], {}],
  ["environment replaced", "env", [], { env: { A: "1", B: "é ü", EMPTY: "" } }],
  ["working directory", "pwd", [], { cwd: "/usr/lib" }],
  ["5 MiB in and out at once", "cat", [], { input: big }],
  ["input the child does not read", "true", [], { input: big }],
  ["a signal ends it", "sh", ["-c", "kill -TERM $$"], {}],
  ["descriptors the child sees", "ls", ["/proc/self/fd"], {}],
  ["an ignored SIGPIPE is not passed on", "sh", ["-c", "yes | head -c 3"], {}],
  ["argv0", "sh", ["-c", "tr '\\000' ' ' < /proc/$$/cmdline"], { argv0: "renamed" }],
  ["shell", "echo $((6 * 7)) \"$0\"", [], { shell: true }],
  ["stdin piped, no input", "cat", [], { stdio: "pipe", timeout: 10000 }],
];

for (const [name, file, args, options] of rows) {
  const o = { ...options, encoding: "buffer" };
  out(name + " (spawnSync)", shape(cp.spawnSync(file, args, o)));
  out(name + " (run)", shape(await cp.run(file, args, o)));
}

// Streams: input written in pieces with backpressure, output read as it comes.
{
  const c = cp.spawn("sha256sum");
  for (let at = 0; at < big.length; at += 700001) await c.stdin.write(big.subarray(at, at + 700001));
  await c.stdin.end();
  out("spawn: stdin in pieces", { text: await c.stdout.text(), exit: await c.exited });
}
{
  const c = cp.spawn("yes");
  let n = 0;
  for await (const chunk of c.stdout) if ((n += chunk.length) > 1 << 20) break;
  c.stdout.close();
  out("spawn: the reader leaves", await c.exited);
}
{
  const c = cp.spawn("true");
  await c.exited;
  let code = null;
  await c.stdin.write("x".repeat(100000)).catch((e) => (code = e.code));
  out("spawn: writing to a child that has ended", code);
  const h = cp.spawn("head", ["-c", "10"]);
  code = null;
  await h.stdin.write(big).catch((e) => (code = e.code));
  out("spawn: the child stops reading mid-write", { code, bytes: hex(await h.stdout.bytes()) });
}
{
  const c = cp.spawn("sleep", ["30"]);
  setTimeout(() => c.kill("SIGKILL"), 20);
  const exit = await c.wait();
  out("spawn: kill", { exit, again: c.kill(), killed: c.killed, exitCode: c.exitCode, signalCode: c.signalCode });
}

// Limits. A child that ignores the signal (and leaves a process holding its
// pipes) still ends the call, two seconds later.
for (const [name, file, args, options] of [
  ["timeout", "sleep", ["30"], { timeout: 200 }],
  ["timeout, signal ignored", "sh", ["-c", "trap '' TERM; sleep 30; echo late"], { timeout: 200 }],
  ["maxBuffer", "yes", [], { maxBuffer: 100000 }],
  ["timeout, a process left behind holds the pipes", "sh", ["-c", "sleep 8 & echo hi"], { timeout: 200 }],
  // Longer than a timer takes, and none at all: the child runs to its end.
  ["timeout past 2^31 ms", "sleep", ["0.3"], { timeout: 2 ** 31 }],
  ["timeout Infinity", "sleep", ["0.3"], { timeout: Infinity }],
]) {
  for (const [how, call] of [["spawnSync", (...a) => cp.spawnSync(...a)], ["run", (...a) => cp.run(...a)]]) {
    const t = performance.now();
    const r = await call(file, args, options);
    out(`${name} (${how})`, { signal: r.signal, error: r.error && r.error.code, kept: name === "maxBuffer" ? r.stdout === "y\n".repeat(50000) : r.stdout.length <= 100000,
      fast: performance.now() - t < 6000 });
  }
}

// Failures to start, and arguments refused before anything starts.
const notExecutable = scratch + "/plain.txt";
fs.writeFile(notExecutable, "echo no\n");
for (const [name, call] of [
  ["missing program", () => cp.spawnSync("kiv-no-such-program")],
  ["missing program (spawn)", () => cp.spawn("kiv-no-such-program")],
  ["not executable", () => cp.spawnSync(notExecutable)],
  ["a directory", () => cp.spawnSync("/usr")],
  ["missing working directory", () => cp.spawnSync("true", { cwd: scratch + "/none" })],
  ["working directory is a file", () => cp.spawnSync("true", { cwd: notExecutable })],
  ["NUL in an argument", () => cp.spawnSync("echo", ["a\0b"])],
  ["an object as an argument", () => cp.spawnSync("echo", [{}])],
  ["bad stdio", () => cp.spawnSync("echo", { stdio: ["pipe", "tty"] })],
  ["bad signal", () => cp.spawnSync("true", { killSignal: "SIGNOPE" })],
  ["bad timeout", () => cp.spawnSync("true", { timeout: -1 })],
  ["empty file", () => cp.spawnSync("")],
  ["NUL reaching the core", () => _native.core.spawnSync("echo", ["echo", "a\0b"], null, null, null)],
]) {
  try {
    call();
    out(name, "no error");
  } catch (e) {
    out(name, { type: e.constructor.name, code: e.code ?? null, message: e.message });
  }
}

// Names that are not UTF-8, as kiv:fs lists them, reach the child as their
// bytes: as an argument, the working directory and in the environment.
{
  const dir = scratch + "/caf\udce9";
  fs.mkdir(dir);
  fs.writeFile(dir + "/n\udcff.txt", "listed");
  const [name] = fs.readDir(dir, { types: false });
  const o = { encoding: "buffer" };
  out("names that are not UTF-8", {
    arg: cp.spawnSync("cat", [dir + "/" + name]).stdout,
    cwd: hex(cp.spawnSync("pwd", { ...o, cwd: dir }).stdout),
    env: hex(cp.spawnSync("printenv", ["NAME"], { ...o, env: { NAME: name } }).stdout),
  });
}

// execFile and execFileSync fail as Node's do.
try {
  await cp.execFile("sh", ["-c", "echo half; echo why >&2; exit 4"]);
} catch (e) {
  out("execFile failure", { message: e.message, code: e.code, status: e.status, stdout: e.stdout, stderr: e.stderr });
}
out("execFile", await cp.execFile("echo", ["ok"]));
out("execFileSync", cp.execFileSync("sh", ["-c", "echo to-stderr >&2; echo ok"]));
out("stdio to this process", cp.spawnSync("sh", ["-c", "echo inherited; echo e2 >&2"], { stdio: ["ignore", "inherit", 1] }));

// The loop runs while children do, and many at once.
{
  let ticks = 0;
  const iv = setInterval(() => ticks++, 20);
  await cp.run("sleep", ["0.3"]);
  clearInterval(iv);
  out("the loop runs meanwhile", ticks >= 5);
  const many = await Promise.all(Array.from({ length: 40 }, (_, i) => cp.run("sh", ["-c", `echo ${i}`])));
  out("40 at once", many.map((r) => r.stdout).join(""));
}
// A worker starts programs too.
{
  const path = scratch + "/worker.mjs";
  fs.writeFile(path, `import * as cp from "kiv:child_process";
    self.postMessage([cp.spawnSync("echo", ["sync"]).stdout, (await cp.run("echo", ["async"])).stdout]);`);
  const w = new Worker(path, { type: "module" });
  out("in a worker", await new Promise((resolve) => (w.onmessage = (e) => resolve(e.data))));
  // Its pipes and pidfds close as it ends, which terminate() only asks for.
  const ended = new Promise((resolve) => w.addEventListener("exit", resolve));
  w.terminate();
  await ended;
}

// Every child was reaped and every pipe and pidfd closed.
out("no child left", fs.readTextFile(`/proc/self/task/${_native.core.pid}/children`));
out("descriptors closed", descriptors() - before);
print("done");
