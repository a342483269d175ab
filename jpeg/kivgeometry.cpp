// Geometry kernels: orientation transforms and separable resampling.
//
// Resampling works in integers from the weights on: every output is an exact
// sum of bytes times 16-bit weights, so the vector path and the scalar one
// give the same bytes in any order of addition. Only the weights come from
// double arithmetic, computed the same way on every path.
//
// Both passes run as "row" filters, a weighted sum of whole source rows into
// one destination row, which is independent of bpp and vectorises along the
// row. The horizontal pass gets the same shape by transposing strips of 32
// rows, filtering their columns as rows, and transposing back.
#include "kivgeometry.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool g_vectors = cpuHasAvx2();

// --- transforms -------------------------------------------------------------

// Where pixel (0, 0) of the result comes from, and the source steps (in
// bytes) for one step along a result row and one result row down.
struct Walk {
  ptrdiff_t origin, stepX, stepY;
};

Walk walkOf(const KivPixmapLayout& l, int op) {
  const ptrdiff_t bpp = l.bpp, bpr = l.bpr;
  const ptrdiff_t right = (static_cast<ptrdiff_t>(l.width) - 1) * bpp;
  const ptrdiff_t bottom = (static_cast<ptrdiff_t>(l.height) - 1) * bpr;
  switch (op) {
    case KIV_ORIENT_FLOP:
      return {right, -bpp, bpr};
    case KIV_ORIENT_ROTATE_180:
      return {right + bottom, -bpp, -bpr};
    case KIV_ORIENT_FLIP:
      return {bottom, bpp, -bpr};
    case KIV_ORIENT_TRANSPOSE:
      return {0, bpr, bpp};
    case KIV_ORIENT_ROTATE_90:
      return {bottom, -bpr, bpp};
    case KIV_ORIENT_TRANSVERSE:
      return {right + bottom, -bpr, -bpp};
    case KIV_ORIENT_ROTATE_270:
      return {right, bpr, -bpp};
    default:
      return {0, bpp, bpr};
  }
}

template <int B>
inline void copyPixel(uint8_t* d, const uint8_t* s, size_t bpp) {
  if (B > 0)
    memcpy(d, s, B);
  else
    memcpy(d, s, bpp);
}

// n pixels to consecutive places of d, from s, s + step, s + 2 step...
template <int B>
inline void copyRun(uint8_t* d, const uint8_t* s, ptrdiff_t step, size_t n, size_t bpp) {
  const size_t size = B > 0 ? B : bpp;
  if (B == 3 && step > 0 && n > 0) {
    // Four bytes a pixel, each spilling onto the next one's first byte (of
    // the same run, at a higher address on both sides); the last takes three.
    for (; n > 1; n--, d += 3, s += step) memcpy(d, s, 4);
    memcpy(d, s, 3);
    return;
  }
  for (size_t i = 0; i < n; i++, d += size, s += step) copyPixel<B>(d, s, bpp);
}

// Four by four RGB pixels at once for the turns whose result rows run along
// source rows (transpose, 90 degrees clockwise): each pixel widened to 32
// bits, the block transposed as words, narrowed again. Loads and stores take
// 16 bytes where the 4 past the 12 still lie in the same row (a store's are
// written again by the next block), else exactly 12.
__attribute__((target("avx2"))) void transposeBlocks3(const KivPixmapLayout& to, uint8_t* dst,
                                                      const uint8_t* src, const Walk& w, size_t tx, size_t ty,
                                                      size_t nx, size_t ny) {
  const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const size_t bpr = static_cast<size_t>(to.bpr);
  for (size_t y = ty; y + 4 <= ty + ny; y += 4) {
    const bool wideLoads = y + 6 <= to.height;
    for (size_t x = tx; x + 4 <= tx + nx; x += 4) {
      __m128i r[4];
      for (int i = 0; i < 4; i++) {
        const uint8_t* s =
            src + w.origin + static_cast<ptrdiff_t>(x + i) * w.stepX + static_cast<ptrdiff_t>(y) * 3;
        if (wideLoads) {
          r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        } else {
          int32_t tail;
          memcpy(&tail, s + 8, 4);
          r[i] = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), tail, 2);
        }
        r[i] = _mm_shuffle_epi8(r[i], widen);
      }
      const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
      const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
      const __m128i o[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                            _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
      const bool wideStores = x + 6 <= to.width;
      for (int j = 0; j < 4; j++) {
        uint8_t* d = dst + (y + j) * bpr + x * 3;
        const __m128i v = _mm_shuffle_epi8(o[j], narrow);
        if (wideStores) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        } else {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
          const int32_t tail = _mm_extract_epi32(v, 2);
          memcpy(d + 8, &tail, 4);
        }
      }
    }
  }
}

// Result rows walk across source rows: tiles keep both sides in cache.
template <int B>
void transformTiled(const KivPixmapLayout& to, uint8_t* dst, const uint8_t* src, const Walk& w) {
  constexpr size_t T = 32;
  const size_t bpp = static_cast<size_t>(to.bpp);
  const bool blocks = B == 3 && g_vectors && w.stepY == 3;
  for (size_t ty = 0; ty < to.height; ty += T) {
    const size_t y1 = std::min<size_t>(to.height, ty + T);
    for (size_t tx = 0; tx < to.width; tx += T) {
      const size_t n = std::min<size_t>(to.width, tx + T) - tx;
      size_t y = ty;
      if (blocks) {
        // The 4 x 4 blocks, then what is left of the tile's rows (a right
        // edge) and its last rows.
        const size_t bx = n / 4 * 4, by = (y1 - ty) / 4 * 4;
        transposeBlocks3(to, dst, src, w, tx, ty, bx, by);
        if (bx < n)
          for (size_t r = ty; r < ty + by; r++)
            copyRun<B>(dst + r * static_cast<size_t>(to.bpr) + (tx + bx) * bpp,
                       src + w.origin + static_cast<ptrdiff_t>(tx + bx) * w.stepX +
                           static_cast<ptrdiff_t>(r) * w.stepY,
                       w.stepX, n - bx, bpp);
        y = ty + by;
      }
      for (; y < y1; y++) {
        const uint8_t* s =
            src + w.origin + static_cast<ptrdiff_t>(tx) * w.stepX + static_cast<ptrdiff_t>(y) * w.stepY;
        copyRun<B>(dst + y * static_cast<size_t>(to.bpr) + tx * bpp, s, w.stepX, n, bpp);
      }
    }
  }
}

// Ops 1..4 keep rows whole: one run per row.
template <int B>
void transformRows(const KivPixmapLayout& to, uint8_t* dst, const uint8_t* src, const Walk& w) {
  const size_t bpp = static_cast<size_t>(to.bpp);
  for (size_t y = 0; y < to.height; y++) {
    const uint8_t* s = src + w.origin + static_cast<ptrdiff_t>(y) * w.stepY;
    uint8_t* d = dst + y * static_cast<size_t>(to.bpr);
    if (w.stepX > 0)
      memcpy(d, s, to.width * bpp);
    else
      copyRun<B>(d, s, w.stepX, to.width, bpp);
  }
}

// Swaps pixels a[i] and b[n - 1 - i] (b reversed); a == b reverses one run.
template <int B>
void swapReversed(uint8_t* a, uint8_t* b, size_t n, size_t bpp, bool reverse) {
  uint8_t t[64];
  const size_t size = B > 0 ? B : bpp;
  if (!reverse) {  // rows swapped whole
    for (size_t done = 0; done < n * size; done += sizeof t) {
      const size_t k = std::min(sizeof t, n * size - done);
      memcpy(t, a + done, k);
      memcpy(a + done, b + done, k);
      memcpy(b + done, t, k);
    }
    return;
  }
  const size_t pairs = a == b ? n / 2 : n;
  for (size_t i = 0; i < pairs; i++) {
    uint8_t* p = a + i * size;
    uint8_t* q = b + (n - 1 - i) * size;
    if (size <= sizeof t) {
      memcpy(t, p, size);
      memcpy(p, q, size);
      memcpy(q, t, size);
    } else {
      for (size_t c = 0; c < size; c++) std::swap(p[c], q[c]);
    }
  }
}

template <int B>
void transformInPlace(const KivPixmapLayout& l, uint8_t* bytes, int op) {
  const size_t bpp = static_cast<size_t>(l.bpp), bpr = static_cast<size_t>(l.bpr);
  const size_t h = l.height, w = l.width;
  if (op == KIV_ORIENT_FLOP) {
    for (size_t y = 0; y < h; y++) swapReversed<B>(bytes + y * bpr, bytes + y * bpr, w, bpp, true);
    return;
  }
  const bool reverse = op == KIV_ORIENT_ROTATE_180;
  for (size_t y = 0; y < h / 2; y++)
    swapReversed<B>(bytes + y * bpr, bytes + (h - 1 - y) * bpr, w, bpp, reverse);
  if (reverse && h % 2) swapReversed<B>(bytes + (h / 2) * bpr, bytes + (h / 2) * bpr, w, bpp, true);
}

template <int B>
void transformAs(const KivPixmapLayout& from, const uint8_t* src, int op, const KivPixmapLayout& to,
                 uint8_t* dst) {
  if (src == dst) {
    if (op >= KIV_ORIENT_FLOP && op <= KIV_ORIENT_FLIP) transformInPlace<B>(from, dst, op);
    return;
  }
  const Walk w = walkOf(from, op);
  if (kiv_orientationSwapsAxes(op))
    transformTiled<B>(to, dst, src, w);
  else
    transformRows<B>(to, dst, src, w);
}

}  // namespace

bool kiv_geometryUseVectors(bool enable) {
  g_vectors = enable && cpuHasAvx2();
  return g_vectors;
}

void kiv_geometryTransform(const KivPixmapLayout& from, const uint8_t* src, int op, const KivPixmapLayout& to,
                           uint8_t* dst) {
  if (to.width == 0 || to.height == 0 || to.bpp <= 0) return;
  switch (to.bpp) {
    case 1:
      return transformAs<1>(from, src, op, to, dst);
    case 2:
      return transformAs<2>(from, src, op, to, dst);
    case 3:
      return transformAs<3>(from, src, op, to, dst);
    case 4:
      return transformAs<4>(from, src, op, to, dst);
    default:
      return transformAs<0>(from, src, op, to, dst);
  }
}

// --- filters and weights ----------------------------------------------------

double kiv_filterSupport(int filter, double scale) {
  switch (filter) {
    case KIV_FILTER_AREA:
      return scale / 2 + 0.5;
    case KIV_FILTER_BILINEAR:
      return scale;
    case KIV_FILTER_MITCHELL:
      return 2 * scale;
    default:
      return 3 * scale;
  }
}

namespace {

// sin(pi y) for y in [0, 1] from its series, with only + and * (no libm, which
// picks its code by CPU), so the weights are the same on every machine.
inline double sinPi(double y) {
  y = y > 0.5 ? 1.0 - y : y;
  const double z = y * y;
  double sum = 5.3926646626081248e-10;
  sum = sum * z - 2.2948428997269856e-08;
  sum = sum * z + 7.9520540014755084e-07;
  sum = sum * z - 2.1915353447830204e-05;
  sum = sum * z + 0.00046630280576761234;
  sum = sum * z - 0.0073704309457143478;
  sum = sum * z + 0.082145886611128191;
  sum = sum * z - 0.59926452932079188;
  sum = sum * z + 2.5501640398773451;
  sum = sum * z - 5.1677127800499694;
  sum = sum * z + 3.1415926535897931;
  return y * sum;
}

// The filter at x = |d / scale|: 1 at 0, sinc(x) sinc(x / 3) below 3 with one
// sine (sin 3a = sin a (3 - 4 sin^2 a)), else 0. Both sides of the selects
// are computed, so that a loop over it has no branch and vectorises.
inline double lanczos3(double x) {
  const double s = sinPi(x / 3), s2 = s * s;
  const double v = 3 * s2 * (3 - 4 * s2) / (M_PI * M_PI * x * x);
  return x == 0.0 ? 1.0 : x < 3.0 ? v : 0.0;
}

}  // namespace

double kiv_filterWeight(int filter, double d, double scale) {
  if (filter == KIV_FILTER_AREA) {
    // Overlap of the source pixel [d - 1/2, d + 1/2] with the output pixel.
    const double overlap = std::min(d + 0.5, scale / 2) - std::max(d - 0.5, -scale / 2);
    return overlap > 0.0 ? overlap : 0.0;
  }
  const double x = std::fabs(d / scale);
  switch (filter) {
    case KIV_FILTER_BILINEAR:
      return x < 1.0 ? 1.0 - x : 0.0;
    case KIV_FILTER_MITCHELL: {
      const double b = 1.0 / 3, c = 1.0 / 3;
      if (x < 1.0)
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
      if (x < 2.0)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6;
      return 0.0;
    }
    default:
      return lanczos3(x);
  }
}

size_t kiv_resampleTapBound(uint32_t sourceSize, uint32_t targetSize, int filter) {
  if (sourceSize == 0 || targetSize == 0) return 0;
  const double scale = std::max(1.0, static_cast<double>(sourceSize) / targetSize);
  const double span = std::ceil(2 * kiv_filterSupport(filter, scale)) + 2;
  const size_t taps = span >= sourceSize ? sourceSize : static_cast<size_t>(span);
  return taps * targetSize;
}

namespace {

// The same operations either way (no fused multiply-add): the AVX2 copy only
// does them four at a time, and rounds without a call.
__attribute__((always_inline)) inline void weightsOf(uint32_t sourceSize, uint32_t targetSize, int filter,
                                                     uint32_t* first, uint32_t* count, uint32_t* offset,
                                                     int16_t* weights, void* work) {
  const double scale = static_cast<double>(sourceSize) / targetSize;
  const double stretch = std::max(1.0, scale);
  const double support = kiv_filterSupport(filter, stretch);
  const int64_t size = sourceSize;
  const int32_t one = 1 << KIV_RESAMPLE_BITS;
  // One output's weights, as doubles then as integers.
  const size_t bound = kiv_resampleTapBound(sourceSize, targetSize, filter) / targetSize;
  double* w = static_cast<double*>(work);
  int32_t* ki = reinterpret_cast<int32_t*>(w + bound);
  uint32_t at = 0;
  for (uint32_t i = 0; i < targetSize; i++) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(size, static_cast<int64_t>(std::ceil(center + support)));
    const int64_t n = hi - lo;
    if (filter == KIV_FILTER_LANCZOS3) {
      // kiv_filterWeight's steps inlined, so that the loop vectorises.
      // (lo + j) + 0.5 is exact either way; a double count lets it vectorise.
      const double at0 = static_cast<double>(lo) + 0.5;
      for (int32_t j = 0; j < static_cast<int32_t>(n); j++)
        w[j] = lanczos3(std::fabs((at0 + j - center) / stretch));
    } else {
      for (int64_t j = 0; j < n; j++)
        w[j] = kiv_filterWeight(filter, static_cast<double>(lo + j) + 0.5 - center, stretch);
    }
    double total = 0.0;
    for (int64_t j = 0; j < n; j++) total += w[j];
    offset[i] = at;
    if (!(n > 0 && total > 0.0)) {
      // Nothing under the filter: the nearest source pixel alone.
      first[i] = static_cast<uint32_t>(std::min<int64_t>(size - 1, static_cast<int64_t>(center)));
      count[i] = 1;
      weights[at++] = static_cast<int16_t>(one);
      continue;
    }
    int32_t sum = 0;
    int64_t best = 0;
    for (int64_t j = 0; j < n; j++) {
      ki[j] = static_cast<int32_t>(std::floor(w[j] / total * one + 0.5));
      sum += ki[j];
      if (ki[j] > ki[best]) best = j;
    }
    ki[best] += one - sum;
    int64_t a = 0, b = n;
    while (a < b && ki[a] == 0) a++;
    while (b > a && ki[b - 1] == 0) b--;
    first[i] = static_cast<uint32_t>(lo + a);
    count[i] = static_cast<uint32_t>(b - a);
    for (int64_t j = a; j < b; j++) weights[at++] = static_cast<int16_t>(ki[j]);
  }
}

__attribute__((target("avx2"))) void weightsAvx2(uint32_t sourceSize, uint32_t targetSize, int filter,
                                                 uint32_t* first, uint32_t* count, uint32_t* offset,
                                                 int16_t* weights, void* work) {
  weightsOf(sourceSize, targetSize, filter, first, count, offset, weights, work);
}

}  // namespace

void kiv_resampleWeights(uint32_t sourceSize, uint32_t targetSize, int filter, uint32_t* first,
                         uint32_t* count, uint32_t* offset, int16_t* weights, void* work) {
  if (g_vectors)
    weightsAvx2(sourceSize, targetSize, filter, first, count, offset, weights, work);
  else
    weightsOf(sourceSize, targetSize, filter, first, count, offset, weights, work);
}

// --- row filter ---------------------------------------------------------------

namespace {

inline uint8_t rounded(int32_t acc) {
  const int32_t v = (acc + (1 << (KIV_RESAMPLE_BITS - 1))) >> KIV_RESAMPLE_BITS;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// out[b] = rounded(sum over t of w[t] * rows[t][b]) for b < n.
void filterRowScalar(const uint8_t* const* rows, const int16_t* w, uint32_t taps, uint8_t* out, size_t n) {
  int32_t acc[256];
  for (size_t b0 = 0; b0 < n; b0 += 256) {
    const size_t m = std::min<size_t>(256, n - b0);
    for (size_t b = 0; b < m; b++) acc[b] = 0;
    for (uint32_t t = 0; t < taps; t++) {
      const uint8_t* r = rows[t] + b0;
      const int32_t k = w[t];
      for (size_t b = 0; b < m; b++) acc[b] += r[b] * k;
    }
    for (size_t b = 0; b < m; b++) out[b0 + b] = rounded(acc[b]);
  }
}

// Two taps at once: bytes of both rows interleaved as 16-bit pairs meet the
// weight pair in one multiply-add. Unpacking and packing work per 128-bit
// lane in the same pattern, so the bytes come back in order.
struct Sums32 {
  __m256i a0, a1, a2, a3;
};

__attribute__((target("avx2"), always_inline)) inline void addPair(Sums32& a, __m256i p, __m256i q,
                                                                   __m256i pair) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(p, q), hi = _mm256_unpackhi_epi8(p, q);
  a.a0 = _mm256_add_epi32(a.a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
  a.a1 = _mm256_add_epi32(a.a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
  a.a2 = _mm256_add_epi32(a.a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
  a.a3 = _mm256_add_epi32(a.a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
}

__attribute__((target("avx2"), always_inline)) inline __m256i packSums(const Sums32& a) {
  const __m256i half = _mm256_set1_epi32(1 << (KIV_RESAMPLE_BITS - 1));
  const __m256i a0 = _mm256_srai_epi32(_mm256_add_epi32(a.a0, half), KIV_RESAMPLE_BITS);
  const __m256i a1 = _mm256_srai_epi32(_mm256_add_epi32(a.a1, half), KIV_RESAMPLE_BITS);
  const __m256i a2 = _mm256_srai_epi32(_mm256_add_epi32(a.a2, half), KIV_RESAMPLE_BITS);
  const __m256i a3 = _mm256_srai_epi32(_mm256_add_epi32(a.a3, half), KIV_RESAMPLE_BITS);
  return _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
}

inline int32_t weightPair(const int16_t* w) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[1])) << 16) |
                              static_cast<uint16_t>(w[0]));
}

// Weight pairs up to this many taps are made once per row, not per block.
constexpr uint32_t KEPT_PAIRS = 256;

__attribute__((target("avx2"), always_inline)) inline __m256i pairAt(const int32_t* pairs, const int16_t* w,
                                                                     uint32_t t) {
  return _mm256_set1_epi32(t / 2 < KEPT_PAIRS ? pairs[t / 2] : weightPair(w + t));
}

// 32 bytes of rows p and q, as 16-bit pairs, times the weight pair w into
// four sums (s0 .. s3), and with a second weight pair v into four more (u0 ..
// u3). Written out so that every sum stays in a register: the compiler
// spills some, and the loop then waits on memory. Sanitizers cannot see
// loads inside asm, so their builds take the same loads as intrinsics.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIV_CHECKED_LOADS 1
#else
#define KIV_CHECKED_LOADS 0
#endif
#define KIV_PAIR_UNPACK                \
  "vmovdqu %[p], %[t0]\n\t"            \
  "vmovdqu %[q], %[t1]\n\t"            \
  "vpunpcklbw %[t1], %[t0], %[t2]\n\t" \
  "vpunpckhbw %[t1], %[t0], %[t0]\n\t" \
  "vpunpcklbw %[z], %[t2], %[t1]\n\t"  \
  "vpunpckhbw %[z], %[t2], %[t2]\n\t"

__attribute__((target("avx2"), always_inline)) inline void sumOne(__m256i& s0, __m256i& s1, __m256i& s2,
                                                                  __m256i& s3, const uint8_t* p,
                                                                  const uint8_t* q, __m256i w, __m256i z) {
#if KIV_CHECKED_LOADS
  Sums32 a{s0, s1, s2, s3};
  addPair(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), w);
  s0 = a.a0, s1 = a.a1, s2 = a.a2, s3 = a.a3;
#else
  __m256i t0, t1, t2;
  asm(KIV_PAIR_UNPACK
      "vpmaddwd %[w], %[t1], %[t1]\n\t"
      "vpaddd %[t1], %[s0], %[s0]\n\t"
      "vpmaddwd %[w], %[t2], %[t2]\n\t"
      "vpaddd %[t2], %[s1], %[s1]\n\t"
      "vpunpcklbw %[z], %[t0], %[t1]\n\t"
      "vpunpckhbw %[z], %[t0], %[t0]\n\t"
      "vpmaddwd %[w], %[t1], %[t1]\n\t"
      "vpaddd %[t1], %[s2], %[s2]\n\t"
      "vpmaddwd %[w], %[t0], %[t0]\n\t"
      "vpaddd %[t0], %[s3], %[s3]"
      : [s0] "+x"(s0), [s1] "+x"(s1), [s2] "+x"(s2), [s3] "+x"(s3), [t0] "=&x"(t0), [t1] "=&x"(t1),
        [t2] "=&x"(t2)
      : [p] "m"(*reinterpret_cast<const __m256i*>(p)), [q] "m"(*reinterpret_cast<const __m256i*>(q)),
        [w] "x"(w), [z] "x"(z));
#endif
}

__attribute__((target("avx2"), always_inline)) inline void sumTwo(__m256i* s, __m256i* u, const uint8_t* p,
                                                                  const uint8_t* q, __m256i w, __m256i v,
                                                                  __m256i z) {
#if KIV_CHECKED_LOADS
  const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i qv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  Sums32 a{s[0], s[1], s[2], s[3]}, b{u[0], u[1], u[2], u[3]};
  addPair(a, pv, qv, w);
  addPair(b, pv, qv, v);
  s[0] = a.a0, s[1] = a.a1, s[2] = a.a2, s[3] = a.a3;
  u[0] = b.a0, u[1] = b.a1, u[2] = b.a2, u[3] = b.a3;
#else
  __m256i t0, t1, t2, t3;
  asm(KIV_PAIR_UNPACK
      "vpmaddwd %[w], %[t1], %[t3]\n\t"
      "vpaddd %[t3], %[s0], %[s0]\n\t"
      "vpmaddwd %[v], %[t1], %[t1]\n\t"
      "vpaddd %[t1], %[u0], %[u0]\n\t"
      "vpmaddwd %[w], %[t2], %[t3]\n\t"
      "vpaddd %[t3], %[s1], %[s1]\n\t"
      "vpmaddwd %[v], %[t2], %[t2]\n\t"
      "vpaddd %[t2], %[u1], %[u1]\n\t"
      "vpunpcklbw %[z], %[t0], %[t1]\n\t"
      "vpunpckhbw %[z], %[t0], %[t0]\n\t"
      "vpmaddwd %[w], %[t1], %[t3]\n\t"
      "vpaddd %[t3], %[s2], %[s2]\n\t"
      "vpmaddwd %[v], %[t1], %[t1]\n\t"
      "vpaddd %[t1], %[u2], %[u2]\n\t"
      "vpmaddwd %[w], %[t0], %[t3]\n\t"
      "vpaddd %[t3], %[s3], %[s3]\n\t"
      "vpmaddwd %[v], %[t0], %[t0]\n\t"
      "vpaddd %[t0], %[u3], %[u3]"
      : [s0] "+x"(s[0]), [s1] "+x"(s[1]), [s2] "+x"(s[2]), [s3] "+x"(s[3]), [u0] "+x"(u[0]), [u1] "+x"(u[1]),
        [u2] "+x"(u[2]), [u3] "+x"(u[3]), [t0] "=&x"(t0), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3)
      : [p] "m"(*reinterpret_cast<const __m256i*>(p)), [q] "m"(*reinterpret_cast<const __m256i*>(q)),
        [w] "x"(w), [v] "x"(v), [z] "x"(z));
#endif
}
#undef KIV_PAIR_UNPACK

// 64 bytes a step (a cache line of each row per pair of loads, eight
// independent sums), then 32, then the scalar filter. The `ahead` rows, at
// the same offsets, are fetched into cache along the way for the next call.
__attribute__((target("avx2"))) void filterRowAvx2(const uint8_t* const* rows, const int16_t* w,
                                                   uint32_t taps, uint8_t* out, size_t n,
                                                   const uint8_t* const* ahead, uint32_t aheadCount) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t pairs[KEPT_PAIRS];
  const uint32_t kept = std::min(taps / 2, KEPT_PAIRS);
  for (uint32_t j = 0; j < kept; j++) pairs[j] = weightPair(w + 2 * j);
  size_t b = 0;
  if (taps / 2 <= KEPT_PAIRS) {
    for (; b + 64 <= n; b += 64) {
      for (uint32_t j = 0; j < aheadCount; j++)
        _mm_prefetch(reinterpret_cast<const char*>(ahead[j] + b), _MM_HINT_T0);
      __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero;
      const uint8_t* const* r = rows;
      for (uint32_t j = 0; j < kept; j++, r += 2) {
        const __m256i pair = _mm256_set1_epi32(pairs[j]);
        sumOne(a0, a1, a2, a3, r[0] + b, r[1] + b, pair, zero);
        sumOne(a4, a5, a6, a7, r[0] + b + 32, r[1] + b + 32, pair, zero);
      }
      Sums32 x{a0, a1, a2, a3}, y{a4, a5, a6, a7};
      if (taps & 1) {
        const __m256i single = _mm256_set1_epi32(static_cast<uint16_t>(w[taps - 1]));
        addPair(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[taps - 1] + b)), zero, single);
        addPair(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[taps - 1] + b + 32)), zero,
                single);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), packSums(x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 32), packSums(y));
    }
  }
  for (; b + 32 <= n; b += 32) {
    Sums32 x{zero, zero, zero, zero};
    uint32_t t = 0;
    for (; t + 2 <= taps; t += 2)
      addPair(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + b)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + b)), pairAt(pairs, w, t));
    if (t < taps)
      addPair(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + b)), zero,
              _mm256_set1_epi32(static_cast<uint16_t>(w[t])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), packSums(x));
  }
  if (b < n) {
    const uint8_t* tail[1024];
    const uint8_t* const* r = rows;
    if (taps <= 1024) {
      for (uint32_t t = 0; t < taps; t++) tail[t] = rows[t] + b;
      filterRowScalar(tail, w, taps, out + b, n - b);
    } else {
      // Very long filters: walk the tail a byte at a time.
      for (size_t i = b; i < n; i++) {
        int32_t acc = 0;
        for (uint32_t t = 0; t < taps; t++) acc += r[t][i] * w[t];
        out[i] = rounded(acc);
      }
    }
  }
}

struct AxisPlan {
  uint32_t* first;
  uint32_t* count;
  uint32_t* offset;
  int16_t* weights;
  uint32_t maxTaps;
  uint32_t sourceSize;
};

// Rows of the pass: row pointers for the taps of output i.
void filterOne(const AxisPlan& plan, uint32_t i, const uint8_t* base, size_t stride, const uint8_t** rows,
               uint8_t* out, size_t n, bool vectors, const uint8_t* const* ahead = nullptr,
               uint32_t aheadCount = 0) {
  const uint32_t f = plan.first[i], c = plan.count[i];
  for (uint32_t t = 0; t < c; t++) rows[t] = base + (static_cast<size_t>(f) + t) * stride;
  const int16_t* w = plan.weights + plan.offset[i];
  if (vectors)
    filterRowAvx2(rows, w, c, out, n, ahead, aheadCount);
  else
    filterRowScalar(rows, w, c, out, n);
}

// One output's window as pairs of source rows (2m, 2m + 1) counted from row
// 0, so that neighbouring outputs meet the same pairs: weight pairs for pair
// indexes from .. to - 1, with 0 for a row outside the window.
struct RowPairs {
  uint32_t from, to;
  int32_t weights[KEPT_PAIRS + 1];
};

bool rowPairsOf(const AxisPlan& plan, uint32_t i, RowPairs& r) {
  const uint32_t f = plan.first[i], c = plan.count[i];
  const int16_t* w = plan.weights + plan.offset[i];
  r.from = f / 2;
  r.to = static_cast<uint32_t>((static_cast<uint64_t>(f) + c + 1) / 2);
  if (r.to - r.from > KEPT_PAIRS + 1) return false;
  for (uint32_t m = r.from; m < r.to; m++) {
    const int64_t j = 2 * static_cast<int64_t>(m) - f;  // -1 .. c - 1
    const uint16_t w0 = j >= 0 ? static_cast<uint16_t>(w[j]) : 0;
    const uint16_t w1 = j + 1 < c ? static_cast<uint16_t>(w[j + 1]) : 0;
    r.weights[m - r.from] = static_cast<int32_t>(static_cast<uint32_t>(w1) << 16 | w0);
  }
  return true;
}

// Two neighbouring outputs a and b at once, 32 bytes a step: where their
// windows overlap, each pair of source rows is loaded and unpacked once for
// both. Needs a.from <= b.from and a.to <= b.to; returns the bytes done (a
// multiple of 32), the rest is the caller's.
__attribute__((target("avx2"))) size_t filterPairAvx2(const uint8_t* base, size_t stride, uint32_t rowCount,
                                                      const RowPairs& a, const RowPairs& b, uint8_t* outA,
                                                      uint8_t* outB, size_t n, const uint8_t* const* ahead,
                                                      uint32_t aheadCount) {
  const __m256i zero = _mm256_setzero_si256();
  const uint32_t onlyA = std::min(a.to, b.from), both = a.to, onlyB = b.to;
  // The last pair may end one row past the image, with weight 0 there.
  auto rowsOf = [&](uint32_t m, size_t x, const uint8_t*& p, const uint8_t*& q) {
    p = base + 2 * static_cast<size_t>(m) * stride + x;
    q = 2 * static_cast<size_t>(m) + 1 < rowCount ? p + stride : p;
  };
  size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    if ((x & 63) == 0)
      for (uint32_t j = 0; j < aheadCount; j++)
        _mm_prefetch(reinterpret_cast<const char*>(ahead[j] + x), _MM_HINT_T0);
    __m256i s[4] = {zero, zero, zero, zero}, u[4] = {zero, zero, zero, zero};
    const uint8_t *p, *q;
    uint32_t m = a.from;
    for (; m < onlyA; m++) {
      rowsOf(m, x, p, q);
      sumOne(s[0], s[1], s[2], s[3], p, q, _mm256_set1_epi32(a.weights[m - a.from]), zero);
    }
    for (m = b.from; m < both; m++) {
      rowsOf(m, x, p, q);
      sumTwo(s, u, p, q, _mm256_set1_epi32(a.weights[m - a.from]), _mm256_set1_epi32(b.weights[m - b.from]),
             zero);
    }
    for (m = std::max(a.to, b.from); m < onlyB; m++) {
      rowsOf(m, x, p, q);
      sumOne(u[0], u[1], u[2], u[3], p, q, _mm256_set1_epi32(b.weights[m - b.from]), zero);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outA + x), packSums(Sums32{s[0], s[1], s[2], s[3]}));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outB + x), packSums(Sums32{u[0], u[1], u[2], u[3]}));
  }
  return x;
}

// Outputs y0 .. y0 + count - 1 of a vertical pass, two at a time, in column
// blocks narrow enough that the source rows under a run of outputs stay in
// the second-level cache, yet long enough that each source row comes from
// memory in one long run. While outputs are made, the rows the next ones add
// (or, at the end of a block, the first rows of the next block) are fetched.
void filterRows(const AxisPlan& plan, uint32_t y0, uint32_t count, const uint8_t* base, size_t stride,
                const uint8_t** rows, uint8_t* out, size_t n, size_t outStride, bool vectors) {
  constexpr size_t BLOCK = 1024;
  constexpr uint32_t AHEAD = 160;
  const uint8_t* ahead[AHEAD];
  RowPairs pa, pb;
  const uint32_t end = y0 + count;
  auto windowEnd = [&](uint32_t i) { return plan.first[i] + plan.count[i]; };
  for (size_t x0 = 0; x0 < n; x0 += BLOCK) {
    const size_t m = std::min(BLOCK, n - x0);
    for (uint32_t i = y0; i < end;) {
      const bool two = vectors && m >= 32 && i + 1 < end && rowPairsOf(plan, i, pa) &&
                       rowPairsOf(plan, i + 1, pb) && pa.from <= pb.from && pa.to <= pb.to;
      const uint32_t last = two ? i + 1 : i, following = last + 1;
      uint32_t from = 0, to = 0, a = 0;
      size_t next = x0;
      if (following < end) {
        from = std::max(windowEnd(last), plan.first[following]);
        to = windowEnd(std::min(following + 1, end - 1));
      } else if (x0 + BLOCK < n) {
        next = x0 + BLOCK;
        from = plan.first[y0];
        to = windowEnd(std::min(y0 + 1, end - 1));
      }
      // The next block may be narrower: fetch only what it reads.
      if (vectors && (next == x0 || n - next >= m))
        for (uint32_t r = from; r < to && a < AHEAD; r++)
          ahead[a++] = base + next + static_cast<size_t>(r) * stride;
      uint8_t* o = out + (i - y0) * outStride + x0;
      if (two) {
        const size_t done =
            filterPairAvx2(base + x0, stride, plan.sourceSize, pa, pb, o, o + outStride, m, ahead, a);
        if (done < m) {
          filterOne(plan, i, base + x0 + done, stride, rows, o + done, m - done, false);
          filterOne(plan, i + 1, base + x0 + done, stride, rows, o + outStride + done, m - done, false);
        }
      } else {
        filterOne(plan, i, base + x0, stride, rows, o, m, vectors, ahead, a);
      }
      i = following;
    }
  }
}

constexpr uint32_t STRIP = 32;

struct Scratch {
  uint8_t* next;
  template <typename T>
  T* take(uint64_t count) {
    T* p = reinterpret_cast<T*>(next);
    next += (count * sizeof(T) + 31) & ~static_cast<uint64_t>(31);
    return p;
  }
};

// Bytes of every piece, in the order kiv_resample takes them.
bool scratchPieces(const KivPixmapLayout& from, const KivPixmapLayout& to, int filter, uint64_t* pieces) {
  const uint64_t bpp = static_cast<uint64_t>(from.bpp);
  const uint64_t sw = from.width, dh = to.height, dw = to.width;
  auto round = [](uint64_t v) { return (v + 31) & ~static_cast<uint64_t>(31); };
  const uint64_t vTaps = kiv_resampleTapBound(from.height, to.height, filter);
  const uint64_t hTaps = kiv_resampleTapBound(from.width, to.width, filter);
  const uint64_t maxTaps = std::max(vTaps / std::max<uint64_t>(1, dh), hTaps / std::max<uint64_t>(1, dw));
  if (sw > (1ull << 31) || dw > (1ull << 31) || dh > (1ull << 31) || bpp > (1ull << 20)) return false;
  pieces[0] = 3 * round(dh * 4) + round(vTaps * 2);     // vertical plan
  pieces[1] = 3 * round(dw * 4) + round(hTaps * 2);     // horizontal plan
  pieces[2] = round(maxTaps * sizeof(const uint8_t*));  // row pointers
  pieces[3] = round(STRIP * sw * bpp);                  // strip of vertical results
  pieces[4] = round(STRIP * sw * bpp);                  // the strip transposed
  pieces[5] = round(STRIP * dw * bpp);                  // its filtered columns
  pieces[6] = round(maxTaps * 12);                      // one output's weights being made
  return true;
}

AxisPlan planAxis(Scratch& s, uint32_t sourceSize, uint32_t targetSize, int filter, void* work) {
  AxisPlan p;
  p.first = s.take<uint32_t>(targetSize);
  p.count = s.take<uint32_t>(targetSize);
  p.offset = s.take<uint32_t>(targetSize);
  p.weights = s.take<int16_t>(kiv_resampleTapBound(sourceSize, targetSize, filter));
  kiv_resampleWeights(sourceSize, targetSize, filter, p.first, p.count, p.offset, p.weights, work);
  p.sourceSize = sourceSize;
  p.maxTaps = 0;
  for (uint32_t i = 0; i < targetSize; i++) p.maxTaps = std::max(p.maxTaps, p.count[i]);
  return p;
}

}  // namespace

bool kiv_resampleScratch(const KivPixmapLayout& from, const KivPixmapLayout& to, int filter,
                         uint64_t* bytes) {
  uint64_t pieces[7];
  if (!scratchPieces(from, to, filter, pieces)) return false;
  *bytes = 0;
  for (uint64_t p : pieces) *bytes += p;
  return true;
}

void kiv_resample(const KivPixmapLayout& from, const uint8_t* src, const KivPixmapLayout& to, uint8_t* dst,
                  int filter, void* scratch) {
  if (from.width == 0 || from.height == 0 || to.width == 0 || to.height == 0 || to.bpp <= 0) return;
  const bool vectors = g_vectors;
  const size_t bpp = static_cast<size_t>(to.bpp);
  const size_t sw = from.width, dw = to.width, dh = to.height;
  const size_t rowBytes = sw * bpp;
  const bool vertical = from.height != to.height, horizontal = from.width != to.width;

  uint64_t pieces[7] = {};
  scratchPieces(from, to, filter, pieces);
  uint8_t* base = static_cast<uint8_t*>(scratch);
  void* work = base + pieces[0] + pieces[1] + pieces[2] + pieces[3] + pieces[4] + pieces[5];
  Scratch s{base};
  AxisPlan v{}, h{};
  if (vertical) v = planAxis(s, from.height, to.height, filter, work);
  s.next = base + pieces[0];
  if (horizontal) h = planAxis(s, from.width, to.width, filter, work);
  s.next = static_cast<uint8_t*>(scratch) + pieces[0] + pieces[1];
  const uint8_t** rows = s.take<const uint8_t*>(pieces[2] / sizeof(const uint8_t*));
  uint8_t* strip = s.take<uint8_t>(pieces[3]);
  uint8_t* columns = s.take<uint8_t>(pieces[4]);
  uint8_t* filtered = s.take<uint8_t>(pieces[5]);

  if (!horizontal) {
    if (vertical)
      filterRows(v, 0, static_cast<uint32_t>(dh), src, static_cast<size_t>(from.bpr), rows, dst, rowBytes,
                 static_cast<size_t>(to.bpr), vectors);
    else
      for (size_t y = 0; y < dh; y++)
        memcpy(dst + y * static_cast<size_t>(to.bpr), src + y * static_cast<size_t>(from.bpr), rowBytes);
    return;
  }
  for (size_t y0 = 0; y0 < dh; y0 += STRIP) {
    const uint32_t r = static_cast<uint32_t>(std::min<size_t>(STRIP, dh - y0));
    const uint8_t* stripBytes;
    size_t stripBpr;
    if (vertical) {
      filterRows(v, static_cast<uint32_t>(y0), r, src, static_cast<size_t>(from.bpr), rows, strip, rowBytes,
                 rowBytes, vectors);
      stripBytes = strip;
      stripBpr = rowBytes;
    } else {
      stripBytes = src + y0 * static_cast<size_t>(from.bpr);
      stripBpr = static_cast<size_t>(from.bpr);
    }
    // Columns of the strip become rows of r pixels.
    const size_t colBytes = r * bpp;
    const KivPixmapLayout stripLayout{static_cast<uint32_t>(sw), r, to.bpp, static_cast<int32_t>(stripBpr)};
    const KivPixmapLayout colLayout{r, static_cast<uint32_t>(sw), to.bpp, static_cast<int32_t>(colBytes)};
    kiv_geometryTransform(stripLayout, stripBytes, KIV_ORIENT_TRANSPOSE, colLayout, columns);
    filterRows(h, 0, static_cast<uint32_t>(dw), columns, colBytes, rows, filtered, colBytes, colBytes,
               vectors);
    const KivPixmapLayout filteredLayout{r, static_cast<uint32_t>(dw), to.bpp,
                                         static_cast<int32_t>(colBytes)};
    const KivPixmapLayout outLayout{static_cast<uint32_t>(dw), r, to.bpp, to.bpr};
    kiv_geometryTransform(filteredLayout, filtered, KIV_ORIENT_TRANSPOSE, outLayout,
                          dst + y0 * static_cast<size_t>(to.bpr));
  }
}
