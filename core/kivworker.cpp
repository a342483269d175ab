// Workers: scripts on threads of their own, each with its own engine context,
// global, plug-ins and event loop. A message is a structured clone written on
// the sender's thread into the receiving context's inbox, whose loop is then
// woken to read it; byte arrays and ArrayBuffers in the transfer list move
// instead of being copied.
#define KIV_SOURCE "kivworker"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <prerror.h>
#include <prthread.h>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/ArrayBuffer.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/StructuredClone.h>
#include <js/Symbol.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcommon.h"
#include "kivcore.h"
#include "kivlog.h"

KIV_EXPORT const JSClass* kiv_byteArrayClass();

// --- structured clones ----------------------------------------------------------

enum : uint32_t {
  kTagByteArray = JS_SCTAG_USER_MIN + 1,
  kTagMovedByteArray = JS_SCTAG_USER_MIN + 2,
  kTagError = JS_SCTAG_USER_MIN + 3,
  kTagTransferCheck = JS_SCTAG_USER_MIN + 4,
};

// The engine moves the objects of a transfer list one after another, after
// the whole value is written: one that cannot move (detached, by then or by
// a getter the value ran) fails the clone with those before it already gone,
// their bytes lost. So a value with a transfer list is written as
// [value, check], and the check, written last, refuses the list before
// anything moves; no script runs between it and the move.
static const JSClass kTransferCheckClass = {"TransferCheck", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr};

// A value that cannot be cloned, or a transfer list entry that cannot move,
// is a DataCloneError on the Web and in Node: the pending error gets that
// name and the DOMException code 25, as atob's errors get theirs, so that
// `e.name === "DataCloneError"` tells it apart. Returns false, for the caller.
static bool asDataCloneError(JSContext* cx) {
  JS::RootedValue error(cx);
  if (!JS_GetPendingException(cx, &error) || !error.isObject()) return false;
  JS_ClearPendingException(cx);
  JS::RootedObject obj(cx, &error.toObject());
  JS::RootedString name(cx, JS_NewStringCopyZ(cx, "DataCloneError"));
  JS::RootedValue nameValue(cx, name ? JS::StringValue(name) : JS::UndefinedValue());
  if (name) (void)(JS_DefineProperty(cx, obj, "name", nameValue, 0) && JS_DefineProperty(cx, obj, "code", 25, 0));
  JS_ClearPendingException(cx);  // whatever the naming itself ran into
  JS_SetPendingException(cx, error);
  return false;
}

static bool checkTransferList(JSContext* cx, JS::HandleObject check) {
  JS::RootedObject list(cx, &JS::GetReservedSlot(check, 0).toObject());
  uint32_t n = 0;
  if (!JS::GetArrayLength(cx, list, &n)) return false;
  for (uint32_t i = 0; i < n; i++) {
    JS::RootedValue item(cx);
    if (!JS_GetElement(cx, list, i, &item)) return false;
    if (!item.isObject()) continue;  // refused by the engine before the write
    JSObject* obj = &item.toObject();
    if (JS::GetClass(obj) == kiv_byteArrayClass()) {
      if (!kiv_canDetachByteArray(cx, obj)) return false;
    } else if (JS::IsDetachedArrayBufferObject(obj)) {
      JS_ReportErrorASCII(cx, "structured clone: an ArrayBuffer in the transfer list is detached (already transferred)");
      return asDataCloneError(cx);
    }
  }
  return true;
}

// Errors clone as the Web's do: the standard type (any other name becomes
// Error), the message and the stack.
static const char* const kErrorTypes[] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                          "SyntaxError", "TypeError", "URIError"};
static const JSExnType kErrorExnTypes[] = {JSEXN_ERR,       JSEXN_EVALERR, JSEXN_RANGEERR, JSEXN_REFERENCEERR,
                                           JSEXN_SYNTAXERR, JSEXN_TYPEERR, JSEXN_URIERR};

static bool errorText(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleString out) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) return false;
  out.set(v.isUndefined() ? JS_GetEmptyString(cx) : JS::ToString(cx, v));
  return out != nullptr;
}

static bool writeError(JSContext* cx, JSStructuredCloneWriter* w, JS::HandleObject obj) {
  // A name that is not one of the strings (a symbol, a String object)
  // gives Error, as on the Web: it is compared, never converted.
  JS::RootedValue name(cx);
  JS::RootedString message(cx), stack(cx);
  if (!JS_GetProperty(cx, obj, "name", &name) || !errorText(cx, obj, "message", &message) ||
      !errorText(cx, obj, "stack", &stack))
    return false;
  uint32_t type = 0;
  for (uint32_t i = 0; name.isString() && i < sizeof kErrorTypes / sizeof kErrorTypes[0]; i++) {
    bool match = false;
    if (!JS_StringEqualsAscii(cx, name.toString(), kErrorTypes[i], &match)) return false;
    if (match) type = i;
  }
  return JS_WriteUint32Pair(w, kTagError, type) && JS_WriteString(w, message) && JS_WriteString(w, stack);
}

static JSObject* readError(JSContext* cx, JSStructuredCloneReader* r, uint32_t type) {
  JS::RootedString message(cx), stack(cx);
  if (type >= sizeof kErrorTypes / sizeof kErrorTypes[0] || !JS_ReadString(r, &message) ||
      !JS_ReadString(r, &stack))
    return nullptr;
  // The realm's own constructors, not what the global's names hold now: a
  // script that replaced RangeError must not run in the middle of a read.
  JS::RootedValue made(cx);
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
  if (!JS::CreateError(cx, kErrorExnTypes[type], nullptr, file, 0, 0, nullptr, message, cause, &made))
    return nullptr;
  JS::RootedObject obj(cx, &made.toObject());
  JS::RootedValue stackValue(cx, JS::StringValue(stack));
  if (!JS_DefineProperty(cx, obj, "stack", stackValue, 0)) return nullptr;
  return obj;
}

static JSObject* readClone(JSContext* cx, JSStructuredCloneReader* r, const JS::CloneDataPolicy&,
                           uint32_t tag, uint32_t data, void*) {
  if (tag == kTagError) return readError(cx, r, data);
  if (tag == kTagTransferCheck) return JS_NewObject(cx, &kTransferCheckClass);
  if (tag != kTagByteArray) {
    JS_ReportErrorASCII(cx, "structured clone: unknown object in the clone");
    return nullptr;
  }
  uint32_t high = 0, low = 0;
  if (!JS_ReadUint32Pair(r, &high, &low)) return nullptr;
  uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  JS::RootedObject ba(cx, kiv_newByteArray(cx, static_cast<size_t>(size)));
  if (!ba) return nullptr;
  KivByteArray* rec = kiv_getByteArrayObject(ba);
  if (size && !JS_ReadBytes(r, rec->bytes, static_cast<size_t>(size))) return nullptr;
  return ba;
}

// Names what could not be cloned: "this object" left the caller to guess.
static void reportUncloneable(JSContext* cx, JS::HandleObject obj) {
  std::string what;
  if (js::IsProxy(obj))
    what = "a Proxy";
  else if (JS_ObjectIsFunction(obj))
    what = "a function";
  else if (JS::IsArrayBufferObject(obj) && JS::IsDetachedArrayBufferObject(obj))
    what = "a detached ArrayBuffer";
  else if (JS::GetClass(obj) == kiv_byteArrayClass())
    what = "the ByteArray prototype";
  else
    what = std::string("an object of class ") + JS::GetClass(obj)->name;
  JS_ReportErrorUTF8(cx, "structured clone: %s cannot be cloned", what.c_str());
  asDataCloneError(cx);
}

// The engine's own refusals, as the TypeErrors it throws; the one for a
// value it has no tag for (a symbol: objects come to writeClone) says so.
static void reportCloneError(JSContext* cx, uint32_t id, void*, const char* message) {
  std::string text = id == JS_SCERR_UNSUPPORTED_TYPE ? "structured clone: a symbol cannot be cloned" : message;
  JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
  JS::RootedValue error(cx);
  if (s && JS::CreateError(cx, JSEXN_TYPEERR, nullptr, file, 0, 0, nullptr, s, cause, &error)) {
    JS_SetPendingException(cx, error);
    if (id == JS_SCERR_UNSUPPORTED_TYPE) asDataCloneError(cx);
  }
}

static bool writeClone(JSContext* cx, JSStructuredCloneWriter* w, JS::HandleObject obj, bool*, void*) {
  if (JS::GetClass(obj) == &kTransferCheckClass)
    return checkTransferList(cx, obj) && JS_WriteUint32Pair(w, kTagTransferCheck, 0);
  KivByteArray* rec = kiv_getByteArrayObject(obj);
  js::ESClass cls = js::ESClass::Other;
  if (!rec && !kiv_isDetachedByteArray(obj)) {
    if (!JS::GetBuiltinClass(cx, obj, &cls)) return false;
    if (cls == js::ESClass::Error) return writeError(cx, w, obj);
  }
  if (!rec) {
    if (kiv_isDetachedByteArray(obj)) {
      JS_ReportErrorASCII(cx, "structured clone: the ByteArray was transferred and is detached");
      return asDataCloneError(cx);
    }
    reportUncloneable(cx, obj);
    return false;
  }
  uint64_t size = rec->size;
  return JS_WriteUint32Pair(w, kTagByteArray, 0) &&
         JS_WriteUint32Pair(w, static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)) &&
         (size == 0 || JS_WriteBytes(w, rec->bytes, rec->size));
}

static bool canTransfer(JSContext* cx, JS::HandleObject obj, bool* sameProcess, void*) {
  if (JS::GetClass(obj) != kiv_byteArrayClass()) {
    JS_ReportErrorASCII(cx, "structured clone: only ByteArray and ArrayBuffer objects can be transferred");
    return false;
  }
  *sameProcess = true;
  return true;
}

// What the transfers of one write moved: freed if the write fails after all
// (out of memory), when the clone owns none of it.
using MovedList = std::vector<KivMovedBytes*>;

static bool writeTransfer(JSContext* cx, JS::HandleObject obj, void* closure, uint32_t* tag,
                          JS::TransferableOwnership* ownership, void** content, uint64_t* extraData) {
  KivMovedBytes* moved = nullptr;
  if (!kiv_detachByteArray(cx, obj, &moved)) return false;
  if (closure) static_cast<MovedList*>(closure)->push_back(moved);
  *tag = kTagMovedByteArray;
  *ownership = JS::SCTAG_TMO_CUSTOM;
  *content = moved;
  *extraData = 0;
  return true;
}

static bool readTransfer(JSContext* cx, JSStructuredCloneReader*, uint32_t tag, void* content, uint64_t,
                         void*, JS::MutableHandleObject out) {
  if (tag != kTagMovedByteArray) {
    JS_ReportErrorASCII(cx, "structured clone: unknown transferred object");
    return false;
  }
  // On failure the clone keeps `content` and frees it through freeTransfer.
  JSObject* obj = kiv_byteArrayFromMoved(cx, static_cast<KivMovedBytes*>(content));
  if (!obj) return false;
  out.set(obj);
  return true;
}

// Runs on whichever thread drops an unread clone: no engine call.
static void freeTransfer(uint32_t tag, JS::TransferableOwnership ownership, void* content, uint64_t, void*) {
  if (tag == kTagMovedByteArray && ownership == JS::SCTAG_TMO_CUSTOM)
    kiv_freeMovedBytes(static_cast<KivMovedBytes*>(content));
}

extern const JSStructuredCloneCallbacks kiv_cloneCallbacks;
const JSStructuredCloneCallbacks kiv_cloneCallbacks = {readClone,     writeClone,   reportCloneError, readTransfer,
                                                       writeTransfer, freeTransfer, canTransfer, nullptr};

// Every clone stays in this process, so a SharedArrayBuffer is shared.
static JS::CloneDataPolicy inProcess() {
  JS::CloneDataPolicy policy;
  policy.allowIntraClusterClonableSharedObjects();
  policy.allowSharedMemoryObjects();
  return policy;
}

bool kiv_cloneWrite(JSContext* cx, JS::HandleValue value, JS::HandleValue transfer,
                    JSAutoStructuredCloneBuffer* out) {
  // A byte array's own ArrayBuffer would take the bytes from under it. The
  // list is read once, into a copy the clone then reads: a getter or proxy
  // could answer the clone with what it hid from this check.
  JS::RootedValue checked(cx, transfer);
  bool transfers = false;
  if (transfer.isObject()) {
    JS::RootedObject list(cx, &transfer.toObject());
    bool isArray = false;
    uint32_t n = 0;
    if (!JS::IsArrayObject(cx, list, &isArray)) return false;
    if (isArray && !JS::GetArrayLength(cx, list, &n)) return false;
    JS::RootedValueVector items(cx);
    for (uint32_t i = 0; isArray && i < n; i++) {
      JS::RootedValue item(cx);
      if (!JS_GetElement(cx, list, i, &item)) return false;
      if (item.isObject() && kiv_isByteArrayBuffer(&item.toObject())) {
        JS_ReportErrorASCII(cx,
                            "the buffer of a ByteArray cannot be transferred alone: transfer the ByteArray");
        return false;
      }
      if (!items.append(item)) {
        JS_ReportOutOfMemory(cx);
        return false;
      }
    }
    if (isArray) {
      JSObject* copy = JS::NewArrayObject(cx, items);
      if (!copy) return false;
      checked.setObject(*copy);
      transfers = !items.empty();
    }
  }
  JS::CloneDataPolicy policy = inProcess();
  JS::RootedValue written(cx, value);
  if (transfers) {
    JS::RootedObject check(cx, JS_NewObject(cx, &kTransferCheckClass));
    if (!check) return false;
    JS::SetReservedSlot(check, 0, checked);
    JS::RootedValueArray<2> pair(cx);
    pair[0].set(value);
    pair[1].setObject(*check);
    JSObject* wrapped = JS::NewArrayObject(cx, pair);
    if (!wrapped) return false;
    written.setObject(*wrapped);
  }
  MovedList moved;
  // The closure stays in the buffer; only writeTransfer, during this call, uses it.
  if (out->write(cx, written, checked, policy, &kiv_cloneCallbacks, &moved)) return true;
  for (KivMovedBytes* m : moved) kiv_freeMovedBytes(m);
  return false;
}

bool kiv_cloneRead(JSContext* cx, JSAutoStructuredCloneBuffer* in, JS::MutableHandleValue value) {
  JS::CloneDataPolicy policy = inProcess();
  if (!in->read(cx, value, policy, &kiv_cloneCallbacks, nullptr)) return false;
  // A clone with transfers is [value, check] (see kTransferCheckClass); no
  // other clone holds a check, which scripts never see.
  bool isArray = false;
  if (!value.isObject() || !JS::IsArrayObject(cx, value, &isArray) || !isArray) return true;
  JS::RootedObject pair(cx, &value.toObject());
  JS::RootedValue check(cx);
  uint32_t n = 0;
  if (!JS::GetArrayLength(cx, pair, &n) || n != 2 || !JS_GetElement(cx, pair, 1, &check) ||
      !check.isObject() || JS::GetClass(&check.toObject()) != &kTransferCheckClass)
    return !JS_IsExceptionPending(cx);
  return JS_GetElement(cx, pair, 0, value);
}

static std::unique_ptr<JSAutoStructuredCloneBuffer> newClone() {
  return std::make_unique<JSAutoStructuredCloneBuffer>(JS::StructuredCloneScope::SameProcess,
                                                       &kiv_cloneCallbacks, nullptr);
}

// --- inboxes ---------------------------------------------------------------------

namespace {

enum Kind : int32_t { kMessage = 0, kError = 1, kExit = 2, kMessageError = 3 };

struct Envelope {
  uint32_t source = 0;  // the receiver's id of the sender: 0 for its owner
  Kind kind = kMessage;
  std::unique_ptr<JSAutoStructuredCloneBuffer> clone;
  int32_t code = 0;
  std::string text, name, message, filename, stack, prefix;
  uint32_t line = 0, column = 0;
  // An error of a worker that could not be had (too many alive, no thread
  // or context): unless a listener cancels it, it fails the owner too.
  bool limit = false;
};

// What other threads hand to one context.
struct Inbox {
  std::mutex lock;
  std::deque<Envelope> queue;
  KivContext* kc = nullptr;  // woken on a post while set
  bool closed = false;
};

// Shared by a worker's thread and its owner.
struct Link {
  uint32_t id = 0;  // the owner's id of the worker
  std::string path, name;
  bool module = false;
  KivRuntimeInfo* info = nullptr;  // owned by the thread once it runs
  std::shared_ptr<Inbox> ownerInbox, workerInbox;
  std::atomic<bool> terminating{false};
  std::mutex lock;
  // While the worker's script can run: for interrupts and wake-ups.
  JSContext* cx = nullptr;
  KivContext* kc = nullptr;
  PRThread* thread = nullptr;
  // While the thread runs: a signal ends a system call it waits in.
  pthread_t pthread{};
  bool running = false;
};

struct Child {
  std::shared_ptr<Link> link;
  JS::Heap<JSObject*> port;
  bool holding = false;  // keeps the owner's loop alive
  bool terminated = false;
};

}  // namespace

struct KivWorkers {
  std::shared_ptr<Inbox> inbox;
  std::unordered_map<uint32_t, Child> children;
  uint32_t nextId = 1;
  // In a worker: the link to its owner and the port scripts post through.
  std::shared_ptr<Link> parent;
  JS::Heap<JSObject*> parentPort;
  bool parentHolding = false;
  // The last exception of a worker that could not be had, thrown here: the
  // one forwarded as such when the script leaves it uncaught.
  JS::Heap<JS::Value> limitError;
};

// Workers alive in the process, from their start until their thread is
// joined. Each costs a thread, an engine context and ten memory mappings or
// so; a few thousand exhaust the mappings and the engine aborts the process,
// which a script that starts workers of itself reaches in seconds.
// A default pool (one worker per processor) must still fit on a big machine.
static int maxWorkers() {
  static const int most = [] {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 64 ? static_cast<int>(cpus * 4) : 256;
  }();
  return most;
}
static std::atomic<int> g_liveWorkers{0};

static void joinWorker(Link* link) {
  PR_JoinThread(link->thread);
  g_liveWorkers--;
}

static void post(const std::shared_ptr<Inbox>& inbox, Envelope&& e) {
  std::lock_guard<std::mutex> guard(inbox->lock);
  if (inbox->closed) return;
  bool wake = inbox->queue.empty();
  inbox->queue.push_back(std::move(e));
  // The receiver takes the whole queue at once: one wake per batch.
  if (wake && inbox->kc) kiv_wakeLoop(inbox->kc);
}

static void traceWorkers(JSTracer* trc, void* data) {
  auto* w = static_cast<KivWorkers*>(data);
  for (auto& c : w->children) JS::TraceEdge(trc, &c.second.port, "worker port");
  JS::TraceEdge(trc, &w->parentPort, "parent port");
  JS::TraceEdge(trc, &w->limitError, "worker limit error");
}

// A real-time signal whose handler does nothing: delivered to a worker's
// thread, it ends a system call the thread waits in (a socket the kernel
// blocks on, a poll without limit) with EINTR.
static int wakeSignal() {
  return SIGRTMIN + 4;
}

static void ignoreSignal(int) {}

static void installWakeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = ignoreSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the waiting call returns
    sigaction(wakeSignal(), &sa, nullptr);
  });
}

// Returns whether the thread still runs.
static bool requestTerminate(Link* link) {
  link->terminating = true;
  std::lock_guard<std::mutex> guard(link->lock);
  // Only while the script runs: tear-down's own calls (a close, a log
  // line) must not fail.
  if (link->cx) {
    JS_RequestInterruptCallback(link->cx);
    kiv_wakeLoop(link->kc);
    // NSPR's own waits (its 5-second polls) look at this.
    if (link->thread) PR_Interrupt(link->thread);
    pthread_kill(link->pthread, wakeSignal());
  }
  return link->running;
}

// --- the worker's side -------------------------------------------------------------

// The link of the worker whose context this thread is making.
static thread_local const std::shared_ptr<Link>* t_starting = nullptr;


static std::string propertyText(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return "";
  }
  return v.isString() ? kiv_valueText(cx, v) : "";
}

// An uncaught exception or unhandled rejection of a worker: to its owner.
static void forwardError(KivContext* kc, JS::HandleValue e, const char* prefix) {
  JSContext* cx = kc->cx;
  Link* link = kc->workers ? kc->workers->parent.get() : nullptr;
  if (!link) return;
  Envelope env;
  env.kind = kError;
  env.source = link->id;
  env.prefix = prefix;
  env.limit = e.isObject() && e.get() == kc->workers->limitError.get();
  env.text = kiv_valueText(cx, e);
  if (e.isObject()) {
    JS::RootedObject obj(cx, &e.toObject());
    if (JSErrorReport* report = JS_ErrorFromException(cx, obj)) {
      if (report->filename) env.filename = report->filename;
      env.line = report->lineno;
      env.column = report->column;
    }
    env.name = propertyText(cx, obj, "name");
    env.message = propertyText(cx, obj, "message");
    env.stack = propertyText(cx, obj, "stack");
  }
  if (env.message.empty() && env.name.empty()) env.message = env.text;
  JS_ClearPendingException(cx);
  post(link->ownerInbox, std::move(env));
}

static void failStart(Link* link, const std::string& reason, bool limit) {
  Envelope env;
  env.limit = limit;
  env.kind = kError;
  env.source = link->id;
  env.prefix = "worker start";
  env.name = "Error";
  env.message = "worker " + link->path + " did not start: " + reason;
  env.text = "Error: " + env.message;
  post(link->ownerInbox, std::move(env));
}

static bool interruptCallback(JSContext* cx) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->workers || !kc->workers->parent || !kc->workers->parent->terminating) return true;
  // terminate(): an uncatchable end, as exit(1) gives.
  kc->exitCalled = true;
  kc->exitCode = 1;
  js::StopDrainingJobQueue(cx);
  return false;
}

static bool isModulePath(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".mjs") == 0;
}

static void topLevelFailed(KivContext* kc) {
  if (JS_IsExceptionPending(kc->cx))
    kiv_reportPending(kc->cx);
  else if (!kc->exitCalled)
    kc->failed = true;
}

static int runScript(KivContext* kc, Link* link) {
  JSContext* cx = kc->cx;
  kc->reportError = forwardError;
  JS_AddInterruptCallback(cx, interruptCallback);
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->cx = cx;
    link->kc = kc;
  }
  if (link->terminating) return 1;
  const std::string& path = kc->info->scriptPath;
  const std::string& source = kc->info->scriptSource;
  // The worker's scope (self, postMessage, onmessage, close) comes first.
  JS::RootedObject scope(cx);
  if (!kiv_importBuiltin(kc, "kiv:worker", &scope)) {
    topLevelFailed(kc);
  } else {
    bool ok;
    if (link->module || isModulePath(path)) {
      ok = kiv_runMainModule(kc, path, source, false);
    } else {
      JS::RootedValue rval(cx);
      bool wantsModule = false;
      ok = kiv_runClassicScript(cx, path, source, &rval, &wantsModule);
      if (!ok && wantsModule) ok = kiv_runMainModule(kc, path, source, false);
    }
    if (!ok) topLevelFailed(kc);
    if (!kiv_stopping(kc)) kiv_runLoop(kc);
    // As for the main module: nothing is left that could settle it.
    if (!kiv_stopping(kc) && kiv_mainModulePending(kc)) {
      Envelope env;
      env.kind = kError;
      env.source = link->id;
      env.prefix = "error";
      env.name = "Error";
      env.message = "its top-level await never settled (nothing was left to run that could settle it)";
      env.text = "Error: " + env.message;
      post(link->ownerInbox, std::move(env));
      kc->exitCalled = true;
      kc->exitCode = 13;
    }
  }
  if (!link->terminating) kiv_runHooks(kc->info, kc);
  return kiv_exitStatus(kc);
}

static void runWorker(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->pthread = pthread_self();
    link->running = true;
  }
  KivRuntimeInfo* info = link->info;
  int code = 1;
  std::string error;
  if (!kiv_readFile(info->scriptPath, &info->scriptSource, &error)) {
    failStart(link.get(), "cannot read " + info->scriptPath + ": " + error, false);
  } else if (!link->terminating) {
    t_starting = &link;
    KivContext* kc = kiv_createContext(info);
    t_starting = nullptr;
    if (!kc) {
      failStart(link.get(), "cannot create its engine context (see standard error)", true);
    } else {
      code = runScript(kc, link.get());
      {
        std::lock_guard<std::mutex> guard(link->lock);
        link->cx = nullptr;
        link->kc = nullptr;
      }
      // An interrupt terminate() left would fail the first NSPR call of the
      // tear-down (the finalizers' closes) and leak what it closes.
      PR_ClearInterrupt();
      kiv_destroyContext(kc);
    }
  }
  delete info;
  Envelope exit;
  exit.kind = kExit;
  exit.source = link->id;
  exit.code = code;
  post(link->ownerInbox, std::move(exit));
  std::lock_guard<std::mutex> guard(link->lock);
  link->running = false;
}

static void workerThread(void* arg) {
  auto* held = static_cast<std::shared_ptr<Link>*>(arg);
  std::shared_ptr<Link> link = std::move(*held);
  delete held;
  runWorker(link);
}

// The stack the main thread's quota assumes, so that a worker's engine
// limit (computed the same way) fits its thread.
static size_t workerStackSize() {
  struct rlimit rl;
  size_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = rl.rlim_cur;
  if (size > (64u << 20)) size = 64u << 20;
  if (size < (1u << 20)) size = 1u << 20;
  return size;
}

// --- delivery on the receiving loop ---------------------------------------------------

static bool setText(JSContext* cx, JS::HandleObject obj, const char* name, const std::string& text) {
  JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
  if (!s) {
    JS_ClearPendingException(cx);
    s = JS_NewStringCopyN(cx, text.data(), text.size());
  }
  return s && JS_DefineProperty(cx, obj, name, s, JSPROP_ENUMERATE);
}

static bool errorData(JSContext* cx, const Envelope& e, JS::MutableHandleValue out) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj || !setText(cx, obj, "text", e.text) || !setText(cx, obj, "name", e.name) ||
      !setText(cx, obj, "message", e.message) || !setText(cx, obj, "filename", e.filename) ||
      !setText(cx, obj, "stack", e.stack) || !setText(cx, obj, "prefix", e.prefix) ||
      !JS_DefineProperty(cx, obj, "limit", e.limit, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "lineno", e.line, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "colno", e.column, JSPROP_ENUMERATE))
    return false;
  out.setObject(*obj);
  return true;
}

static void stopForTerminate(KivContext* kc) {
  kc->exitCalled = true;
  kc->exitCode = 1;
  js::StopDrainingJobQueue(kc->cx);
}

bool kiv_stopIfTerminated(JSContext* cx) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->workers || !kc->workers->parent || !kc->workers->parent->terminating) return false;
  stopForTerminate(kc);
  return true;
}

static void deliver(KivContext* kc, Envelope& e) {
  JSContext* cx = kc->cx;
  KivWorkers* w = kc->workers;
  JS::RootedObject port(cx);
  if (e.source == 0) {
    port = w->parentPort;
  } else {
    auto it = w->children.find(e.source);
    if (it == w->children.end()) return;
    Child& child = it->second;
    // After terminate() only the exit comes through.
    if (child.terminated && e.kind != kExit) return;
    port = child.port;
    if (e.kind == kExit) {
      std::shared_ptr<Link> link = child.link;
      if (child.holding) kiv_loopKeepAlive(kc, false);
      w->children.erase(it);
      // The thread posted this as its last act.
      joinWorker(link.get());
    }
  }
  if (!port) return;
  Kind kind = e.kind;
  JS::RootedValue data(cx);
  bool ok = true;
  if (kind == kMessage) {
    if (!kiv_cloneRead(cx, e.clone.get(), &data)) {
      kind = kMessageError;
      if (!JS_GetPendingException(cx, &data)) data.setUndefined();
      JS_ClearPendingException(cx);
    }
  } else if (kind == kError) {
    ok = errorData(cx, e, &data);
  } else {
    data.setInt32(e.code);
  }
  JS::RootedValue fn(cx), rval(cx);
  ok = ok && JS_GetProperty(cx, port, "dispatch", &fn);
  if (ok && fn.isObject() && JS::IsCallable(&fn.toObject())) {
    JS::RootedValueArray<2> argv(cx);
    argv[0].setInt32(kind);
    argv[1].set(data);
    ok = JS::Call(cx, port, fn, argv, &rval);
  }
  // A worker that could not be had, and nobody cancelled its error: this
  // context fails as well, and passes the error on to its own owner, up to
  // the main thread (which has printed it). Else a script that starts
  // workers of itself would go on starting them as fast as others end.
  if (ok && kind == kError && e.limit && rval.isTrue()) {
    if (w->parent) {
      Envelope up;
      up.kind = kError;
      up.source = w->parent->id;
      up.limit = true;
      up.text = e.text;
      up.name = e.name;
      up.message = e.message;
      up.filename = e.filename;
      up.stack = e.stack;
      up.prefix = e.prefix;
      up.line = e.line;
      up.column = e.column;
      post(w->parent->ownerInbox, std::move(up));
    }
    kc->failed = true;
  }
  if (!ok) {
    if (JS_IsExceptionPending(cx))
      kiv_reportPending(cx);
    else if (!kc->exitCalled)
      kc->failed = true;
  }
  kiv_drainJobs(kc);
}

static void onWake(KivContext* kc) {
  KivWorkers* w = kc->workers;
  if (!w) return;
  if (w->parent && w->parent->terminating) {
    stopForTerminate(kc);
    return;
  }
  std::deque<Envelope> batch;
  {
    std::lock_guard<std::mutex> guard(w->inbox->lock);
    batch.swap(w->inbox->queue);
  }
  // Each message is a task of its own: microtasks run in between.
  for (Envelope& e : batch) {
    if (kiv_stopping(kc)) break;
    deliver(kc, e);
    if (w->parent && w->parent->terminating) stopForTerminate(kc);
  }
}

// --- natives ---------------------------------------------------------------------------

// A port holds only its id: what it reaches lives in the context's KivWorkers.
static const JSClass kPortClass = {"WorkerPort", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr};

// The port's id: 0 for a worker's port to its owner. False with an exception.
static bool portId(JSContext* cx, const JS::CallArgs& args, KivWorkers** w, uint32_t* id) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->workers || !args.thisv().isObject() ||
      JS::GetClass(&args.thisv().toObject()) != &kPortClass) {
    JS_ReportErrorASCII(cx, "not a worker port");
    return false;
  }
  *w = kc->workers;
  *id = static_cast<uint32_t>(JS::GetReservedSlot(&args.thisv().toObject(), 0).toInt32());
  return true;
}

// post(value, transferList)
static bool kiv_WorkerPort_post(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivWorkers* w;
  uint32_t id;
  if (!portId(cx, args, &w, &id)) return false;
  args.rval().setUndefined();
  std::shared_ptr<Inbox> target;
  uint32_t source = 0;
  if (id == 0) {
    if (!w->parent) return true;
    target = w->parent->ownerInbox;
    source = w->parent->id;
  } else {
    auto it = w->children.find(id);
    // A worker that ended or was terminated takes no more messages.
    if (it == w->children.end() || it->second.terminated) return true;
    target = it->second.link->workerInbox;
  }
  Envelope e;
  e.kind = kMessage;
  e.source = source;
  e.clone = newClone();
  if (!kiv_cloneWrite(cx, args.get(0), args.get(1), e.clone.get())) return false;
  post(target, std::move(e));
  return true;
}

static bool kiv_WorkerPort_terminate(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivWorkers* w;
  uint32_t id;
  if (!portId(cx, args, &w, &id)) return false;
  args.rval().setUndefined();
  auto it = w->children.find(id);
  if (id == 0 || it == w->children.end() || it->second.terminated) return true;
  Child& child = it->second;
  child.terminated = true;
  // The owner still waits for the exit (unless unref'd), as in Node.
  requestTerminate(child.link.get());
  return true;
}

// ref(true) keeps the owner's loop alive while the worker runs (the default);
// ref(false) lets the owner end without waiting for it. In a worker, the port
// to its owner keeps the worker alive while it listens for messages.
static bool kiv_WorkerPort_ref(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivWorkers* w;
  uint32_t id;
  if (!portId(cx, args, &w, &id)) return false;
  bool want = JS::ToBoolean(args.get(0));
  args.rval().setUndefined();
  bool* holding = nullptr;
  if (id == 0) {
    holding = &w->parentHolding;
  } else {
    auto it = w->children.find(id);
    if (it == w->children.end()) return true;
    holding = &it->second.holding;
  }
  if (*holding != want) kiv_loopKeepAlive(kiv_currentContext(cx), want);
  *holding = want;
  return true;
}

// close(): the worker ends once the running task returns.
static bool kiv_WorkerPort_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivWorkers* w;
  uint32_t id;
  if (!portId(cx, args, &w, &id)) return false;
  if (id == 0 && w->parent) kiv_currentContext(cx)->exitCalled = true;
  args.rval().setUndefined();
  return true;
}

static const JSFunctionSpec kPortMethods[] = {
    JS_FN("post", kiv_WorkerPort_post, 2, JSPROP_ENUMERATE),
    JS_FN("terminate", kiv_WorkerPort_terminate, 0, JSPROP_ENUMERATE),
    JS_FN("ref", kiv_WorkerPort_ref, 1, JSPROP_ENUMERATE),
    JS_FN("close", kiv_WorkerPort_close, 0, JSPROP_ENUMERATE),
    JS_FS_END,
};

static JSObject* newPort(JSContext* cx, uint32_t id) {
  JS::RootedObject port(cx, JS_NewObject(cx, &kPortClass));
  if (!port) return nullptr;
  JS::SetReservedSlot(port, 0, JS::Int32Value(static_cast<int32_t>(id)));
  if (!JS_DefineFunctions(cx, port, kPortMethods)) return nullptr;
  return port;
}

// In a process whose threads run on many cores, every change of page
// protection or unmapping stops all those cores to flush their TLBs (15,000
// flushes for 24 thumbnails on 15 workers). Two sources are tamed once the
// first worker starts: JIT code, written under W^X, which the baseline
// interpreter and compiler make for code run only a few hundred times, such
// as the engine's own code run while each worker loads its modules (now
// five thousand runs first: fifteen workers then load their modules in
// 14-38 ms instead of 8-58; the interpreter cannot be turned off, as the
// compilers above it need it), and the C library shrinking each worker's
// arena after every photo (now it keeps freed memory). The settings are
// process-wide and made before any worker runs.
static void fewerProtectionChanges(JSContext* cx) {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER, 5000);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, 5000);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Throws `message` as the error of a worker that could not be had.
static bool limitReached(JSContext* cx, KivWorkers* w, const std::string& message) {
  JS_ReportErrorUTF8(cx, "%s", message.c_str());
  JS::RootedValue e(cx);
  if (JS_GetPendingException(cx, &e)) w->limitError = e;
  return false;
}

// startWorker(path, isModule, name) -> port. `path` is absolute or kiv:NAME.
static bool kiv_core_startWorker(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->workers) {
    JS_ReportErrorASCII(cx, "no context for a worker");
    return false;
  }
  KivWorkers* w = kc->workers;
  JS::RootedString pathString(cx, JS::ToString(cx, args.get(0)));
  JS::RootedString nameString(cx, JS::ToString(cx, args.get(2)));
  if (!pathString || !nameString) return false;
  // A NUL would end the path early: the worker would run another file.
  if (!kiv_refuseNul(cx, pathString, "new Worker: the script path")) return false;
  JS::UniqueChars pathBytes = JS_EncodeStringToUTF8(cx, pathString);
  JS::UniqueChars nameBytes = JS_EncodeStringToUTF8(cx, nameString);
  if (!pathBytes || !nameBytes) return false;
  std::string path = pathBytes.get();
  if (path.compare(0, 4, "kiv:") == 0) {
    std::string name = path.substr(4), found;
    bool good = !name.empty() && name.find("..") == std::string::npos;
    for (char c : name)
      if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) good = false;
    for (const std::string& dir : kiv_pluginDirs(kc)) {
      std::string file = dir + "/" + name + ".js";
      if (good && found.empty() && access(file.c_str(), R_OK) == 0) found = file;
    }
    if (found.empty()) {
      JS_ReportErrorUTF8(cx, "new Worker: no built-in module '%s'", path.c_str());
      return false;
    }
    path = found;
  } else if (path.empty() || path[0] != '/') {
    JS_ReportErrorUTF8(cx, "new Worker: the script path must be absolute (got '%s')", path.c_str());
    return false;
  }

  if (g_liveWorkers++ >= maxWorkers()) {
    g_liveWorkers--;
    return limitReached(cx, w, "new Worker: too many workers alive (" + std::to_string(maxWorkers()) + ")");
  }
  auto link = std::make_shared<Link>();
  link->id = w->nextId++;
  if (w->nextId == INT32_MAX) w->nextId = 1;
  link->path = path;
  link->name = nameBytes.get();
  link->module = JS::ToBoolean(args.get(1));
  link->ownerInbox = w->inbox;
  link->workerInbox = std::make_shared<Inbox>();
  auto* info = new KivRuntimeInfo(*kc->info);
  info->hasCode = false;
  info->code.clear();
  info->scriptPath = path;
  info->scriptSource.clear();
  link->info = info;

  JS::RootedObject port(cx, newPort(cx, link->id));
  if (!port) {
    g_liveWorkers--;
    delete info;
    return false;
  }
  installWakeSignal();
  fewerProtectionChanges(cx);
  auto* held = new std::shared_ptr<Link>(link);
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, workerThread, held, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                                     PR_JOINABLE_THREAD, static_cast<PRUint32>(workerStackSize()));
  if (!thread) {
    g_liveWorkers--;
    delete held;
    delete info;
    return limitReached(
        cx, w, "new Worker: cannot start a thread (out of resources: too many threads or no memory)");
  }
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->thread = thread;
  }
  Child& child = w->children[link->id];
  child.link = link;
  child.port = port;
  child.holding = true;
  kiv_loopKeepAlive(kc, true);
  KIV_LOG(KIV_DEBUG, "worker %u started: %s", link->id, path.c_str());
  args.rval().setObject(*port);
  return true;
}

bool kiv_defineWorkerNatives(KivContext* kc, JS::HandleObject core) {
  JSContext* cx = kc->cx;
  auto* w = new KivWorkers();
  kc->workers = w;
  JS_AddExtraGCRootsTracer(cx, traceWorkers, w);
  if (t_starting) {
    const std::shared_ptr<Link>& link = *t_starting;
    w->parent = link;
    w->inbox = link->workerInbox;
    JS::RootedObject port(cx, newPort(cx, 0));
    if (!port || !JS_DefineProperty(cx, core, "parentPort", port, JSPROP_ENUMERATE | JSPROP_READONLY) ||
        !setText(cx, core, "workerName", link->name))
      return false;
    w->parentPort = port;
  } else {
    w->inbox = std::make_shared<Inbox>();
  }
  bool pending;
  {
    std::lock_guard<std::mutex> guard(w->inbox->lock);
    w->inbox->kc = kc;
    pending = !w->inbox->queue.empty();
  }
  kiv_setWakeHandler(kc, onWake);
  if (pending) kiv_wakeLoop(kc);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return JS_DefineFunction(cx, core, "startWorker", kiv_core_startWorker, 3, JSPROP_ENUMERATE) &&
         JS_DefineProperty(cx, core, "cpuCount", static_cast<int32_t>(cpus > 0 ? cpus : 1),
                           JSPROP_ENUMERATE | JSPROP_READONLY);
}

static const PRUint32 kGiveUpMs = 3000;

void kiv_destroyWorkers(KivContext* kc) {
  KivWorkers* w = kc->workers;
  if (!w) return;
  std::deque<Envelope> dropped;
  if (w->inbox) {
    std::lock_guard<std::mutex> guard(w->inbox->lock);
    w->inbox->closed = true;
    w->inbox->kc = nullptr;
    dropped.swap(w->inbox->queue);
  }
  dropped.clear();
  // A signal can come just before the thread enters its wait: send it again
  // until every thread is out. A wait that no signal ends (NSPR's poll
  // without a limit retries) would hold the process for ever: the main
  // thread gives up after a while and ends the process without it.
  PRIntervalTime start = PR_IntervalNow();
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (auto& c : w->children) waiting = requestTerminate(c.second.link.get()) || waiting;
    if (!waiting) break;
    if (!w->parent && PR_IntervalToMilliseconds(PR_IntervalNow() - start) > kGiveUpMs) {
      fflush(nullptr);
      fprintf(stderr,
              "kiv: a worker does not end (it waits in a native call without a time limit); exiting\n");
      _exit(kiv_exitStatus(kc));
    }
    PR_Sleep(PR_MillisecondsToInterval(20));
  }
  for (auto& c : w->children) joinWorker(c.second.link.get());
  w->children.clear();
  w->parentPort = nullptr;
  w->limitError = JS::UndefinedValue();
  kiv_setWakeHandler(kc, nullptr);
  JS_RemoveExtraGCRootsTracer(kc->cx, traceWorkers, w);
  kc->workers = nullptr;
  delete w;
}
