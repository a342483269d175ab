// Text natives under _native.core: the UTF-8 and base64 conversions behind
// kiv:encoding, and what kiv:console cannot learn from script.
#define KIV_SOURCE "kivtext"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <js/ArrayBuffer.h>
#include <js/CharacterEncoding.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/Proxy.h>
#include <js/SharedArrayBuffer.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcore.h"

bool kiv_viewBytes(JSObject* obj, KivByteView* out, const JS::AutoRequireNoGC& nogc) {
  if (KivByteArray* ba = kiv_getByteArrayObject(obj)) {
    out->data = ba->bytes;
    out->length = ba->size;
    return true;
  }
  if (JS_IsArrayBufferViewObject(obj)) {
    bool shared;
    out->length = JS_GetArrayBufferViewByteLength(obj);
    out->data = static_cast<const uint8_t*>(JS_GetArrayBufferViewData(obj, &shared, nogc));
    return true;
  }
  if (JS::IsArrayBufferObject(obj)) {
    bool shared;
    out->length = JS::GetArrayBufferByteLength(obj);
    out->data = JS::GetArrayBufferData(obj, &shared, nogc);
    return true;
  }
  if (JS::IsSharedArrayBufferObject(obj)) {
    bool shared;
    uint8_t* data = nullptr;
    size_t length = 0;
    JS::GetSharedArrayBufferLengthAndData(obj, &length, &shared, &data);
    out->length = length;
    out->data = data;
    return true;
  }
  return false;
}

// utf8Encode(string) -> Uint8Array of its UTF-8 (lone surrogates as U+FFFD).
static bool kiv_core_utf8Encode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString s(cx, JS::ToString(cx, args.get(0)));
  if (!s) return false;
  JSLinearString* linear = JS_EnsureLinearString(cx, s);
  if (!linear) return false;
  size_t n = JS::GetDeflatedUTF8StringLength(linear);
  JS::RootedObject buffer(cx);
  if (n == 0) {
    buffer = JS::NewArrayBuffer(cx, 0);
  } else {
    void* contents = malloc(n);
    if (!contents) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(static_cast<char*>(contents), n));
    buffer = JS::NewArrayBufferWithContents(cx, n, contents);
    if (!buffer) free(contents);
  }
  if (!buffer) return false;
  JSObject* array = JS_NewUint8ArrayWithBuffer(cx, buffer, 0, static_cast<int64_t>(n));
  if (!array) return false;
  args.rval().setObject(*array);
  return true;
}

// utf8EncodeInto(string, view) -> [units read, bytes written]: whole code
// points only, as many as fit.
static bool kiv_core_utf8EncodeInto(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString s(cx, JS::ToString(cx, args.get(0)));
  if (!s) return false;
  if (!args.get(1).isObject() || !JS_IsUint8Array(&args[1].toObject())) {
    JS_ReportErrorASCII(cx, "utf8EncodeInto: the destination is not a Uint8Array");
    return false;
  }
  if (!JS_EnsureLinearString(cx, s)) return false;
  size_t read = 0, written = 0;
  {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    JSObject* target = &args[1].toObject();
    kiv_viewBytes(target, &view, nogc);
    auto result = JS_EncodeStringToUTF8BufferPartial(
        cx, s, mozilla::Span<char>(reinterpret_cast<char*>(const_cast<uint8_t*>(view.data)), view.length));
    if (result) mozilla::Tie(read, written) = *result;
  }
  JS::RootedObject pair(cx, JS::NewArrayObject(cx, 2));
  if (!pair || !JS_DefineElement(cx, pair, 0, static_cast<double>(read), JSPROP_ENUMERATE) ||
      !JS_DefineElement(cx, pair, 1, static_cast<double>(written), JSPROP_ENUMERATE))
    return false;
  args.rval().setObject(*pair);
  return true;
}

// UTF-8 to UTF-16 by the WHATWG rules: each maximal subpart of an invalid
// sequence becomes one U+FFFD. False on the first error when `fatal`.
// `out` has room for n units (never more are needed); the count is in *count.
bool kiv_decodeUtf8(const uint8_t* b, size_t n, bool fatal, char16_t* out, size_t* count) {
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out[o++] = c;
      i++;
      continue;
    }
    size_t need;
    uint32_t cp;
    uint8_t lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      if (fatal) return false;
      out[o++] = u'\uFFFD';
      i++;
      continue;
    }
    size_t j = 1;
    for (; j <= need; j++) {
      if (i + j >= n) break;
      uint8_t t = b[i + j];
      if (t < lower || t > upper) break;
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (j <= need) {
      // The bytes so far are the maximal subpart; the next byte starts afresh.
      if (fatal) return false;
      out[o++] = u'\uFFFD';
      i += j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = char16_t(0xD800 + (cp >> 10));
      out[o++] = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = char16_t(cp);
    }
    i += need + 1;
  }
  *count = o;
  return true;
}

static size_t asciiPrefix(const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, b + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && b[i] < 0x80) i++;
  return i;
}

// utf8Decode(bytes, fatal = false, ignoreBOM = false) -> string, or null when
// `fatal` and the bytes are not UTF-8. `bytes`: a ByteArray, an ArrayBuffer
// or any ArrayBufferView; undefined for any other value.
static bool kiv_core_utf8Decode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  bool fatal = JS::ToBoolean(args.get(1));
  bool ignoreBOM = JS::ToBoolean(args.get(2));
  if (!args.get(0).isObject()) {
    args.rval().setUndefined();
    return true;
  }
  // Short texts decode on the stack.
  char16_t small[512];
  std::u16string large;
  char16_t* units = small;
  size_t count = 0;
  std::string ascii;
  bool isBytes, isAscii = false, valid = true;
  {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    isBytes = kiv_viewBytes(&args[0].toObject(), &view, nogc);
    const uint8_t* p = view.data;
    size_t n = view.length;
    if (n >= 3 && !ignoreBOM && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
      p += 3;
      n -= 3;
    }
    if (asciiPrefix(p, n) == n) {
      isAscii = true;
      ascii.assign(reinterpret_cast<const char*>(p), n);
    } else {
      if (n > sizeof small / sizeof small[0]) {
        large.resize(n);
        units = &large[0];
      }
      valid = kiv_decodeUtf8(p, n, fatal, units, &count);
    }
  }
  if (!isBytes) {
    args.rval().setUndefined();
    return true;
  }
  if (!valid) {
    args.rval().setNull();
    return true;
  }
  JSString* s =
      isAscii ? JS_NewStringCopyN(cx, ascii.data(), ascii.size()) : JS_NewUCStringCopyN(cx, units, count);
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// --- base64 ------------------------------------------------------------------

static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <typename Char>
static bool encodeBase64(const Char* p, size_t n, std::string* out) {
  out->resize((n + 2) / 3 * 4);
  char* o = &(*out)[0];
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    if (p[i] > 255 || p[i + 1] > 255 || p[i + 2] > 255) return false;
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | uint32_t(p[i + 2]);
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 63];
    *o++ = kBase64[(v >> 6) & 63];
    *o++ = kBase64[v & 63];
  }
  if (i < n) {
    bool two = i + 1 < n;
    if (p[i] > 255 || (two && p[i + 1] > 255)) return false;
    uint32_t v = (uint32_t(p[i]) << 16) | (two ? uint32_t(p[i + 1]) << 8 : 0);
    *o++ = kBase64[v >> 18];
    *o++ = kBase64[(v >> 12) & 63];
    *o++ = two ? kBase64[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return true;
}

// Values of the base64 alphabet; -1 elsewhere, -2 for the white space the
// forgiving decode skips.
struct Base64Table {
  int16_t value[256];  // -1 invalid, -2 white space: codes, kept out of char types
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; i++) value[i] = -1;
    for (int i = 0; i < 64; i++) value[static_cast<unsigned char>(kBase64[i])] = static_cast<int16_t>(i);
    for (char c : {' ', '\t', '\n', '\f', '\r'}) value[static_cast<unsigned char>(c)] = -2;
  }
};
static constexpr Base64Table kBase64Values;

// The forgiving base64 decode in one pass. 0: decoded; 1: a character
// outside the alphabet (or padding where none may be); 2: a length of 4n+1.
template <typename Char>
static int decodeBase64(const Char* p, size_t n, std::string* out) {
  out->resize(n / 4 * 3 + 3);
  char* o = &(*out)[0];
  uint32_t acc = 0;
  int group = 0;
  size_t digits = 0, pads = 0;
  for (size_t i = 0; i < n; i++) {
    // Whole groups of four digits, the common case, at once.
    while (group == 0 && i + 4 <= n && (p[i] | p[i + 1] | p[i + 2] | p[i + 3]) < 256) {
      int a = kBase64Values.value[p[i]], b = kBase64Values.value[p[i + 1]];
      int c = kBase64Values.value[p[i + 2]], d = kBase64Values.value[p[i + 3]];
      if ((a | b | c | d) < 0 || pads) break;
      uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>((v >> 8) & 0xFF);
      *o++ = static_cast<char>(v & 0xFF);
      digits += 4;
      i += 4;
    }
    if (i >= n) break;
    uint32_t c = p[i];
    int v = c < 256 ? kBase64Values.value[c] : -1;
    if (v == -2) continue;
    if (v == -1) {
      if (c != '=' || ++pads > 2) return 1;
      continue;
    }
    if (pads) return 1;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    digits++;
    if (++group == 4) {
      *o++ = static_cast<char>(acc >> 16);
      *o++ = static_cast<char>((acc >> 8) & 0xFF);
      *o++ = static_cast<char>(acc & 0xFF);
      acc = 0;
      group = 0;
    }
  }
  // Padding only where it completes the last group.
  if (pads && (digits + pads) % 4 != 0) return 1;
  if (group == 1) return 2;
  if (group == 2) *o++ = static_cast<char>(acc >> 4);
  if (group == 3) {
    *o++ = static_cast<char>(acc >> 10);
    *o++ = static_cast<char>((acc >> 2) & 0xFF);
  }
  out->resize(static_cast<size_t>(o - out->data()));
  return 0;
}

// Runs `codec(units, n)` over the string of `v`, Latin-1 or two-byte, without
// a copy; false with an exception.
template <typename Codec>
static bool withUnits(JSContext* cx, JS::HandleValue v, Codec codec) {
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) return false;
  JSLinearString* linear = JS_EnsureLinearString(cx, s);
  if (!linear) return false;
  JS::AutoCheckCannotGC nogc;
  size_t n = JS::GetLinearStringLength(linear);
  if (JS::LinearStringHasLatin1Chars(linear))
    codec(JS::GetLatin1LinearStringChars(nogc, linear), n);
  else
    codec(JS::GetTwoByteLinearStringChars(nogc, linear), n);
  return true;
}

// Bytes as a string of Latin-1 characters, one per byte.
static bool byteString(JSContext* cx, const std::string& bytes, JS::MutableHandleValue rval) {
  JSString* result = JS_NewStringCopyN(cx, bytes.data(), bytes.size());
  if (!result) return false;
  rval.setString(result);
  return true;
}

// base64Encode(string) -> base64 of a string of units 0..255, or null when
// a unit is larger.
static bool kiv_core_base64Encode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string out;
  bool ok = false;
  if (!withUnits(cx, args.get(0), [&](const auto* units, size_t n) { ok = encodeBase64(units, n, &out); }))
    return false;
  if (!ok) {
    args.rval().setNull();
    return true;
  }
  return byteString(cx, out, args.rval());
}

// base64Decode(string) -> the bytes as a string of units 0..255; 1 for a
// character outside the alphabet, 2 for a bad length.
static bool kiv_core_base64Decode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string out;
  int status = 0;
  if (!withUnits(cx, args.get(0),
                 [&](const auto* units, size_t n) { status = decodeBase64(units, n, &out); }))
    return false;
  if (status != 0) {
    args.rval().setInt32(status);
    return true;
  }
  return byteString(cx, out, args.rval());
}

// builtinClass(value) -> the engine's class of an object ("Map", "Date",
// "Error", "ModuleNamespace", "Other"...), undefined for a primitive; for the inspector, which
// would otherwise learn it from a thrown brand check per type.
static bool kiv_core_builtinClass(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.get(0).isObject()) return true;
  JS::RootedObject obj(cx, &args[0].toObject());
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) return false;
  static const struct {
    js::ESClass cls;
    const char* name;
  } kNames[] = {
      {js::ESClass::Object, "Object"},
      {js::ESClass::Array, "Array"},
      {js::ESClass::Number, "Number"},
      {js::ESClass::String, "String"},
      {js::ESClass::Boolean, "Boolean"},
      {js::ESClass::RegExp, "RegExp"},
      {js::ESClass::ArrayBuffer, "ArrayBuffer"},
      {js::ESClass::SharedArrayBuffer, "SharedArrayBuffer"},
      {js::ESClass::Date, "Date"},
      {js::ESClass::Set, "Set"},
      {js::ESClass::Map, "Map"},
      {js::ESClass::Promise, "Promise"},
      {js::ESClass::MapIterator, "MapIterator"},
      {js::ESClass::SetIterator, "SetIterator"},
      {js::ESClass::Arguments, "Arguments"},
      {js::ESClass::Error, "Error"},
      {js::ESClass::BigInt, "BigInt"},
      {js::ESClass::Function, "Function"},
  };
  const char* name = "Other";
  for (const auto& n : kNames)
    if (n.cls == cls) name = n.name;
  // A module's namespace is the engine's one proxy that is neither a
  // script's Proxy nor a wrapper; the inspector checks its tag as well.
  if (cls == js::ESClass::Other && js::IsProxy(obj) && !js::IsScriptedProxy(obj) && !js::IsWrapper(obj))
    name = "ModuleNamespace";
  JSString* s = JS_NewStringCopyZ(cx, name);
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// proxyTarget(value) -> the target of a script's Proxy (null once revoked),
// undefined for anything else: the inspector shows a proxy by its target,
// as Node does, since asking the proxy itself runs its traps (which may
// throw, and do on a revoked one).
static bool kiv_core_proxyTarget(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.get(0).isObject() || !js::IsScriptedProxy(&args[0].toObject())) return true;
  JSObject* target = js::GetProxyTargetObject(&args[0].toObject());
  if (target) JS::ExposeObjectToActiveJS(target);
  args.rval().setObjectOrNull(target);
  return true;
}

// dataElements(object, count) -> the values of elements 0, 1, ... while
// each is an own data property, at most `count` of them: the inspector's
// arrays without a descriptor object per element. A hole or an accessor
// ends the run, and no getter runs.
static bool kiv_core_dataElements(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.get(0).isObject() || js::IsProxy(&args[0].toObject())) {
    JS::RootedObject none(cx, JS::NewArrayObject(cx, 0));
    if (!none) return false;
    args.rval().setObject(*none);
    return true;
  }
  JS::RootedObject obj(cx, &args[0].toObject());
  double limit = 0;
  if (!JS::ToNumber(cx, args.get(1), &limit)) return false;
  uint32_t count = limit > 0 ? (limit < 4294967295.0 ? static_cast<uint32_t>(limit) : 4294967295u) : 0;
  JS::RootedValueVector values(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  JS::RootedId id(cx);
  for (uint32_t i = 0; i < count; i++) {
    if (!JS_IndexToId(cx, i, &id) || !JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc)) return false;
    if (desc.isNothing() || !desc->isDataDescriptor()) break;
    if (!values.append(desc->value())) return false;
  }
  JS::RootedObject out(cx, JS::NewArrayObject(cx, values));
  if (!out) return false;
  args.rval().setObject(*out);
  return true;
}

// isTerminal(fd) -> whether the descriptor is a terminal (console colours).
static bool kiv_core_isTerminal(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fd;
  if (!JS::ToInt32(cx, args.get(0), &fd)) return false;
  args.rval().setBoolean(fd >= 0 && isatty(fd) == 1);
  return true;
}

// promiseState(value) -> undefined for a non-promise, else [state, result]
// with state 0 pending, 1 fulfilled, 2 rejected; for the inspector.
static bool kiv_core_promiseState(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.get(0).isObject()) return true;
  JS::RootedObject p(cx, &args[0].toObject());
  if (!JS::IsPromiseObject(p)) return true;
  JS::PromiseState state = JS::GetPromiseState(p);
  JS::RootedValue result(cx);
  if (state != JS::PromiseState::Pending) result = JS::GetPromiseResult(p);
  int code = state == JS::PromiseState::Pending ? 0 : state == JS::PromiseState::Fulfilled ? 1 : 2;
  JS::RootedObject pair(cx, JS::NewArrayObject(cx, 2));
  if (!pair || !JS_DefineElement(cx, pair, 0, code, JSPROP_ENUMERATE) ||
      !JS_DefineElement(cx, pair, 1, result, JSPROP_ENUMERATE))
    return false;
  args.rval().setObject(*pair);
  return true;
}

static const JSFunctionSpec kTextFunctions[] = {
    JS_FN("utf8Encode", kiv_core_utf8Encode, 1, JSPROP_ENUMERATE),
    JS_FN("utf8EncodeInto", kiv_core_utf8EncodeInto, 2, JSPROP_ENUMERATE),
    JS_FN("utf8Decode", kiv_core_utf8Decode, 3, JSPROP_ENUMERATE),
    JS_FN("base64Encode", kiv_core_base64Encode, 1, JSPROP_ENUMERATE),
    JS_FN("base64Decode", kiv_core_base64Decode, 1, JSPROP_ENUMERATE),
    JS_FN("promiseState", kiv_core_promiseState, 1, JSPROP_ENUMERATE),
    JS_FN("builtinClass", kiv_core_builtinClass, 1, JSPROP_ENUMERATE),
    JS_FN("proxyTarget", kiv_core_proxyTarget, 1, JSPROP_ENUMERATE),
    JS_FN("dataElements", kiv_core_dataElements, 2, JSPROP_ENUMERATE),
    JS_FN("isTerminal", kiv_core_isTerminal, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_defineTextFunctions(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kTextFunctions);
}
