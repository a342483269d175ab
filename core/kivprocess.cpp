// Process facts and control for kiv:process (exit, status, environment,
// working directory, ids, umask, signals, memory), output to the standard
// descriptors, and the global structuredClone.
#define KIV_SOURCE "kivprocess"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <js/ArrayBuffer.h>
#include <js/PropertyAndElement.h>
#include <js/StructuredClone.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcommon.h"
#include "kivcore.h"

extern char** environ;

static JSString* utf8String(JSContext* cx, const char* p, size_t n) {
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(p, n));
  if (!s) {
    // Environment bytes that are not UTF-8 keep one unit per byte.
    JS_ClearPendingException(cx);
    s = JS_NewStringCopyN(cx, p, n);
  }
  return s;
}

// exit(code): ends the script at once, uncatchably; the hooks still run.
static bool kiv_core_exit(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  int32_t code = kc ? kc->exitCode : 0;
  if (args.length() > 0 && !args[0].isUndefined() && !JS::ToInt32(cx, args[0], &code)) return false;
  if (kc) {
    kc->exitCalled = true;
    kc->exitCode = code & 0xFF;
  }
  js::StopDrainingJobQueue(cx);
  return false;
}

// The status used when the script ends normally (process.exitCode).
static bool kiv_core_setExitCode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  int32_t code = 0;
  if (!JS::ToInt32(cx, args.get(0), &code)) return false;
  if (kc) kc->exitCode = code & 0xFF;
  args.rval().setUndefined();
  return true;
}

static bool kiv_core_getExitCode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  args.rval().setInt32(kc ? kc->exitCode : 0);
  return true;
}

static bool kiv_core_environ(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject env(cx, JS_NewPlainObject(cx));
  if (!env) return false;
  for (char** e = environ; e && *e; e++) {
    const char* eq = strchr(*e, '=');
    if (!eq || eq == *e) continue;
    JS::RootedString name(cx, utf8String(cx, *e, static_cast<size_t>(eq - *e)));
    JS::RootedString value(cx, utf8String(cx, eq + 1, strlen(eq + 1)));
    if (!name || !value) return false;
    JS::RootedId id(cx);
    JS::RootedValue nv(cx, JS::StringValue(name)), vv(cx, JS::StringValue(value));
    if (!JS_ValueToId(cx, nv, &id) || !JS_DefinePropertyById(cx, env, id, vv, JSPROP_ENUMERATE)) return false;
  }
  args.rval().setObject(*env);
  return true;
}

static bool kiv_core_cwd(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string buf(4096, '\0');
  while (!getcwd(&buf[0], buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      JS_ReportErrorUTF8(cx, "cwd: %s", strerror(errno));
      return false;
    }
    buf.resize(buf.size() * 2);
  }
  JSString* s = utf8String(cx, buf.c_str(), strlen(buf.c_str()));
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

static bool kiv_core_chdir(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString s(cx, JS::ToString(cx, args.get(0)));
  if (!s) return false;
  JS::UniqueChars path = JS_EncodeStringToUTF8(cx, s);
  if (!path) return false;
  if (chdir(path.get()) != 0) {
    int err = errno;
    JS_ReportErrorUTF8(cx, "chdir '%s': %s", path.get(), strerror(err));
    return false;
  }
  args.rval().setUndefined();
  return true;
}

// False with *stopped when a worker's terminate() interrupted the write
// (a full pipe that nobody reads would hold the worker for ever).
static bool writeAll(JSContext* cx, int fd, const uint8_t* p, size_t n, bool* stopped) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR && !(*stopped = kiv_stopIfTerminated(cx))) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// `kiv tool.js | head`: once head has gone, the output can never be read.
// The runtime ignores SIGPIPE, so without this a script writing in a loop
// would run on (forever, on endless input) and end with status 0. It ends
// instead, quietly and as a shell tool killed by SIGPIPE reports: 128 + 13.
// The hooks still run; what they write to the same pipe is dropped.
bool kiv_endOnClosedOutput(JSContext* cx, int error) {
  KivContext* kc = kiv_currentContext(cx);
  if (error != EPIPE || !kc || kc->exitCalled) return false;
  kc->exitCalled = true;
  kc->exitCode = 128 + SIGPIPE;
  js::StopDrainingJobQueue(cx);
  return true;
}

// write(fd, textOrBytes): all of it to standard output or error.
static bool kiv_core_write(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fd = 0;
  if (!JS::ToInt32(cx, args.get(0), &fd)) return false;
  if (fd != 1 && fd != 2) {
    JS_ReportErrorASCII(cx, "write: the descriptor must be 1 or 2");
    return false;
  }
  // Lines print() buffered must come out first.
  fflush(stdout);
  JS::HandleValue data = args.get(1);
  bool ok, stopped = false;
  size_t length = 0;
  bool shared = false;
  uint8_t* bytes = nullptr;
  if (KivByteArray* ba = kiv_getByteArray(data)) {
    ok = writeAll(cx, fd, ba->bytes, ba->size, &stopped);
  } else if (data.isObject() && JS_GetObjectAsUint8Array(&data.toObject(), &length, &shared, &bytes)) {
    // No script runs during the write, so the bytes cannot move.
    ok = writeAll(cx, fd, bytes, length, &stopped);
  } else {
    JS::RootedString s(cx, JS::ToString(cx, data));
    if (!s) return false;
    JS::UniqueChars text = JS_EncodeStringToUTF8(cx, s);
    JSLinearString* linear = text ? JS_EnsureLinearString(cx, s) : nullptr;
    if (!linear) return false;
    size_t n = JS::GetDeflatedUTF8StringLength(linear);
    ok = writeAll(cx, fd, reinterpret_cast<const uint8_t*>(text.get()), n, &stopped);
  }
  if (stopped) return false;
  if (!ok && kiv_endOnClosedOutput(cx, errno)) return false;
  args.rval().setBoolean(ok);
  return true;
}

// --- structuredClone ----------------------------------------------------------------

// structuredClone(value, {transfer}): byte arrays clone, and move when transferred.
static bool kiv_structuredClone(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // structuredClone() is a mistake, not a clone of undefined (Node's error).
  if (args.length() == 0) return kiv_throwTypeError(cx, "The \"value\" argument must be specified", "ERR_MISSING_ARGS");
  JS::RootedValue transfer(cx);
  if (args.get(1).isObject()) {
    JS::RootedObject options(cx, &args[1].toObject());
    if (!JS_GetProperty(cx, options, "transfer", &transfer)) return false;
  }
  JSAutoStructuredCloneBuffer buffer(JS::StructuredCloneScope::SameProcess, &kiv_cloneCallbacks, nullptr);
  return kiv_cloneWrite(cx, args.get(0), transfer, &buffer) && kiv_cloneRead(cx, &buffer, args.rval());
}

// --- facts Node's process also gives ------------------------------------------------

// memoryUsage() -> {rss, heapTotal, heapUsed, external}: the resident set,
// the engine's heap (its chunks, and the bytes of its cells), and the bytes
// held outside it: what the C allocator has handed out and not got back,
// and the pages of large byte arrays. The last is what a leak check wants:
// the resident set keeps pages that were freed.
static bool kiv_core_memoryUsage(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double rss = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0;
    if (fscanf(f, "%llu %llu", &size, &resident) == 2)
      rss = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
    fclose(f);
  }
  double chunks = JS_GetGCParameter(cx, JSGC_TOTAL_CHUNKS) * 1048576.0;
  double cells = JS_GetGCParameter(cx, JSGC_BYTES);
  JS::RootedObject o(cx, JS_NewPlainObject(cx));
  if (!o || !JS_DefineProperty(cx, o, "rss", rss, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, o, "heapTotal", chunks > cells ? chunks : cells, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, o, "heapUsed", cells, JSPROP_ENUMERATE))
    return false;
  struct mallinfo2 m = mallinfo2();
  if (!JS_DefineProperty(cx, o, "external", static_cast<double>(m.uordblks + m.hblkhd + kiv_mappedByteArrayBytes()), JSPROP_ENUMERATE))
    return false;
  args.rval().setObject(*o);
  return true;
}

bool kiv_errorName(JSContext* cx, int error, JS::MutableHandleValue rval) {
  // ENOTSUP and EOPNOTSUPP are one number here, which the C library names
  // EOPNOTSUPP; Node and Python call it ENOTSUP, and so do kiv's modules.
  const char* name = error == ENOTSUP ? "ENOTSUP" : strerrorname_np(error);
  JSString* s = JS_NewStringCopyZ(cx, name ? name : "EIO");
  if (!s) return false;
  rval.setString(s);
  return true;
}

void KivFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// kill(pid, signal number) -> "" or the error's name (ESRCH, EPERM, EINVAL).
static bool kiv_core_kill(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t pid = 0, sig = 0;
  if (!JS::ToInt32(cx, args.get(0), &pid) || !JS::ToInt32(cx, args.get(1), &sig)) return false;
  const char* name = "";
  if (::kill(static_cast<pid_t>(pid), sig) != 0) {
    switch (errno) {
      case ESRCH:
        name = "ESRCH";
        break;
      case EPERM:
        name = "EPERM";
        break;
      default:
        name = "EINVAL";
        break;
    }
  }
  JSString* s = JS_NewStringCopyZ(cx, name);
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// umask(mask?) -> the mask before; without an argument it stays as it was.
static bool kiv_core_umask(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  mode_t old;
  if (args.get(0).isUndefined()) {
    old = ::umask(0);
    ::umask(old);
  } else {
    uint32_t mask = 0;
    if (!JS::ToUint32(cx, args[0], &mask)) return false;
    old = ::umask(static_cast<mode_t>(mask & 0777));
  }
  args.rval().setInt32(static_cast<int32_t>(old));
  return true;
}

// ids() -> [uid, euid, gid, egid]
static bool kiv_core_ids(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValueArray<4> ids(cx);
  ids[0].setNumber(static_cast<double>(getuid()));
  ids[1].setNumber(static_cast<double>(geteuid()));
  ids[2].setNumber(static_cast<double>(getgid()));
  ids[3].setNumber(static_cast<double>(getegid()));
  JSObject* a = JS::NewArrayObject(cx, ids);
  if (!a) return false;
  args.rval().setObject(*a);
  return true;
}

static const struct {
  const char* name;
  int number;
} kSignals[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},   {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},     {"SIGFPE", SIGFPE},
    {"SIGKILL", SIGKILL},     {"SIGUSR1", SIGUSR1}, {"SIGSEGV", SIGSEGV},   {"SIGUSR2", SIGUSR2},
    {"SIGPIPE", SIGPIPE},     {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},   {"SIGCHLD", SIGCHLD},
    {"SIGCONT", SIGCONT},     {"SIGSTOP", SIGSTOP}, {"SIGTSTP", SIGTSTP},   {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},     {"SIGURG", SIGURG},   {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},
    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGWINCH", SIGWINCH}, {"SIGIO", SIGIO},
    {"SIGPWR", SIGPWR},       {"SIGSYS", SIGSYS},
};

// signalNumber(name) -> this system's number of a signal named SIGHUP to
// SIGSYS, or -1. (A lookup, not a table object every context would build.)
static bool kiv_core_signalNumber(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setInt32(-1);
  if (!args.get(0).isString()) return true;
  JS::RootedString name(cx, args[0].toString());
  for (const auto& s : kSignals) {
    bool same = false;
    if (!JS_StringEqualsAscii(cx, name, s.name, &same)) return false;
    if (same) {
      args.rval().setInt32(s.number);
      break;
    }
  }
  return true;
}

// signals() -> {SIGHUP: 1, ...}: every name signalNumber knows (kiv:os's
// constants.signals), made when asked.
static bool kiv_core_signals(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject table(cx, JS_NewPlainObject(cx));
  if (!table) return false;
  for (const auto& s : kSignals)
    if (!JS_DefineProperty(cx, table, s.name, s.number, JSPROP_ENUMERATE)) return false;
  args.rval().setObject(*table);
  return true;
}

static const JSFunctionSpec kProcessNatives[] = {
    JS_FN("exit", kiv_core_exit, 1, JSPROP_ENUMERATE),
    JS_FN("setExitCode", kiv_core_setExitCode, 1, JSPROP_ENUMERATE),
    JS_FN("getExitCode", kiv_core_getExitCode, 0, JSPROP_ENUMERATE),
    JS_FN("environ", kiv_core_environ, 0, JSPROP_ENUMERATE),
    JS_FN("cwd", kiv_core_cwd, 0, JSPROP_ENUMERATE),
    JS_FN("chdir", kiv_core_chdir, 1, JSPROP_ENUMERATE),
    JS_FN("write", kiv_core_write, 2, JSPROP_ENUMERATE),
    JS_FN("memoryUsage", kiv_core_memoryUsage, 0, JSPROP_ENUMERATE),
    JS_FN("kill", kiv_core_kill, 2, JSPROP_ENUMERATE),
    JS_FN("umask", kiv_core_umask, 1, JSPROP_ENUMERATE),
    JS_FN("ids", kiv_core_ids, 0, JSPROP_ENUMERATE),
    JS_FN("signalNumber", kiv_core_signalNumber, 1, JSPROP_ENUMERATE),
    JS_FN("signals", kiv_core_signals, 0, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_defineProcessNatives(KivContext* kc, JS::HandleObject global, JS::HandleObject core) {
  JSContext* cx = kc->cx;
  if (!JS_DefineFunctions(cx, core, kProcessNatives)) return false;
  if (!JS_DefineProperty(cx, core, "pid", static_cast<int32_t>(getpid()), JSPROP_ENUMERATE | JSPROP_READONLY))
    return false;
  JS::RootedString version(cx, JS_NewStringCopyZ(cx, KIV_VERSION));
  JS::RootedString exec(cx, utf8String(cx, kc->info->argv[0].data(), kc->info->argv[0].size()));
  if (!version || !exec || !JS_DefineProperty(cx, core, "version", version, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, core, "execPath", exec, JSPROP_ENUMERATE))
    return false;
  // The launcher's file itself, as Node's process.execPath (argv[0] may be a
  // bare name found on PATH); read once for the process, not per worker.
  static const std::string self = [] {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  }();
  JS::RootedString executable(cx, self.empty() ? exec.get() : utf8String(cx, self.data(), self.size()));
  if (!executable || !JS_DefineProperty(cx, core, "executable", executable, JSPROP_ENUMERATE)) return false;
  // A script from standard input is "-" in argv, as in Node and Python.
  std::string main = kc->info->hasCode ? (kc->info->codeName == "[stdin]" ? "-" : "") : kc->info->scriptPath;
  JS::RootedString mainPath(cx, utf8String(cx, main.data(), main.size()));
  if (!mainPath || !JS_DefineProperty(cx, core, "mainPath", mainPath, JSPROP_ENUMERATE)) return false;
  return JS_DefineFunction(cx, global, "structuredClone", kiv_structuredClone, 1, 0);
}
