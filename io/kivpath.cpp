// Reversible mapping between script path strings and OS path bytes.
#include "kivpath.h"

#include <cstdint>

#include <js/String.h>

// Converts paths between UTF-16 script strings and OS bytes. Decoding turns well-formed UTF-8 into
// ordinary characters and every other byte into a lone low surrogate, 0xDC00 plus the byte;
// encoding turns such a surrogate back into that single byte. Paths that are not valid UTF-8
// therefore survive decoding and re-encoding, provided they hold no zero byte. The other direction
// is looser: the units 0xDCC3 0xDCA9 encode to C3 A9, which decodes as U+00E9.
static void putUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// On false, path keeps whatever was encoded before the refused unit. An empty string succeeds with
// an empty path.
bool kiv_pathEncode(const std::u16string& units, std::string* path) {
  path->clear();
  path->reserve(units.size());
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t c = units[i];
    // A NUL would end the path early wherever it is used as a C string.
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        i++;
      } else {
        return false;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // An escaped byte from kiv_pathDecode, or a stray half of a pair.
      if (c < 0xDC80 || c > 0xDCFF) return false;
      // Bypasses putUtf8, which would write three bytes: 0xDCE9 must become just E9.
      path->push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    putUtf8(path, c);
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not
// one (overlong forms, encoded surrogates and values above U+10FFFF count as
// malformed, so their bytes are escaped one by one).
static size_t sequenceLength(const unsigned char* s, size_t n, uint32_t* code) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  size_t len;
  uint32_t c, min;
  // C0 and C1 could only begin overlong forms, so they fall through to 0.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t k = 1; k < len; k++) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[k] & 0x3F);
  }
  // E0 80 80 yields 0, below min 0x800; ED A0 80 yields the surrogate 0xD800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return len;
}

std::u16string kiv_pathDecode(const char* bytes, size_t count) {
  std::u16string out;
  out.reserve(count);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < count) {
    uint32_t c;
    size_t len = sequenceLength(s + i, count - i, &c);
    if (len == 0) {
      // Bytes below 0x80 always decode, so this yields only 0xDC80 to 0xDCFF, the range
      // kiv_pathEncode accepts. Advancing one byte lets the next start a sequence: E2 82 41
      // becomes DCE2 DC82 0041.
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
  std::u16string units = kiv_pathDecode(bytes, count);
  return JS_NewUCStringCopyN(cx, units.data(), units.size());
}
