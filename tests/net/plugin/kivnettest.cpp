// Test-only plug-in "nettest": acts on descriptors from a second native
// thread while the script thread waits in select, wait or recv.
#define KIV_SOURCE "kivnettest"

#include <dlfcn.h>

#include <vector>

#include <js/Conversions.h>
#include <jsapi.h>
#include <prinrval.h>
#include <prio.h>
#include <prthread.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivlog.h"

struct Later {
  PRFileDesc* fd;
  PRUint32 ms;
  int byte;  // -1: set the pollable event, else send this byte
};

static std::vector<PRThread*> g_threads;

static void runLater(void* arg) {
  auto* later = static_cast<Later*>(arg);
  PR_Sleep(PR_MillisecondsToInterval(later->ms));
  if (later->byte < 0) {
    PR_SetPollableEvent(later->fd);
  } else {
    PRUint8 b = static_cast<PRUint8>(later->byte);
    PR_Send(later->fd, &b, 1, 0, PR_INTERVAL_NO_TIMEOUT);
  }
  delete later;
}

static bool startLater(JSContext* cx, const JS::CallArgs& args, bool sending) {
  // Sockets, events and files alike.
  PRFileDesc* fd = args.get(0).isObject() ? kiv_getDescriptor(&args.get(0).toObject()) : nullptr;
  uint32_t ms = 0, byte = 0;
  if (!fd || !kiv_convertArgumentsExact(cx, args, sending ? "*uu" : "*u", &ms, &byte)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  auto* later = new Later{fd, ms, sending ? static_cast<int>(byte & 0xFF) : -1};
  PRThread* t = PR_CreateThread(PR_USER_THREAD, runLater, later, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                                PR_JOINABLE_THREAD, 0);
  if (!t) {
    delete later;
    kiv_reportError(cx, "cannot start thread");
    return false;
  }
  g_threads.push_back(t);
  args.rval().setUndefined();
  return true;
}

// setLater(event, ms): sets the pollable event from another thread after ms
static bool kiv_nettest_setLater(JSContext* cx, unsigned argc, JS::Value* vp) {
  return startLater(cx, JS::CallArgsFromVp(argc, vp), false);
}

// sendLater(socket, ms, byte): sends one byte from another thread after ms
static bool kiv_nettest_sendLater(JSContext* cx, unsigned argc, JS::Value* vp) {
  return startLater(cx, JS::CallArgsFromVp(argc, vp), true);
}

// joinAll(): waits for every thread started so far
static bool kiv_nettest_joinAll(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  for (PRThread* t : g_threads) PR_JoinThread(t);
  g_threads.clear();
  args.rval().setUndefined();
  return true;
}

// failAllocations(n): PR_Calloc lets n more calls through, then fails every
// one; -1 ends the failures. False when the failing preload is not loaded.
static bool kiv_nettest_failAllocations(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t n = -1;
  if (!kiv_convertArgumentsExact(cx, args, "i", &n)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  using FailFn = void (*)(int);
  auto fail = reinterpret_cast<FailFn>(dlsym(RTLD_DEFAULT, "kiv_failCallocAfter"));
  if (fail) fail(n);
  args.rval().setBoolean(fail != nullptr);
  return true;
}

KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("nettest");
  kiv_logSetLevel(record->logLevel);
  kiv_logSetDescriptor(record->logDescriptor);
  Registrar* r = record->getRegistrar(record, "nettest");
  const JSFunctionSpec functions[] = {
      KIV_FN("setLater", kiv_nettest_setLater, 2),
      KIV_FN("sendLater", kiv_nettest_sendLater, 3),
      KIV_FN("joinAll", kiv_nettest_joinAll, 0),
      KIV_FN("failAllocations", kiv_nettest_failAllocations, 1),
      JS_FS_END,
  };
  r->registerFunctions(r, functions);
  r->finishRegistration(r);
  return 0;
}
