// Private records in reserved slot 0, and byte arrays of the core runtime.
#include <dlfcn.h>
#include <inttypes.h>

#include <js/Object.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"

// The pin state slot: pins << 1 | closed. Undefined (as the core leaves it
// for object constants) means no pin and open.
static bool hasPinSlot(JSObject* obj) {
  return JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) > KIV_SLOT_PINS;
}

static int32_t pinState(JSObject* obj) {
  if (!hasPinSlot(obj)) return 0;
  JS::Value v = JS::GetReservedSlot(obj, KIV_SLOT_PINS);
  return v.isInt32() ? v.toInt32() : 0;
}

static void setPinState(JSObject* obj, int32_t state) {
  JS::SetReservedSlot(obj, KIV_SLOT_PINS, state ? JS::Int32Value(state) : JS::UndefinedValue());
}

static void* rawPrivate(JSObject* obj) {
  if (JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) <= KIV_SLOT_RECORD) return nullptr;
  return JS::GetMaybePtrFromReservedSlot<void>(obj, KIV_SLOT_RECORD);
}

void* kiv_getPrivate(JSObject* obj, const JSClass* cls) {
  if (!obj) return nullptr;
  const JSClass* actual = JS::GetClass(obj);
  if (actual != cls) {
    // Every descriptor class holds a PRFileDesc*, so they stand in for one another.
    bool descriptors = cls && (cls->flags & KIV_CLASS_DESCRIPTOR) && (actual->flags & KIV_CLASS_DESCRIPTOR);
    if (!descriptors) return nullptr;
  }
  if (pinState(obj) & 1) return nullptr;
  return rawPrivate(obj);
}

PRFileDesc* kiv_getDescriptor(JSObject* obj) {
  if (!obj || !(JS::GetClass(obj)->flags & KIV_CLASS_DESCRIPTOR)) return nullptr;
  return static_cast<PRFileDesc*>(kiv_getPrivate(obj, JS::GetClass(obj)));
}

void* kiv_getThisPrivate(const JS::CallArgs& args, const JSClass* cls) {
  return args.thisv().isObject() ? kiv_getPrivate(&args.thisv().toObject(), cls) : nullptr;
}

void kiv_setPrivate(JSObject* obj, void* privateData) {
  if (privateData)
    JS::SetReservedSlot(obj, KIV_SLOT_RECORD, JS::PrivateValue(privateData));
  else
    JS::SetReservedSlot(obj, KIV_SLOT_RECORD, JS::UndefinedValue());
}

void kiv_pin(JSObject* obj) {
  if (hasPinSlot(obj)) setPinState(obj, pinState(obj) + 2);
}

void* kiv_unpin(JSObject* obj) {
  if (!hasPinSlot(obj)) return nullptr;
  int32_t state = pinState(obj) - 2;
  if (state != 1) {
    setPinState(obj, state);
    return nullptr;
  }
  // The last call on an object closed meanwhile: its record goes now.
  void* record = rawPrivate(obj);
  kiv_setPrivate(obj, nullptr);
  setPinState(obj, 0);
  return record;
}

bool kiv_closePinned(JSObject* obj) {
  int32_t state = pinState(obj);
  if (state >= 2) {
    setPinState(obj, state | 1);
    return false;
  }
  kiv_setPrivate(obj, nullptr);
  return true;
}

bool kiv_isClosed(JSObject* obj) {
  return !obj || (pinState(obj) & 1) || !rawPrivate(obj);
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
