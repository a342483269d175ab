// PollableEvent: an NSPR pollable event, a descriptor that turns readable
// when another thread sets it. Registered in a Selector, it ends a select.
#define KIV_SOURCE "kivcpolevt"

#include <vector>

#include <js/Object.h>
#include <jsapi.h>
#include <prerror.h>
#include <prio.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"
#include "kivnet.h"

static void kiv_PollableEvent_finalize(JS::GCContext*, JSObject* obj);

static const JSClassOps kiv_PollableEvent_ops = {.finalize = kiv_PollableEvent_finalize};
static const JSClass kiv_PollableEvent_class = {
    .name = "PollableEvent", .flags = KIV_CLASS_FLAGS | KIV_CLASS_DESCRIPTOR, .cOps = &kiv_PollableEvent_ops};

static void releaseEvent(void* event) {
  PR_DestroyPollableEvent(static_cast<PRFileDesc*>(event));
}

// Only an event's own class: a socket given as `this` is not an event.
static const KivBinding kiv_PollableEvent_binding = {&kiv_PollableEvent_class, false, releaseEvent};

// new PollableEvent()
static bool kiv_PollableEvent_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  if (!call.args.isConstructing()) return call.report("PollableEvent must be called with new");
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_PollableEvent_class, call.args));
  if (!obj) return false;
  PRFileDesc* event = PR_NewPollableEvent();
  KIV_LOG(KIV_DEBUG, "kiv_PollableEvent_constructor(0x" KIV_PTR ")", KIV_PTR_ARG(event));
  if (!event) {
    // An event without a descriptor would only fail later, method by method.
    PRErrorCode code = PR_GetError();
    KIV_LOG(KIV_ERROR, "cannot create pollable event (%d, %s)", code, PR_ErrorToName(code));
    return call.report("cannot create pollable event (%d, %s)", code, PR_ErrorToName(code));
  }
  kiv_setPrivate(obj, event);
  call.args.rval().setObject(*obj);
  return true;
}

static void kiv_PollableEvent_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_DEBUG, "kiv_PollableEvent_finalize()");
  auto* event = static_cast<PRFileDesc*>(kiv_getPrivate(obj, &kiv_PollableEvent_class));
  if (event) PR_DestroyPollableEvent(event);
}

// close()
static bool kiv_PollableEvent_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_DEBUG, "kiv_PollableEvent_close()");
  return call.close(kiv_PollableEvent_binding);
}

// set(): may come from any thread while another waits on the event
static bool kiv_PollableEvent_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* event;
  if (!call.self(kiv_PollableEvent_binding, &event)) return false;
  KIV_LOG(KIV_DEBUG, "kiv_PollableEvent_set()");
  PR_SetPollableEvent(event);
  call.args.rval().setUndefined();
  return true;
}

// wait(): blocks until the event is set, and resets it
static bool kiv_PollableEvent_wait(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_DEBUG, "kiv_PollableEvent_wait()");
  PRFileDesc* event;
  if (!call.self(kiv_PollableEvent_binding, &event)) return false;
  PR_WaitForPollableEvent(event);
  call.args.rval().setUndefined();
  return true;
}

int kiv_cpolevt_init(Registrar* registrar) {
  KIV_LOG(KIV_DEBUG, "kiv_cpolevt_init()");
  const JSFunctionSpec ownMethods[] = {
      KIV_FN("close", kiv_PollableEvent_close, 0),
      KIV_FN("set", kiv_PollableEvent_set, 0),
      KIV_FN("wait", kiv_PollableEvent_wait, 0),
      JS_FS_END,
  };
  std::vector<JSFunctionSpec> methods = kiv_net_joinMethods(ownMethods, kiv_sockopt_eventMethods);
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_PollableEvent_class, kiv_PollableEvent_constructor, 0, methods.data(), nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
