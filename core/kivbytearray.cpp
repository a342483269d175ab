// _native.core.ByteArray: fixed-size bytes that native code reads and writes
// in place. The bytes belong to an ArrayBuffer kept in slot 1, so they never
// move and live as long as either object; `buffer` gives scripts that view.
#define KIV_SOURCE "kivbytearray"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <js/ArrayBuffer.h>
#include <js/Conversions.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <js/String.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivcore.h"

enum { kSlotRecord = 0, kSlotBuffer = 1, kSlotCount = 2 };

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

static void unmapBytes(void* contents, void* length) {
  munmap(contents, reinterpret_cast<size_t>(length));
}

static void byteArrayFinalize(JS::GCContext* gcx, JSObject* obj) {
  KivByteArray* record = JS::GetMaybePtrFromReservedSlot<KivByteArray>(obj, kSlotRecord);
  if (record && record->size >= kMapThreshold)
    JS::RemoveAssociatedMemory(obj, record->size, JS::MemoryUse::Embedding1);
  delete record;
}

// Fills a new ByteArray object (of the class, any prototype) with `size` zero bytes.
static bool initByteArray(JSContext* cx, JS::HandleObject obj, size_t size) {
  JS::RootedObject buffer(cx);
  uint8_t* bytes = g_emptyBytes;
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
    buffer = JS::NewExternalArrayBuffer(cx, size, p, unmapBytes, reinterpret_cast<void*>(length));
    if (!buffer) munmap(p, length);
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
  auto* record = new KivByteArray{bytes, size};
  JS::SetReservedSlot(obj, kSlotBuffer, JS::ObjectValue(*buffer));
  JS::SetReservedSlot(obj, kSlotRecord, JS::PrivateValue(record));
  // The engine does not count external contents; without this, big arrays
  // would never trigger a collection.
  if (size >= kMapThreshold) JS::AddAssociatedMemory(obj, size, JS::MemoryUse::Embedding1);
  return true;
}

static KivByteArray* thisRecord(JSContext* cx, const JS::CallArgs& args, const char* method) {
  KivByteArray* r = nullptr;
  if (args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kByteArrayClass)
    r = JS::GetMaybePtrFromReservedSlot<KivByteArray>(&args.thisv().toObject(), kSlotRecord);
  if (!r)
    JS_ReportErrorASCII(cx, "ByteArray.prototype.%s called on an object that is not a ByteArray", method);
  return r;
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
  KivByteArray* r = thisRecord(cx, args, "length");
  if (!r) return false;
  args.rval().setNumber(static_cast<double>(r->size));
  return true;
}

static bool kiv_ByteArray_buffer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!thisRecord(cx, args, "buffer")) return false;
  args.rval().set(JS::GetReservedSlot(&args.thisv().toObject(), kSlotBuffer));
  return true;
}

// get(index) -> the byte
static bool kiv_ByteArray_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "get");
  size_t i;
  if (!r || !toIndex(cx, args.get(0), static_cast<double>(r->size) - 1, -1, "index", &i)) return false;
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
      !JS::ToInt32(cx, args.get(1), &value))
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
  if (!r || !JS::ToInt32(cx, args.get(0), &value) ||
      !toIndex(cx, args.get(1), static_cast<double>(r->size), 0, "offset", &offset) ||
      !toIndex(cx, args.get(2), static_cast<double>(r->size - offset), static_cast<double>(r->size - offset),
               "count", &count))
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

// UTF-8 to UTF-16 with U+FFFD for every byte that starts no valid sequence.
static std::u16string decodeLossy(const uint8_t* b, size_t n) {
  std::u16string out;
  size_t i = 0;
  while (i < n) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out += char16_t(c);
      i++;
      continue;
    }
    size_t len = (c >= 0xC2 && c <= 0xDF)   ? 2
                 : (c >= 0xE0 && c <= 0xEF) ? 3
                 : (c >= 0xF0 && c <= 0xF4) ? 4
                                            : 0;
    uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    bool ok = len > 0 && i + len <= n;
    for (size_t j = 1; ok && j < len; j++) {
      if ((b[i + j] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b[i + j] & 0x3Fu);
    }
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out += u'\uFFFD';
      i++;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

// toString(encoding = "utf8", offset = 0, count = rest): invalid UTF-8 becomes U+FFFD.
static bool kiv_ByteArray_toString(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* r = thisRecord(cx, args, "toString");
  bool binary;
  size_t offset, count;
  if (!r || !isBinary(cx, args.get(0), &binary) ||
      !toIndex(cx, args.get(1), static_cast<double>(r->size), 0, "offset", &offset) ||
      !toIndex(cx, args.get(2), static_cast<double>(r->size - offset), static_cast<double>(r->size - offset),
               "count", &count))
    return false;
  const char* p = reinterpret_cast<const char*>(r->bytes + offset);
  JSString* s = binary ? JS_NewStringCopyN(cx, p, count) : JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(p, count));
  if (!s && !binary) {
    // Invalid UTF-8: decode lossily, as TextDecoder does.
    JS_ClearPendingException(cx);
    std::u16string units = decodeLossy(r->bytes + offset, count);
    s = JS_NewUCStringCopyN(cx, units.data(), units.size());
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
    KivByteArray* r = JS::GetMaybePtrFromReservedSlot<KivByteArray>(obj, kSlotRecord);
    memcpy(r->bytes, bytes.data(), bytes.size());
  }
  args.rval().setObject(*obj);
  return true;
}

static const JSPropertySpec kByteArrayProperties[] = {
    JS_PSG("length", kiv_ByteArray_length, 0),
    JS_PSG("buffer", kiv_ByteArray_buffer, 0),
    JS_PS_END,
};

static const JSFunctionSpec kByteArrayMethods[] = {
    JS_FN("get", kiv_ByteArray_get, 1, 0),
    JS_FN("set", kiv_ByteArray_set, 2, 0),
    JS_FN("fill", kiv_ByteArray_fill, 3, 0),
    JS_FN("toString", kiv_ByteArray_toString, 3, 0),
    JS_FS_END,
};

static const JSFunctionSpec kByteArrayStatics[] = {
    JS_FN("fromString", kiv_ByteArray_fromString, 2, 0),
    JS_FS_END,
};

// The prototype, for byte arrays made by native code (one context per thread).
static thread_local JS::PersistentRootedObject* t_proto = nullptr;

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
