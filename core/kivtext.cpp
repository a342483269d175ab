// Text natives under _native.core: the UTF-8 conversions behind kiv:encoding,
// and what the inspector of kiv:console cannot learn from script.
#define KIV_SOURCE "kivtext"

#include <cstdlib>
#include <cstring>
#include <string>

#include <js/ArrayBuffer.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcore.h"

namespace {

// The bytes of a ByteArray, an ArrayBuffer or any ArrayBufferView (its
// window). The pointer is valid only while no GC can run.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

bool viewBytes(JSObject* obj, ByteView* out, const JS::AutoRequireNoGC& nogc) {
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
  return false;
}

}  // namespace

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
    ByteView view;
    JSObject* target = &args[1].toObject();
    viewBytes(target, &view, nogc);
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
static bool decodeUtf8(const uint8_t* b, size_t n, bool fatal, std::u16string* out) {
  out->reserve(n);
  size_t i = 0;
  while (i < n) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out->push_back(c);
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
      out->push_back(u'\uFFFD');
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
      out->push_back(u'\uFFFD');
      i += j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += need + 1;
  }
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
// or any ArrayBufferView.
static bool kiv_core_utf8Decode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  bool fatal = JS::ToBoolean(args.get(1));
  bool ignoreBOM = JS::ToBoolean(args.get(2));
  if (!args.get(0).isObject()) {
    JS_ReportErrorASCII(cx, "utf8Decode: expected a ByteArray, an ArrayBuffer or an ArrayBufferView");
    return false;
  }
  std::string ascii;
  std::u16string units;
  bool isBytes, isAscii = false, valid = true;
  {
    JS::AutoCheckCannotGC nogc;
    ByteView view;
    isBytes = viewBytes(&args[0].toObject(), &view, nogc);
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
      valid = decodeUtf8(p, n, fatal, &units);
    }
  }
  if (!isBytes) {
    JS_ReportErrorASCII(cx, "utf8Decode: expected a ByteArray, an ArrayBuffer or an ArrayBufferView");
    return false;
  }
  if (!valid) {
    args.rval().setNull();
    return true;
  }
  JSString* s = isAscii ? JS_NewStringCopyN(cx, ascii.data(), ascii.size())
                        : JS_NewUCStringCopyN(cx, units.data(), units.size());
  if (!s) return false;
  args.rval().setString(s);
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
    JS_FN("promiseState", kiv_core_promiseState, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_defineTextFunctions(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kTextFunctions);
}
