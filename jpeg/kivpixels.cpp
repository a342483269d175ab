// Pixel kernels: component permutation, difference image, colour matrix,
// area subsampling and convolution over raw pixmaps.
//
// The results are fixed to the byte: double sums are added in the same
// order per output value on every path (vectors run one lane per output, and
// this file is built without fused multiply-add), and integer shortcuts are
// taken only where they give the very same numbers.
#include "kivpixels.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool g_vectors = cpuHasAvx2();
// Only for estimates whose error bound allows for it; exact sums never fuse.
const bool g_fma = __builtin_cpu_supports("fma");

inline uint8_t* rowOf(uint8_t* bytes, const KivPixmapLayout& l, size_t y) {
  return bytes + y * static_cast<size_t>(l.bpr);
}
inline const uint8_t* rowOf(const uint8_t* bytes, const KivPixmapLayout& l, size_t y) {
  return bytes + y * static_cast<size_t>(l.bpr);
}

// Below 0 or not a number: 0; above 255: 255; else truncated.
inline uint8_t matrixValue(double v) {
  if (!(v >= 0.0)) return 0;
  if (v > 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// acc / norm as the processor truncates to int32 (anything not representable,
// NaN included, becomes INT32_MIN), then clamped; a zero norm gives 255.
inline uint8_t convolveValue(double acc, double norm) {
  if (norm == 0.0) return 255;
  double q = acc / norm;
  int32_t v = (q > -2147483649.0 && q < 2147483648.0) ? static_cast<int32_t>(q) : INT32_MIN;
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

bool kiv_pixelsUseVectors(bool enable) {
  g_vectors = enable && cpuHasAvx2();
  return g_vectors;
}

// --- component swap and merge ----------------------------------------------

void kiv_pixelsSwap(const KivPixmapLayout& l, uint8_t* bytes, const int32_t* index, uint8_t* work) {
  const size_t bpp = static_cast<size_t>(l.bpp);
  for (size_t y = 0; y < l.height; y++) {
    uint8_t* p = rowOf(bytes, l, y);
    for (size_t x = 0; x < l.width; x++, p += bpp) {
      for (size_t i = 0; i < bpp; i++) work[i] = p[index[i]];
      memcpy(p, work, bpp);
    }
  }
}

void kiv_pixelsMerge(const KivPixmapLayout& l, uint8_t* bytes, const uint8_t* other, uint8_t* minimum,
                     uint8_t* maximum) {
  const size_t bpp = static_cast<size_t>(l.bpp);
  memset(minimum, 255, bpp);
  memset(maximum, 0, bpp);
  for (size_t y = 0; y < l.height; y++) {
    uint8_t* p = rowOf(bytes, l, y);
    const uint8_t* o = rowOf(other, l, y);
    for (size_t x = 0; x < l.width; x++, p += bpp, o += bpp) {
      for (size_t c = 0; c < bpp; c++) {
        int d = p[c] - o[c] + 127;
        d = d < 0 ? 0 : d > 255 ? 255 : d;
        p[c] = static_cast<uint8_t>(d);
        if (d > maximum[c]) maximum[c] = static_cast<uint8_t>(d);
        if (d < minimum[c]) minimum[c] = static_cast<uint8_t>(d);
      }
    }
  }
}

// --- colour matrix ----------------------------------------------------------

namespace {

void matrixPixels(uint8_t* p, size_t count, size_t bpp, const double* m, const double* delta, double* sums) {
  for (size_t i = 0; i < count; i++, p += bpp) {
    for (size_t s = 0; s < bpp; s++) {
      double sum = delta[s];
      const double* row = m + s * bpp;
      for (size_t q = 0; q < bpp; q++) sum += p[q] * row[q];
      sums[s] = sum;
    }
    for (size_t s = 0; s < bpp; s++) p[s] = matrixValue(sums[s]);
  }
}

// min(255, v) keeps NaN (the second operand wins); the truncation turns NaN
// and sums beyond int32 into INT32_MIN, and the saturating packs bring every
// negative number to 0: each sum lands where matrixValue puts it.
__attribute__((target("avx2"))) inline __m128i matrixLanes(__m256d sum) {
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_set1_pd(255.0), sum));
}

// Four RGB pixels from the low 12 bytes of `in`, back into the low 12 bytes.
struct Matrix3 {
  __m256d m[9], d[3];
  __m128i inR, inG, inB, interleave;

  __attribute__((target("avx2"))) Matrix3(const double* matrix, const double* delta) {
    for (int k = 0; k < 9; k++) m[k] = _mm256_set1_pd(matrix[k]);
    for (int k = 0; k < 3; k++) d[k] = _mm256_set1_pd(delta[k]);
    inR = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    inG = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    inB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  }

  __attribute__((target("avx2"))) __m128i run(__m128i in) const {
    const __m256d r = _mm256_cvtepi32_pd(_mm_shuffle_epi8(in, inR));
    const __m256d g = _mm256_cvtepi32_pd(_mm_shuffle_epi8(in, inG));
    const __m256d b = _mm256_cvtepi32_pd(_mm_shuffle_epi8(in, inB));
    __m128i out[3];
    for (int s = 0; s < 3; s++) {
      __m256d sum = _mm256_add_pd(d[s], _mm256_mul_pd(r, m[s * 3]));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(g, m[s * 3 + 1]));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(b, m[s * 3 + 2]));
      out[s] = matrixLanes(sum);
    }
    // r0..r3 g0..g3 b0..b3, saturated to bytes, then interleaved
    const __m128i rg = _mm_packus_epi32(out[0], out[1]);
    const __m128i b0 = _mm_packus_epi32(out[2], _mm_setzero_si128());
    return _mm_shuffle_epi8(_mm_packus_epi16(rg, b0), interleave);
  }
};

// The same eight pixels in single precision, for matrices whose sums stay
// small. Rounding moves a float sum at most `margin` away from the exact
// real sum (and the double sum much less), so when every float sum lies
// farther than that from any integer, the double sums fall in the same unit
// intervals and give the same bytes. Otherwise the step answers false and
// the caller works the eight pixels in double precision.
struct Matrix3Float {
  __m256 m[9], d[3];
  __m256 margin;
  __m256i inR, inG, inB, interleave;

  // Usable when every weight and offset is finite and the sums are bounded.
  static bool usable(const double* matrix, const double* delta, float* margin) {
    double bound = 0.0;
    for (int s = 0; s < 3; s++) {
      double b = std::fabs(delta[s]);
      for (int p = 0; p < 3; p++) b += 255.0 * std::fabs(matrix[s * 3 + p]);
      if (!(b < 32000.0)) return false;  // also refuses NaN and infinities
      bound = std::max(bound, b);
    }
    // 5 roundings of at most 2^-24 of the bound each, with room to spare
    *margin = static_cast<float>(8.0 * bound * std::ldexp(1.0, -24) + std::ldexp(1.0, -20));
    return true;
  }

  __attribute__((target("avx2"))) Matrix3Float(const double* matrix, const double* delta, float e) {
    for (int k = 0; k < 9; k++) m[k] = _mm256_set1_ps(static_cast<float>(matrix[k]));
    for (int k = 0; k < 3; k++) d[k] = _mm256_set1_ps(static_cast<float>(delta[k]));
    margin = _mm256_set1_ps(e);
    inR = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3, -1,
                           -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    inG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1, -1, -1, 4, -1,
                           -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    inB = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1, 5, -1,
                           -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                                  6, 10, 3, 7, 11, -1, -1, -1, -1);
  }

  // The sums of one output component, as close as single precision gets.
  __attribute__((target("avx2"))) static __m256 sum(__m256 d, __m256 r, __m256 g, __m256 b, const __m256* m) {
    __m256 v = _mm256_add_ps(d, _mm256_mul_ps(r, m[0]));
    v = _mm256_add_ps(v, _mm256_mul_ps(g, m[1]));
    return _mm256_add_ps(v, _mm256_mul_ps(b, m[2]));
  }
  // Fused: fewer roundings, so the same margin covers it.
  __attribute__((target("avx2,fma"))) static __m256 sumFused(__m256 d, __m256 r, __m256 g, __m256 b,
                                                             const __m256* m) {
    return _mm256_fmadd_ps(b, m[2], _mm256_fmadd_ps(g, m[1], _mm256_fmadd_ps(r, m[0], d)));
  }

  template <bool fused>
  __attribute__((target("avx2,fma"))) bool run(uint8_t* p) const {
    // pixels 0-3 in the low lane, 4-7 in the high lane
    const __m256i in =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(in, inR));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(in, inG));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(in, inB));
    __m256 v[3], off[3];
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int s = 0; s < 3; s++) {
      v[s] = fused ? sumFused(d[s], r, g, b, m + 3 * s) : sum(d[s], r, g, b, m + 3 * s);
      const __m256 nearest = _mm256_round_ps(v[s], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
      off[s] = _mm256_andnot_ps(sign, _mm256_sub_ps(v[s], nearest));
    }
    const __m256 closest = _mm256_min_ps(off[0], _mm256_min_ps(off[1], off[2]));
    if (_mm256_movemask_ps(_mm256_cmp_ps(closest, margin, _CMP_LT_OQ))) return false;
    // Sums stay below 2^15 in magnitude, so the two saturating packs (the
    // second one reads signed words) clamp them to 0 .. 255.
    __m256i out[3];
    for (int s = 0; s < 3; s++) out[s] = _mm256_cvttps_epi32(v[s]);
    // per 128-bit lane: r0..r3 g0..g3 b0..b3 saturated, then interleaved
    const __m256i rg = _mm256_packus_epi32(out[0], out[1]);
    const __m256i b0 = _mm256_packus_epi32(out[2], _mm256_setzero_si256());
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, b0), interleave);
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(hi, 4));
    return true;
  }
};

// Eight RGB pixels (24 bytes) per step, then four; stores never overlap a
// later load, which would stall it until the store retires.
template <bool fused>
__attribute__((target("avx2,fma"))) size_t matrix3Avx2(uint8_t* p, size_t count, const double* m,
                                                       const double* delta) {
  const Matrix3 k(m, delta);
  float margin = 0.0f;
  const bool single = Matrix3Float::usable(m, delta, &margin);
  const Matrix3Float f(m, delta, margin);
  size_t i = 0;
  for (; i + 10 <= count; i += 8, p += 24) {
    if (single && f.run<fused>(p)) continue;
    const __m128i a = k.run(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i b = k.run(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(b, 4));
  }
  for (; i + 6 <= count; i += 4, p += 12) {
    const __m128i a = k.run(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a);
    const int32_t tail = _mm_extract_epi32(a, 2);
    memcpy(p + 8, &tail, 4);
  }
  return i;
}

// Four 4-byte pixels per step.
__attribute__((target("avx2"))) size_t matrix4Avx2(uint8_t* p, size_t count, const double* m,
                                                   const double* delta) {
  __m128i in4[4];
  for (int c = 0; c < 4; c++)
    in4[c] = _mm_setr_epi8(c, -1, -1, -1, 4 + c, -1, -1, -1, 8 + c, -1, -1, -1, 12 + c, -1, -1, -1);
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256d mv[16], dv[4];
  for (int k = 0; k < 16; k++) mv[k] = _mm256_set1_pd(m[k]);
  for (int k = 0; k < 4; k++) dv[k] = _mm256_set1_pd(delta[k]);
  size_t i = 0;
  for (; i + 4 <= count; i += 4, p += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m256d v[4];
    for (int c = 0; c < 4; c++) v[c] = _mm256_cvtepi32_pd(_mm_shuffle_epi8(in, in4[c]));
    __m128i out[4];
    for (int s = 0; s < 4; s++) {
      __m256d sum = dv[s];
      for (int c = 0; c < 4; c++) sum = _mm256_add_pd(sum, _mm256_mul_pd(v[c], mv[s * 4 + c]));
      out[s] = matrixLanes(sum);
    }
    const __m128i bytes =
        _mm_packus_epi16(_mm_packus_epi32(out[0], out[1]), _mm_packus_epi32(out[2], out[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(bytes, interleave));
  }
  return i;
}

}  // namespace

void kiv_pixelsMatrix(const KivPixmapLayout& l, uint8_t* bytes, const double* matrix, const double* delta,
                      double* sums) {
  const size_t bpp = static_cast<size_t>(l.bpp);
  if (bpp == 0 || l.width == 0 || l.height == 0) return;
  // Unpadded rows are one long run of pixels.
  const bool packed = static_cast<size_t>(l.bpr) == bpp * l.width;
  const size_t runs = packed ? 1 : l.height;
  const size_t count = packed ? static_cast<size_t>(l.width) * l.height : l.width;
  for (size_t y = 0; y < runs; y++) {
    uint8_t* p = rowOf(bytes, l, y);
    size_t done = 0;
    if (g_vectors && bpp == 3)
      done = g_fma ? matrix3Avx2<true>(p, count, matrix, delta) : matrix3Avx2<false>(p, count, matrix, delta);
    if (g_vectors && bpp == 4) done = matrix4Avx2(p, count, matrix, delta);
    matrixPixels(p + done * bpp, count - done, bpp, matrix, delta, sums);
  }
}

// --- subsampling ------------------------------------------------------------
//
// Integer sums are exact, so the contributions may be added in any order.
// A source column whose weight goes wholly to one destination column
// ("full") gives (byte * v) / 100 for a row weight v, the same for every
// full column; those are summed down the rows per source byte first and
// across each destination column's run of full columns when the destination
// row is written. Columns split between two destination columns are added
// one by one as the algorithm states.

namespace {

struct SubsamplePlan {
  void* acc;           // from.width * bpp: per source byte, full-column sums
  bool narrow;         // acc holds 16-bit sums (enough for the rows of one destination row)
  bool fresh;          // the next row part starts a destination row: store, do not add
  uint32_t rowWeight;  // sum of the row weights v of the destination row so far
  uint32_t* colX;      // from.width: destination column (the first part's)
  uint32_t* splits;    // source columns that are split, in order
  uint32_t* runStart;  // to.width: full columns [runStart, runEnd) of each
  uint32_t* runEnd;
  uint8_t* colB;      // from.width: weight of the first part of a split column
  uint32_t* runSums;  // to.width * bpp: full-column sums of each destination pixel
  size_t splitCount;
};

SubsamplePlan planSubsample(const KivPixmapLayout& from, const KivPixmapLayout& to, void* scratch) {
  const size_t sw = from.width, dw = to.width, bpp = static_cast<size_t>(from.bpp);
  SubsamplePlan plan;
  uint32_t* u = static_cast<uint32_t*>(scratch);
  plan.acc = u;
  // A destination row gathers at most sh / dh + 2 source rows, 255 from each.
  plan.narrow = (static_cast<uint64_t>(from.height) / to.height + 3) * 255 <= 65535;
  plan.fresh = true;
  plan.rowWeight = 0;
  plan.colX = u + sw * bpp + 4;  // the sums of the last pixel may be read 16 bytes wide
  plan.splits = plan.colX + sw;
  plan.runStart = plan.splits + sw;
  plan.runEnd = plan.runStart + dw;
  plan.runSums = plan.runEnd + dw;
  plan.colB = reinterpret_cast<uint8_t*>(plan.runSums + dw * bpp + 4);
  plan.splitCount = 0;
  memset(plan.runStart, 0, dw * sizeof(uint32_t));
  memset(plan.runEnd, 0, dw * sizeof(uint32_t));
  // Positions in 64 bits: the same as 32-bit ones wherever those do not wrap.
  uint64_t q = 0;
  uint32_t s = 0;
  for (size_t j = 0; j < sw; j++) {
    uint64_t q2 = (j + 1) * static_cast<uint64_t>(dw) * 100 / sw;
    uint32_t s2 = static_cast<uint32_t>(q2 / 100);
    uint32_t b = 100;
    if (s2 != s && j != sw - 1) b = static_cast<uint32_t>((10000 - (q % 100) * 100) / (q2 - q));
    plan.colX[j] = s;
    plan.colB[j] = static_cast<uint8_t>(b);
    if (b >= 100) {  // one part, or a second part of weight 0
      if (plan.runEnd[s] == plan.runStart[s]) plan.runStart[s] = static_cast<uint32_t>(j);
      plan.runEnd[s] = static_cast<uint32_t>(j + 1);
    } else {
      plan.splits[plan.splitCount++] = static_cast<uint32_t>(j);
    }
    q = q2;
    s = s2;
  }
  return plan;
}

template <typename T>
void accumulateScalar(T* acc, const uint8_t* row, size_t n, uint32_t v, bool fresh) {
  if (fresh) {
    for (size_t i = 0; i < n; i++) acc[i] = static_cast<T>((row[i] * v) / 100);
  } else if (v == 100) {
    for (size_t i = 0; i < n; i++) acc[i] = static_cast<T>(acc[i] + row[i]);
  } else {
    for (size_t i = 0; i < n; i++) acc[i] = static_cast<T>(acc[i] + (row[i] * v) / 100);
  }
}

// (b * v) / 100 for b * v <= 25500 is ((b * v) * 5243) >> 19, checked for
// every such value.
__attribute__((target("avx2"))) inline __m256i scaled(__m256i b, uint32_t v) {
  if (v == 100) return b;
  const __m256i product = _mm256_mullo_epi16(b, _mm256_set1_epi16(static_cast<short>(v)));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(product, _mm256_set1_epi16(5243)), 3);
}

__attribute__((target("avx2"))) void accumulate16Avx2(uint16_t* acc, const uint8_t* row, size_t n, uint32_t v,
                                                      bool fresh) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i b = scaled(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))), v);
    __m256i* a = reinterpret_cast<__m256i*>(acc + i);
    _mm256_storeu_si256(a, fresh ? b : _mm256_add_epi16(_mm256_loadu_si256(a), b));
  }
  accumulateScalar(acc + i, row + i, n - i, v, fresh);
}

__attribute__((target("avx2"))) void accumulate32Avx2(uint32_t* acc, const uint8_t* row, size_t n, uint32_t v,
                                                      bool fresh) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i b = scaled(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))), v);
    __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(b));
    __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(b, 1));
    __m256i* a = reinterpret_cast<__m256i*>(acc + i);
    if (!fresh) {
      lo = _mm256_add_epi32(_mm256_loadu_si256(a), lo);
      hi = _mm256_add_epi32(_mm256_loadu_si256(a + 1), hi);
    }
    _mm256_storeu_si256(a, lo);
    _mm256_storeu_si256(a + 1, hi);
  }
  accumulateScalar(acc + i, row + i, n - i, v, fresh);
}

// One row part: source row `row` with row weight v into destination row sums.
void addRowPart(SubsamplePlan& plan, const KivPixmapLayout& from, const KivPixmapLayout& to,
                const uint8_t* row, uint32_t v, uint32_t* sums, uint32_t* weights) {
  if (v == 0) return;  // every weight (u * 0) / 100 is 0
  const size_t bpp = static_cast<size_t>(from.bpp);
  const size_t n = static_cast<size_t>(from.width) * bpp;
  if (plan.narrow) {
    auto* acc = static_cast<uint16_t*>(plan.acc);
    if (g_vectors)
      accumulate16Avx2(acc, row, n, v, plan.fresh);
    else
      accumulateScalar(acc, row, n, v, plan.fresh);
  } else {
    auto* acc = static_cast<uint32_t*>(plan.acc);
    if (g_vectors)
      accumulate32Avx2(acc, row, n, v, plan.fresh);
    else
      accumulateScalar(acc, row, n, v, plan.fresh);
  }
  plan.fresh = false;
  // Each full column adds w = (100 * v) / 100 = v: counted once per row.
  plan.rowWeight += v;
  for (size_t k = 0; k < plan.splitCount; k++) {
    const size_t j = plan.splits[k];
    const size_t x = plan.colX[j];
    const uint32_t b = plan.colB[j];
    const uint32_t w1 = (b * v) / 100, w2 = ((100 - b) * v) / 100;
    const uint8_t* px = row + j * bpp;
    uint32_t* s1 = sums + x * bpp;
    uint32_t* s2 = s1 + bpp;
    weights[x * bpp] += w1;
    weights[(x + 1) * bpp] += w2;
    for (size_t c = 0; c < bpp; c++) {
      s1[c] += (px[c] * w1) / 100;
      s2[c] += (px[c] * w2) / 100;
    }
  }
}

// (sum * 100) / total as unsigned 32-bit integers: the quotient of two
// numbers below 2^32 rounds to a double whose truncation is the integer
// quotient. A zero total (which the sizes rule out) gives 0.
inline uint8_t quotient(uint32_t sum, uint32_t total) {
  return total ? static_cast<uint8_t>(static_cast<uint32_t>(static_cast<double>(sum * 100u) / total)) : 0;
}

__attribute__((target("avx2"))) inline __m256d unsignedToDouble(__m128i v) {
  const __m256d d = _mm256_cvtepi32_pd(v);
  return _mm256_add_pd(
      d, _mm256_and_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(4294967296.0)));
}

// The same quotients eight at a time in single precision, when every total
// is below 2^16: each sum * 100 is at most 255 * total, so both stay below
// 2^24 and the float quotient truncates to the integer one as well.
__attribute__((target("avx2"))) size_t smallQuotientsAvx2(const uint32_t* sums, const uint32_t* run,
                                                          const uint32_t* totals, uint8_t* out, size_t n) {
  size_t i = 0;
  const __m256i hundred = _mm256_set1_epi32(100);
  for (; i + 8 <= n; i += 8) {
    const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i)));
    const __m256i s = _mm256_mullo_epi32(sum, hundred);
    const __m256 t = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals + i)));
    __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(s), t);
    q = _mm256_and_ps(q, _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_NEQ_OQ));
    const __m256i v = _mm256_cvttps_epi32(q);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
  return i;
}

// The same quotients four at a time, keeping the low 8 bits.
__attribute__((target("avx2"))) size_t quotientsAvx2(const uint32_t* sums, const uint32_t* run,
                                                     const uint32_t* totals, uint8_t* out, size_t n) {
  size_t i = 0;
  const __m128i hundred = _mm_set1_epi32(100);
  for (; i + 4 <= n; i += 4) {
    const __m128i sum = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)));
    const __m128i s = _mm_mullo_epi32(sum, hundred);
    const __m256d t = unsignedToDouble(_mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + i)));
    __m256d q =
        _mm256_round_pd(_mm256_div_pd(unsignedToDouble(s), t), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    q = _mm256_sub_pd(q, _mm256_mul_pd(_mm256_set1_pd(256.0),
                                       _mm256_floor_pd(_mm256_mul_pd(q, _mm256_set1_pd(1.0 / 256.0)))));
    q = _mm256_and_pd(q, _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_NEQ_OQ));
    const __m128i v = _mm256_cvttpd_epi32(q);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
    memcpy(out + i, &four, 4);
  }
  return i;
}

// Writes destination row `out` and clears the sums for the next one. The
// weight slots of the work row past each pixel's first serve to hold its
// total once per component.
// The full-column sums of pixels [j0, j1), 3 or 4 components at once, into
// `out` (16 bytes; a fourth lane beyond bpp holds garbage that the next
// pixel's store replaces, or the padding after the last). Stores only: a
// store overlapping a later load would stall that load.
__attribute__((target("avx2"))) inline void sumRun(const uint16_t* acc, size_t bpp, size_t j0, size_t j1,
                                                   uint32_t* out) {
  __m128i a = _mm_setzero_si128();
  for (size_t j = j0; j < j1; j++)
    a = _mm_add_epi32(a,
                      _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(acc + j * bpp))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
}
__attribute__((target("avx2"))) inline void sumRun(const uint32_t* acc, size_t bpp, size_t j0, size_t j1,
                                                   uint32_t* out) {
  __m128i a = _mm_setzero_si128();
  for (size_t j = j0; j < j1; j++)
    a = _mm_add_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + j * bpp)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
}

template <typename T>
__attribute__((target("avx2"))) void sumRunsAvx2(const T* acc, const SubsamplePlan& plan, size_t bpp,
                                                 size_t width) {
  for (size_t x = 0; x < width; x++)
    sumRun(acc, bpp, plan.runStart[x], plan.runEnd[x], plan.runSums + x * bpp);
}

template <typename T>
void flushRow(SubsamplePlan& plan, const KivPixmapLayout& from, const KivPixmapLayout& to, uint8_t* out,
              uint32_t* sums, uint32_t* weights) {
  const size_t bpp = static_cast<size_t>(from.bpp);
  const size_t n = bpp * to.width;
  const T* acc = static_cast<const T*>(plan.acc);
  const bool any = !plan.fresh;  // acc holds this row's sums
  const uint32_t v = plan.rowWeight;
  uint32_t largest = 0;
  for (size_t x = 0; x < to.width; x++) {
    uint32_t* w = weights + x * bpp;
    const uint32_t total = w[0] + (plan.runEnd[x] - plan.runStart[x]) * v;
    for (size_t c = 0; c < bpp; c++) w[c] = total;
    largest = std::max(largest, total);
  }
  uint32_t* run = plan.runSums;
  const bool vectors = any && g_vectors && (bpp == 3 || bpp == 4);
  if (vectors) sumRunsAvx2(acc, plan, bpp, to.width);
  if (!any) memset(run, 0, n * sizeof(uint32_t));
  for (size_t x = 0; any && !vectors && x < to.width; x++) {
    const size_t j0 = plan.runStart[x], j1 = plan.runEnd[x];
    uint32_t* s = run + x * bpp;
    if (bpp == 3) {
      uint32_t a0 = 0, a1 = 0, a2 = 0;
      for (size_t j = j0; j < j1; j++) {
        a0 += acc[j * 3];
        a1 += acc[j * 3 + 1];
        a2 += acc[j * 3 + 2];
      }
      s[0] = a0;
      s[1] = a1;
      s[2] = a2;
    } else {
      for (size_t c = 0; c < bpp; c++) s[c] = 0;
      for (size_t j = j0; j < j1; j++)
        for (size_t c = 0; c < bpp; c++) s[c] += acc[j * bpp + c];
    }
  }
  size_t i = 0;
  if (g_vectors)
    i = largest < 65536 ? smallQuotientsAvx2(sums, run, weights, out, n)
                        : quotientsAvx2(sums, run, weights, out, n);
  for (; i < n; i++) out[i] = quotient(sums[i] + run[i], weights[i]);
  memset(sums, 0, n * sizeof(uint32_t));
  memset(weights, 0, n * sizeof(uint32_t));
  plan.fresh = true;
  plan.rowWeight = 0;
}

void flush(SubsamplePlan& plan, const KivPixmapLayout& from, const KivPixmapLayout& to, uint8_t* out,
           uint32_t* sums, uint32_t* weights) {
  if (plan.narrow)
    flushRow<uint16_t>(plan, from, to, out, sums, weights);
  else
    flushRow<uint32_t>(plan, from, to, out, sums, weights);
}

}  // namespace

size_t kiv_pixelsSubsampleScratch(const KivPixmapLayout& from, const KivPixmapLayout& to) {
  const size_t sw = from.width, dw = to.width, bpp = static_cast<size_t>(from.bpp);
  return (sw * bpp + 4 + 2 * sw + 2 * dw + dw * bpp + 4) * sizeof(uint32_t) + sw;
}

void kiv_pixelsSubsample(const KivPixmapLayout& from, const uint8_t* src, const KivPixmapLayout& to,
                         uint8_t* dst, uint32_t* work, void* scratch) {
  const size_t bpp = static_cast<size_t>(from.bpp);
  if (bpp == 0 || to.width == 0 || to.height == 0) return;  // no byte to write
  const size_t n = bpp * to.width;
  uint32_t* sums = work;
  uint32_t* weights = work + n;
  memset(work, 0, 2 * n * sizeof(uint32_t));
  SubsamplePlan plan = planSubsample(from, to, scratch);
  const size_t sh = from.height, dh = to.height;
  uint64_t p = 0;
  uint32_t r = 0;
  for (size_t i = 0; i < sh; i++) {
    const uint64_t p2 = (i + 1) * static_cast<uint64_t>(dh) * 100 / sh;
    const uint32_t r2 = static_cast<uint32_t>(p2 / 100);
    const uint8_t* row = rowOf(src, from, i);
    if (r2 == r || i == sh - 1) {
      addRowPart(plan, from, to, row, 100, sums, weights);
      if (r2 != r) flush(plan, from, to, rowOf(dst, to, r), sums, weights);
    } else {
      const uint32_t a = static_cast<uint32_t>((10000 - (p % 100) * 100) / (p2 - p));
      addRowPart(plan, from, to, row, a, sums, weights);
      flush(plan, from, to, rowOf(dst, to, r), sums, weights);
      addRowPart(plan, from, to, row, 100 - a, sums, weights);
    }
    p = p2;
    r = r2;
  }
}

// --- convolution ------------------------------------------------------------

namespace {

// Kernels of small integers give integer sums that doubles hold exactly, in
// any order; their quotient by an integer norm truncates like integer
// division. Weights that are small multiples of a power of two 2^-n
// (quarters, sixteenths) are such integers once scaled by 2^n: the scaled
// sums and norms are exact too and have the same quotients. With at most 128
// in absolute total, every partial sum of bytes times weights fits in 16
// bits. Answers the scale, or 0 when the kernel is not of this kind.
double integerScale(const KivKernel& k) {
  const size_t count = static_cast<size_t>(k.width) * static_cast<size_t>(k.height);
  for (double scale = 1.0; scale <= 256.0; scale *= 2.0) {
    double absolute = 0.0;
    size_t i = 0;
    for (; i < count; i++) {
      const double v = k.values[i] * scale;
      if (!std::isfinite(v) || v != std::trunc(v)) break;
      absolute += std::fabs(v);
      if (absolute > 128.0) return 0.0;  // larger scales only grow it
    }
    if (i == count) return scale;
  }
  return 0.0;
}

struct ConvolveRow {
  double scale;  // integerScale of the kernel, 0 for the double path
  const uint8_t* bytes;
  int64_t bpr, bpp, width, height;
  int64_t sy0;       // image row of kernel row 0
  int64_t eLo, eHi;  // kernel rows inside the image
  double norm;       // for pixels whose kernel columns all lie inside
};

// Any pixel, straight from the definition.
uint8_t convolvePixel(const ConvolveRow& r, const KivKernel& k, int64_t x, int64_t c) {
  double acc = 0.0, norm = k.total;
  for (int64_t e = 0; e < k.height; e++) {
    const int64_t sy = r.sy0 + e;
    for (int64_t f = 0; f < k.width; f++) {
      const int64_t sx = x - k.anchorX + f;
      const double w = k.values[e * k.width + f];
      if (sx < 0 || sx >= r.width || sy < 0 || sy >= r.height)
        norm -= w;
      else
        acc += r.bytes[sy * r.bpr + sx * r.bpp + c] * w;
    }
  }
  return convolveValue(acc, norm);
}

// Byte q of the row, its kernel columns all inside. Zero weights are left
// out: adding +0 changes at most the sign of a zero sum, which no result shows.
uint8_t convolveInterior(const ConvolveRow& r, const KivKernel& k, int64_t q) {
  double acc = 0.0;
  for (int64_t e = r.eLo; e < r.eHi; e++) {
    const uint8_t* row = r.bytes + (r.sy0 + e) * r.bpr + q - k.anchorX * r.bpp;
    const double* w = k.values + e * k.width;
    for (int64_t f = 0; f < k.width; f++)
      if (w[f] != 0.0) acc += row[f * r.bpp] * w[f];
  }
  return convolveValue(acc, r.norm);
}

__attribute__((target("avx2"))) int64_t interiorDoubleAvx2(const ConvolveRow& r, const KivKernel& k,
                                                           int64_t q, int64_t q1, uint8_t* out) {
  const __m256d norm = _mm256_set1_pd(r.norm);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255);
  for (; q + 4 <= q1; q += 4) {
    __m256d acc = _mm256_setzero_pd();
    for (int64_t e = r.eLo; e < r.eHi; e++) {
      const uint8_t* row = r.bytes + (r.sy0 + e) * r.bpr + q - k.anchorX * r.bpp;
      const double* w = k.values + e * k.width;
      for (int64_t f = 0; f < k.width; f++) {
        if (w[f] == 0.0) continue;
        int32_t four;
        memcpy(&four, row + f * r.bpp, 4);
        __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(v, _mm256_set1_pd(w[f])));
      }
    }
    // cvttpd gives INT32_MIN for NaN and out-of-range quotients, as the rule says.
    __m128i v = _mm256_cvttpd_epi32(_mm256_div_pd(acc, norm));
    v = _mm_min_epi32(_mm_max_epi32(v, zero), top);
    v = _mm_packus_epi16(_mm_packus_epi32(v, zero), zero);
    const int32_t four = _mm_cvtsi128_si32(v);
    memcpy(out + q, &four, 4);
  }
  return q;
}

// Sixteen bytes per step in 16-bit lanes; the norm is a non-zero integer of
// at most 128 in magnitude. Division: q0 = (a * floor(65536 / d)) >> 16 is the
// quotient or one less for a < 2^15, and one correction step fixes it.
__attribute__((target("avx2"))) int64_t interiorInt16Avx2(const ConvolveRow& r, const KivKernel& k, int64_t q,
                                                          int64_t q1, uint8_t* out) {
  const int32_t n = static_cast<int32_t>(r.norm * r.scale);
  const bool negative = n < 0;
  const int32_t d = negative ? -n : n;
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
  const __m256i dv = _mm256_set1_epi16(static_cast<short>(d));
  const __m256i dless = _mm256_set1_epi16(static_cast<short>(d - 1));
  const __m256i rcp = _mm256_set1_epi16(static_cast<short>(d > 1 ? 65536 / d : 0));
  // The non-zero weights of the rows inside, at most 128 of them (their
  // absolute total is), each with the offset of its byte from output byte q.
  __m256i weight[128];
  int64_t offset[128];
  int taps = 0;
  for (int64_t e = r.eLo; e < r.eHi; e++)
    for (int64_t f = 0; f < k.width; f++) {
      const double w = k.values[e * k.width + f] * r.scale;
      if (w == 0.0) continue;
      weight[taps] = _mm256_set1_epi16(static_cast<short>(w));
      offset[taps++] = (r.sy0 + e) * r.bpr + (f - k.anchorX) * r.bpp;
    }
  for (; q + 16 <= q1; q += 16) {
    __m256i acc = zero;
    const uint8_t* base = r.bytes + q;
    for (int t = 0; t < taps; t++) {
      __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offset[t])));
      acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(v, weight[t]));
    }
    if (negative) acc = _mm256_sub_epi16(zero, acc);
    acc = _mm256_max_epi16(acc, zero);  // a quotient of opposite signs truncates to <= 0
    __m256i quotient = acc;
    if (d > 1) {
      quotient = _mm256_mulhi_epu16(acc, rcp);
      __m256i rest = _mm256_sub_epi16(acc, _mm256_mullo_epi16(quotient, dv));
      quotient = _mm256_sub_epi16(quotient, _mm256_cmpgt_epi16(rest, dless));
    }
    quotient = _mm256_min_epi16(quotient, top);
    __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(quotient), _mm256_extracti128_si256(quotient, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), bytes);
  }
  return q;
}

void convolveRow(const KivPixmapLayout& l, const uint8_t* bytes, const KivKernel& k, double scale, int64_t y,
                 uint8_t* out) {
  ConvolveRow r;
  r.scale = scale;
  r.bytes = bytes;
  r.bpr = l.bpr;
  r.bpp = l.bpp;
  r.width = l.width;
  r.height = l.height;
  r.sy0 = y - k.anchorY;
  r.eLo = std::min<int64_t>(std::max<int64_t>(0, -r.sy0), k.height);
  r.eHi = std::max<int64_t>(r.eLo, std::min<int64_t>(k.height, r.height - r.sy0));
  // Kernel rows outside the image leave the norm in the order they come.
  r.norm = k.total;
  for (int64_t e = 0; e < k.height; e++)
    if (e < r.eLo || e >= r.eHi)
      for (int64_t f = 0; f < k.width; f++) r.norm -= k.values[e * k.width + f];

  const int64_t bpp = r.bpp;
  const int64_t first = std::max<int64_t>(k.firstComponent, 0);
  const int64_t last = std::min<int64_t>(k.lastComponent, bpp - 1);
  // Columns whose whole kernel lies inside: [x0, x1).
  const int64_t x0 = std::min<int64_t>(k.anchorX, r.width);
  const int64_t x1 = std::max<int64_t>(x0, std::min<int64_t>(r.width, r.width - k.width + k.anchorX + 1));
  for (int64_t x = 0; x < r.width; x++) {
    if (x == x0) x = x1;
    if (x >= r.width) break;
    for (int64_t c = first; c <= last; c++) out[x * bpp + c] = convolvePixel(r, k, x, c);
  }
  int64_t q = x0 * bpp;
  const int64_t q1 = x1 * bpp;
  if (g_vectors && q < q1) {
    if (r.norm == 0.0) {
      memset(out + q, 255, static_cast<size_t>(q1 - q));
      q = q1;
    } else if (scale != 0.0) {
      q = interiorInt16Avx2(r, k, q, q1, out);
    } else {
      q = interiorDoubleAvx2(r, k, q, q1, out);
    }
  }
  for (; q < q1; q++) out[q] = convolveInterior(r, k, q);
  // Components outside the range keep the image's bytes.
  if (first > 0 || last < bpp - 1) {
    const uint8_t* in = bytes + y * r.bpr;
    for (int64_t x = 0; x < r.width; x++)
      for (int64_t c = 0; c < bpp; c++)
        if (c < first || c > last) out[x * bpp + c] = in[x * bpp + c];
  }
}

}  // namespace

size_t kiv_pixelsRingStride(const KivPixmapLayout& l) {
  return std::max(static_cast<size_t>(l.bpr), static_cast<size_t>(l.width) * static_cast<size_t>(l.bpp));
}

void kiv_pixelsConvolve(const KivPixmapLayout& l, uint8_t* bytes, const KivKernel& k, uint8_t* ring,
                        size_t stride) {
  const size_t n = static_cast<size_t>(k.anchorY) + 1;
  const size_t rowBytes = static_cast<size_t>(l.width) * static_cast<size_t>(l.bpp);
  const double scale = integerScale(k);
  // Row y of the result waits in ring row y mod n until no later row reads
  // image row y.
  for (size_t y = 0; y < l.height; y++) {
    if (y >= n) {
      const size_t d = y - n;
      memcpy(rowOf(bytes, l, d), ring + (d % n) * stride, rowBytes);
    }
    convolveRow(l, bytes, k, scale, static_cast<int64_t>(y), ring + (y % n) * stride);
  }
  for (size_t d = l.height > n ? l.height - n : 0; d < l.height; d++)
    memcpy(rowOf(bytes, l, d), ring + (d % n) * stride, rowBytes);
}
