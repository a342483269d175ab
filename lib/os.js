// kiv:os: facts about the machine and the user, under Node's os names. They
// come from /proc and /etc/passwd as the system keeps them, read when asked.
const core = _native.core;
let fs = null;

function read(path) {
  try {
    return (fs ??= core.importBuiltin("kiv:fs")).readTextFile(path);
  } catch (e) {
    return "";
  }
}

const line = (path) => read(path).trim();
const env = (name) => core.environ()[name];

export const EOL = "\n";
export const devNull = "/dev/null";
export const platform = () => "linux";
export const type = () => "Linux";
export const arch = () => "x64";
export const machine = () => "x86_64";
export const endianness = () => "LE";
export const hostname = () => line("/proc/sys/kernel/hostname");
export const release = () => line("/proc/sys/kernel/osrelease");
export const version = () => line("/proc/sys/kernel/version");
export const availableParallelism = () => core.cpuCount;

// tmpdir(): $TMPDIR, $TMP or $TEMP, else /tmp, without a trailing slash.
export function tmpdir() {
  const e = core.environ();
  let dir = e.TMPDIR || e.TMP || e.TEMP || "/tmp";
  if (dir.length > 1 && dir.endsWith("/")) dir = dir.slice(0, -1);
  return dir;
}

// The /etc/passwd entry of uid, or null (users known only to a directory
// service are not in the file).
function passwd(uid) {
  for (const entry of read("/etc/passwd").split("\n")) {
    const f = entry.split(":");
    if (f.length >= 7 && Number(f[2]) === uid && f[2] !== "")
      return { username: f[0], uid, gid: Number(f[3]), homedir: f[5], shell: f[6] || null };
  }
  return null;
}

// homedir(): $HOME (even empty, as in Node), else the user's entry in
// /etc/passwd.
export function homedir() {
  const home = env("HOME");
  if (home !== undefined) return home;
  const p = passwd(core.ids()[1]);
  return p ? p.homedir : "";
}

// userInfo(): the effective user's entry, as Node's (from the password
// file, not the environment); a user missing there gets $USER and $HOME.
export function userInfo() {
  const [, euid, , egid] = core.ids();
  const p = passwd(euid);
  if (p) return { uid: euid, gid: egid, username: p.username, homedir: p.homedir, shell: p.shell };
  const e = core.environ();
  return { uid: euid, gid: egid, username: e.USER || e.LOGNAME || String(euid), homedir: e.HOME || "",
    shell: e.SHELL || null };
}

function meminfo(field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(read("/proc/meminfo"));
  return m ? Number(m[1]) * 1024 : 0;
}

export const totalmem = () => meminfo("MemTotal");
// What can be given to programs without swapping, as Node counts it.
export const freemem = () => meminfo("MemAvailable");

export function loadavg() {
  const f = line("/proc/loadavg").split(/\s+/);
  return f.length >= 3 ? f.slice(0, 3).map(Number) : [0, 0, 0];
}

export function uptime() {
  return Number(line("/proc/uptime").split(/\s+/)[0]) || 0;
}

// cpus(): one entry per online processor: its model, its current speed in
// MHz from cpufreq (0 without it, as in Node) and the milliseconds it has
// spent in each state since boot.
export function cpus() {
  const models = [];
  for (const block of read("/proc/cpuinfo").split("\n\n")) {
    const n = /^processor\s*:\s*(\d+)/m.exec(block);
    if (!n) continue;
    models[n[1]] = (/^model name\s*:\s*(.*)$/m.exec(block) || [, "unknown"])[1].trim();
  }
  const tick = 10; // ms: the kernel counts /proc/stat in USER_HZ, 100 a second on Linux
  const out = [];
  for (const l of read("/proc/stat").split("\n")) {
    const m = /^cpu(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+(\d+)/.exec(l);
    if (!m) continue;
    const i = Number(m[1]);
    const freq = Number(line(`/sys/devices/system/cpu/cpu${i}/cpufreq/scaling_cur_freq`));
    out.push({
      model: models[i] ?? "unknown",
      speed: Math.floor(freq / 1000) || 0,
      times: { user: m[2] * tick, nice: m[3] * tick, sys: m[4] * tick, idle: m[5] * tick, irq: m[6] * tick },
    });
  }
  return out;
}

export const constants = Object.freeze({ signals: Object.freeze(core.signals()) });

// The global `navigator`, as the Web and Node have it: code written for
// workers in a browser sizes its pool by hardwareConcurrency.
export const navigator = Object.freeze({
  hardwareConcurrency: core.cpuCount,
  userAgent: "kiv/" + core.version,
  platform: "linux",
  language: "en-US",
  languages: Object.freeze(["en-US"]),
});

// `import os from "kiv:os"`, as with Node's modules.
import * as self from "kiv:os";
export default self;
