// Child processes for kiv:child_process. posix_spawn starts them with every
// signal at its default and none blocked: the runtime ignores SIGPIPE, and
// an ignored signal survives exec, so a child writing to a closed pipe
// would spin instead of ending. The parent's pipe ends are non-blocking so
// that the loop can watch them, and a pidfd tells the loop when the child
// ends and signals it without the risk of a reused pid.
#define KIV_SOURCE "kivchild"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <js/Array.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcore.h"
#include "kivpath.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace {

// How the script asks for each of the child's descriptors 0, 1 and 2; a
// number >= 0 is a descriptor of this process.
constexpr int kPipe = -1, kInherit = -2, kIgnore = -3;

// A descriptor numbered 3 or more, so that placing the child's 0, 1 and 2
// never overwrites a source still to be placed.
int above2(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return moved;
}

// A string as the child gets it: UTF-8, except that the bytes of a name that
// is not UTF-8 (as readDir gives it) go back as they were, so that a listed
// name reaches the same file. Other lone surrogates become U+FFFD; a NUL
// would cut the string short and is refused.
bool stringOf(JSContext* cx, JS::HandleValue v, std::string* out) {
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) return false;
  std::u16string units(JS_GetStringLength(s), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), units.size()), s)) return false;
  if (kiv_pathEncode(units, out)) return true;
  if (units.find(u'\0') != std::u16string::npos) {
    JS_ReportErrorASCII(cx, "spawn: a string must not contain NUL");
    return false;
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
  if (!bytes) return false;
  out->assign(bytes.get());
  return true;
}

bool stringsOf(JSContext* cx, JS::HandleValue v, std::vector<std::string>* out) {
  bool isArray = false;
  if (!v.isObject() || !JS::IsArrayObject(cx, v, &isArray) || !isArray) {
    JS_ReportErrorASCII(cx, "spawn: expected an array of strings");
    return false;
  }
  JS::RootedObject a(cx, &v.toObject());
  uint32_t n = 0;
  if (!JS::GetArrayLength(cx, a, &n)) return false;
  JS::RootedValue e(cx);
  for (uint32_t i = 0; i < n; i++) {
    std::string s;
    if (!JS_GetElement(cx, a, i, &e) || !stringOf(cx, e, &s)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(&s[0]);
  p.push_back(nullptr);
  return p;
}

bool regularExecutable(const std::string& path, int* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
    *error = EACCES;
    return false;
  }
  return true;
}

// The program a name without a slash means: the first executable file of
// that name on PATH (the child's PATH when an environment is given), as
// execvp searches. 0, or ENOENT / EACCES.
int findProgram(const std::string& file, const std::vector<std::string>* env, std::string* path) {
  if (file.empty()) return ENOENT;
  if (file.find('/') != std::string::npos) {
    *path = file;
    return 0;
  }
  const char* search = nullptr;
  if (env) {
    for (const auto& e : *env)
      if (e.compare(0, 5, "PATH=") == 0) search = e.c_str() + 5;
  } else {
    search = getenv("PATH");
  }
  std::string dirs = search ? search : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + file;
    if (regularExecutable(candidate, &error)) {
      *path = candidate;
      return 0;
    }
    start = end + 1;
  }
  return error;
}

struct Child {
  pid_t pid = -1;
  KivFd pidfd;
  KivFd ends[3];  // the parent's ends of the pipes asked for
};

// Starts file with argv. 0, or an errno (with `cwdFailed` when the working
// directory is what is wrong).
int startChild(const std::string& file, std::vector<std::string>& argv, std::vector<std::string>* env,
               const std::string* cwd, const int stdio[3], Child* child, bool* cwdFailed,
               bool detached = false) {
  *cwdFailed = false;
  if (cwd) {
    struct stat st;
    int e = stat(cwd->c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
    if (e) {
      *cwdFailed = true;
      return e;
    }
  }
  std::string path;
  if (int e = findProgram(file, env, &path)) return e;

  KivFd sources[3];
  for (int i = 0; i < 3; i++) {
    if (stdio[i] == kPipe) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return errno;
      KivFd read(p[0]), write(p[1]);
      KivFd& mine = i == 0 ? write : read;
      KivFd& theirs = i == 0 ? read : write;
      if (fcntl(mine.get(), F_SETFL, O_NONBLOCK) != 0) return errno;
      child->ends[i].reset(mine.release());
      sources[i].reset(above2(theirs.get()));
      if (sources[i].get() < 0) return errno;
      if (sources[i].get() == theirs.get()) theirs.release();
    } else if (stdio[i] >= 0 && stdio[i] != i) {
      if (fcntl(stdio[i], F_GETFD) < 0) return EBADF;
      sources[i].reset(fcntl(stdio[i], F_DUPFD_CLOEXEC, 3));
      if (sources[i].get() < 0) return errno;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; i++) {
    if (sources[i].get() >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i].get(), i);
    else if (stdio[i] == kIgnore) posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i ? O_WRONLY : O_RDONLY, 0);
  }
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  // Only 0, 1 and 2 pass, as Python's close_fds: descriptors this process
  // inherited without close-on-exec stay out of its children.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Detached: a session (and process group) of its own, as Node's
  // `detached` and Python's start_new_session, so that the terminal's Ctrl-C
  // does not reach it and the whole group can be signalled at once.
  posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (detached ? POSIX_SPAWN_SETSID : 0));
  // What this process printed comes before what the child writes.
  fflush(stdout);
  fflush(stderr);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = env ? pointers(*env) : std::vector<char*>();
  pid_t pid = -1;
  int e = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e) {
    for (auto& end : child->ends) end.reset();
    return e;
  }
  child->pid = pid;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    e = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (auto& end : child->ends) end.reset();
    return e;
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  child->pidfd.reset(pidfd);
  return 0;
}

// The arguments spawn and spawnSync share: (file, argv, env or null, cwd or
// null, [stdin, stdout, stderr]).
struct Request {
  std::string file;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  bool hasEnv = false;
  std::string cwd;
  bool hasCwd = false;
  int stdio[3] = {kPipe, kPipe, kPipe};
};

bool requestOf(JSContext* cx, const JS::CallArgs& args, Request* r) {
  if (!args.get(0).isString() || !stringOf(cx, args[0], &r->file)) {
    if (!JS_IsExceptionPending(cx)) JS_ReportErrorASCII(cx, "spawn: the file must be a string");
    return false;
  }
  if (!stringsOf(cx, args.get(1), &r->argv)) return false;
  if (!args.get(2).isNullOrUndefined()) {
    r->hasEnv = true;
    if (!stringsOf(cx, args[2], &r->env)) return false;
  }
  if (!args.get(3).isNullOrUndefined()) {
    r->hasCwd = true;
    if (!stringOf(cx, args[3], &r->cwd)) return false;
  }
  if (args.get(4).isObject()) {
    JS::RootedObject a(cx, &args[4].toObject());
    JS::RootedValue v(cx);
    for (uint32_t i = 0; i < 3; i++) {
      if (!JS_GetElement(cx, a, i, &v) || !JS::ToInt32(cx, v, &r->stdio[i])) return false;
      if (r->stdio[i] < kIgnore) {
        JS_ReportErrorASCII(cx, "spawn: a descriptor must be a non-negative integer");
        return false;
      }
    }
  }
  return true;
}

bool failure(JSContext* cx, int error, bool cwdFailed, JS::MutableHandleValue rval) {
  if (!kiv_errorName(cx, error, rval)) return false;
  if (!cwdFailed) return true;
  JS::RootedString name(cx, rval.toString());
  JSString* s = JS_ConcatStrings(cx, JS::RootedString(cx, JS_NewStringCopyZ(cx, "cwd:")), name);
  if (!s) return false;
  rval.setString(s);
  return true;
}

// spawn(file, argv, env, cwd, stdio, detached) -> [pid, pidfd, stdin, stdout, stderr]
// (the parent's pipe ends, -1 where no pipe was asked for), or an error's
// name ("ENOENT"; "cwd:ENOENT" when the working directory is missing).
bool kiv_core_spawn(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Request r;
  if (!requestOf(cx, args, &r)) return false;
  Child child;
  bool cwdFailed = false;
  int e = startChild(r.file, r.argv, r.hasEnv ? &r.env : nullptr, r.hasCwd ? &r.cwd : nullptr, r.stdio,
                     &child, &cwdFailed, JS::ToBoolean(args.get(5)));
  if (e) return failure(cx, e, cwdFailed, args.rval());
  JS::RootedValueArray<5> v(cx);
  v[0].setInt32(child.pid);
  v[1].setInt32(child.pidfd.get());
  for (int i = 0; i < 3; i++) v[2 + i].setInt32(child.ends[i].get());
  JSObject* a = JS::NewArrayObject(cx, v);
  if (!a) return false;
  child.pidfd.release();
  for (auto& end : child.ends) end.release();
  args.rval().setObject(*a);
  return true;
}

// [code, signal] of an ended child (code -1 when a signal ended it), or
// nothing while it runs.
bool reap(int pidfd, bool block, int* code, int* signal, int* error) {
  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (block ? 0 : WNOHANG)) ==
        0)
      break;
    if (errno == EINTR) continue;
    *error = errno;
    return false;
  }
  *error = 0;
  if (info.si_pid == 0) return false;
  if (info.si_code == CLD_EXITED) {
    *code = info.si_status;
    *signal = 0;
  } else {
    *code = -1;
    *signal = info.si_status;
  }
  return true;
}

bool endedValue(JSContext* cx, int code, int signal, JS::MutableHandleValue rval) {
  JS::RootedValueArray<2> v(cx);
  v[0].setInt32(code);
  v[1].setInt32(signal);
  JSObject* a = JS::NewArrayObject(cx, v);
  if (!a) return false;
  rval.setObject(*a);
  return true;
}

// waitChild(pidfd) -> [code, signal] once the child has ended (it is then
// reaped), null while it runs, or an error's name.
bool kiv_core_waitChild(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t pidfd = -1;
  if (!JS::ToInt32(cx, args.get(0), &pidfd)) return false;
  int code = 0, signal = 0, error = 0;
  if (reap(pidfd, false, &code, &signal, &error)) return endedValue(cx, code, signal, args.rval());
  if (error) return failure(cx, error, false, args.rval());
  args.rval().setNull();
  return true;
}

// signalChild(pidfd, signal) -> "" or an error's name (ESRCH once it has
// been reaped).
bool kiv_core_signalChild(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t pidfd = -1, sig = 0;
  if (!JS::ToInt32(cx, args.get(0), &pidfd) || !JS::ToInt32(cx, args.get(1), &sig)) return false;
  if (syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) != 0) return kiv_errorName(cx, errno, args.rval());
  JSString* s = JS_NewStringCopyZ(cx, "");
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

bool bytesArg(JSContext* cx, JS::HandleValue v, const char* who, JSObject** out) {
  size_t length = 0;
  bool shared = false;
  uint8_t* data = nullptr;
  if (!v.isObject() || !JS_GetObjectAsUint8Array(&v.toObject(), &length, &shared, &data)) {
    JS_ReportErrorUTF8(cx, "%s: expected a Uint8Array", who);
    return false;
  }
  *out = &v.toObject();
  return true;
}

bool descriptorArg(JSContext* cx, JS::HandleValue v, const char* who, int32_t* fd) {
  if (!JS::ToInt32(cx, v, fd)) return false;
  if (*fd < 0) {
    JS_ReportErrorUTF8(cx, "%s: the descriptor must be a non-negative integer", who);
    return false;
  }
  return true;
}

// One read or write on a descriptor, into or from a Uint8Array from
// `offset`: the count, -1 when it would wait, or an error's name.
bool transfer(JSContext* cx, const JS::CallArgs& args, const char* who, bool writing) {
  int32_t fd = -1;
  uint32_t offset = 0;
  JSObject* view = nullptr;
  if (!descriptorArg(cx, args.get(0), who, &fd) || !bytesArg(cx, args.get(1), who, &view) ||
      (!args.get(2).isUndefined() && !JS::ToUint32(cx, args[2], &offset)))
    return false;
  ssize_t n;
  int error = 0;
  for (;;) {
    {
      JS::AutoCheckCannotGC nogc;
      size_t length = 0;
      bool shared = false;
      uint8_t* data = nullptr;
      JS_GetObjectAsUint8Array(view, &length, &shared, &data);
      if (offset > length) offset = static_cast<uint32_t>(length);
      n = writing ? write(fd, data + offset, length - offset) : read(fd, data + offset, length - offset);
      error = n < 0 ? errno : 0;
    }
    if (error != EINTR) break;
    // On a blocking descriptor the signal may be a worker's terminate():
    // the worker ends instead of waiting again.
    if (!JS_CheckForInterrupt(cx)) return false;
  }
  if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) n = -1;
  else if (n < 0) return failure(cx, error, false, args.rval());
  args.rval().setNumber(static_cast<double>(n));
  return true;
}

// readFd(fd, uint8array) -> bytes read (0 at the end), -1 when none are
// ready, or an error's name.
bool kiv_core_readFd(JSContext* cx, unsigned argc, JS::Value* vp) {
  return transfer(cx, JS::CallArgsFromVp(argc, vp), "readFd", false);
}

// writeFd(fd, uint8array, offset = 0) -> bytes written, -1 when the pipe is
// full, or an error's name (EPIPE once the reader is gone).
bool kiv_core_writeFd(JSContext* cx, unsigned argc, JS::Value* vp) {
  return transfer(cx, JS::CallArgsFromVp(argc, vp), "writeFd", true);
}

// closeFd(fd) -> whether it was closed. The standard descriptors are not.
bool kiv_core_closeFd(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fd = -1;
  if (!JS::ToInt32(cx, args.get(0), &fd)) return false;
  args.rval().setBoolean(fd > 2 && close(fd) == 0);
  return true;
}

double monotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// spawnSync(file, argv, env, cwd, stdio, input, timeoutMs, killSignal,
// maxBuffer) -> [pid, code, signal, stdout, stderr, timedOut, overflowed]
// (null for a stream not piped), or an error's name. The input is written
// while the output is read, so neither side waits on a full pipe. After a
// timeout or too much output the child gets killSignal, and SIGKILL if it is
// still there two seconds later; the pipes are then read only until it ends
// (a process it left behind may hold them open).
bool kiv_core_spawnSync(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Request r;
  if (!requestOf(cx, args, &r)) return false;
  std::string input;
  bool hasInput = false;
  if (args.get(5).isObject()) {
    JSObject* view = nullptr;
    if (!bytesArg(cx, args[5], "spawnSync", &view)) return false;
    JS::AutoCheckCannotGC nogc;
    size_t length = 0;
    bool shared = false;
    uint8_t* data = nullptr;
    JS_GetObjectAsUint8Array(view, &length, &shared, &data);
    input.assign(reinterpret_cast<const char*>(data), length);
    hasInput = true;
  }
  double timeout = 0, maxBuffer = INFINITY;
  int32_t killSignal = SIGTERM;
  if (!JS::ToNumber(cx, args.get(6), &timeout) || !JS::ToInt32(cx, args.get(7), &killSignal) ||
      (!args.get(8).isUndefined() && !JS::ToNumber(cx, args[8], &maxBuffer)))
    return false;
  if (!(timeout > 0)) timeout = 0;
  if (std::isnan(maxBuffer)) maxBuffer = INFINITY;

  Child child;
  bool cwdFailed = false;
  int e = startChild(r.file, r.argv, r.hasEnv ? &r.env : nullptr, r.hasCwd ? &r.cwd : nullptr, r.stdio,
                     &child, &cwdFailed);
  if (e) return failure(cx, e, cwdFailed, args.rval());
  if (!hasInput) child.ends[0].reset();

  std::string out[2];
  size_t inputDone = 0;
  bool ended = false, timedOut = false, overflowed = false, killed = false;
  int code = 0, signal = 0;
  double start = monotonicMs(), killedAt = 0;
  while (!ended || ((child.ends[1].get() >= 0 || child.ends[2].get() >= 0) && !killed)) {
    pollfd p[4];
    int which[4];
    nfds_t n = 0;
    if (child.ends[0].get() >= 0) p[n] = {child.ends[0].get(), POLLOUT, 0}, which[n++] = 0;
    for (int i = 1; i < 3; i++)
      if (child.ends[i].get() >= 0) p[n] = {child.ends[i].get(), POLLIN, 0}, which[n++] = i;
    if (!ended) p[n] = {child.pidfd.get(), POLLIN, 0}, which[n++] = 3;
    // At most a day a poll: a double past INT_MAX does not convert (and
    // an infinite timeout is none).
    auto ms = [](double left) { return static_cast<int>(std::min(std::max(0.0, left), 86400e3)) + 1; };
    int wait = -1;
    double now = monotonicMs();
    if (killed) wait = ms(killedAt + 2000 - now);
    else if (timeout > 0 && std::isfinite(timeout)) wait = ms(start + timeout - now);
    int ready = poll(p, n, wait);
    if (ready < 0 && errno != EINTR) break;
    // A signal that ends the wait may be a worker's terminate(): then the
    // child goes too, and the worker ends without waiting for it.
    if (ready < 0 && !JS_CheckForInterrupt(cx)) {
      if (!ended) {
        syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0);
        int error = 0;
        reap(child.pidfd.get(), true, &code, &signal, &error);
      }
      return false;
    }
    now = monotonicMs();
    if (!killed && timeout > 0 && now >= start + timeout) {
      timedOut = killed = true;
      killedAt = now;
      if (!ended) syscall(SYS_pidfd_send_signal, child.pidfd.get(), killSignal, nullptr, 0);
    } else if (killed && !ended && now >= killedAt + 2000) {
      syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0);
      killedAt = now;
    }
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; k++) {
      if (!p[k].revents) continue;
      int i = which[k];
      if (i == 3) {
        int error = 0;
        ended = reap(child.pidfd.get(), false, &code, &signal, &error) || error;
        if (error) code = -1;
      } else if (i == 0) {
        ssize_t w = write(child.ends[0].get(), input.data() + inputDone, input.size() - inputDone);
        if (w > 0) inputDone += static_cast<size_t>(w);
        // A child that does not read all its input is no error (EPIPE).
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputDone == input.size()) child.ends[0].reset();
      } else {
        char buf[65536];
        ssize_t got = read(child.ends[i].get(), buf, sizeof buf);
        if (got > 0 && !overflowed) {
          const size_t have = out[0].size() + out[1].size();
          if (static_cast<double>(have + static_cast<size_t>(got)) > maxBuffer) {
            overflowed = true;
            // The output up to the limit is kept, as Node's execFile keeps it.
            const double room = maxBuffer - static_cast<double>(have);
            if (room >= 1) out[i - 1].append(buf, std::min(static_cast<size_t>(got), static_cast<size_t>(room)));
            if (!killed && !ended) {
              killed = true;
              killedAt = monotonicMs();
              syscall(SYS_pidfd_send_signal, child.pidfd.get(), killSignal, nullptr, 0);
            }
          } else {
            out[i - 1].append(buf, static_cast<size_t>(got));
          }
        } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          child.ends[i].reset();
        }
      }
    }
  }
  if (!ended) {
    int error = 0;
    if (!reap(child.pidfd.get(), true, &code, &signal, &error)) code = -1;
  }

  JS::RootedValueArray<7> v(cx);
  v[0].setInt32(child.pid);
  v[1].setInt32(code);
  v[2].setInt32(signal);
  for (int i = 1; i < 3; i++) {
    if (r.stdio[i] != kPipe) {
      v[2 + i].setNull();
      continue;
    }
    JSObject* bytes = kiv_newBytes(cx, out[i - 1].data(), out[i - 1].size());
    if (!bytes) return false;
    v[2 + i].setObject(*bytes);
  }
  v[5].setBoolean(timedOut);
  v[6].setBoolean(overflowed);
  JSObject* a = JS::NewArrayObject(cx, v);
  if (!a) return false;
  args.rval().setObject(*a);
  return true;
}

const JSFunctionSpec kChildNatives[] = {
    JS_FN("spawn", kiv_core_spawn, 5, JSPROP_ENUMERATE),
    JS_FN("spawnSync", kiv_core_spawnSync, 9, JSPROP_ENUMERATE),
    JS_FN("waitChild", kiv_core_waitChild, 1, JSPROP_ENUMERATE),
    JS_FN("signalChild", kiv_core_signalChild, 2, JSPROP_ENUMERATE),
    JS_FN("readFd", kiv_core_readFd, 2, JSPROP_ENUMERATE),
    JS_FN("writeFd", kiv_core_writeFd, 3, JSPROP_ENUMERATE),
    JS_FN("closeFd", kiv_core_closeFd, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineChildNatives(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kChildNatives);
}
