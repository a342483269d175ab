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
  for (size_t i = 0; i < n; i++, d += size, s += step) copyPixel<B>(d, s, bpp);
}

// Result rows walk across source rows: tiles keep both sides in cache.
template <int B>
void transformTiled(const KivPixmapLayout& to, uint8_t* dst, const uint8_t* src, const Walk& w) {
  constexpr size_t T = 32;
  const size_t bpp = static_cast<size_t>(to.bpp);
  for (size_t ty = 0; ty < to.height; ty += T) {
    const size_t y1 = std::min<size_t>(to.height, ty + T);
    for (size_t tx = 0; tx < to.width; tx += T) {
      const size_t n = std::min<size_t>(to.width, tx + T) - tx;
      for (size_t y = ty; y < y1; y++) {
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

double sinc(double t) {
  if (t == 0.0) return 1.0;
  const double a = M_PI * t;
  return std::sin(a) / a;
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
      return x < 3.0 ? sinc(x) * sinc(x / 3) : 0.0;
  }
}

size_t kiv_resampleTapBound(uint32_t sourceSize, uint32_t targetSize, int filter) {
  if (sourceSize == 0 || targetSize == 0) return 0;
  const double scale = std::max(1.0, static_cast<double>(sourceSize) / targetSize);
  const double span = std::ceil(2 * kiv_filterSupport(filter, scale)) + 2;
  const size_t taps = span >= sourceSize ? sourceSize : static_cast<size_t>(span);
  return taps * targetSize;
}

void kiv_resampleWeights(uint32_t sourceSize, uint32_t targetSize, int filter, uint32_t* first,
                         uint32_t* count, uint32_t* offset, int16_t* weights, void* work) {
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
    double total = 0.0;
    for (int64_t j = 0; j < n; j++) {
      w[j] = kiv_filterWeight(filter, static_cast<double>(lo + j) + 0.5 - center, stretch);
      total += w[j];
    }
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
  for (; b + 64 <= n; b += 64) {
    for (uint32_t j = 0; j < aheadCount; j++)
      _mm_prefetch(reinterpret_cast<const char*>(ahead[j] + b), _MM_HINT_T0);
    Sums32 x{zero, zero, zero, zero}, y{zero, zero, zero, zero};
    uint32_t t = 0;
    for (; t + 2 <= taps; t += 2) {
      const __m256i pair = pairAt(pairs, w, t);
      const uint8_t* p = rows[t] + b;
      const uint8_t* q = rows[t + 1] + b;
      addPair(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), pair);
      addPair(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), pair);
    }
    if (t < taps) {
      const __m256i single = _mm256_set1_epi32(static_cast<uint16_t>(w[t]));
      addPair(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + b)), zero, single);
      addPair(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + b + 32)), zero, single);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), packSums(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 32), packSums(y));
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

// Outputs y0 .. y0 + count - 1 of a vertical pass, in column blocks narrow
// enough that the source rows under a run of outputs stay in the second-level
// cache, yet long enough that each source row comes from memory in one long
// run. While one output is made, the rows the next one adds (or, at the end
// of a block, the first rows of the next block) are fetched.
void filterRows(const AxisPlan& plan, uint32_t y0, uint32_t count, const uint8_t* base, size_t stride,
                const uint8_t** rows, uint8_t* out, size_t n, size_t outStride, bool vectors) {
  constexpr size_t BLOCK = 1024;
  constexpr uint32_t AHEAD = 160;
  const uint8_t* ahead[AHEAD];
  for (size_t x0 = 0; x0 < n; x0 += BLOCK) {
    const size_t m = std::min(BLOCK, n - x0);
    for (uint32_t k = 0; k < count; k++) {
      const uint32_t i = y0 + k;
      uint32_t from = 0, to = 0, a = 0;
      size_t next = x0;
      if (k + 1 < count) {
        from = std::max(plan.first[i] + plan.count[i], plan.first[i + 1]);
        to = plan.first[i + 1] + plan.count[i + 1];
      } else if (x0 + BLOCK < n) {
        next = x0 + BLOCK;
        from = plan.first[y0];
        to = from + plan.count[y0];
      }
      // The next block may be narrower: fetch only what it reads.
      if (vectors && (next == x0 || n - next >= m))
        for (uint32_t r = from; r < to && a < AHEAD; r++)
          ahead[a++] = base + next + static_cast<size_t>(r) * stride;
      filterOne(plan, i, base + x0, stride, rows, out + k * outStride + x0, m, vectors, ahead, a);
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

  uint64_t pieces[7];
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
    for (size_t x = 0; x < dw; x++)
      filterOne(h, static_cast<uint32_t>(x), columns, colBytes, rows, filtered + x * colBytes, colBytes,
                vectors);
    const KivPixmapLayout filteredLayout{r, static_cast<uint32_t>(dw), to.bpp,
                                         static_cast<int32_t>(colBytes)};
    const KivPixmapLayout outLayout{static_cast<uint32_t>(dw), r, to.bpp, to.bpr};
    kiv_geometryTransform(filteredLayout, filtered, KIV_ORIENT_TRANSPOSE, outLayout,
                          dst + y0 * static_cast<size_t>(to.bpr));
  }
}
