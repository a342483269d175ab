// kiv:process: facts about the running process and control of its end,
// named as Node's `process` where the names fit.
const core = _native.core;
let env = null;

function write(fd) {
  return {
    fd,
    write(data) {
      core.write(fd, data);
      return true;
    },
  };
}

export const process = {
  get argv() {
    return [core.execPath, ...(core.mainPath ? [core.mainPath] : []), ...core.arguments];
  },
  get env() {
    if (env === null) env = core.environ();
    return env;
  },
  set env(value) {
    env = value;
  },
  get exitCode() {
    return core.getExitCode();
  },
  set exitCode(code) {
    core.setExitCode(code === undefined ? 0 : code);
  },
  exit(code) {
    core.exit(code);
  },
  cwd: () => core.cwd(),
  chdir: (dir) => core.chdir(dir),
  pid: core.pid,
  platform: "linux",
  arch: "x64",
  version: "v" + core.version,
  versions: { kiv: core.version, mozjs: "102" },
  stdout: write(1),
  stderr: write(2),
  nextTick(fn, ...args) {
    queueMicrotask(() => fn(...args));
  },
  hrtime: {
    bigint: () => BigInt(Math.round(core.now() * 1e6)),
  },
  // "exit" listeners run as hooks, after the loop.
  on(event, fn) {
    if (event === "exit") core.addHook(() => fn(process.exitCode));
    return process;
  },
};

export default process;
export const { argv, pid, platform, arch, version, versions, exit, cwd, chdir } = process;
