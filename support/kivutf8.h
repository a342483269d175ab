// The one UTF-8 codec of the system: one code point at a time, strict about
// what is well formed (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF), so that callers decide what a malformed byte becomes.
#pragma once

#include <cstddef>
#include <cstdint>

// Length of the well-formed sequence at s[0..n) with its code point in
// *code, or 0 when s does not start with one (n must be at least 1).
size_t kiv_utf8Decode(const unsigned char* s, size_t n, uint32_t* code);

// Writes code point c (at most U+10FFFF, no surrogate) as 1 to 4 bytes to
// out, which has room for 4; answers the count.
size_t kiv_utf8Encode(uint32_t c, unsigned char* out);
