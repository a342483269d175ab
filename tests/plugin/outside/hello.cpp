// A plug-in built outside the tree, against the installed headers, the
// support library and kiv.pc: one class through the binding layer and one
// function.
#define KIV_SOURCE "hello"

#include <cstdlib>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"

// Builds a library "hello" with a Counter class and a greet function. Natives work through a
// KivCall made at their start, which finds the record, checks and converts arguments, and handles
// closing. The record is allocated with malloc in the constructor, stored as the object's private,
// and freed by releaseCounter, reached from the finalizer or through the binding on close.
struct Counter {
  int32_t value;
};

static void releaseCounter(void* record) {
  free(record);
}

// After a close the private is null; free accepts that, so no check is needed.
static void finalizeCounter(JS::GCContext*, JSObject* obj) {
  releaseCounter(kiv_getPrivate(obj, JS::GetClass(obj)));
}

static const JSClassOps kCounterOps = {.finalize = finalizeCounter};
static const JSClass kCounterClass = {"Counter", KIV_CLASS_FLAGS, &kCounterOps};
static const KivBinding kCounterBinding = {&kCounterClass, false, releaseCounter};

static bool counterConstructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  int32_t start = 0;
  // The slash makes the start value optional: new Counter() begins at 0 and new Counter(5) at 5.
  if (!call.convert("invalid arguments", "/i", &start)) return false;
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kCounterClass, call.args));
  if (!obj) return false;
  auto* counter = static_cast<Counter*>(malloc(sizeof(Counter)));
  if (!counter) return call.report("out of memory");
  counter->value = start;
  kiv_setPrivate(obj, counter);
  call.args.rval().setObject(*obj);
  return true;
}

// add(n) -> the new value
static bool counterAdd(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  Counter* counter;
  int32_t n;
  // The order matters. self() finds the record, then convert() can run the argument's valueOf,
  // which may close this counter, so open() checks again before the record is used.
  if (!call.self(kCounterBinding, &counter) || !call.count(1) || !call.convert("invalid arguments", "i", &n) ||
      !call.open())
    return false;
  counter->value += n;
  call.args.rval().setInt32(counter->value);
  return true;
}

static bool counterClose(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  return call.close(kCounterBinding);
}

// The name is converted and logged, but the returned string does not depend on it.
static bool greet(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JS::UniqueChars name;
  if (!call.convert("invalid arguments", "s", &name)) return false;
  KIV_LOG(KIV_INFO, "greet(\"%s\")", name.get());
  JSString* s = JS_NewStringCopyZ(cx, "hello");
  if (!s) return false;
  call.args.rval().setString(s);
  return true;
}

static const JSFunctionSpec kCounterMethods[] = {
    KIV_FN("add", counterAdd, 1),
    KIV_FN("close", counterClose, 0),
    JS_FS_END,
};

// Functions and classes may be registered in either order, but both come before
// finishRegistration.
KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("hello");
  kiv_logSetLevel(record->logLevel);
  Registrar* registrar = record->getRegistrar(record, "hello");
  const JSFunctionSpec functions[] = {KIV_FN("greet", greet, 1), JS_FS_END};
  const ClassSpec classes[] = {
      KIV_CLASS(&kCounterClass, counterConstructor, 0, kCounterMethods, nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerFunctions(registrar, functions);
  registrar->registerClasses(registrar, classes);
  registrar->finishRegistration(registrar);
  return 0;
}
