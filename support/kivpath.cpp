// Reversible mapping between script path strings and OS path bytes.
#include "kivpath.h"

#include <cstdint>

#include <js/String.h>

#include "kivutf8.h"

static void putUtf8(std::string* out, uint32_t c) {
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char*>(bytes), kiv_utf8Encode(c, bytes));
}

bool kiv_pathEncode(const std::u16string& units, std::string* path) {
  path->clear();
  path->reserve(units.size());
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t c = units[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        i++;
      } else {
        return false;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // An escaped byte from kiv_pathDecode, or a stray half of a pair.
      if (c < 0xDC80 || c > 0xDCFF) return false;
      path->push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    putUtf8(path, c);
  }
  return true;
}

std::u16string kiv_pathDecode(const char* bytes, size_t count) {
  std::u16string out;
  out.reserve(count);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < count) {
    uint32_t c;
    // Overlong forms, encoded surrogates and values above U+10FFFF count as
    // malformed, so their bytes are escaped one by one.
    size_t len = kiv_utf8Decode(s + i, count - i, &c);
    if (len == 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + s[i]));
      i++;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

JSString* kiv_pathNewString(JSContext* cx, const char* bytes, size_t count) {
  // Most names are ASCII: made as one-byte strings, without the decoding.
  size_t i = 0;
  while (i < count && static_cast<unsigned char>(bytes[i]) < 0x80) i++;
  if (i == count) return JS_NewStringCopyN(cx, bytes, count);
  std::u16string units = kiv_pathDecode(bytes, count);
  return JS_NewUCStringCopyN(cx, units.data(), units.size());
}
