// Private records in reserved slot 0, and byte arrays of the core runtime.
#include <dlfcn.h>
#include <inttypes.h>

#include <js/Object.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"

void* kiv_getPrivate(JSObject* obj, const JSClass* cls) {
  if (!obj) return nullptr;
  const JSClass* actual = JS::GetClass(obj);
  if (actual != cls) {
    // Every descriptor class holds a PRFileDesc*, so they stand in for one another.
    bool descriptors = cls && (cls->flags & KIV_CLASS_DESCRIPTOR) && (actual->flags & KIV_CLASS_DESCRIPTOR);
    if (!descriptors) return nullptr;
  }
  if (JSCLASS_RESERVED_SLOTS(actual) < 1) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<void>(obj, 0);
}

void* kiv_getThisPrivate(const JS::CallArgs& args, const JSClass* cls) {
  return args.thisv().isObject() ? kiv_getPrivate(&args.thisv().toObject(), cls) : nullptr;
}

void kiv_setPrivate(JSObject* obj, void* privateData) {
  if (privateData)
    JS::SetReservedSlot(obj, 0, JS::PrivateValue(privateData));
  else
    JS::SetReservedSlot(obj, 0, JS::UndefinedValue());
}

// The byte-array class is the core runtime's; plug-ins do not link the core,
// so it is found once in the process's global symbols.
static const JSClass* byteArrayClass() {
  static const JSClass* cls = [] {
    using Getter = const JSClass* (*)();
    auto get = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "kiv_byteArrayClass"));
    return get ? get() : nullptr;
  }();
  return cls;
}

KivByteArray* kiv_getByteArrayObject(JSObject* obj) {
  const JSClass* cls = byteArrayClass();
  if (!obj || !cls || JS::GetClass(obj) != cls) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<KivByteArray>(obj, 0);
}

KivByteArray* kiv_getByteArray(JS::HandleValue v) {
  return v.isObject() ? kiv_getByteArrayObject(&v.toObject()) : nullptr;
}

bool kiv_checkByteRange(JSContext* cx, const KivByteArray* array, int64_t offset, int64_t count) {
  if (array && offset >= 0 && count >= 0 && static_cast<uint64_t>(offset) <= array->size &&
      static_cast<uint64_t>(count) <= array->size - static_cast<uint64_t>(offset))
    return true;
  kiv_reportError(cx, "byte array range out of bounds (offset %" PRId64 ", count %" PRId64 ", size %zu)",
                  offset, count, array ? array->size : static_cast<size_t>(0));
  return false;
}
