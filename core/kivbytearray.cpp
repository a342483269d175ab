// _native.core.ByteArray: fixed-size bytes that native code reads and writes
// in place. The bytes belong to an ArrayBuffer kept in slot 1, so they never
// move and live as long as either object; `buffer` gives scripts that view.
#define KIV_SOURCE "kivbytearray"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include <js/ArrayBuffer.h>
#include <js/Conversions.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivcore.h"
#include "kivlog.h"

// A byte array transferred to another thread keeps its record in
// kSlotDetached instead: natives find no record and refuse it, while the
// storage pointers a native may still hold stay valid until finalization.
enum { kSlotRecord = 0, kSlotBuffer = 1, kSlotDetached = 2, kSlotCount = 3 };

struct Mapping;

// The record behind every byte array; plug-ins see its first member.
struct ByteArrayRecord {
  KivByteArray array;
  size_t accounted = 0;        // bytes told to the engine as associated memory
  Mapping* mapping = nullptr;  // the buffer's free-function data, for a mapping
  // Set once detached: storage the array kept for stale native pointers.
  uint8_t* staleBytes = nullptr;
  size_t staleMapLength = 0;  // > 0: a mapping; else malloc'd (or none)
};

// What a transfer hands to the receiving thread.
struct KivMovedBytes {
  uint8_t* bytes;
  size_t size;
  size_t mapLength;  // > 0: a private anonymous mapping of that length
};

// Bytes of live byte arrays on this thread: their ArrayBuffers may not be
// transferred alone, which would free the bytes under the array.
static thread_local std::unordered_set<const void*> t_storage;

static void addStorage(const void* p) {
  t_storage.insert(p);
}

static void dropStorage(const void* p) {
  t_storage.erase(p);
}

static void byteArrayFinalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kByteArrayOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, byteArrayFinalize, nullptr, nullptr, nullptr,
};

static const JSClass kByteArrayClass = {
    "ByteArray", JSCLASS_HAS_RESERVED_SLOTS(kSlotCount) | JSCLASS_FOREGROUND_FINALIZE, &kByteArrayOps};

KIV_EXPORT const JSClass* kiv_byteArrayClass() {
  return &kByteArrayClass;
}

static uint8_t g_emptyBytes[1];

// Large arrays are mapped directly: page-aligned (the kernel copies file and
// socket data into a misaligned buffer about three times slower) and zero
// without touching a page until it is used.
static const size_t kMapThreshold = 1u << 20;

// The free function's data: a transfer takes the pages away first and
// clears `owned`, so that detaching the buffer unmaps nothing.
struct Mapping {
  size_t length;
  bool owned;
};

// The pages of mapped arrays alive in the process, wherever they have moved
// (memoryUsage counts them with what the C allocator holds).
static std::atomic<size_t> g_mappedBytes{0};

size_t kiv_mappedByteArrayBytes() {
  return g_mappedBytes.load(std::memory_order_relaxed);
}

static void unmapBytes(void* contents, void* data) {
  auto* m = static_cast<Mapping*>(data);
  if (m->owned) {
    munmap(contents, m->length);
    g_mappedBytes.fetch_sub(m->length, std::memory_order_relaxed);
  }
  delete m;
}

static size_t pageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

static void byteArrayFinalize(JS::GCContext* gcx, JSObject* obj) {
  auto* record = JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(obj, kSlotRecord);
  if (record) {
    dropStorage(record->array.bytes);
  } else {
    record = JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(obj, kSlotDetached);
    if (record && record->staleMapLength)
      munmap(record->staleBytes, record->staleMapLength);
    else if (record)
      free(record->staleBytes);
  }
  if (record && record->accounted)
    JS::RemoveAssociatedMemory(obj, record->accounted, JS::MemoryUse::Embedding1);
  delete record;
}

bool kiv_isDetachedByteArray(JSObject* obj) {
  return obj && JS::GetClass(obj) == &kByteArrayClass &&
         !JS::GetReservedSlot(obj, kSlotDetached).isUndefined();
}

static void setRecord(JSObject* obj, JSObject* buffer, uint8_t* bytes, size_t size, Mapping* mapping) {
  auto* record = new ByteArrayRecord{{bytes, size}};
  record->mapping = mapping;
  JS::SetReservedSlot(obj, kSlotBuffer, JS::ObjectValue(*buffer));
  JS::SetReservedSlot(obj, kSlotRecord, JS::PrivateValue(record));
  if (size) addStorage(bytes);
  // The engine does not count external contents; without this, big arrays
  // would never trigger a collection.
  if (size >= kMapThreshold) {
    record->accounted = size;
    JS::AddAssociatedMemory(obj, size, JS::MemoryUse::Embedding1);
  }
}

// Fills a new ByteArray object (of the class, any prototype) with `size` zero bytes.
static bool initByteArray(JSContext* cx, JS::HandleObject obj, size_t size) {
  JS::RootedObject buffer(cx);
  uint8_t* bytes = g_emptyBytes;
  Mapping* mapping = nullptr;
  if (size == 0) {
    buffer = JS::NewArrayBuffer(cx, 0);
  } else if (size >= kMapThreshold) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t length = (size + page - 1) / page * page;
    void* p = length >= size
                  ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
      JS_ReportErrorASCII(cx, "cannot allocate a byte array of %zu bytes", size);
      return false;
    }
    bytes = static_cast<uint8_t*>(p);
    mapping = new Mapping{length, true};
    buffer = JS::NewExternalArrayBuffer(cx, size, p, unmapBytes, mapping);
    if (!buffer) {
      munmap(p, length);
      delete mapping;
    } else {
      g_mappedBytes.fetch_add(length, std::memory_order_relaxed);
    }
  } else {
    // Cache-line alignment, for the same reason.
    size_t rounded = (size + 63) / 64 * 64;
    bytes = static_cast<uint8_t*>(aligned_alloc(64, rounded));
    if (!bytes) {
      JS_ReportErrorASCII(cx, "cannot allocate a byte array of %zu bytes", size);
      return false;
    }
    memset(bytes, 0, size);
    buffer = JS::NewArrayBufferWithContents(cx, size, bytes);  // owns bytes from here
    if (!buffer) free(bytes);
  }
  if (!buffer) return false;
  setRecord(obj, buffer, bytes, size, mapping);
  return true;
}

static KivByteArray* thisRecord(JSContext* cx, const JS::CallArgs& args, const char* method) {
  KivByteArray* r = nullptr;
  if (args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kByteArrayClass)
    r = JS::GetMaybePtrFromReservedSlot<KivByteArray>(&args.thisv().toObject(), kSlotRecord);
  if (!r && args.thisv().isObject() && kiv_isDetachedByteArray(&args.thisv().toObject()))
    JS_ReportErrorASCII(cx, "ByteArray.prototype.%s: the byte array was transferred and is detached", method);
  else if (!r)
    JS_ReportErrorASCII(cx, "ByteArray.prototype.%s called on an object that is not a ByteArray", method);
  return r;
}

// The record again after a conversion, which runs script: a transfer in
// that script detaches the array, and nothing may then reach the storage it
// left behind (its size is gone with it). A live array never changes size.
static bool stillAttached(JSContext* cx, const JS::CallArgs& args, const char* method, KivByteArray** r) {
  *r = thisRecord(cx, args, method);
  return *r != nullptr;
}

// Reads an integer argument within [0, limit].
static bool toIndex(JSContext* cx, JS::HandleValue v, double limit, double fallback, const char* what,
                    size_t* out) {
  double d = fallback;
  if (!v.isUndefined()) {
    if (!JS::ToNumber(cx, v, &d)) return false;
    d = std::isnan(d) ? 0 : std::trunc(d);
  }
  if (!(d >= 0 && d <= limit)) {
    JS_ReportErrorASCII(cx, "ByteArray: %s %g out of range 0..%g", what, d, limit);
    return false;
  }
  *out = static_cast<size_t>(d);
  return true;
}

// new ByteArray(size): size zero bytes.
static bool kiv_ByteArray_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.isConstructing()) {
    JS_ReportErrorASCII(cx, "ByteArray must be called with new");
    return false;
  }
  size_t size;
  if (!toIndex(cx, args.get(0), 9007199254740991.0, 0, "size", &size)) return false;
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kByteArrayClass, args));
  if (!obj || !initByteArray(cx, obj, size)) return false;
  args.rval().setObject(*obj);
  return true;
}

static bool kiv_ByteArray_length(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.thisv().isObject() && kiv_isDetachedByteArray(&args.thisv().toObject())) {
    args.rval().setInt32(0);
    return true;
  }
  KivByteArray* r = thisRecord(cx, args, "length");
  if (!r) return false;
  args.rval().setNumber(static_cast<double>(r->size));
  return true;
}

static bool kiv_ByteArray_buffer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  bool detached = args.thisv().isObject() && kiv_isDetachedByteArray(&args.thisv().toObject());
  if (!detached && !thisRecord(cx, args, "buffer")) return false;
  args.rval().set(JS::GetReservedSlot(&args.thisv().toObject(), kSlotBuffer));
  return true;
}

// get(index) -> the byte
static bool kiv_ByteArray_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "get");
  size_t i;
  if (!r || !toIndex(cx, args.get(0), static_cast<double>(r->size) - 1, -1, "index", &i) ||
      !stillAttached(cx, args, "get", &r))
    return false;
  args.rval().setInt32(r->bytes[i]);
  return true;
}

// set(index, value): stores value & 0xFF
static bool kiv_ByteArray_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "set");
  size_t i;
  int32_t value;
  if (!r || !toIndex(cx, args.get(0), static_cast<double>(r->size) - 1, -1, "index", &i) ||
      !JS::ToInt32(cx, args.get(1), &value) || !stillAttached(cx, args, "set", &r))
    return false;
  r->bytes[i] = static_cast<uint8_t>(value);
  args.rval().setUndefined();
  return true;
}

// fill(value, offset = 0, count = rest)
static bool kiv_ByteArray_fill(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "fill");
  int32_t value;
  size_t offset, count;
  if (!r || !JS::ToInt32(cx, args.get(0), &value) || !stillAttached(cx, args, "fill", &r) ||
      !toIndex(cx, args.get(1), static_cast<double>(r->size), 0, "offset", &offset) ||
      !stillAttached(cx, args, "fill", &r) ||
      !toIndex(cx, args.get(2), static_cast<double>(r->size - offset), static_cast<double>(r->size - offset),
               "count", &count) ||
      !stillAttached(cx, args, "fill", &r))
    return false;
  memset(r->bytes + offset, static_cast<uint8_t>(value), count);
  args.rval().setObject(args.thisv().toObject());
  return true;
}

static bool isBinary(JSContext* cx, JS::HandleValue enc, bool* binary) {
  *binary = false;
  if (enc.isUndefined()) return true;
  JS::RootedString s(cx, JS::ToString(cx, enc));
  if (!s) return false;
  bool match;
  if (!JS_StringEqualsAscii(cx, s, "binary", &match)) return false;
  if (match) {
    *binary = true;
    return true;
  }
  if (!JS_StringEqualsAscii(cx, s, "utf8", &match)) return false;
  if (!match && !JS_StringEqualsAscii(cx, s, "utf-8", &match)) return false;
  if (!match) {
    JS_ReportErrorASCII(cx, "ByteArray: unknown encoding (use \"utf8\" or \"binary\")");
    return false;
  }
  return true;
}

// toString(encoding = "utf8", offset = 0, count = rest): invalid UTF-8 becomes U+FFFD.
static bool kiv_ByteArray_toString(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "toString");
  bool binary;
  size_t offset, count;
  if (!r || !isBinary(cx, args.get(0), &binary) || !stillAttached(cx, args, "toString", &r) ||
      !toIndex(cx, args.get(1), static_cast<double>(r->size), 0, "offset", &offset) ||
      !stillAttached(cx, args, "toString", &r) ||
      !toIndex(cx, args.get(2), static_cast<double>(r->size - offset), static_cast<double>(r->size - offset),
               "count", &count) ||
      !stillAttached(cx, args, "toString", &r))
    return false;
  const char* p = reinterpret_cast<const char*>(r->bytes + offset);
  JSString* s = binary ? JS_NewStringCopyN(cx, p, count) : JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(p, count));
  if (!s && !binary) {
    // Invalid UTF-8: decode lossily, as TextDecoder does.
    JS_ClearPendingException(cx);
    std::u16string units(count, u'\0');
    size_t n = 0;
    (void)kiv_decodeUtf8(r->bytes + offset, count, false, &units[0], &n);
    s = JS_NewUCStringCopyN(cx, units.data(), n);
  }
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// ByteArray.fromString(string, encoding = "utf8"): "binary" keeps the low byte of each unit.
static bool kiv_ByteArray_fromString(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString s(cx, JS::ToString(cx, args.get(0)));
  bool binary;
  if (!s || !isBinary(cx, args.get(1), &binary)) return false;
  std::string bytes;
  if (binary) {
    std::u16string units(JS_GetStringLength(s), u'\0');
    if (!units.empty() && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&units[0], units.size()), s))
      return false;
    bytes.resize(units.size());
    for (size_t i = 0; i < units.size(); i++) bytes[i] = static_cast<char>(units[i] & 0xFF);
  } else {
    JSLinearString* linear = JS_EnsureLinearString(cx, s);
    if (!linear) return false;
    size_t n = JS::GetDeflatedUTF8StringLength(linear);
    bytes.resize(n);
    if (n) JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(&bytes[0], n));
  }
  JS::RootedObject proto(cx, kiv_getClassPrototype(cx, "core", "ByteArray"));
  if (!proto) {
    JS_ReportErrorASCII(cx, "ByteArray.fromString: _native.core.ByteArray is gone");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectWithGivenProto(cx, &kByteArrayClass, proto));
  if (!obj || !initByteArray(cx, obj, bytes.size())) return false;
  if (!bytes.empty()) {
    auto* r = JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(obj, kSlotRecord);
    memcpy(r->array.bytes, bytes.data(), bytes.size());
  }
  args.rval().setObject(*obj);
  return true;
}

static const JSPropertySpec kByteArrayProperties[] = {
    JS_PSG("length", kiv_ByteArray_length, 0),
    JS_PSG("buffer", kiv_ByteArray_buffer, 0),
    JS_PS_END,
};

// prefault(): a mapped array makes its pages now, in one call. Faulting them
// in one by one while filling the array takes the address space's lock for
// each page, and threads filling arrays at once (workers reading photos)
// then wait on each other. Answers the array.
static bool kiv_ByteArray_prefault(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "prefault");
  if (!r) return false;
  auto* record = JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(&args.thisv().toObject(), kSlotRecord);
  if (record && record->mapping && record->mapping->owned)
    (void)madvise(r->bytes, record->mapping->length, MADV_POPULATE_WRITE);
  args.rval().set(args.thisv());
  return true;
}

static const JSFunctionSpec kByteArrayMethods[] = {
    JS_FN("prefault", kiv_ByteArray_prefault, 0, 0), JS_FN("get", kiv_ByteArray_get, 1, 0),
    JS_FN("set", kiv_ByteArray_set, 2, 0),           JS_FN("fill", kiv_ByteArray_fill, 3, 0),
    JS_FN("toString", kiv_ByteArray_toString, 3, 0), JS_FS_END,
};

static const JSFunctionSpec kByteArrayStatics[] = {
    JS_FN("fromString", kiv_ByteArray_fromString, 2, 0),
    JS_FS_END,
};

// The prototype, for byte arrays made by native code (one context per thread).
static thread_local JS::PersistentRootedObject* t_proto = nullptr;

JSObject* kiv_newBytes(JSContext* cx, const void* bytes, size_t size) {
  JSObject* array = JS_NewUint8Array(cx, size);
  if (!array) return nullptr;
  size_t length = 0;
  bool shared = false;
  uint8_t* data = nullptr;
  JS::AutoCheckCannotGC nogc;
  JS_GetObjectAsUint8Array(array, &length, &shared, &data);
  memcpy(data, bytes, size);
  return array;
}

JSObject* kiv_newByteArray(JSContext* cx, size_t size) {
  if (!t_proto) {
    JS_ReportErrorASCII(cx, "byte arrays are not set up");
    return nullptr;
  }
  JS::RootedObject proto(cx, *t_proto);
  JS::RootedObject obj(cx, JS_NewObjectWithGivenProto(cx, &kByteArrayClass, proto));
  if (!obj || !initByteArray(cx, obj, size)) return nullptr;
  return obj;
}

bool kiv_defineByteArray(JSContext* cx, JS::HandleObject core) {
  JS::RootedObject proto(
      cx, JS_InitClass(cx, core, nullptr, &kByteArrayClass, kiv_ByteArray_construct, 1, kByteArrayProperties,
                       kByteArrayMethods, nullptr, kByteArrayStatics));
  if (!proto) return false;
  delete t_proto;
  t_proto = new JS::PersistentRootedObject(cx, proto);
  return true;
}

void kiv_releaseByteArrays() {
  delete t_proto;
  t_proto = nullptr;
}

// --- transfers between threads ---------------------------------------------------

// The array's bytes leave with `*out`; the array stays detached. Arrays of
// a mapping move their pages (no byte is copied) and keep an empty mapping
// at the old address; smaller ones are copied, cheaper than any remapping,
// and keep their old storage. Either way a pointer a native still holds
// (a codec's window) reads memory of this thread until finalization.
bool kiv_canDetachByteArray(JSContext* cx, JSObject* obj) {
  if (JS::GetClass(obj) != &kByteArrayClass) {
    JS_ReportErrorASCII(cx, "only a ByteArray can be transferred this way");
    return false;
  }
  if (!JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(obj, kSlotRecord)) {
    JS_ReportErrorASCII(cx, kiv_isDetachedByteArray(obj) ? "the ByteArray was already transferred"
                                                         : "the ByteArray prototype cannot be transferred");
    return false;
  }
  return true;
}

bool kiv_detachByteArray(JSContext* cx, JS::HandleObject obj, KivMovedBytes** out) {
  if (!kiv_canDetachByteArray(cx, obj)) return false;
  auto* record = JS::GetMaybePtrFromReservedSlot<ByteArrayRecord>(obj, kSlotRecord);
  JS::RootedObject buffer(cx, &JS::GetReservedSlot(obj, kSlotBuffer).toObject());
  size_t size = record->array.size;
  auto* moved = new KivMovedBytes{g_emptyBytes, size, 0};
  if (size >= kMapThreshold) {
    size_t length = (size + pageSize() - 1) / pageSize() * pageSize();
    // The pages move to a range reserved for them; the old range stays
    // mapped, empty, so that no other mapping can take its place.
    void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      delete moved;
      JS_ReportErrorASCII(cx, "cannot transfer a byte array of %zu bytes: out of address space", size);
      return false;
    }
    void* target = p;
    p = mremap(record->array.bytes, length, length, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, target);
    if (p == MAP_FAILED) {
      // Kernels before 5.7 cannot leave the old range mapped: copy, and
      // give the old pages back.
      p = mmap(target, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (p == MAP_FAILED) {
        munmap(target, length);
        delete moved;
        JS_ReportErrorASCII(cx, "cannot transfer a byte array of %zu bytes: out of memory", size);
        return false;
      }
      memcpy(p, record->array.bytes, size);
      madvise(record->array.bytes, length, MADV_DONTNEED);
      KIV_LOG(KIV_DEBUG, "ByteArray " KIV_PTR " (%zu bytes) copied to " KIV_PTR " for a transfer",
              KIV_PTR_ARG(record->array.bytes), size, KIV_PTR_ARG(p));
    } else {
      KIV_LOG(KIV_DEBUG, "ByteArray " KIV_PTR " (%zu bytes) moved its pages to " KIV_PTR " for a transfer",
              KIV_PTR_ARG(record->array.bytes), size, KIV_PTR_ARG(p));
    }
    moved->bytes = static_cast<uint8_t*>(p);
    moved->mapLength = length;
    // Detaching the buffer must leave the old range to the record.
    record->mapping->owned = false;
    record->staleBytes = record->array.bytes;
    record->staleMapLength = length;
    if (!JS::DetachArrayBuffer(cx, buffer)) {
      // Cannot happen for the arrays made here; keep everything consistent.
      munmap(p, length);
      record->mapping->owned = true;
      record->staleBytes = nullptr;
      record->staleMapLength = 0;
      delete moved;
      return false;
    }
  } else if (size > 0) {
    auto* copy = static_cast<uint8_t*>(aligned_alloc(64, (size + 63) / 64 * 64));
    if (!copy) {
      delete moved;
      JS_ReportErrorASCII(cx, "cannot transfer a byte array of %zu bytes: out of memory", size);
      return false;
    }
    memcpy(copy, record->array.bytes, size);
    void* old = JS::StealArrayBufferContents(cx, buffer);
    if (!old) {
      free(copy);
      delete moved;
      return false;
    }
    moved->bytes = copy;
    record->staleBytes = static_cast<uint8_t*>(old);
    KIV_LOG(KIV_DEBUG, "ByteArray " KIV_PTR " (%zu bytes) copied to " KIV_PTR " for a transfer",
            KIV_PTR_ARG(old), size, KIV_PTR_ARG(copy));
  } else {
    JS::DetachArrayBuffer(cx, buffer);
  }
  dropStorage(record->array.bytes);
  record->array.size = 0;
  if (record->accounted) {
    JS::RemoveAssociatedMemory(obj, record->accounted, JS::MemoryUse::Embedding1);
    record->accounted = 0;
  }
  JS::SetReservedSlot(obj, kSlotRecord, JS::UndefinedValue());
  JS::SetReservedSlot(obj, kSlotDetached, JS::PrivateValue(record));
  *out = moved;
  return true;
}

JSObject* kiv_byteArrayFromMoved(JSContext* cx, KivMovedBytes* moved) {
  if (!t_proto) {
    JS_ReportErrorASCII(cx, "byte arrays are not set up");
    return nullptr;
  }
  JS::RootedObject proto(cx, *t_proto);
  JS::RootedObject obj(cx, JS_NewObjectWithGivenProto(cx, &kByteArrayClass, proto));
  if (!obj) return nullptr;
  JS::RootedObject buffer(cx);
  Mapping* m = nullptr;
  if (moved->mapLength) {
    m = new Mapping{moved->mapLength, true};
    buffer = JS::NewExternalArrayBuffer(cx, moved->size, moved->bytes, unmapBytes, m);
    if (!buffer) delete m;
  } else if (moved->size) {
    buffer = JS::NewArrayBufferWithContents(cx, moved->size, moved->bytes);
  } else {
    buffer = JS::NewArrayBuffer(cx, 0);
  }
  // On failure the caller still owns `moved` and frees it.
  if (!buffer) return nullptr;
  KIV_LOG(KIV_DEBUG, "ByteArray " KIV_PTR " (%zu bytes) received by a transfer", KIV_PTR_ARG(moved->bytes),
          moved->size);
  setRecord(obj, buffer, moved->size ? moved->bytes : g_emptyBytes, moved->size, m);
  delete moved;
  return obj;
}

void kiv_freeMovedBytes(KivMovedBytes* moved) {
  if (!moved) return;
  if (moved->mapLength) {
    munmap(moved->bytes, moved->mapLength);
    g_mappedBytes.fetch_sub(moved->mapLength, std::memory_order_relaxed);
  } else if (moved->size)
    free(moved->bytes);
  delete moved;
}

bool kiv_isByteArrayBuffer(JSObject* buffer) {
  if (t_storage.empty() || !JS::IsArrayBufferObject(buffer)) return false;
  bool shared = false;
  JS::AutoCheckCannotGC nogc;
  const uint8_t* data = JS::GetArrayBufferData(buffer, &shared, nogc);
  return data && t_storage.count(data);
}
