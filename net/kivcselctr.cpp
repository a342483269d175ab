// Selector: waits with PR_Poll on the descriptors of many registered
// objects at once. Each key pairs a script key object with a descriptor
// object; the poll list is rebuilt from the key list at every select, so
// poll entry i belongs to key i until the next select.
#define KIV_SOURCE "kivcselctr"

#include <new>

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/TracingAPI.h>
#include <jsapi.h>
#include <prerror.h>
#include <prio.h>
#include <prmem.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlist.h"
#include "kivlog.h"
#include "kivnet.h"

// The script objects of one key. They live in their own allocation, not in
// the list, because the list moves its elements with memcpy and a JS::Heap
// must stay where the engine's barriers registered it.
struct KeyObjects {
  JS::Heap<JSObject*> key;
  JS::Heap<JSObject*> descriptor;
};

struct SelectionKey {
  KeyObjects* objects;
  PRPollDesc pollDescriptor;  // fd null: unregistered, dropped at the next select
};

struct SelectorPrivate {
  List* pollList;  // PRPollDesc, handed to PR_Poll as one array
  List* keyList;   // SelectionKey
};

static void kiv_Selector_finalize(JS::GCContext*, JSObject* obj);
static void selectorTrace(JSTracer* trc, JSObject* obj);

static const JSClassOps kiv_Selector_ops = {.finalize = kiv_Selector_finalize, .trace = selectorTrace};
static const JSClass kiv_Selector_class = {
    .name = "Selector", .flags = KIV_CLASS_FLAGS, .cOps = &kiv_Selector_ops};

static SelectionKey* keyAt(SelectorPrivate* selector, int32_t i) {
  return static_cast<SelectionKey*>(listGet(selector->keyList, i));
}

static PRPollDesc* pollAt(SelectorPrivate* selector, int32_t i) {
  return static_cast<PRPollDesc*>(listGet(selector->pollList, i));
}

// The descriptor the key's object holds now; null once the object is closed.
static PRFileDesc* currentDescriptor(const SelectionKey* key) {
  return kiv_getDescriptor(key->objects->descriptor.get());
}

static void selectorTrace(JSTracer* trc, JSObject* obj) {
  auto* selector = static_cast<SelectorPrivate*>(kiv_getPrivate(obj, &kiv_Selector_class));
  if (!selector || !selector->keyList) return;
  int32_t n = listSize(selector->keyList);
  for (int32_t i = 0; i < n; i++) {
    KeyObjects* objects = keyAt(selector, i)->objects;
    JS::TraceEdge(trc, &objects->key, "selector key object");
    JS::TraceEdge(trc, &objects->descriptor, "selector descriptor object");
  }
}

static SelectionKey* findSelectionKey(SelectorPrivate* selector, JSObject* keyObject) {
  int32_t n = listSize(selector->keyList);
  for (int32_t i = 0; i < n; i++) {
    SelectionKey* key = keyAt(selector, i);
    if (key->objects->key.get() == keyObject) return key;
  }
  return nullptr;
}

static void destroySelectionKey(SelectionKey* key) {
  KIV_LOG(KIV_TRACE, "destroySelectionKey(0x" KIV_PTR ")", KIV_PTR_ARG(key));
  if (key) key->pollDescriptor.fd = nullptr;
}

static void cleanSelectionKey(SelectorPrivate* selector, bool all) {
  KIV_LOG(KIV_TRACE, "cleanSelectionKey(0x" KIV_PTR ", %s)", KIV_PTR_ARG(selector), all ? "true" : "false");
  for (int32_t i = listSize(selector->keyList) - 1; i >= 0; i--) {
    SelectionKey* key = keyAt(selector, i);
    if (all || !key->pollDescriptor.fd) {
      destroySelectionKey(key);
      delete key->objects;
      listRemove(selector->keyList, i);
    }
  }
}

static void destroySelector(SelectorPrivate* selector) {
  KIV_LOG(KIV_TRACE, "destroySelector(0x" KIV_PTR ")", KIV_PTR_ARG(selector));
  if (!selector) return;
  if (selector->keyList) {
    cleanSelectionKey(selector, true);
    freeList(selector->keyList);
  }
  if (selector->pollList) freeList(selector->pollList);
  PR_Free(selector);
}

static void releaseSelector(void* selector) {
  destroySelector(static_cast<SelectorPrivate*>(selector));
}

static const KivBinding kiv_Selector_binding = {&kiv_Selector_class, false, releaseSelector};

// new Selector()
static bool kiv_Selector_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  if (!args.isConstructing()) return call.report("Selector must be called with new");
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_Selector_class, args));
  if (!obj) return false;
  auto* selector = static_cast<SelectorPrivate*>(PR_Calloc(1, sizeof(SelectorPrivate)));
  if (!selector) {
    KIV_LOG(KIV_ERROR, "cannot allocate selector");
    return false;
  }
  selector->pollList = newArrayList(sizeof(PRPollDesc), 5, 2);
  selector->keyList = newArrayList(sizeof(SelectionKey), 5, 2);
  KIV_LOG(KIV_TRACE, "kiv_Selector_constructor(0x" KIV_PTR ")", KIV_PTR_ARG(selector));
  if (!selector->pollList || !selector->keyList) {
    destroySelector(selector);
    return call.report("cannot allocate selector lists");
  }
  kiv_setPrivate(obj, selector);
  args.rval().setObject(*obj);
  return true;
}

static void kiv_Selector_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_TRACE, "kiv_Selector_finalize()");
  destroySelector(static_cast<SelectorPrivate*>(kiv_getPrivate(obj, &kiv_Selector_class)));
}

// close()
static bool kiv_Selector_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_Selector_close()");
  return call.close(kiv_Selector_binding);
}

// select(timeout?): waits at most timeout milliseconds, without limit for
// none, 0 or less; returns at once with no keys.
static bool kiv_Selector_select(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  SelectorPrivate* selector;
  if (!call.self(kiv_Selector_binding, &selector)) return false;
  int32_t timeout = 0;
  if (args.length() > 0 && !JS::ToInt32(cx, args[0], &timeout)) return false;
  // The conversion may have run script that closed the selector.
  if (!call.open()) return false;
  PRIntervalTime interval =
      timeout > 0 ? PR_MillisecondsToInterval(static_cast<PRUint32>(timeout)) : PR_INTERVAL_NO_TIMEOUT;

  listClear(selector->pollList);
  // A descriptor object closed while registered must never reach the poll:
  // its key goes like an unregistered one.
  int32_t count = listSize(selector->keyList);
  for (int32_t i = 0; i < count; i++) {
    SelectionKey* key = keyAt(selector, i);
    if (key->pollDescriptor.fd) key->pollDescriptor.fd = currentDescriptor(key);
  }
  cleanSelectionKey(selector, false);
  count = listSize(selector->keyList);
  for (int32_t i = 0; i < count; i++) {
    if (listInsert(selector->pollList, &keyAt(selector, i)->pollDescriptor, i) != 0) {
      listClear(selector->pollList);
      return call.report("cannot grow the poll list (out of memory)");
    }
  }
  int32_t n = listSize(selector->pollList);
  KIV_LOG(KIV_TRACE, "kiv_Selector_select(%d) size: %d", timeout, n);
  if (n > 0) {
    auto* entries = static_cast<PRPollDesc*>(listArray(selector->pollList));
    // After a timeout or a failure NSPR leaves its own working bits in the
    // result flags; nothing is ready then.
    if (PR_Poll(entries, n, interval) <= 0)
      for (int32_t i = 0; i < n; i++) entries[i].out_flags = 0;
  }
  args.rval().setUndefined();
  return true;
}

// register(descriptorObject, keyObject, flags?) -> true for a new key,
// false when the key was there and was updated
static bool kiv_Selector_register(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  SelectorPrivate* selector;
  JS::RootedObject descriptorObject(cx), keyObject(cx);
  uint32_t flags = PR_POLL_READ;
  if (!call.self(kiv_Selector_binding, &selector) ||
      !call.convert("invalid arguments", "oo/u", &descriptorObject, &keyObject, &flags) || !call.open())
    return false;
  PRFileDesc* fd = kiv_getDescriptor(descriptorObject);
  KIV_LOG(KIV_TRACE, "kiv_Selector_register(" KIV_PTR "(" KIV_PTR "), " KIV_PTR ", %u)",
          KIV_PTR_ARG(descriptorObject.get()), KIV_PTR_ARG(fd), KIV_PTR_ARG(keyObject.get()), flags);
  if (!fd) return call.report("Cannot register null file descriptor");
  PRInt16 interest = static_cast<PRInt16>(flags & 0xFFFF);
  SelectionKey* found = findSelectionKey(selector, keyObject);
  if (found) {
    found->objects->descriptor = descriptorObject;
    found->pollDescriptor.fd = fd;
    found->pollDescriptor.in_flags = interest;
    args.rval().setBoolean(false);
    return true;
  }
  SelectionKey key;
  key.objects = new (std::nothrow) KeyObjects;
  if (!key.objects) {
    return call.report("cannot register the key (out of memory)");
  }
  key.objects->key = keyObject;
  key.objects->descriptor = descriptorObject;
  key.pollDescriptor.fd = fd;
  key.pollDescriptor.in_flags = interest;
  key.pollDescriptor.out_flags = 0;
  if (listAdd(selector->keyList, &key) != 0) {
    delete key.objects;
    return call.report("cannot register the key (out of memory)");
  }
  args.rval().setBoolean(true);
  return true;
}

// unregister(keyObject) -> whether the key was registered
static bool kiv_Selector_unregister(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  SelectorPrivate* selector;
  if (!call.self(kiv_Selector_binding, &selector)) return false;
  JSObject* keyObject = args.get(0).isObject() ? &args.get(0).toObject() : nullptr;
  KIV_LOG(KIV_TRACE, "kiv_Selector_unregister(0x" KIV_PTR ")", KIV_PTR_ARG(keyObject));
  SelectionKey* key = keyObject ? findSelectionKey(selector, keyObject) : nullptr;
  if (key) destroySelectionKey(key);
  args.rval().setBoolean(key != nullptr);
  return true;
}

static bool defineReadOnly(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleValue v) {
  return JS_DefineProperty(cx, obj, name, v, JSPROP_ENUMERATE | JSPROP_READONLY);
}

// {key, inFlags, outFlags} appended to `array` at `index`.
static bool appendKeyObject(JSContext* cx, JS::HandleObject array, uint32_t index, JS::HandleObject keyObject,
                            PRInt16 inFlags, JS::HandleValue outFlags) {
  JS::RootedObject result(cx, JS_NewPlainObject(cx));
  if (!result) return false;
  JS::RootedValue key(cx, JS::ObjectOrNullValue(keyObject));
  JS::RootedValue in(cx, JS::Int32Value(inFlags));
  if (!defineReadOnly(cx, result, "key", key) || !defineReadOnly(cx, result, "inFlags", in) ||
      !defineReadOnly(cx, result, "outFlags", outFlags))
    return false;
  return JS_DefineElement(cx, array, index, result, JSPROP_ENUMERATE | JSPROP_READONLY);
}

// selectedKeys() -> [{key, inFlags, outFlags}] of the keys ready at the last select
static bool kiv_Selector_selectedKeys(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  KIV_LOG(KIV_TRACE, "kiv_Selector_selectedKeys()");
  SelectorPrivate* selector;
  if (!call.self(kiv_Selector_binding, &selector)) return false;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) return false;
  JS::RootedObject keyObject(cx);
  JS::RootedValue out(cx);
  uint32_t j = 0;
  // Allocations below may run a GC but never change the lists; the key
  // objects are read through their traced holders after each one.
  for (int32_t i = 0; i < listSize(selector->pollList); i++) {
    PRPollDesc* entry = pollAt(selector, i);
    if (entry->out_flags == 0) continue;
    KIV_LOG(KIV_DEBUG, "selected key [%d] = 0x%08x", i, static_cast<unsigned>(entry->out_flags) & 0xFFFF);
    SelectionKey* key = keyAt(selector, i);
    // Closed since the select: the polled descriptor is gone.
    if (!currentDescriptor(key)) continue;
    // A failed non-blocking connect. Where the poll is select() it shows as
    // write + except; poll() shows write + error (+ hang-up) instead. Both
    // give the one result scripts test for: write, except and error.
    if ((entry->out_flags & PR_POLL_WRITE) && (entry->out_flags & (PR_POLL_EXCEPT | PR_POLL_ERR)) &&
        entry->fd == currentDescriptor(key) && PR_GetConnectStatus(entry) != PR_SUCCESS) {
      PRErrorCode code = PR_GetError();
      KIV_LOG(KIV_DEBUG, "connection failed (%d, 0x%08x)", code, static_cast<unsigned>(code));
      entry->out_flags = PR_POLL_WRITE | PR_POLL_EXCEPT | PR_POLL_ERR;
    }
    keyObject = key->objects->key;
    PRInt16 inFlags = entry->in_flags;
    out.setInt32(entry->out_flags);
    if (!appendKeyObject(cx, array, j++, keyObject, inFlags, out)) return false;
  }
  args.rval().setObject(*array);
  return true;
}

// keys() -> [{key, inFlags, outFlags: undefined}] of every registered key
static bool kiv_Selector_keys(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  SelectorPrivate* selector;
  if (!call.self(kiv_Selector_binding, &selector)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Selector_keys() [%d]", listSize(selector->keyList));
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) return false;
  JS::RootedObject keyObject(cx);
  JS::RootedValue out(cx);
  uint32_t j = 0;
  for (int32_t i = 0; i < listSize(selector->keyList); i++) {
    SelectionKey* key = keyAt(selector, i);
    if (!key->pollDescriptor.fd || !currentDescriptor(key)) continue;
    keyObject = key->objects->key;
    if (!appendKeyObject(cx, array, j++, keyObject, key->pollDescriptor.in_flags, out)) return false;
  }
  args.rval().setObject(*array);
  return true;
}

int kiv_cselctr_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_cselctr_init()");
  const JSFunctionSpec methods[] = {
      KIV_FN("close", kiv_Selector_close, 0),
      KIV_FN("select", kiv_Selector_select, 0),
      KIV_FN("register", kiv_Selector_register, 1),
      KIV_FN("unregister", kiv_Selector_unregister, 1),
      KIV_FN("selectedKeys", kiv_Selector_selectedKeys, 0),
      KIV_FN("keys", kiv_Selector_keys, 0),
      JS_FS_END,
  };
  const ConstantSpec constants[] = {
      KIV_INT_CONSTANT("POLL_READ", PR_POLL_READ),     KIV_INT_CONSTANT("POLL_WRITE", PR_POLL_WRITE),
      KIV_INT_CONSTANT("POLL_EXCEPT", PR_POLL_EXCEPT), KIV_INT_CONSTANT("POLL_ERR", PR_POLL_ERR),
      KIV_INT_CONSTANT("POLL_NVAL", PR_POLL_NVAL),     KIV_CONSTANT_TABLE_END,
  };
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_Selector_class, kiv_Selector_constructor, 0, methods, constants, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
