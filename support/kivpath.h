// Paths between script strings (UTF-16) and the operating system (bytes,
// normally UTF-8). Names on disk need not be valid UTF-8: each byte that does
// not decode is carried as the lone surrogate U+DC80..U+DCFF (as Python's
// surrogateescape does), so a name read from a directory reaches the same
// file when it comes back.
#pragma once

#include <string>

#include <jsapi.h>

// Script string to OS path. False for a lone surrogate outside
// U+DC80..U+DCFF and for a NUL, which would silently cut the path short.
[[nodiscard]] bool kiv_pathEncode(const std::u16string& units, std::string* path);

// OS bytes to UTF-16; never fails.
std::u16string kiv_pathDecode(const char* bytes, size_t count);

// OS bytes to a script string, or null with an exception pending.
JSString* kiv_pathNewString(JSContext* cx, const char* bytes, size_t count);
