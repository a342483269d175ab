// The event loop: promise jobs, timers and descriptors registered by script
// libraries, all driven from one epoll wait. The core knows no plug-in: a
// library hands it OS descriptors (sockets, pipes, events) with watch().
#define KIV_SOURCE "kivloop"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <js/Array.h>
#include <js/ErrorReport.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcommon.h"
#include "kivcore.h"

namespace {

struct Timer {
  JS::Heap<JSObject*> fn;
  JS::Heap<JSObject*> args;  // array of extra arguments, or null
  double interval = -1;      // < 0: once
  bool keepAlive = true;     // false: fires only while other work keeps the loop running
};

struct Due {
  double when;
  uint64_t seq;
  int32_t id;
  bool operator>(const Due& o) const { return when != o.when ? when > o.when : seq > o.seq; }
};

struct Watch {
  JS::Heap<JSObject*> callback;
  uint32_t events = 0;
  bool keepAlive = true;
  bool inEpoll = false;
};

}  // namespace

struct KivLoop {
  int epoll = -1;
  int wake = -1;  // eventfd: lets other threads end a wait
  std::unordered_map<int32_t, Timer> timers;
  size_t aliveTimers = 0;  // timers with keepAlive
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
  int32_t nextId = 1;
  uint64_t nextSeq = 0;
  // setImmediate: callbacks by id, and their ids in the order they were set
  // (cleared ones are skipped).
  std::unordered_map<int32_t, Timer> immediates;
  std::vector<int32_t> immediateOrder;
  std::unordered_map<int, Watch> watches;
  size_t keepAlive = 0;
  std::vector<JS::Heap<JSObject*>> rejected;  // unhandled so far this turn
  double origin = 0;
  void (*onWake)(KivContext*) = nullptr;  // work other threads handed over
};

static double nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

static void traceLoop(JSTracer* trc, void* data) {
  auto* loop = static_cast<KivLoop*>(data);
  for (auto& t : loop->timers) {
    JS::TraceEdge(trc, &t.second.fn, "timer");
    JS::TraceEdge(trc, &t.second.args, "timer arguments");
  }
  for (auto& t : loop->immediates) {
    JS::TraceEdge(trc, &t.second.fn, "immediate");
    JS::TraceEdge(trc, &t.second.args, "immediate arguments");
  }
  for (auto& w : loop->watches) JS::TraceEdge(trc, &w.second.callback, "watch");
  for (auto& p : loop->rejected) JS::TraceEdge(trc, &p, "rejected promise");
}

bool kiv_stopping(KivContext* kc) {
  return kc->exitCalled || kc->failed || kc->loopPaused;
}

// Calls fn(args) from the loop: exceptions go to the handler, an uncatchable
// end stops the script.
static void invoke(KivContext* kc, JS::HandleValue fn, const JS::HandleValueArray& args) {
  JSContext* cx = kc->cx;
  JS::RootedValue rval(cx);
  JS::RootedValue thisv(cx, JS::UndefinedValue());
  if (!JS::Call(cx, thisv, fn, args, &rval)) {
    if (JS_IsExceptionPending(cx))
      kiv_reportPending(cx);
    else if (!kc->exitCalled)
      kc->failed = true;
  }
  kiv_drainJobs(kc);
}

// --- unhandled rejections ----------------------------------------------------

static void rejectionTracker(JSContext* cx, bool, JS::HandleObject promise,
                             JS::PromiseRejectionHandlingState state, void* data) {
  auto* kc = static_cast<KivContext*>(data);
  KivLoop* loop = kc->loop;
  if (!loop) return;
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    loop->rejected.emplace_back(promise);
    return;
  }
  for (size_t i = 0; i < loop->rejected.size(); i++) {
    if (loop->rejected[i] == promise) {
      loop->rejected.erase(loop->rejected.begin() + static_cast<long>(i));
      return;
    }
  }
}

void kiv_printException(JSContext* cx, JS::HandleValue e, const char* prefix);

// _native.core.rejectionHandler, when the script set a function there
// (kiv:process does for "unhandledRejection" listeners).
static bool rejectionHandler(JSContext* cx, JS::MutableHandleValue handler) {
  JS::RootedObject native(cx, kiv_getNativeObject(cx));
  JS::RootedValue core(cx);
  if (!native || !JS_GetProperty(cx, native, "core", &core) || !core.isObject()) {
    JS_ClearPendingException(cx);
    return false;
  }
  JS::RootedObject coreObject(cx, &core.toObject());
  if (!JS_GetProperty(cx, coreObject, "rejectionHandler", handler)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return handler.isObject() && JS::IsCallable(&handler.toObject());
}

void kiv_drainJobs(KivContext* kc) {
  JSContext* cx = kc->cx;
  js::RunJobs(cx);
  kiv_reportPending(cx);
  KivLoop* loop = kc->loop;
  // As Node does: a rejection still unhandled once the microtasks of a turn
  // have run is reported, and ends the script, unless a handler takes it;
  // one that throws passes its exception to the exception handler. What the
  // handlers start runs in this turn too (a bounded number of rounds).
  for (int round = 0; loop && !loop->rejected.empty() && round < 64; round++) {
    std::vector<JS::Heap<JSObject*>> found;
    found.swap(loop->rejected);
    bool handled = false;
    for (auto& p : found) {
      JS::RootedObject promise(cx, p);
      if (JS::GetPromiseState(promise) != JS::PromiseState::Rejected) continue;
      JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
      JS::RootedValue handler(cx), ignored(cx);
      if (rejectionHandler(cx, &handler)) {
        JS::RootedValueArray<2> args(cx);
        args[0].set(reason);
        args[1].setObject(*promise);
        if (!JS_CallFunctionValue(cx, nullptr, handler, args, &ignored)) kiv_reportPending(cx);
        handled = true;
        continue;
      }
      kiv_printException(cx, reason, "unhandled promise rejection");
      kc->failed = true;
    }
    if (!handled) break;
    js::RunJobs(cx);
    kiv_reportPending(cx);
  }
}

// --- timers ------------------------------------------------------------------

// "WHAT: the callback must be a function", as the TypeError Node throws
// for it.
static bool notCallable(JSContext* cx, const char* what) {
  return kiv_throwTypeError(cx, std::string(what) + ": the callback must be a function", "ERR_INVALID_ARG_TYPE");
}

// The context of a timer call, its callback checked; null with an exception.
static KivContext* timerContext(JSContext* cx, const JS::CallArgs& args, const char* what) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->loop) {
    JS_ReportErrorASCII(cx, "no event loop");
    return nullptr;
  }
  if (!args.get(0).isObject() || !JS::IsCallable(&args[0].toObject())) {
    notCallable(cx, what);
    return nullptr;
  }
  return kc;
}

// The arguments from `first` on, as an array for the callback; null if none.
static bool extraArguments(JSContext* cx, const JS::CallArgs& args, unsigned first,
                           JS::MutableHandleObject extra) {
  if (args.length() <= first) return true;
  extra.set(JS::NewArrayObject(cx, JS::HandleValueArray::subarray(args, first, args.length() - first)));
  return extra != nullptr;
}

// Timers and immediates take their ids from one counter, so that clearing
// one kind never cancels the other.
static int32_t nextTimerId(KivLoop* loop) {
  int32_t id = loop->nextId++;
  if (loop->nextId == INT32_MAX) loop->nextId = 1;
  return id;
}

static bool addTimer(JSContext* cx, const JS::CallArgs& args, bool repeat) {
  KivContext* kc = timerContext(cx, args, repeat ? "setInterval" : "setTimeout");
  if (!kc) return false;
  double delay = 0;
  if (args.length() > 1 && !JS::ToNumber(cx, args[1], &delay)) return false;
  // Node's rule: below 1 ms, NaN, or beyond a 32-bit interval means 1 ms.
  if (!(delay >= 1) || delay > 2147483647.0) delay = 1;
  JS::RootedObject extra(cx);
  if (!extraArguments(cx, args, 2, &extra)) return false;
  KivLoop* loop = kc->loop;
  int32_t id = nextTimerId(loop);
  Timer& t = loop->timers[id];
  t.fn = &args[0].toObject();
  t.args = extra;
  t.interval = repeat ? delay : -1;
  loop->aliveTimers++;
  loop->due.push(Due{nowMs() + delay, loop->nextSeq++, id});
  args.rval().setInt32(id);
  return true;
}

static bool kiv_core_setTimeout(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return addTimer(cx, args, false);
}

static bool kiv_core_setInterval(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return addTimer(cx, args, true);
}

// setImmediate(fn, ...args): fn runs once the descriptors ready in this turn
// have had their callbacks; those it sets wait for the next turn.
static bool kiv_core_setImmediate(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = timerContext(cx, args, "setImmediate");
  if (!kc) return false;
  JS::RootedObject extra(cx);
  if (!extraArguments(cx, args, 1, &extra)) return false;
  KivLoop* loop = kc->loop;
  int32_t id = nextTimerId(loop);
  if (!loop->immediateOrder.empty() && loop->immediateOrder.size() >= 2 * loop->immediates.size() + 64) {
    // Mostly cleared ones: keep the vector from growing while nothing runs.
    std::vector<int32_t> live;
    for (int32_t i : loop->immediateOrder)
      if (loop->immediates.count(i)) live.push_back(i);
    loop->immediateOrder.swap(live);
  }
  loop->immediateOrder.push_back(id);
  Timer& t = loop->immediates[id];
  t.fn = &args[0].toObject();
  t.args = extra;
  args.rval().setInt32(id);
  return true;
}

static void eraseTimer(KivLoop* loop, int32_t id) {
  auto it = loop->timers.find(id);
  if (it == loop->timers.end()) return;
  if (it->second.keepAlive) loop->aliveTimers--;
  loop->timers.erase(it);
}

// An id argument of clearTimeout and the others, or 0.
static int32_t timerId(const JS::CallArgs& args) {
  if (!args.get(0).isNumber()) return 0;
  double d = args[0].toNumber();
  return d >= 1 && d < INT32_MAX && d == std::floor(d) ? static_cast<int32_t>(d) : 0;
}

static bool kiv_core_clearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  args.rval().setUndefined();
  if (kc && kc->loop) eraseTimer(kc->loop, timerId(args));
  return true;
}

// timerKeepAlive(id, keep): whether a timer keeps the loop running (as
// Node's ref and unref); an unknown id is ignored. Answers whether it was set.
static bool kiv_core_timerKeepAlive(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  args.rval().setBoolean(false);
  if (!kc || !kc->loop) return true;
  auto it = kc->loop->timers.find(timerId(args));
  if (it == kc->loop->timers.end()) return true;
  bool keep = JS::ToBoolean(args.get(1));
  if (keep != it->second.keepAlive) {
    it->second.keepAlive = keep;
    if (keep)
      kc->loop->aliveTimers++;
    else
      kc->loop->aliveTimers--;
  }
  args.rval().setBoolean(true);
  return true;
}

static bool kiv_core_clearImmediate(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  args.rval().setUndefined();
  if (kc && kc->loop) kc->loop->immediates.erase(timerId(args));
  return true;
}

// Calls a timer's or immediate's callback with its extra arguments.
static void callTimer(KivContext* kc, JS::HandleValue fn, JS::HandleObject extra) {
  JSContext* cx = kc->cx;
  JS::RootedValueVector argv(cx);
  if (extra) {
    uint32_t n = 0;
    if (!JS::GetArrayLength(cx, extra, &n)) {
      kiv_reportPending(cx);
      return;
    }
    for (uint32_t i = 0; i < n; i++) {
      JS::RootedValue v(cx);
      if (!JS_GetElement(cx, extra, i, &v) || !argv.append(v)) break;
    }
  }
  invoke(kc, fn, argv);
}

// Runs the timers due now; those they add wait for the next turn.
static void runTimers(KivContext* kc) {
  KivLoop* loop = kc->loop;
  JSContext* cx = kc->cx;
  double now = nowMs();
  uint64_t seqLimit = loop->nextSeq;
  while (!loop->due.empty() && !kiv_stopping(kc)) {
    Due d = loop->due.top();
    if (d.when > now || d.seq >= seqLimit) break;
    loop->due.pop();
    auto it = loop->timers.find(d.id);
    if (it == loop->timers.end()) continue;
    JS::RootedValue fn(cx, JS::ObjectValue(*it->second.fn));
    JS::RootedObject extra(cx, it->second.args);
    if (it->second.interval >= 0)
      loop->due.push(Due{now + it->second.interval, loop->nextSeq++, d.id});
    else
      eraseTimer(loop, d.id);
    callTimer(kc, fn, extra);
  }
  // Cancelled timers leave stale entries at the top; drop them so the wait
  // below is computed from a live one.
  while (!loop->due.empty() && !loop->timers.count(loop->due.top().id)) loop->due.pop();
}

// Runs the immediates set before this call, in order, each followed by its
// microtasks.
static void runImmediates(KivContext* kc) {
  KivLoop* loop = kc->loop;
  JSContext* cx = kc->cx;
  std::vector<int32_t> batch;
  batch.swap(loop->immediateOrder);
  for (size_t i = 0; i < batch.size(); i++) {
    if (kiv_stopping(kc)) {
      // A paused loop resumes with the rest, ahead of any set since.
      loop->immediateOrder.insert(loop->immediateOrder.begin(), batch.begin() + static_cast<long>(i),
                                  batch.end());
      return;
    }
    auto it = loop->immediates.find(batch[i]);
    if (it == loop->immediates.end()) continue;
    JS::RootedValue fn(cx, JS::ObjectValue(*it->second.fn));
    JS::RootedObject extra(cx, it->second.args);
    loop->immediates.erase(it);
    callTimer(kc, fn, extra);
  }
}

// queueMicrotask(fn): fn runs as a promise job; its exception is uncaught,
// not a rejection.
static bool runMicrotask(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue fn(cx, js::GetFunctionNativeReserved(&args.callee(), 0));
  JS::RootedValue rval(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &rval)) {
    KivContext* kc = kiv_currentContext(cx);
    if (JS_IsExceptionPending(cx))
      kiv_reportPending(cx);
    else if (kc && !kc->exitCalled)
      kc->failed = true;
  }
  args.rval().setUndefined();
  return true;
}

static bool kiv_core_queueMicrotask(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.get(0).isObject() || !JS::IsCallable(&args[0].toObject())) {
    return notCallable(cx, "queueMicrotask");
  }
  JSFunction* f = js::NewFunctionWithReserved(cx, runMicrotask, 0, 0, "microtask");
  if (!f) return false;
  JS::RootedObject job(cx, JS_GetFunctionObject(f));
  js::SetFunctionNativeReserved(job, 0, args[0]);
  JS::RootedObject resolved(cx, JS::CallOriginalPromiseResolve(cx, JS::UndefinedHandleValue));
  if (!resolved || !JS::AddPromiseReactions(cx, resolved, job, nullptr)) return false;
  args.rval().setUndefined();
  return true;
}

// --- descriptors ---------------------------------------------------------------

enum : uint32_t { kRead = 1, kWrite = 2, kError = 4, kHangup = 8 };

static bool toFd(JSContext* cx, JS::HandleValue v, const char* what, int* fd) {
  double d;
  if (!v.isNumber() || (d = v.toNumber()) < 0 || d > INT32_MAX || d != std::floor(d)) {
    JS_ReportErrorASCII(cx, "%s: the descriptor must be a non-negative integer", what);
    return false;
  }
  *fd = static_cast<int>(d);
  return true;
}

static bool applyEpoll(JSContext* cx, KivLoop* loop, int fd, Watch& w) {
  uint32_t want = (w.events & kRead ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u) |
                  (w.events & kWrite ? uint32_t(EPOLLOUT) : 0u);
  // A registration that waits for nothing leaves epoll: hang-ups would
  // otherwise wake every turn.
  if (want == 0) {
    if (w.inEpoll) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, fd, nullptr);
    w.inEpoll = false;
    return true;
  }
  struct epoll_event ev {};
  ev.events = want;
  ev.data.fd = fd;
  if (epoll_ctl(loop->epoll, w.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
    if (w.inEpoll && errno == ENOENT && epoll_ctl(loop->epoll, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    JS_ReportErrorASCII(cx, "watch: cannot wait on descriptor %d: %s", fd, strerror(errno));
    return false;
  }
  w.inEpoll = true;
  return true;
}

// The calling context's loop and the descriptor argument; false with an exception.
static bool loopAndFd(JSContext* cx, const JS::CallArgs& args, const char* what, KivLoop** loop, int* fd) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->loop) {
    JS_ReportErrorASCII(cx, "no event loop");
    return false;
  }
  *loop = kc->loop;
  return toFd(cx, args.get(0), what, fd);
}

bool kiv_watch(KivContext* kc, int fd, uint32_t events, JS::HandleObject callback, bool keepAlive) {
  KivLoop* loop = kc->loop;
  bool fresh = !loop->watches.count(fd);
  Watch& w = loop->watches[fd];
  uint32_t oldEvents = w.events;
  w.events = events & (kRead | kWrite);
  if (!applyEpoll(kc->cx, loop, fd, w)) {
    if (fresh)
      loop->watches.erase(fd);
    else
      w.events = oldEvents;
    return false;
  }
  w.callback = callback;
  if (!fresh && w.keepAlive) loop->keepAlive--;
  if (keepAlive) loop->keepAlive++;
  w.keepAlive = keepAlive;
  return true;
}

bool kiv_unwatch(KivContext* kc, int fd) {
  KivLoop* loop = kc->loop;
  auto it = loop->watches.find(fd);
  if (it == loop->watches.end()) return false;
  if (it->second.inEpoll) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, fd, nullptr);
  if (it->second.keepAlive) loop->keepAlive--;
  loop->watches.erase(it);
  return true;
}

// watch(fd, events, callback, keepAlive = true)
static bool kiv_core_watch(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivLoop* loop;
  int fd;
  if (!loopAndFd(cx, args, "watch", &loop, &fd)) return false;
  uint32_t events;
  if (!JS::ToUint32(cx, args.get(1), &events)) return false;
  if (!args.get(2).isObject() || !JS::IsCallable(&args[2].toObject())) {
    return notCallable(cx, "watch");
  }
  bool keepAlive = args.length() < 4 || args[3].isUndefined() || JS::ToBoolean(args[3]);
  JS::RootedObject callback(cx, &args[2].toObject());
  if (!kiv_watch(kiv_currentContext(cx), fd, events, callback, keepAlive)) return false;
  args.rval().setUndefined();
  return true;
}

static bool kiv_core_unwatch(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivLoop* loop;
  int fd;
  if (!loopAndFd(cx, args, "unwatch", &loop, &fd)) return false;
  args.rval().setBoolean(kiv_unwatch(kiv_currentContext(cx), fd));
  return true;
}

static void dispatch(KivContext* kc, const struct epoll_event& ev) {
  KivLoop* loop = kc->loop;
  JSContext* cx = kc->cx;
  if (ev.data.fd == loop->wake) {
    // One read takes the whole count and resets it.
    uint64_t n;
    ssize_t got = read(loop->wake, &n, sizeof n);
    (void)got;
    if (loop->onWake) loop->onWake(kc);
    return;
  }
  auto it = loop->watches.find(ev.data.fd);
  if (it == loop->watches.end()) return;
  uint32_t r = 0;
  if (ev.events & (EPOLLIN | EPOLLRDHUP)) r |= kRead;
  if (ev.events & EPOLLOUT) r |= kWrite;
  if (ev.events & EPOLLERR) r |= kError;
  if (ev.events & (EPOLLHUP | EPOLLRDHUP)) r |= kHangup;
  // Errors and hang-ups also wake a registration for reading or writing:
  // its callback finds out from its own read or write.
  if (r & (kError | kHangup)) r |= it->second.events & (kRead | kWrite);
  JS::RootedValue fn(cx, JS::ObjectValue(*it->second.callback));
  JS::RootedValueArray<1> argv(cx);
  argv[0].setInt32(static_cast<int32_t>(r));
  invoke(kc, fn, argv);
}

void kiv_wakeLoop(KivContext* kc) {
  if (kc && kc->loop && kc->loop->wake >= 0) {
    uint64_t one = 1;
    ssize_t n = write(kc->loop->wake, &one, sizeof one);
    (void)n;
  }
}

void kiv_setWakeHandler(KivContext* kc, void (*handler)(KivContext*)) {
  if (kc->loop) kc->loop->onWake = handler;
}

void kiv_loopKeepAlive(KivContext* kc, bool keep) {
  if (!kc->loop) return;
  if (keep)
    kc->loop->keepAlive++;
  else if (kc->loop->keepAlive > 0)
    kc->loop->keepAlive--;
}

void kiv_runLoop(KivContext* kc) {
  KivLoop* loop = kc->loop;
  kiv_drainJobs(kc);
  struct epoll_event events[256];
  while (!kiv_stopping(kc)) {
    runTimers(kc);
    if (kiv_stopping(kc)) break;
    bool timers = !loop->timers.empty();
    bool immediates = !loop->immediates.empty();
    if (loop->aliveTimers == 0 && !immediates && loop->keepAlive == 0) break;
    int timeout = -1;
    if (immediates) {
      timeout = 0;  // only a look at the descriptors
    } else if (timers) {
      double wait = loop->due.top().when - nowMs();
      // Rounded up: a timer never fires early.
      timeout = wait <= 0 ? 0 : static_cast<int>(std::ceil(wait));
    }
    int n = epoll_wait(loop->epoll, events, 256, timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n && !kiv_stopping(kc); i++) dispatch(kc, events[i]);
    if (!kiv_stopping(kc)) runImmediates(kc);
  }
}

// --- performance.now -----------------------------------------------------------

static bool kiv_performance_now(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  args.rval().setDouble(nowMs() - (kc && kc->loop ? kc->loop->origin : 0));
  return true;
}

static const JSFunctionSpec kGlobalTimers[] = {
    JS_FN("setTimeout", kiv_core_setTimeout, 2, 0),
    JS_FN("setInterval", kiv_core_setInterval, 2, 0),
    JS_FN("clearTimeout", kiv_core_clearTimer, 1, 0),
    JS_FN("clearInterval", kiv_core_clearTimer, 1, 0),
    JS_FN("queueMicrotask", kiv_core_queueMicrotask, 1, 0),
    JS_FN("setImmediate", kiv_core_setImmediate, 1, 0),
    JS_FN("clearImmediate", kiv_core_clearImmediate, 1, 0),
    JS_FS_END,
};

static const JSFunctionSpec kCoreLoop[] = {
    JS_FN("timerKeepAlive", kiv_core_timerKeepAlive, 2, JSPROP_ENUMERATE),
    JS_FN("watch", kiv_core_watch, 4, JSPROP_ENUMERATE),
    JS_FN("unwatch", kiv_core_unwatch, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_initLoop(KivContext* kc, JS::HandleObject global, JS::HandleObject core) {
  JSContext* cx = kc->cx;
  auto* loop = new KivLoop();
  loop->origin = nowMs();
  loop->epoll = epoll_create1(EPOLL_CLOEXEC);
  loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->epoll < 0 || loop->wake < 0) {
    if (loop->epoll >= 0) close(loop->epoll);
    if (loop->wake >= 0) close(loop->wake);
    delete loop;
    JS_ReportErrorASCII(cx, "cannot create the event loop: %s", strerror(errno));
    return false;
  }
  struct epoll_event ev {};
  ev.events = EPOLLIN;
  ev.data.fd = loop->wake;
  epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &ev);
  kc->loop = loop;
  JS_AddExtraGCRootsTracer(cx, traceLoop, loop);
  JS::SetPromiseRejectionTrackerCallback(cx, rejectionTracker, kc);
  if (!JS_DefineFunctions(cx, global, kGlobalTimers) || !JS_DefineFunctions(cx, core, kCoreLoop))
    return false;
  if (!JS_DefineProperty(cx, core, "READ", kRead, JSPROP_ENUMERATE | JSPROP_READONLY) ||
      !JS_DefineProperty(cx, core, "WRITE", kWrite, JSPROP_ENUMERATE | JSPROP_READONLY) ||
      !JS_DefineProperty(cx, core, "ERROR", kError, JSPROP_ENUMERATE | JSPROP_READONLY) ||
      !JS_DefineProperty(cx, core, "HANGUP", kHangup, JSPROP_ENUMERATE | JSPROP_READONLY))
    return false;
  JS::RootedObject performance(cx, JS_NewPlainObject(cx));
  if (!performance || !JS_DefineFunction(cx, performance, "now", kiv_performance_now, 0, JSPROP_ENUMERATE))
    return false;
  struct timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  double origin = static_cast<double>(real.tv_sec) * 1e3 + static_cast<double>(real.tv_nsec) / 1e6;
  return JS_DefineProperty(cx, performance, "timeOrigin", origin, JSPROP_ENUMERATE) &&
         JS_DefineProperty(cx, global, "performance", performance, 0);
}

void kiv_destroyLoop(KivContext* kc) {
  KivLoop* loop = kc->loop;
  if (!loop) return;
  JS::SetPromiseRejectionTrackerCallback(kc->cx, nullptr, nullptr);
  JS_RemoveExtraGCRootsTracer(kc->cx, traceLoop, loop);
  close(loop->epoll);
  close(loop->wake);
  kc->loop = nullptr;
  delete loop;
}
