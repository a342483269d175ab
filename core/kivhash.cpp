// Message digests for kiv:crypto's createHash: SHA-256 and SHA-1 (with the
// x86 SHA instructions where the processor has them) and MD5. A digest's
// whole state lives in a Uint8Array the script holds, so there is no native
// object to trace or finalise.
#define KIV_SOURCE "kivhash"

#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include <js/ArrayBuffer.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivcore.h"

namespace {

// Numbered from 1 so that 0 can mean no algorithm: finish() writes 0 to spend a state, and
// stateOf() accepts only values from kSha256 to kMd5, so a new entry must keep the range unbroken
// and move that upper bound.
enum Algorithm : uint32_t { kSha256 = 1, kSha1 = 2, kMd5 = 3 };

// Lives as raw bytes inside a script's Uint8Array, so it must stay plain data with no pointers or
// destructors. stateOf() recognises it by its exact size.
struct State {
  uint32_t algorithm;
  uint32_t scalar;  // 1: the plain code (asked for by tests, or no SHA instructions)
  uint64_t length;  // bytes so far
  // The chaining value: SHA-256 uses all eight words, SHA-1 the first five, MD5 the first four.
  uint32_t h[8];
  // The tail of the input that does not yet make a whole 64-byte block; `filled` counts its valid
  // bytes, and update() leaves that count between 0 and 63.
  uint8_t block[64];
  uint32_t filled;
};

// n must be 1 to 31: with 0 the right shift would be by 32, which C++ leaves undefined. The same
// holds for rotr.
inline uint32_t rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
inline uint32_t rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
// Built byte by byte, so p needs no alignment: 01 02 03 04 gives 0x01020304 here and 0x04030201
// from le32.
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The standards' constants, from their definitions: SHA-256's K and H from
// the cube and square roots of the first primes, MD5's T from the sine.
struct Constants {
  uint32_t sha256K[64];
  uint32_t sha256H[8];
  uint32_t md5T[64];
  Constants() {
    int primes[64], n = 0;
    // Trial division until 64 primes are found, 2 up to 311. SHA-256's K uses them all, its H only
    // the first eight, 2 to 19.
    for (int c = 2; n < 64; c++) {
      bool prime = true;
      for (int d = 2; d * d <= c; d++)
        if (c % d == 0) prime = false;
      if (prime) primes[n++] = c;
    }
    for (int i = 0; i < 64; i++) {
      // Multiplying the fractional part by 2^32 and truncating keeps its first 32 bits: the cube
      // root of 2 is 1.2599..., and 0.2599... becomes 0x428A2F98.
      long double r = cbrtl(static_cast<long double>(primes[i]));
      sha256K[i] = static_cast<uint32_t>((r - floorl(r)) * 4294967296.0L);
      // The sine's argument is i + 1 in radians, so entry 0 is |sin 1| = 0.8414..., which becomes
      // 0xD76AA478.
      md5T[i] = static_cast<uint32_t>(fabsl(sinl(static_cast<long double>(i + 1))) * 4294967296.0L);
    }
    for (int i = 0; i < 8; i++) {
      long double r = sqrtl(static_cast<long double>(primes[i]));
      sha256H[i] = static_cast<uint32_t>((r - floorl(r)) * 4294967296.0L);
    }
  }
};
// Made on the first digest, not at every start of the library.
const Constants& constants() {
  // A function-local static: C++ builds it once, and other threads arriving meanwhile wait until
  // it is complete.
  static const Constants c;
  return c;
}

// Folds `blocks` whole 64-byte blocks into h in place; with a count of 0 it leaves h as it was.
// The other block functions keep the same contract, which lets compress() swap them.
void sha256Scalar(uint32_t* h, const uint8_t* p, size_t blocks) {
  const Constants& kC = constants();
  for (; blocks--; p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) w[i] = be32(p + 4 * i);
    // Stretches the block's 16 words to 64, each from words 2, 7, 15 and 16 places back, so the
    // loop must run upwards.
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kC.sha256K[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the chaining value it started from, not stored over it; the
    // next block starts from these sums.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

// Four rounds a step: the message vector V[t] lives in m[t % 4], and the
// schedule's next vectors are built while the rounds run.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256Ni(uint32_t* h, const uint8_t* p, size_t blocks) {
  const Constants& kC = constants();
  // Reverses the bytes within each 32-bit lane and leaves the lanes in place, turning big-endian
  // message words into native ones.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The SHA instructions want the state as ABEF and CDGH, not as h stores it. The variable names
  // list lanes from highest to lowest, so a load of h[0..3] is dcba. The next five lines regroup
  // the eight words, and the end of the function undoes it.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks--; p += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    __m128i m[4];
#pragma GCC unroll 16
    for (int t = 0; t < 16; t++) {
      if (t < 4)
        m[t] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t)), order);
      __m128i wk =
          _mm_add_epi32(m[t & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kC.sha256K + 4 * t)));
      // Does two rounds with the low two lanes of wk. The result is the new ABEF while the old
      // abef becomes CDGH, so the second call below swaps the roles back and both names are right
      // again after each step.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      // Finishes V[t + 1], for vectors 4 to 15. At t = 3, m[0] gets words 16 to 19: it already
      // holds the msg1 part of V[0], the alignr adds words 9 to 12 from V[2] and V[3], and msg2
      // adds the part that depends on V[3].
      if (t >= 3 && t <= 14) {
        __m128i next = _mm_add_epi32(m[(t + 1) & 3], _mm_alignr_epi8(m[t & 3], m[(t + 3) & 3], 4));
        m[(t + 1) & 3] = _mm_sha256msg2_epu32(next, m[t & 3]);
      }
      // The shuffle brings the high two lanes of wk down, since the instruction reads only the low
      // two.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
      // Starts V[t + 3] in the slot of V[t - 1]. This must follow the block above, which still
      // needs V[t - 1] unchanged for its alignr.
      if (t >= 1 && t <= 12) m[(t + 3) & 3] = _mm_sha256msg1_epu32(m[(t + 3) & 3], m[t & 3]);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  // Back from ABEF and CDGH to the order of h, a in the lowest lane.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

void sha1(uint32_t* h, const uint8_t* p, size_t blocks) {
  for (; blocks--; p += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = be32(p + 4 * i);
    // Unlike SHA-256's schedule, this is a plain XOR of four earlier words, rotated left by one.
    for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 80
    for (int i = 0; i < 80; i++) {
      uint32_t f, k;
      // Four phases of 20 rounds, each with its own mixing function and constant; the second and
      // fourth share the function and differ only in k.
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

// Four rounds a step, as for SHA-256: V[t] in m[t % 4], E alternating
// between two registers.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1Ni(uint32_t* h, const uint8_t* p, size_t blocks) {
  // Reverses all 16 bytes, not just those within each lane: the SHA-1 instructions expect the
  // earliest word in the highest lane. The 0x1B shuffles of h serve the same order.
  const __m128i order = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  // E sits in the highest lane. The lower lanes must be zero, because step 0 adds m[0] with a
  // plain addition and words 1 to 3 have to come through unchanged; sha1nexte at the end of a
  // block keeps them zero.
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks--; p += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m[4], e1 = e0;
#pragma GCC unroll 20
    for (int t = 0; t < 20; t++) {
      if (t < 4)
        m[t] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t)), order);
      __m128i& e = t & 1 ? e1 : e0;
      __m128i& other = t & 1 ? e0 : e1;
      // From step 1 on, sha1nexte derives E by rotating the A saved four rounds earlier, which is
      // what `other = abcd` stores for the next step. At step 0, E comes straight from the
      // chaining value and must not be rotated.
      e = t == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[t & 3]);
      other = abcd;
      // A new vector takes three steps: V[4] starts as V[0] with msg1 at t = 1, gets V[2] XORed in
      // at t = 2, and is finished here with V[3] at t = 3. The bounds on t stop the work at V[19],
      // the last one used.
      if (t >= 3 && t <= 18) m[(t + 1) & 3] = _mm_sha1msg2_epu32(m[(t + 1) & 3], m[t & 3]);
      // Five steps make one phase of 20 rounds. The phase number is an immediate operand of the
      // instruction and so must be a constant in each case.
      switch (t / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
          break;
      }
      if (t >= 1 && t <= 16) m[(t + 3) & 3] = _mm_sha1msg1_epu32(m[(t + 3) & 3], m[t & 3]);
      if (t >= 2 && t <= 17) m[(t + 2) & 3] = _mm_xor_si128(m[(t + 2) & 3], m[t & 3]);
    }
    // After step 19, e0 holds the abcd from before the last four rounds, so this both derives the
    // final E from it and adds the block's starting E.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

void md5(uint32_t* h, const uint8_t* p, size_t blocks) {
  const Constants& kC = constants();
  static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (; blocks--; p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = le32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      // g is the message word this step reads. Multiples of 16 vanish under the mask, so i needs
      // no reduction to its round: i = 16 gives 81 & 15 = 1, and i = 17 gives 86 & 15 = 6.
      int g, round = i >> 4;
      // F and G in their shorter, equal forms.
      if (round == 0) {
        f = d ^ (b & (c ^ d));
        g = i;
      } else if (round == 1) {
        f = c ^ (d & (b ^ c));
        g = (5 * i + 1) & 15;
      } else if (round == 2) {
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
      }
      // The old d becomes the new a, but a is still needed in the sum for b, so d waits in t until
      // that is done.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + kC.md5T[i] + x[g], kShift[round][i & 3]);
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
}

// From CPUID, which GCC and clang both read the same way (clang's
// __builtin_cpu_supports knows no "sha").
bool hasShaInstructions() {
  // The three features are those named in the target attributes of sha256Ni and sha1Ni; running
  // either without them would be an illegal instruction.
  static const bool has = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Kept in booleans because the second CPUID query overwrites c.
    bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
  }();
  return has;
}

// `scalar` matters only to the two SHA algorithms; MD5 has a single implementation. The default
// case is MD5 because stateOf() lets no other value through.
void compress(State* s, const uint8_t* p, size_t blocks) {
  switch (s->algorithm) {
    case kSha256:
      if (s->scalar)
        sha256Scalar(s->h, p, blocks);
      else
        sha256Ni(s->h, p, blocks);
      break;
    case kSha1:
      if (s->scalar)
        sha1(s->h, p, blocks);
      else
        sha1Ni(s->h, p, blocks);
      break;
    default:
      md5(s->h, p, blocks);
      break;
  }
}

// Tops up a partial block first, then compresses whole blocks straight from p, then keeps the
// rest. With 60 bytes waiting and 200 arriving, 4 complete the block, 192 go through as three
// blocks and 4 are stored.
void update(State* s, const uint8_t* p, size_t n) {
  s->length += n;
  if (s->filled) {
    size_t take = 64 - s->filled < n ? 64 - s->filled : n;
    memcpy(s->block + s->filled, p, take);
    s->filled += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    // The input ran out before the block was full; going on would overwrite the bytes just
    // gathered.
    if (s->filled < 64) return;
    compress(s, s->block, 1);
    s->filled = 0;
  }
  compress(s, p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  memcpy(s->block, p, n);
  s->filled = static_cast<uint32_t>(n);
}

// The state in a Uint8Array argument, or null. Valid only while no GC can run.
State* stateOf(JS::HandleValue v, const JS::AutoRequireNoGC&) {
  JSObject* o = v.isObject() ? &v.toObject() : nullptr;
  size_t length = 0;
  bool shared = false;
  uint8_t* data = nullptr;
  if (!o || !JS_GetObjectAsUint8Array(o, &length, &shared, &data) || length != sizeof(State) || shared)
    return nullptr;
  auto* s = reinterpret_cast<State*>(data);
  return s->algorithm >= kSha256 && s->algorithm <= kMd5 ? s : nullptr;
}

// Pads, writes the digest to `out` and spends the state; the digest's size.
size_t finish(State* s, uint8_t* out) {
  // Taken before the padding goes through update(), which adds to length.
  uint64_t bits = s->length * 8;
  // 72 bytes is the longest case: with 56 bytes waiting, the padding is 64 and the length field 8.
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes past a block boundary, leaving 8 for the length. 55 waiting bytes need 1 byte
  // of padding and end in the same block; 56 no longer fit and run into a second one.
  size_t padding = (s->filled < 56 ? 56 : 120) - s->filled;
  for (int i = 0; i < 8; i++)
    pad[padding + i] = static_cast<uint8_t>(s->algorithm == kMd5 ? bits >> (8 * i) : bits >> (56 - 8 * i));
  // Ends exactly on a block boundary, so everything has been compressed when h is read below.
  update(s, pad, padding + 8);
  int words = s->algorithm == kSha256 ? 8 : s->algorithm == kSha1 ? 5 : 4;
  for (int i = 0; i < words; i++) {
    uint32_t v = s->h[i];
    for (int b = 0; b < 4; b++)
      out[4 * i + b] = static_cast<uint8_t>(s->algorithm == kMd5 ? v >> (8 * b) : v >> (24 - 8 * b));
  }
  s->algorithm = 0;  // spent: a second digest or update is refused
  return static_cast<size_t>(words) * 4;
}

}  // namespace

// hashInit(name, scalar = false) -> a Uint8Array holding a fresh state, or
// null for an unknown name ("sha256", "sha1", "md5").
static bool kiv_core_hashInit(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Set first, so that the early return and the unknown-name path both give null.
  args.rval().setNull();
  if (!args.get(0).isString()) return true;
  JS::RootedString name(cx, args[0].toString());
  State s{};
  // SHA-1 starts from MD5's four words and one more.
  static const uint32_t kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  bool match = false;
  if (JS_StringEqualsAscii(cx, name, "sha256", &match) && match) {
    s.algorithm = kSha256;
    memcpy(s.h, constants().sha256H, sizeof s.h);
  } else if (JS_StringEqualsAscii(cx, name, "sha1", &match) && match) {
    s.algorithm = kSha1;
    memcpy(s.h, kSha1Start, 5 * sizeof(uint32_t));
  } else if (JS_StringEqualsAscii(cx, name, "md5", &match) && match) {
    s.algorithm = kMd5;
    memcpy(s.h, kSha1Start, 4 * sizeof(uint32_t));
  } else {
    // Reached when no name matched, but also when a comparison itself failed; only the pending
    // exception tells the two apart.
    return !JS_IsExceptionPending(cx);
  }
  // Chosen once here, not for every block.
  s.scalar = JS::ToBoolean(args.get(1)) || !hasShaInstructions() ? 1 : 0;
  JSObject* array = kiv_newBytes(cx, &s, sizeof s);
  if (!array) return false;
  args.rval().setObject(*array);
  return true;
}

// hashUpdate(state, bytes): adds the bytes of a ByteArray or any
// ArrayBufferView window (an ArrayBuffer too) to the digest.
static bool kiv_core_hashUpdate(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Recorded here and reported after the scope, because creating an error can allocate and so
  // collect, which the scope forbids.
  const char* error = nullptr;
  {
    JS::AutoCheckCannotGC nogc;
    State* s = stateOf(args.get(0), nogc);
    KivByteView view;
    if (!s)
      error = "hashUpdate: not a digest state (or one already digested)";
    else if (!args.get(1).isObject() || !kiv_viewBytes(&args[1].toObject(), &view, nogc))
      error = "hashUpdate: the data must be bytes";
    else if (view.length)
      update(s, view.data, view.length);
  }
  if (error) {
    JS_ReportErrorASCII(cx, "%s", error);
    return false;
  }
  args.rval().setUndefined();
  return true;
}

// hashDigest(state) -> a new Uint8Array of the digest; the state is spent.
static bool kiv_core_hashDigest(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  uint8_t out[32];
  // 0 marks a refused state, as finish() returns 32, 20 or 16.
  size_t size = 0;
  {
    // The digest goes to a stack buffer so that the result array is allocated only after this
    // scope has closed.
    JS::AutoCheckCannotGC nogc;
    if (State* s = stateOf(args.get(0), nogc)) size = finish(s, out);
  }
  if (size == 0) {
    JS_ReportErrorASCII(cx, "hashDigest: not a digest state (or one already digested)");
    return false;
  }
  JSObject* array = kiv_newBytes(cx, out, size);
  if (!array) return false;
  args.rval().setObject(*array);
  return true;
}

static const JSFunctionSpec kHashNatives[] = {
    JS_FN("hashInit", kiv_core_hashInit, 2, JSPROP_ENUMERATE),
    JS_FN("hashUpdate", kiv_core_hashUpdate, 2, JSPROP_ENUMERATE),
    JS_FN("hashDigest", kiv_core_hashDigest, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_defineHash(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kHashNatives);
}
