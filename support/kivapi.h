// What the core runtime and the plug-ins share: the registration records a
// plug-in hands to the core, the byte-array record, and the private-data
// helpers every native class uses.
#pragma once

#include <cstddef>
#include <cinttypes>
#include <cstdint>

#include <jsapi.h>
#include <js/Array.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>

#define KIV_VISIBLE __attribute__((visibility("default")))
#define KIV_EXPORT extern "C" KIV_VISIBLE

// Reserved slots of every native class: the private record, then the pin
// state of the binding layer (kivbind.h); a class's own slots follow.
enum { KIV_SLOT_RECORD = 0, KIV_SLOT_PINS = 1, KIV_SLOT_FIRST_FREE = 2 };
// Flags of every native class: the two slots above, and finalizers on the
// main thread (NSPR, libjpeg and libexif are not safe off it).
#define KIV_CLASS_FLAGS_SLOTS(n) (JSCLASS_HAS_RESERVED_SLOTS(n) | JSCLASS_FOREGROUND_FINALIZE)
#define KIV_CLASS_FLAGS KIV_CLASS_FLAGS_SLOTS(KIV_SLOT_FIRST_FREE)
// Marks classes whose private record is a PRFileDesc* (files, sockets,
// events): the selector and the descriptor methods accept any of them.
#define KIV_CLASS_DESCRIPTOR JSCLASS_USERBIT1

extern "C" {

struct Registrar;
struct LibraryRecord;
struct ObjectConstant;

typedef Registrar* (*KivGetRegistrarOp)(LibraryRecord* record, const char* libraryName);

// Handed to a plug-in's initLibrary; owned by the core runtime.
struct LibraryRecord {
  void* core;                      // the core's own; plug-ins do not read it
  int32_t logLevel;                // level of the plug-in's log
  KivGetRegistrarOp getRegistrar;  // registrar for one library name
  int32_t logDescriptor;           // where the plug-in's log goes: -1 standard output
};

enum {
  KIV_CONSTANT_END = 0,
  KIV_CONSTANT_INTEGER = 1,
  KIV_CONSTANT_OBJECT = 3,
};

// One library or class constant; a table ends with an all-zero record.
struct ConstantSpec {
  const char* name;
  int32_t word;                  // 0 for integers, 5 for objects
  const ObjectConstant* object;  // kind 3: the object to define
  int32_t value;                 // kind 1: the value
  uint64_t reserved;
  uint8_t kind;
  uint8_t pad[7];
};

// Defines, under a constant's name, an object of `cls` (a class of library
// `library`) around `privateData`.
struct ObjectConstant {
  const char* library;
  const JSClass* cls;
  void* privateData;
};

// One native class; an array of them ends with an all-zero record.
struct ClassSpec {
  const JSClass* cls;
  JSNative constructor;
  uint32_t nargs;                    // declared arity of the constructor
  const JSPropertySpec* properties;  // null in every class
  const JSFunctionSpec* methods;
  const JSPropertySpec* staticProperties;
  const JSFunctionSpec* staticMethods;
  const ConstantSpec* constants;  // class constants, or null
  uint8_t flag;
  uint8_t pad[7];
};

// The core's registration operations for one library. Tables handed to them
// are valid only during the call.
struct Registrar {
  int (*registerFunctions)(Registrar* self, const JSFunctionSpec* functions);
  int (*reserved2)(Registrar* self, const void* unused);
  int (*registerConstants)(Registrar* self, const ConstantSpec* constants);
  int (*registerClasses)(Registrar* self, const ClassSpec* classes);
  int (*reserved5)(Registrar* self, const void* unused);
  int (*finishRegistration)(Registrar* self);
};

// Private record of _native.core.ByteArray objects. `bytes` never moves
// while the object lives; `size` bytes are valid.
struct KivByteArray {
  uint8_t* bytes;
  size_t size;
};

typedef int (*KivInitLibraryOp)(LibraryRecord* record);

}  // extern "C"

// Table records. (Brace initialisers in macros are past clang-format.)
// clang-format off
#define KIV_INT_CONSTANT(name, value) \
  { name, 0, nullptr, (int32_t)(value), 0, KIV_CONSTANT_INTEGER, {0} }
#define KIV_OBJECT_CONSTANT(name, objectConstant) \
  { name, 5, objectConstant, 0, 0, KIV_CONSTANT_OBJECT, {0} }
#define KIV_CONSTANT_TABLE_END { nullptr, 0, nullptr, 0, 0, KIV_CONSTANT_END, {0} }
// A ClassSpec; the property and static tables are null in every class.
#define KIV_CLASS(cls, constructor, nargs, methods, constants, flag) \
  { cls, constructor, nargs, nullptr, methods, nullptr, nullptr, constants, flag, {0} }
#define KIV_CLASS_TABLE_END \
  { nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {0} }
// clang-format on
// Methods and functions are enumerable, as every table of the system has them.
#define KIV_FN(name, native, nargs) JS_FN(name, native, nargs, JSPROP_ENUMERATE)

// Pointers in log lines, at full width.
#define KIV_PTR "%016" PRIXPTR
#define KIV_PTR_ARG(p) ((uintptr_t)(const void*)(p))

struct PRFileDesc;

// Private record of `obj` if it is of class `cls`; when `cls` is a descriptor
// class, of any descriptor class. Null for other objects, for prototypes and
// for closed objects (also those whose release waits for a running call).
// Finalizers pass their own class.
void* kiv_getPrivate(JSObject* obj, const JSClass* cls);
// The NSPR descriptor of an object of any descriptor class (files, sockets,
// pollable events, of any plug-in), or null.
PRFileDesc* kiv_getDescriptor(JSObject* obj);
// The private record of a native's `this` (null when `this` is no object),
// by the same rule.
void* kiv_getThisPrivate(const JS::CallArgs& args, const JSClass* cls);
// Stores (or, with null, clears) the private record in slot 0.
void kiv_setPrivate(JSObject* obj, void* privateData);

// Pins of the binding layer (kivbind.h uses these; natives use KivCall).
// A pinned object's record stays allocated; kiv_closePinned on it answers
// false and marks it closed, and the last kiv_unpin answers the record to
// release (null when there is nothing to release).
void kiv_pin(JSObject* obj);
void* kiv_unpin(JSObject* obj);
// Closes `obj`: true when its record was cleared and the caller releases it
// now, false when a running call holds it and releases it on return.
bool kiv_closePinned(JSObject* obj);
// True once `obj` has been closed (or never had a record).
bool kiv_isClosed(JSObject* obj);

// The byte-array record of `v`, or null when `v` is not a byte array.
KivByteArray* kiv_getByteArray(JS::HandleValue v);
KivByteArray* kiv_getByteArrayObject(JSObject* obj);
// True when [offset, offset + count) lies inside the array; otherwise reports
// "byte array range out of bounds (offset %lld, count %lld, size %zu)".
[[nodiscard]] bool kiv_checkByteRange(JSContext* cx, const KivByteArray* array, int64_t offset, int64_t count);
