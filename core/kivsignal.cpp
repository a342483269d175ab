// Signals for process.on("SIGINT", ...). While a script listens for a
// signal, a handler writes its number to a pipe that the main thread's loop
// watches, so the listeners run there as any other callback; without
// listeners what the signal did before comes back.
#define KIV_SOURCE "kivsignal"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <jsapi.h>

#include "kivcore.h"

namespace {

int g_pipe[2] = {-1, -1};
std::once_flag g_pipeMade;
// What each signal did before its first listener, to go back to: for
// SIGPIPE the runtime's ignoring it (SIG_DFL would let a write to a closed
// pipe end kiv), and a signal kiv was started with ignored stays ignored.
std::mutex g_savedLock;
struct sigaction g_saved[64];
bool g_listening[64];

// Ctrl-Cs not yet handed to the listeners. A second one while the first
// waits means the script is busy and cannot hear it: it then ends kiv as
// Ctrl-C does without listeners, rather than being ignored. (A kiv started
// with Ctrl-C ignored, as a background job is, keeps waiting for it.)
std::atomic<int> g_interruptsWaiting{0};
static_assert(std::atomic<int>::is_always_lock_free, "touched in a signal handler");

void onSignal(int signo) {
  int saved = errno;
  // g_saved[SIGINT] was written before this handler was installed.
  if (signo == SIGINT && g_saved[SIGINT].sa_handler != SIG_IGN && g_interruptsWaiting.fetch_add(1) > 0) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    raise(SIGINT);  // blocked until this handler returns, then the default
    errno = saved;
    return;
  }
  unsigned char b = static_cast<unsigned char>(signo);
  ssize_t ignored = write(g_pipe[1], &b, 1);  // a full pipe drops it: signals are not queued either
  (void)ignored;
  errno = saved;
}

// Faults and the two that cannot be caught stay as they are.
bool catchable(int signo) {
  switch (signo) {
    case SIGKILL:
    case SIGSTOP:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
      return false;
    default:
      return signo > 0 && signo < 64;
  }
}

// signalListen(signo, on) -> the read end of the pipe the numbers arrive
// on (for the loop to watch), or -1 for a signal that cannot be listened
// for. `on` false restores what the signal did before it was listened for.
bool kiv_core_signalListen(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t signo = 0;
  if (!JS::ToInt32(cx, args.get(0), &signo)) return false;
  bool on = JS::ToBoolean(args.get(1));
  args.rval().setInt32(-1);
  if (!catchable(signo)) return true;
  std::call_once(g_pipeMade, [] {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  });
  if (g_pipe[0] < 0) return true;
  std::lock_guard<std::mutex> hold(g_savedLock);
  if (on && !g_listening[signo]) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    if (sigaction(signo, &sa, &g_saved[signo]) != 0) return true;
    g_listening[signo] = true;
  } else if (!on && g_listening[signo]) {
    if (sigaction(signo, &g_saved[signo], nullptr) != 0) return true;
    g_listening[signo] = false;
  }
  args.rval().setInt32(g_pipe[0]);
  return true;
}

// signalsTaken(): the loop has read the waiting signals and hands them to
// the listeners now.
bool kiv_core_signalsTaken(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  g_interruptsWaiting.store(0);
  args.rval().setUndefined();
  return true;
}

const JSFunctionSpec kSignalNatives[] = {
    JS_FN("signalListen", kiv_core_signalListen, 2, JSPROP_ENUMERATE),
    JS_FN("signalsTaken", kiv_core_signalsTaken, 0, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineSignalNatives(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kSignalNatives);
}
