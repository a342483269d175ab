// Hex and base64 between bytes and text for kiv:bytes: a loop in script
// took several times what the same loop takes here, on large files the most.
#define KIV_SOURCE "kivbytecodec"

#include <cstdint>
#include <cstring>

#include <js/CallArgs.h>
#include <js/MemoryFunctions.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivcore.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Code -> value: 0..63 a digit of either alphabet, 64 white space, 65 '=', 255 anything else.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; i++) value[i] = 255;
    for (int i = 0; i < 64; i++) {
      value[static_cast<unsigned char>(kBase64[i])] = static_cast<uint8_t>(i);
      value[static_cast<unsigned char>(kBase64Url[i])] = static_cast<uint8_t>(i);
    }
    for (char c : {' ', '\t', '\r', '\n', '\f'}) value[static_cast<unsigned char>(c)] = 64;
    value[static_cast<unsigned char>('=')] = 65;
  }
};
constexpr DecodeTable kDecode;

int hexValue(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  c |= 32;
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// A string of `n` Latin-1 characters that `fill` writes; null with an exception.
template <typename Fill>
JSString* newAsciiString(JSContext* cx, size_t n, Fill fill) {
  if (n == 0) return JS_GetEmptyString(cx);
  auto* chars = static_cast<JS::Latin1Char*>(JS_string_malloc(cx, n));
  if (!chars) return nullptr;
  size_t written = fill(reinterpret_cast<char*>(chars));
  return JS_NewLatin1String(cx, JS::UniqueLatin1Chars(chars), written);
}

// The bytes of args[0] (any view, ByteArray or buffer) under `nogc`; false
// with a TypeError for anything else.
bool argBytes(JSContext* cx, const JS::CallArgs& args, const char* name, KivByteView* view,
              const JS::AutoRequireNoGC& nogc) {
  if (args.get(0).isObject() && kiv_viewBytes(&args[0].toObject(), view, nogc)) return true;
  JS_ReportErrorASCII(cx, "%s: the argument must be bytes", name);
  return false;
}

// bytesToHex(bytes) -> lower-case hex of every byte.
bool bytesToHex(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  size_t n;
  {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    if (!argBytes(cx, args, "bytesToHex", &view, nogc)) return false;
    n = view.length;
  }
  // The allocation may collect: the bytes are looked up again after it.
  JSString* s = newAsciiString(cx, n * 2, [&](char* o) {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    kiv_viewBytes(&args[0].toObject(), &view, nogc);
    size_t m = view.length < n ? view.length : n;
    for (size_t i = 0; i < m; i++) {
      o[2 * i] = kHexDigits[view.data[i] >> 4];
      o[2 * i + 1] = kHexDigits[view.data[i] & 15];
    }
    return m * 2;
  });
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// bytesToBase64(bytes, url) -> base64, padded; with `url` the URL alphabet, unpadded.
bool bytesToBase64(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  bool url = JS::ToBoolean(args.get(1));
  size_t n;
  {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    if (!argBytes(cx, args, "bytesToBase64", &view, nogc)) return false;
    n = view.length;
  }
  const char* digits = url ? kBase64Url : kBase64;
  JSString* s = newAsciiString(cx, (n + 2) / 3 * 4, [&](char* out) {
    JS::AutoCheckCannotGC nogc;
    KivByteView view;
    kiv_viewBytes(&args[0].toObject(), &view, nogc);
    size_t m = view.length < n ? view.length : n;
    const uint8_t* p = view.data;
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= m; i += 3) {
      uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
      *o++ = digits[v >> 18];
      *o++ = digits[(v >> 12) & 63];
      *o++ = digits[(v >> 6) & 63];
      *o++ = digits[v & 63];
    }
    if (i < m) {
      bool two = i + 1 < m;
      uint32_t v = (uint32_t(p[i]) << 16) | (two ? uint32_t(p[i + 1]) << 8 : 0);
      *o++ = digits[v >> 18];
      *o++ = digits[(v >> 12) & 63];
      if (two) *o++ = digits[(v >> 6) & 63];
      if (!url) {
        if (!two) *o++ = '=';
        *o++ = '=';
      }
    }
    return static_cast<size_t>(o - out);
  });
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// Runs `decode(chars, length, out, room)` over the string args[0] and the
// Uint8Array args[1]; false with a TypeError for other arguments.
template <typename Decode>
bool decodeInto(JSContext* cx, const JS::CallArgs& args, const char* name, Decode decode) {
  if (!args.get(0).isString() || !args.get(1).isObject() || !JS_IsUint8Array(&args[1].toObject())) {
    JS_ReportErrorASCII(cx, "%s: takes a string and a Uint8Array", name);
    return false;
  }
  JSLinearString* linear = JS_EnsureLinearString(cx, args[0].toString());
  if (!linear) return false;
  JS::AutoCheckCannotGC nogc;
  size_t n = JS::GetLinearStringLength(linear);
  bool shared;
  size_t room = JS_GetTypedArrayLength(&args[1].toObject());
  uint8_t* out = JS_GetUint8ArrayData(&args[1].toObject(), &shared, nogc);
  double r = JS::LinearStringHasLatin1Chars(linear)
                 ? decode(JS::GetLatin1LinearStringChars(nogc, linear), n, out, room)
                 : decode(JS::GetTwoByteLinearStringChars(nogc, linear), n, out, room);
  args.rval().setNumber(r);
  return true;
}

// hexDecodeInto(text, uint8array) -> the bytes written (pairs of digits, as
// many as fit), or -1 - i when pair i holds a character that is no hex digit.
bool hexDecodeInto(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return decodeInto(cx, args, "hexDecodeInto",
                    [](const auto* p, size_t n, uint8_t* out, size_t room) -> double {
                      size_t pairs = n / 2 < room ? n / 2 : room;
                      for (size_t i = 0; i < pairs; i++) {
                        int hi = hexValue(p[2 * i]), lo = hexValue(p[2 * i + 1]);
                        if ((hi | lo) < 0) return -1.0 - static_cast<double>(i);
                        out[i] = static_cast<uint8_t>((hi << 4) | lo);
                      }
                      return static_cast<double>(pairs);
                    });
}

// base64DecodeInto(text, uint8array) -> the bytes written: either alphabet,
// white space skipped, padding optional. -1 - i for a character at i that
// is no digit (or a digit after '='); -1 - length for a text cut short (a
// lone sixth bit, or more than two '='). Bytes past the array's end are dropped.
bool base64DecodeInto(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return decodeInto(cx, args, "base64DecodeInto",
                    [](const auto* p, size_t n, uint8_t* out, size_t room) -> double {
                      uint32_t acc = 0;
                      int bits = 0;
                      size_t j = 0, padding = 0;
                      for (size_t i = 0; i < n; i++) {
                        // Whole groups of four digits, the common case, at once.
                        while (bits == 0 && !padding && i + 4 <= n && j + 3 <= room &&
                               (p[i] | p[i + 1] | p[i + 2] | p[i + 3]) < 256) {
                          uint32_t a = kDecode.value[p[i]], b = kDecode.value[p[i + 1]];
                          uint32_t c = kDecode.value[p[i + 2]], d = kDecode.value[p[i + 3]];
                          if ((a | b | c | d) >= 64) break;
                          acc = (a << 18) | (b << 12) | (c << 6) | d;
                          out[j] = static_cast<uint8_t>(acc >> 16);
                          out[j + 1] = static_cast<uint8_t>(acc >> 8);
                          out[j + 2] = static_cast<uint8_t>(acc);
                          j += 3;
                          i += 4;
                        }
                        if (i >= n) break;
                        uint32_t c = p[i];
                        uint8_t d = c < 256 ? kDecode.value[c] : 255;
                        if (d == 64) continue;
                        if (d == 65) {
                          padding++;
                          continue;
                        }
                        if (d == 255 || padding) return -1.0 - static_cast<double>(i);
                        acc = ((acc << 6) | d) & 0xffffff;
                        bits += 6;
                        if (bits >= 8) {
                          bits -= 8;
                          if (j < room) out[j] = static_cast<uint8_t>((acc >> bits) & 0xff);
                          j++;
                        }
                      }
                      if (bits == 6 || padding > 2) return -1.0 - static_cast<double>(n);
                      return static_cast<double>(j < room ? j : room);
                    });
}

const JSFunctionSpec kByteCodecFunctions[] = {
    JS_FN("bytesToHex", bytesToHex, 1, JSPROP_ENUMERATE),
    JS_FN("bytesToBase64", bytesToBase64, 2, JSPROP_ENUMERATE),
    JS_FN("hexDecodeInto", hexDecodeInto, 2, JSPROP_ENUMERATE),
    JS_FN("base64DecodeInto", base64DecodeInto, 2, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineByteCodecs(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kByteCodecFunctions);
}
