// Geometry kernels: worked examples of the eight orientations and of the
// resampler, and randomized comparisons with plain references written from
// the formulas (pixel coordinates for the orientations; weights, rounding
// and the two passes for resampling), with and without the vector paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kivgeometry.h"

namespace {

// Checks the orientation and resampling kernels byte for byte against slow references, so the
// references must round exactly as the kernels do. An Image joins a buffer to the layout that the
// kernels take. Orientation tests compare with refTransform, which looks up each result pixel
// through sourceOf; resampling tests run the kernel through resample and compare with refResample,
// which takes its integer weights from refWeights. The larger comparisons go through pixels(), so
// source, result and reference may have different strides. VectorsGuard selects the vector or the
// scalar paths for a scope.
struct Image {
  KivPixmapLayout layout;
  std::vector<uint8_t> bytes;

  // The buffer ends with the last row's last pixel: 3x2 at one byte per pixel with pad 2 has bpr 5
  // and 5 + 3 = 8 bytes, not 10. The test for h == 0 keeps h - 1 from wrapping. `layout` must stay
  // declared before `bytes`, whose size is computed from it.
  Image(uint32_t w, uint32_t h, int32_t bpp, int32_t pad = 0)
      : layout{w, h, bpp, static_cast<int32_t>(w * bpp + pad)},
        bytes(h == 0 ? 0 : static_cast<size_t>(layout.bpr) * (h - 1) + w * bpp) {}
  uint8_t& at(uint32_t x, uint32_t y, int32_t c) {
    return bytes[static_cast<size_t>(y) * layout.bpr + static_cast<size_t>(x) * layout.bpp + c];
  }
  uint8_t at(uint32_t x, uint32_t y, int32_t c) const {
    return bytes[static_cast<size_t>(y) * layout.bpr + static_cast<size_t>(x) * layout.bpp + c];
  }
  // Pixel bytes only: padding is left out of comparisons.
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < layout.height; y++)
      for (uint32_t x = 0; x < layout.width; x++)
        for (int32_t c = 0; c < layout.bpp; c++) out.push_back(at(x, y, c));
    return out;
  }
};

void fillRandom(Image& im, std::mt19937& rng) {
  for (auto& b : im.bytes) b = static_cast<uint8_t>(rng());
}

// Photo-like content: smooth ramps with noise, so filters meet both.
void fillSmooth(Image& im, std::mt19937& rng) {
  for (uint32_t y = 0; y < im.layout.height; y++)
    for (uint32_t x = 0; x < im.layout.width; x++)
      for (int32_t c = 0; c < im.layout.bpp; c++)
        im.at(x, y, c) = static_cast<uint8_t>((x * 7 + y * 3 + c * 40 + rng() % 9) & 0xFF);
}

// --- orientations -------------------------------------------------------------

// Source coordinates of result pixel (x, y) for a w x h source.
void sourceOf(int op, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
  // w and h are the source's size. For 5 to 8 the axes swap, so x runs below h and y below w. With
  // op 6 on the 3x2 image of the worked examples, result pixel (0, 0) reads source (0, 1), which
  // holds 4.
  switch (op) {
    case 1:
      *sx = x, *sy = y;
      break;
    case 2:
      *sx = w - 1 - x, *sy = y;
      break;
    case 3:
      *sx = w - 1 - x, *sy = h - 1 - y;
      break;
    case 4:
      *sx = x, *sy = h - 1 - y;
      break;
    case 5:
      *sx = y, *sy = x;
      break;
    case 6:
      *sx = y, *sy = h - 1 - x;
      break;
    case 7:
      *sx = w - 1 - y, *sy = h - 1 - x;
      break;
    // Op 8; the tests pass nothing outside 1 to 8.
    default:
      *sx = w - 1 - y, *sy = x;
      break;
  }
}

// Works backwards from the result: each of its pixels asks for its source, so none is missed. The
// result's padding stays zero, as the buffer is created that way.
Image refTransform(const Image& src, int op, int32_t pad) {
  const bool swap = op >= 5;
  const uint32_t w = src.layout.width, h = src.layout.height;
  Image out(swap ? h : w, swap ? w : h, src.layout.bpp, pad);
  for (uint32_t y = 0; y < out.layout.height; y++)
    for (uint32_t x = 0; x < out.layout.width; x++) {
      uint32_t sx, sy;
      sourceOf(op, w, h, x, y, &sx, &sy);
      for (int32_t c = 0; c < src.layout.bpp; c++) out.at(x, y, c) = src.at(sx, sy, c);
    }
  return out;
}

// The destructor also runs when a failed ASSERT returns from the test early, so later tests do not
// inherit the scalar mode. It switches the vectors on rather than back to an earlier state, so
// guards must not be nested.
struct VectorsGuard {
  explicit VectorsGuard(bool on) { kiv_geometryUseVectors(on); }
  ~VectorsGuard() { kiv_geometryUseVectors(true); }
};

TEST(GeometryTransform, WorkedExamplesOnA3x2Image) {
  // 1 2 3
  // 4 5 6
  struct Case {
    int op;
    uint32_t w, h;
    std::vector<uint8_t> expected;
  } cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    Image src(3, 2, 1);
    // Without padding the six bytes are the six pixels, which lets the test compare whole buffers.
    for (int i = 0; i < 6; i++) src.bytes[i] = static_cast<uint8_t>(i + 1);
    Image dst(c.w, c.h, 1);
    kiv_geometryTransform(src.layout, src.bytes.data(), c.op, dst.layout, dst.bytes.data());
    EXPECT_EQ(dst.bytes, c.expected) << "op " << c.op;
  }
}

TEST(GeometryTransform, MatchesReferenceOverSizesBppAndPadding) {
  std::mt19937 rng(7);
  // The odd sizes leave a remainder for any even block width, and the single rows and columns have
  // no second line to work with.
  const uint32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {31, 33}, {33, 31}, {64, 65}, {97, 7}};
  for (bool vectors : {true, false}) {
    VectorsGuard guard(vectors);
    for (const auto& size : sizes)
      for (int32_t bpp = 1; bpp <= 6; bpp++)
        for (int32_t pad : {0, 5})
          for (int op = 1; op <= 8; op++) {
            Image src(size[0], size[1], bpp, pad);
            fillRandom(src, rng);
            // The result's padding differs from the source's, so mixing up the two strides shows
            // as wrong pixels.
            Image want = refTransform(src, op, pad + 2);
            Image got(want.layout.width, want.layout.height, bpp, pad + 2);
            // Random content beforehand makes a pixel that was never written stand out, and gives
            // the padding a pattern to lose.
            fillRandom(got, rng);
            // Kept for the padding check, which stops one row early because the buffer has no
            // padding after the last row.
            const std::vector<uint8_t> before = got.bytes;
            kiv_geometryTransform(src.layout, src.bytes.data(), op, got.layout, got.bytes.data());
            const std::string what = "op " + std::to_string(op) + " " + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + " bpp " + std::to_string(bpp);
            ASSERT_EQ(got.pixels(), want.pixels()) << what;
            // Padding of the result is never written.
            for (uint32_t y = 0; y + 1 < got.layout.height; y++)
              for (int32_t p = got.layout.width * bpp; p < got.layout.bpr; p++) {
                const size_t i = static_cast<size_t>(y) * got.layout.bpr + p;
                ASSERT_EQ(got.bytes[i], before[i]) << what << " padding";
              }
          }
  }
}

TEST(GeometryTransform, InPlaceForTheOpsThatKeepTheSize) {
  std::mt19937 rng(11);
  // Odd heights have a middle row that ops 3 and 4 map onto itself, which an exchange of row pairs
  // has to treat separately.
  for (uint32_t h : {1u, 2u, 5u, 6u})
    for (int32_t bpp : {1, 3, 4, 5, 70})
      for (int op = 1; op <= 4; op++) {
        Image im(7, h, bpp, 3);
        fillRandom(im, rng);
        // Has to be made before the call, which overwrites its own source.
        const Image want = refTransform(im, op, 3);
        const std::vector<uint8_t> before = im.bytes;
        kiv_geometryTransform(im.layout, im.bytes.data(), op, im.layout, im.bytes.data());
        ASSERT_EQ(im.pixels(), want.pixels()) << "op " << op << " h " << h << " bpp " << bpp;
        for (uint32_t y = 0; y + 1 < h; y++)
          for (int32_t p = 7 * bpp; p < im.layout.bpr; p++)
            ASSERT_EQ(im.bytes[y * im.layout.bpr + p], before[y * im.layout.bpr + p]);
      }
}

// --- resampling ---------------------------------------------------------------

double refSinc(double t) {
  // The limit at 0 is 1; the formula itself would give 0 / 0 there.
  return t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
}

// The filters as written in the documentation, d in source pixels.
double refFilter(int filter, double d, double s) {
  switch (filter) {
    case KIV_FILTER_AREA:
      // The length shared by the source pixel [d - 0.5, d + 0.5] and the window [-s/2, s/2], or 0
      // when they are apart. For 3 -> 2, s is 1.5 and the first output's centre 0.75: source 0
      // gives 1 and source 1 gives 0.5, hence 2/3 and 1/3, and {0, 90, 180} starts with 30.
      return std::max(0.0, std::min(d + 0.5, s / 2) - std::max(d - 0.5, -s / 2));
    case KIV_FILTER_BILINEAR:
      return std::max(0.0, 1.0 - std::fabs(d / s));
    case KIV_FILTER_MITCHELL: {
      // Two cubic pieces in units of s: both give 1/18 at x = 1, and the outer one reaches 0 at x
      // = 2.
      const double x = std::fabs(d / s), b = 1.0 / 3, c = 1.0 / 3;
      if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
      if (x < 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6;
      return 0.0;
    }
    default: {
      // Lanczos-3: a sinc under a window that is itself a sinc three times as wide, cut off at x =
      // 3.
      const double x = std::fabs(d / s);
      return x < 3 ? refSinc(x) * refSinc(x / 3) : 0.0;
    }
  }
}

// Half-width in source pixels beyond which refFilter is 0. The area filter needs 0.5 more than its
// window, since a source pixel centred just outside still overlaps it.
double refSupport(int filter, double s) {
  return filter == KIV_FILTER_AREA       ? s / 2 + 0.5
         : filter == KIV_FILTER_BILINEAR ? s
         : filter == KIV_FILTER_MITCHELL ? 2 * s
                                         : 3 * s;
}

// Integer weights of output i: map source index -> weight. An axis that
// keeps its size is copied (Mitchell would blur it otherwise).
std::vector<std::pair<int64_t, int32_t>> refWeights(uint32_t S, uint32_t D, int filter, uint32_t i) {
  // 16384 stands for 1.0: weights have 14 fraction bits, which refRound takes off again.
  if (S == D) return {{i, 16384}};
  // s widens the filter when shrinking, so that every source pixel counts; when enlarging it stays
  // 1 and the filter keeps its natural width.
  const double scale = static_cast<double>(S) / D, s = std::max(1.0, scale);
  // Pixels are measured at their centres. Doubling {0, 100}, output 1 sits at 1.5 * 0.5 = 0.75,
  // which is 0.25 from source 0 and 0.75 from source 1; the triangle gives 3/4 and 1/4, so 25.
  const double center = (i + 0.5) * scale, support = refSupport(filter, s);
  // Taps beyond the image are dropped, not replaced by repeated edge pixels; dividing by `total`
  // later makes up for them.
  const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
  const int64_t hi = std::min<int64_t>(S, static_cast<int64_t>(std::ceil(center + support)));
  std::vector<double> w;
  double total = 0;
  for (int64_t j = lo; j < hi; j++) {
    w.push_back(refFilter(filter, j + 0.5 - center, s));
    total += w.back();
  }
  std::vector<std::pair<int64_t, int32_t>> out;
  // Without a positive sum there is nothing to divide by, so the source pixel under the centre
  // takes the full weight. Written as a negation, the test catches NaN too.
  if (!(total > 0)) {
    out.push_back({std::min<int64_t>(S - 1, static_cast<int64_t>(center)), 16384});
    return out;
  }
  int32_t sum = 0;
  size_t best = 0;
  for (size_t k = 0; k < w.size(); k++) {
    // floor(x + 0.5) sends halves upwards for the negative lobes as well, where std::round would
    // go away from zero.
    out.push_back(
        {lo + static_cast<int64_t>(k), static_cast<int32_t>(std::floor(w[k] / total * 16384 + 0.5))});
    sum += out.back().second;
    // The strict comparison keeps the first of equal weights, which decides where the correction
    // below lands.
    if (out[k].second > out[best].second) best = k;
  }
  // Rounding can miss the exact sum: three weights of 1/3 become 5461 each, 16383 together, so the
  // first is raised to 5462.
  out[best].second += 16384 - sum;
  return out;
}

uint8_t refRound(int64_t acc) {
  // Adding half a unit before the shift rounds to nearest: 30 and 41 at 8192 each give 581632,
  // plus 8192 is 589824, and the shift yields 36. Overshoot on either side is then clamped.
  const int64_t v = (acc + 8192) >> 14;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

Image refResample(const Image& src, uint32_t dw, uint32_t dh, int filter, int32_t pad) {
  const uint32_t sw = src.layout.width, sh = src.layout.height;
  const int32_t bpp = src.layout.bpp;
  // The vertical pass comes first and its result is rounded and clamped to bytes. Swapping the
  // passes or keeping more precision in between would change some output bytes.
  Image mid(sw, dh, bpp);
  for (uint32_t y = 0; y < dh; y++) {
    const auto w = refWeights(sh, dh, filter, y);
    for (uint32_t x = 0; x < sw; x++)
      for (int32_t c = 0; c < bpp; c++) {
        int64_t acc = 0;
        for (const auto& [j, k] : w) acc += static_cast<int64_t>(k) * src.at(x, static_cast<uint32_t>(j), c);
        mid.at(x, y, c) = refRound(acc);
      }
  }
  Image out(dw, dh, bpp, pad);
  for (uint32_t x = 0; x < dw; x++) {
    const auto w = refWeights(sw, dw, filter, x);
    for (uint32_t y = 0; y < dh; y++)
      for (int32_t c = 0; c < bpp; c++) {
        int64_t acc = 0;
        for (const auto& [j, k] : w) acc += static_cast<int64_t>(k) * mid.at(static_cast<uint32_t>(j), y, c);
        out.at(x, y, c) = refRound(acc);
      }
  }
  return out;
}

Image resample(const Image& src, uint32_t dw, uint32_t dh, int filter, int32_t pad) {
  Image out(dw, dh, src.layout.bpp, pad);
  uint64_t size = 0;
  // EXPECT, because a failing ASSERT returns without a value and this function has to return an
  // image.
  EXPECT_TRUE(kiv_resampleScratch(src.layout, out.layout, filter, &size));
  // 64-bit elements align the scratch memory for 8-byte values; the extra one covers the remainder
  // of the division and keeps the vector from being empty.
  std::vector<uint64_t> scratch(size / 8 + 1);
  kiv_resample(src.layout, src.bytes.data(), out.layout, out.bytes.data(), filter, scratch.data());
  return out;
}

TEST(GeometryResample, WorkedExamples) {
  struct Case {
    const char* what;
    int filter;
    std::vector<uint8_t> in;
    uint32_t dw;
    std::vector<uint8_t> expected;
  } cases[] = {
      // Halving averages pairs; 35.5 rounds up.
      {"area halves", KIV_FILTER_AREA, {10, 20, 30, 41}, 2, {15, 36}},
      // A third of a source pixel on each side of the middle output.
      {"area 3 -> 2", KIV_FILTER_AREA, {0, 90, 180}, 2, {30, 150}},
      {"area one output", KIV_FILTER_AREA, {1, 2, 3, 4, 5, 6, 7, 9}, 1, {5}},
      // Doubling with a triangle: 3/4 and 1/4 of the neighbours, the ends kept.
      {"bilinear doubles", KIV_FILTER_BILINEAR, {0, 100}, 4, {0, 25, 75, 100}},
      {"same size copies, even for Mitchell",
       KIV_FILTER_MITCHELL,
       {5, 250, 0, 17, 99},
       5,
       {5, 250, 0, 17, 99}},
      // Lanczos rings past a step and clamps at both ends.
      {"lanczos overshoot clamps", KIV_FILTER_LANCZOS3, {0, 0, 0, 255, 255, 255}, 12, {}},
  };
  for (const Case& c : cases) {
    Image src(static_cast<uint32_t>(c.in.size()), 1, 1);
    // One row, one byte per pixel and no padding: the replaced buffer has exactly the size the
    // layout asks for.
    src.bytes = c.in;
    const Image got = resample(src, c.dw, 1, c.filter, 0);
    // This row has no expected bytes of its own; the reference supplies them after the two ends
    // are checked by hand.
    if (std::string(c.what) == "lanczos overshoot clamps") {
      // Below the step the ringing is clamped to 0, above it to 255; the
      // two sides meet in between.
      EXPECT_EQ(got.bytes[0], 0) << c.what;
      EXPECT_EQ(got.bytes[11], 255) << c.what;
      EXPECT_EQ(got.bytes, refResample(src, c.dw, 1, c.filter, 0).bytes) << c.what;
      continue;
    }
    EXPECT_EQ(got.bytes, c.expected) << c.what;
  }
}

// The kernel's Lanczos-3 has a sine of its own; it must be the formula's to
// the last few bits everywhere, or integer weights flip on some sizes.
TEST(GeometryResample, Lanczos3AgreesWithTheFormula) {
  for (double scale : {1.0, 1.5, 15.625}) {
    double worst = 0;
    for (int k = -40000; k <= 40000; k++) {
      // Sweeps d / scale from -3.2 to 3.2, past the cut-off at 3 on both sides and through the
      // exact centre at k = 0.
      const double d = k * (3.2 * scale / 40000);
      worst = std::max(worst, std::fabs(kiv_filterWeight(KIV_FILTER_LANCZOS3, d, scale) -
                                        refFilter(KIV_FILTER_LANCZOS3, d, scale)));
    }
    EXPECT_LT(worst, 1e-15) << "scale " << scale;
  }
}

TEST(GeometryResample, WeightsSumToOneAndUniformStaysUniform) {
  const uint32_t pairs[][2] = {{1, 1},    {1, 7},     {7, 1},     {3, 1000},
                               {1000, 3}, {640, 480}, {481, 640}, {99, 98}};
  for (int filter = 0; filter < KIV_FILTER_COUNT; filter++)
    for (const auto& p : pairs) {
      const size_t bound = kiv_resampleTapBound(p[0], p[1], filter);
      std::vector<uint32_t> first(p[1]), count(p[1]), offset(p[1]);
      std::vector<int16_t> weights(bound);
      // `bound` covers the taps of all outputs together; dividing by their number gives one
      // output's share, and the work area gets twice that.
      std::vector<double> work(2 * bound / p[1] + 1);
      kiv_resampleWeights(p[0], p[1], filter, first.data(), count.data(), offset.data(), weights.data(),
                          work.data());
      for (uint32_t i = 0; i < p[1]; i++) {
        int32_t sum = 0;
        for (uint32_t t = 0; t < count[i]; t++) sum += weights[offset[i] + t];
        // Has to be exact: a sum off by even a little could shift a flat area by one level.
        ASSERT_EQ(sum, 16384) << "filter " << filter << " " << p[0] << " -> " << p[1] << " at " << i;
        ASSERT_LE(first[i] + count[i], p[0]);
        const auto want = refWeights(p[0], p[1], filter, i);
        for (const auto& [j, k] : want) {
          // The two tap lists may start and end at different places. A tap that the kernel leaves
          // out counts as 0, so it passes where the reference's weight rounded to 0 as well.
          const int64_t t = j - static_cast<int64_t>(first[i]);
          const int32_t have = t >= 0 && t < count[i] ? weights[offset[i] + t] : 0;
          ASSERT_EQ(have, k) << "filter " << filter << " " << p[0] << " -> " << p[1] << " at " << i;
        }
      }
    }
  Image flat(37, 23, 3);
  // With weights summing to 16384, each pass computes (201 * 16384 + 8192) >> 14 = 201, whatever
  // the filter.
  std::fill(flat.bytes.begin(), flat.bytes.end(), 201);
  for (int filter = 0; filter < KIV_FILTER_COUNT; filter++)
    for (auto size : {std::pair{5u, 4u}, std::pair{111u, 70u}}) {
      const Image got = resample(flat, size.first, size.second, filter, 0);
      for (uint8_t b : got.bytes) ASSERT_EQ(b, 201) << "filter " << filter;
    }
}

TEST(GeometryResample, MatchesReferenceOverRatiosBppAndPadding) {
  std::mt19937 rng(2024);
  const uint32_t sizes[][4] = {
      {17, 13, 5, 4}, {5, 4, 17, 13}, {33, 31, 33, 7},   {40, 1, 3, 1},    {1, 40, 1, 9},
      {7, 9, 61, 2},  {100, 3, 7, 3}, {3, 100, 3, 11},   {65, 66, 64, 67}, {1, 1, 9, 5},
      {300, 2, 1, 1}, {2, 300, 2, 1}, {129, 35, 40, 70}, {50, 50, 50, 49}, {700, 90, 45, 40},
  };
  for (bool vectors : {true, false}) {
    VectorsGuard guard(vectors);
    for (const auto& s : sizes)
      for (int32_t bpp : {1, 3, 4, 5})
        for (int filter = 0; filter < KIV_FILTER_COUNT; filter++) {
          // Gives 0, 3 or 6, never the result's padding of 1, so the two strides are told apart
          // here too.
          const int32_t pad = (bpp + filter) % 3 * 3;
          Image src(s[0], s[1], bpp, pad);
          if (filter % 2)
            fillRandom(src, rng);
          else
            fillSmooth(src, rng);
          const Image want = refResample(src, s[2], s[3], filter, 1);
          const Image got = resample(src, s[2], s[3], filter, 1);
          const auto gp = got.pixels(), wp = want.pixels();
          // Just for the message: the index of the first differing byte, or the length when all
          // agree.
          const size_t at = std::mismatch(gp.begin(), gp.end(), wp.begin()).first - gp.begin();
          ASSERT_EQ(gp, wp) << "first difference at byte " << at << ": " << s[0] << "x" << s[1] << " -> "
                            << s[2] << "x" << s[3] << " bpp " << bpp << " filter " << filter
                            << (vectors ? " vectors" : " scalar");
        }
  }
}

TEST(GeometryResample, ExtremeRatiosStayExact) {
  std::mt19937 rng(99);
  // A long row into one pixel and one pixel into a long row, both ways; the
  // last one is a column over 1024 taps with rows wider than a vector step.
  const uint32_t sizes[][4] = {
      {5000, 2, 1, 1}, {1, 1, 3000, 2}, {2, 4000, 3, 1}, {3, 2, 2, 1500}, {40, 1500, 5, 1}};
  for (bool vectors : {true, false}) {
    VectorsGuard guard(vectors);
    // For 5000 -> 1 with the area filter each weight is 3.28, rounded to 3. They add up to 15000,
    // and the missing 1384 goes to the first tap, so the kernel must place its correction exactly
    // as refWeights does.
    for (const auto& s : sizes)
      for (int filter : {KIV_FILTER_AREA, KIV_FILTER_LANCZOS3}) {
        Image src(s[0], s[1], 3);
        fillRandom(src, rng);
        ASSERT_EQ(resample(src, s[2], s[3], filter, 0).pixels(),
                  refResample(src, s[2], s[3], filter, 0).pixels())
            << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3] << " filter " << filter;
      }
  }
}

}  // namespace
