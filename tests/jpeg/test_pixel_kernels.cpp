// Pixel kernels: worked examples, and a randomized comparison of the
// optimized kernels (with and without their vector paths) against plain
// reference code that follows the algorithm descriptions step by step.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kivpixels.h"

namespace {

// --- plain reference --------------------------------------------------------

struct Image {
  // bpr is the distance in bytes from one row to the next, padding included.
  KivPixmapLayout layout;
  // The rows one after another. Padding lies between rows but not after the last one, so a 5x4
  // image with bpp 3 and pad 3 holds 18 * 3 + 15 = 69 bytes.
  std::vector<uint8_t> bytes;

  // An image of height 0 gets no bytes; the test also keeps h - 1 from wrapping around in unsigned
  // arithmetic.
  Image(uint32_t w, uint32_t h, int32_t bpp, int32_t pad = 0)
      : layout{w, h, bpp, static_cast<int32_t>(w * bpp + pad)},
        bytes(h == 0 ? 0 : static_cast<size_t>(layout.bpr) * (h - 1) + w * bpp) {}
  // No bounds check: x, y and c must lie inside the layout. The row offset is widened to size_t
  // before the multiplication, so it is not limited to 32 bits.
  uint8_t& at(uint32_t x, uint32_t y, int32_t c) {
    return bytes[static_cast<size_t>(y) * layout.bpr + static_cast<size_t>(x) * layout.bpp + c];
  }
};

// index[i] names the component that ends up at position i: {1, 2, 0} turns 1 2 3 into 2 3 1. An
// index may occur more than once.
void refSwap(Image& im, const std::vector<int32_t>& index) {
  std::vector<uint8_t> work(im.layout.bpp);
  for (uint32_t y = 0; y < im.layout.height; y++)
    for (uint32_t x = 0; x < im.layout.width; x++) {
      // The pixel is gathered completely before it is stored, because a later component may still
      // need a value that an earlier store would have replaced.
      for (int32_t i = 0; i < im.layout.bpp; i++) work[i] = im.at(x, y, index[i]);
      for (int32_t i = 0; i < im.layout.bpp; i++) im.at(x, y, i) = work[i];
    }
}

// Replaces im by its difference from other, centred on 127 and clamped to a byte. 100 against 90
// gives 137; 0 against 255 gives -128 and so 0.
void refMerge(Image& im, Image& other, std::vector<int>& mn, std::vector<int>& mx) {
  // The opposite extremes as starting values let the first pixel set both bounds. An image without
  // pixels would leave 255 and 0.
  mn.assign(im.layout.bpp, 255);
  mx.assign(im.layout.bpp, 0);
  for (uint32_t y = 0; y < im.layout.height; y++)
    for (uint32_t x = 0; x < im.layout.width; x++)
      for (int32_t c = 0; c < im.layout.bpp; c++) {
        int d = im.at(x, y, c) - other.at(x, y, c) + 127;
        if (d < 0) d = 0;
        if (d > 255) d = 255;
        im.at(x, y, c) = static_cast<uint8_t>(d);
        // The bounds are taken from the clamped difference, so they always fit in a byte.
        if (d > mx[c]) mx[c] = d;
        if (d < mn[c]) mn[c] = d;
      }
}

// Row s of m, starting at m[s * bpp], holds the weights for output component s.
void refMatrix(Image& im, const std::vector<double>& m, const std::vector<double>& delta) {
  const int32_t bpp = im.layout.bpp;
  std::vector<double> sum(bpp);
  for (uint32_t y = 0; y < im.layout.height; y++)
    for (uint32_t x = 0; x < im.layout.width; x++) {
      // Each sum reads every component of the pixel, so storing waits until the last sum is
      // finished.
      for (int32_t s = 0; s < bpp; s++) {
        // The sum starts from delta and adds the products in component order. Floating-point
        // addition depends on its order, and a change in the last bit can move a sum across an
        // integer and alter the truncated byte.
        sum[s] = delta[s];
        for (int32_t p = 0; p < bpp; p++) sum[s] += im.at(x, y, p) * m[s * bpp + p];
      }
      for (int32_t s = 0; s < bpp; s++) {
        uint8_t v;
        // NaN fails both range comparisons and would reach the integer conversion, which is
        // undefined for it; hence the separate test.
        if (std::isnan(sum[s]) || sum[s] < 0)
          v = 0;
        else if (sum[s] > 255)
          v = 255;
        else
          v = static_cast<uint8_t>(static_cast<int32_t>(sum[s]));
        im.at(x, y, s) = v;
      }
    }
}

// 32-bit positions as described: callers keep sizes inside the limits.
void refSubsample(Image& src, Image& dst) {
  const KivPixmapLayout& S = src.layout;
  const KivPixmapLayout& D = dst.layout;
  const uint32_t n = D.bpp * D.width;
  // sums has a slot for each component, while weights uses just the first slot of each pixel,
  // since all components of a pixel share one weight.
  std::vector<int32_t> sums(n, 0), weights(n, 0);
  // P is where the previous source row ended, in hundredths of a destination row, and r is the
  // destination row containing that point.
  uint32_t P = 0, r = 0;
  for (uint32_t i = 0; i < S.height; i++) {
    // Shrinking 3 rows to 2 gives P2 = 66, 133, 200, thus r2 = 0, 1, 2. The product is unsigned
    // 32-bit, so (i + 1) * D.height * 100 must stay below 2^32.
    const uint32_t P2 = ((i + 1) * D.height * 100) / S.height, r2 = P2 / 100;
    std::vector<std::pair<uint32_t, int32_t>> rowParts;
    // A source row that crosses no boundary counts in full. So does the last one: its r2 equals
    // D.height, which is no valid row, and nothing may be assigned there.
    if (r2 == r || i == S.height - 1) {
      rowParts = {{r, 100}};
    } else {
      // The percentage of the source row before the boundary. For the middle row of 3 => 2 it is
      // (10000 - 6600) / (133 - 66) = 50. The divisor cannot be 0 here, because r2 != r implies P2
      // > P.
      int32_t a = (10000 - static_cast<int32_t>(P % 100) * 100) / static_cast<int32_t>(P2 - P);
      // The remainder goes to the next row, so rounding a down loses no weight. The order matters:
      // row r must be finished and cleared before r2 starts to use the same sums.
      rowParts = {{r, a}, {r2, 100 - a}};
    }
    for (auto [t, v] : rowParts) {
      uint32_t Q = 0, s = 0;
      for (uint32_t j = 0; j < S.width; j++) {
        // Columns are divided by the same rule as rows, starting over at Q = 0 for each row part.
        const uint32_t Q2 = ((j + 1) * D.width * 100) / S.width, s2 = Q2 / 100;
        std::vector<std::pair<uint32_t, int32_t>> colParts;
        if (s2 == s || j == S.width - 1) {
          colParts = {{s, 100}};
        } else {
          int32_t b = (10000 - static_cast<int32_t>(Q % 100) * 100) / static_cast<int32_t>(Q2 - Q);
          colParts = {{s, b}, {s2, 100 - b}};
        }
        for (auto [x, u] : colParts) {
          // Both shares are percentages, so w lies in 0 .. 100: a pixel split in half both ways
          // has 50 * 50 / 100 = 25.
          const int32_t w = (u * v) / 100;
          weights[D.bpp * x] += w;
          // Each product is floored by itself before it is added: 255 * 25 / 100 adds 63. Flooring
          // the total instead would give different bytes.
          for (int32_t k = 0; k < D.bpp; k++) sums[x * D.bpp + k] += (src.at(j, i, k) * w) / 100;
        }
        Q = Q2;
        s = s2;
      }
      // Row t is complete once the source row ends beyond it. The share for r2 stays in the sums
      // for the following source rows, and the last source row always gets here because its r2 is
      // D.height.
      if (r2 != t) {
        for (uint32_t x = 0; x < D.width; x++) {
          for (int32_t k = 0; k < D.bpp; k++) {
            // With 3x3 => 2x2 and value 255 this is 572 * 100 / 225 = 254. The multiplication by
            // 100 is signed 32-bit, so a sum must stay at or below 21474836.
            dst.at(x, t, k) = static_cast<uint8_t>(static_cast<uint32_t>(sums[x * D.bpp + k] * 100) /
                                                   static_cast<uint32_t>(weights[D.bpp * x]));
            sums[x * D.bpp + k] = 0;
          }
          weights[D.bpp * x] = 0;
        }
      }
    }
    P = P2;
    r = r2;
  }
}

// values holds width * height weights, row by row. The anchor is the kernel cell that lies on the
// output pixel.
struct Kernel {
  std::vector<double> values;
  // first and last bound the filtered components, both included. If first exceeds last, no
  // component is filtered and the pixels are copied.
  int32_t width, height, anchorX, anchorY, first, last;
};

// Row ring of anchorY + 1 output rows; only pixel bytes go back.
void refConvolve(Image& im, const Kernel& k) {
  const KivPixmapLayout& l = im.layout;
  // Weights are added in storage order, as in runConvolve, so that both sides normalise by the
  // same double.
  double total = 0.0;
  for (double v : k.values) total += v;
  // Output row y reads source rows from y - anchorY on. Writing a result back any earlier than N
  // rows later would feed filtered bytes into the filter.
  const uint32_t N = k.anchorY + 1;
  const size_t rowBytes = static_cast<size_t>(l.width) * l.bpp;
  std::vector<uint8_t> ring(N * rowBytes);
  auto writeBack = [&](uint32_t d) { memcpy(&im.at(0, d, 0), &ring[(d % N) * rowBytes], rowBytes); };
  for (uint32_t y = 0; y < l.height; y++) {
    // With anchorY 1, N is 2: row 0 is written back when row 2 starts, which reads from row 1 on.
    // This must come before the loop below, which reuses the same ring slot.
    if (y >= N) writeBack(y - N);
    for (uint32_t x = 0; x < l.width; x++)
      for (int32_t c = 0; c < l.bpp; c++) {
        uint8_t& out = ring[(y % N) * rowBytes + x * l.bpp + c];
        // Components outside the range still have to enter the ring, because whole rows of pixels
        // are copied back.
        if (c < k.first || c > k.last) {
          out = im.at(x, y, c);
          continue;
        }
        // Weights that fall outside the image are subtracted from the total. In the corner of the
        // 3x3 ones example five drop out, leaving (10 + 20 + 40 + 50) / 4 = 30.
        double acc = 0.0, norm = total;
        for (int32_t e = 0; e < k.height; e++)
          for (int32_t f = 0; f < k.width; f++) {
            // Signed 64-bit, since x and y are unsigned and the position may lie left of or above
            // the image.
            const int64_t sx = static_cast<int64_t>(x) - k.anchorX + f;
            const int64_t sy = static_cast<int64_t>(y) - k.anchorY + e;
            const double w = k.values[e * k.width + f];
            if (sx < 0 || sx >= l.width || sy < 0 || sy >= l.height)
              norm -= w;
            else
              acc += im.at(sx, sy, c) * w;
          }
        // A zero norm gives 255 whatever the accumulated sum is. This covers the inside of the
        // flat laplacian example and the empty kernel.
        if (norm == 0.0) {
          out = 255;
          continue;
        }
        const double q = acc / norm;
        // INT32_MIN stands for NaN and for quotients outside int32, where the cast would be
        // undefined. It then clamps to 0, so a huge positive quotient gives 0, while one that fits
        // in int32 but exceeds 255 gives 255.
        int32_t v = INT32_MIN;
        if (!std::isnan(q) && q < 2147483648.0 && q > -2147483649.0) v = static_cast<int32_t>(q);
        out = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
      }
  }
  // The last N rows are still in the ring. If the image has fewer rows than the ring, writing back
  // starts at row 0.
  for (uint32_t d = l.height > N ? l.height - N : 0; d < l.height; d++) writeBack(d);
}

// --- calling the kernels ----------------------------------------------------

void runSubsample(Image& src, Image& dst) {
  std::vector<uint32_t> work(2 * static_cast<size_t>(dst.layout.bpp) * dst.layout.width + 1);
  std::vector<uint8_t> scratch(kiv_pixelsSubsampleScratch(src.layout, dst.layout) + 16);
  kiv_pixelsSubsample(src.layout, src.bytes.data(), dst.layout, dst.bytes.data(), work.data(),
                      scratch.data());
}

// Works in place, with a ring of anchorY + 1 rows whose spacing the library chooses.
void runConvolve(Image& im, const Kernel& k) {
  double total = 0.0;
  for (double v : k.values) total += v;
  const size_t stride = kiv_pixelsRingStride(im.layout);
  std::vector<uint8_t> ring(stride * (k.anchorY + 1) + 1);
  KivKernel kernel = {k.values.data(), k.width, k.height, k.anchorX, k.anchorY, k.first, k.last, total};
  kiv_pixelsConvolve(im.layout, im.bytes.data(), kernel, ring.data(), stride);
}

void runMatrix(Image& im, const std::vector<double>& m, const std::vector<double>& delta) {
  std::vector<double> sums(im.layout.bpp + 1);
  kiv_pixelsMatrix(im.layout, im.bytes.data(), m.data(), delta.data(), sums.data());
}

// values replaces the allocated bytes unchecked, so it must hold exactly w * h * bpp of them; the
// image has no padding.
Image filled(uint32_t w, uint32_t h, int32_t bpp, std::vector<uint8_t> values) {
  Image im(w, h, bpp);
  im.bytes = std::move(values);
  return im;
}

// Every test runs with the vector paths and without them.
class Kernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The call's result is compared with the requested setting, so a vector run is skipped rather
    // than silently repeating the scalar one.
    if (kiv_pixelsUseVectors(GetParam()) != GetParam()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  // The setting outlives the test object, so it is switched back on for whatever runs next.
  void TearDown() override { kiv_pixelsUseVectors(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, Kernels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           // These words end the test names, so a failure shows which path was in
                           // use.
                           return p.param ? "vector" : "scalar";
                         });

// --- worked examples --------------------------------------------------------

TEST_P(Kernels, SubsampleWorkedExamples) {
  struct Row {
    uint32_t sw, sh, dw, dh;
    uint8_t value, expected;
  } rows[] = {
      {3, 3, 2, 2, 200, 200},  // weight total 225, sum 450
      {3, 3, 2, 2, 255, 254},  // sum 255 + 127 + 127 + 63 = 572
      {4, 4, 2, 2, 255, 255},
      {5, 5, 1, 1, 17, 17},
  };
  for (const Row& r : rows) {
    Image src = filled(r.sw, r.sh, 1, std::vector<uint8_t>(r.sw * r.sh, r.value));
    Image dst(r.dw, r.dh, 1);
    runSubsample(src, dst);
    for (uint8_t b : dst.bytes) EXPECT_EQ(b, r.expected) << r.sw << "x" << r.sh << " of " << int(r.value);
  }
}

TEST_P(Kernels, SubsampleToOnePixelKeepsAUniformValue) {
  // Blocks of w x h source pixels per destination pixel: every weight is
  // 100 and the quotient exact. Large odd pixel counts make sums that single
  // precision cannot hold.
  for (auto [w, h] : {std::pair{53, 51}, {55, 49}, {57, 53}, {61, 59}, {201, 3}, {3, 999}}) {
    // A 53x51 block sums to 2703 * 255 = 689265, and times 100 that is 68926500, above the 2^24 up
    // to which single precision holds every integer. Divided by the weight 270300 it is exactly
    // 255.
    Image src = filled(3 * w, h, 3, std::vector<uint8_t>(9 * w * h, 255));
    Image dst(3, 1, 3);
    runSubsample(src, dst);
    EXPECT_EQ(dst.bytes, std::vector<uint8_t>(9, 255)) << w << "x" << h;
  }
}

TEST_P(Kernels, SubsampleHalvingIsTheFlooredBlockMean) {
  std::mt19937 rng(7);
  for (int32_t bpp : {1, 3, 4}) {
    // The five padding bytes per row are random too, so a kernel that ignored bpr would read wrong
    // values.
    Image src(8, 6, bpp, 5);
    for (auto& b : src.bytes) b = rng() & 255;
    Image dst(4, 3, bpp);
    runSubsample(src, dst);
    for (uint32_t y = 0; y < 3; y++)
      for (uint32_t x = 0; x < 4; x++)
        for (int32_t c = 0; c < bpp; c++) {
          // With both sides halved, each source pixel has weight 100, so the result is sum * 100 /
          // 400, floored.
          int sum = src.at(2 * x, 2 * y, c) + src.at(2 * x + 1, 2 * y, c) + src.at(2 * x, 2 * y + 1, c) +
                    src.at(2 * x + 1, 2 * y + 1, c);
          EXPECT_EQ(dst.at(x, y, c), sum / 4) << x << "," << y << " component " << c;
        }
  }
}

// In "one row" the kernel rows above and below fall outside, leaving (0 + 30) / 2 = 15 at the left
// end and (0 + 30 + 60) / 3 = 30 beside it.
TEST_P(Kernels, ConvolveWorkedExamples) {
  struct Row {
    const char* name;
    uint32_t w, h;
    std::vector<uint8_t> image;
    Kernel kernel;
    std::vector<uint8_t> expected;
  } rows[] = {
      {"ones",
       3,
       3,
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       {std::vector<double>(9, 1.0), 3, 3, 1, 1, 0, 0},
       {30, 35, 40, 45, 50, 55, 60, 65, 70}},
      {"laplacian on flat 50",
       4,
       4,
       std::vector<uint8_t>(16, 50),
       {{0, 1, 0, 1, -4, 1, 0, 1, 0}, 3, 3, 1, 1, 0, 0},
       {50, 50, 50, 50, 50, 255, 255, 50, 50, 255, 255, 50, 50, 50, 50, 50}},
      {"one row", 4, 1, {0, 30, 60, 90}, {std::vector<double>(9, 1.0), 3, 3, 1, 1, 0, 0}, {15, 30, 60, 75}},
      // Total 2^-30: 10 / 2^-30 lies beyond int32 and truncates to INT32_MIN,
      // hence 0; 1 / 2^-30 = 2^30 clamps to 255; the last pixel loses its
      // right neighbour and is normalised by 1.
      {"quotient beyond int32",
       5,
       1,
       {10, 0, 1, 0, 7},
       {{1.0, -1.0 + std::ldexp(1.0, -30)}, 2, 1, 0, 0, 0, 0},
       {0, 0, 255, 0, 7}},
      {"not a number", 3, 1, {10, 20, 30}, {{0.0, std::nan(""), 0.0}, 3, 1, 1, 0, 0, 0}, {0, 0, 0}},
      {"empty kernel", 2, 2, {1, 2, 3, 4}, {{}, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 255}},
  };
  for (Row& r : rows) {
    Image im = filled(r.w, r.h, 1, r.image);
    runConvolve(im, r.kernel);
    EXPECT_EQ(im.bytes, r.expected) << r.name;
  }
}

TEST_P(Kernels, ConvolveFiltersOnlyTheComponentRangeAndKeepsPadding) {
  Image im(5, 4, 3, 3);
  std::mt19937 rng(3);
  for (auto& b : im.bytes) b = rng() & 255;
  // The filter works in place, so the original is kept for comparison.
  Image before = im;
  runConvolve(im, {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 3, 3, 1, 1, 1, 1});
  bool greenChanged = false;
  for (uint32_t y = 0; y < 4; y++) {
    for (uint32_t x = 0; x < 5; x++) {
      EXPECT_EQ(im.at(x, y, 0), before.at(x, y, 0));
      EXPECT_EQ(im.at(x, y, 2), before.at(x, y, 2));
      greenChanged |= im.at(x, y, 1) != before.at(x, y, 1);
    }
    // The last row has no padding in the buffer, so checking it would read past the end.
    if (y < 3) {
      for (int p = 15; p < 18; p++)
        EXPECT_EQ(im.bytes[y * 18 + p], before.bytes[y * 18 + p]) << "padding of row " << y;
    }
  }
  // Without this, a kernel that did nothing at all would pass the checks above.
  EXPECT_TRUE(greenChanged);
}

TEST_P(Kernels, MatrixClampsTruncatesAndZeroesNaN) {
  struct Row {
    const char* name;
    std::vector<double> matrix, delta;
    std::vector<uint8_t> in, expected;
  } rows[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {1, 2, 3, 250, 128, 0}, {1, 2, 3, 250, 128, 0}},
      {"delta only",
       std::vector<double>(9, 0.0),
       {300, -5, 0.9},
       {1, 2, 3, 250, 128, 0},
       {255, 0, 0, 255, 0, 0}},
      {"254.99",
       std::vector<double>(9, 0.0),
       {254.99, 255.0, -0.5},
       {9, 9, 9, 0, 0, 0},
       {254, 255, 0, 254, 255, 0}},
      {"nan enters the first sum",
       {std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1},
       {0, 0, 0},
       {5, 6, 7, 0, 0, 0},
       {0, 6, 7, 0, 0, 0}},
      {"inputs before the call",
       {0, 1, 0, 0, 0, 1, 1, 0, 0},
       {0, 0, 0},
       {1, 2, 3, 4, 5, 6},
       {2, 3, 1, 5, 6, 4}},
  };
  // In "inputs before the call" the third output takes component 0. A kernel that stored results
  // too early would find 2 there instead of 1.
  for (Row& r : rows) {
    Image im = filled(2, 1, 3, r.in);
    runMatrix(im, r.matrix, r.delta);
    EXPECT_EQ(im.bytes, r.expected) << r.name;
  }
}

TEST_P(Kernels, MatrixSaturatesLargeSums) {
  // Sixteen pixels, so that the vector paths see them; sums reach tens of
  // thousands either way, and lie off the integers, where estimates serve.
  std::vector<uint8_t> in(48);
  // Every byte is at least 201, so with weight 60.37 each sum exceeds 36000.
  for (size_t i = 0; i < in.size(); i++) in[i] = i % 5 == 0 ? 255 : static_cast<uint8_t>(200 + i);
  struct Row {
    double weight, delta;
    uint8_t expected;
  } rows[] = {
      {60.37, 0.0, 255}, {-60.37, 0.0, 0}, {100.37, -20000.0, 255}, {0.0, 40000.0, 255}, {0.0, -40000.0, 0}};
  for (const Row& r : rows) {
    Image im = filled(16, 1, 3, in);
    runMatrix(im, std::vector<double>(9, r.weight), std::vector<double>(3, r.delta));
    EXPECT_EQ(im.bytes, std::vector<uint8_t>(48, r.expected)) << r.weight << " " << r.delta;
  }
}

TEST_P(Kernels, MergeAndSwapExamples) {
  Image a = filled(3, 1, 2, {0, 255, 255, 0, 100, 30});
  Image b = filled(3, 1, 2, {255, 0, 0, 255, 90, 60});
  std::vector<uint8_t> mn(2), mx(2);
  kiv_pixelsMerge(a.layout, a.bytes.data(), b.bytes.data(), mn.data(), mx.data());
  EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0, 255, 255, 0, 137, 97}));
  EXPECT_EQ(mn, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(mx, (std::vector<uint8_t>{255, 255}));

  Image self = filled(2, 1, 3, {9, 200, 31, 0, 255, 77});
  mn.resize(3);
  mx.resize(3);
  // Both operands are the same image, so each difference is 0 and gives 127. mn[0] and mx[0] still
  // hold 0 and 255 from the first call, which shows that the kernel resets its bounds.
  kiv_pixelsMerge(self.layout, self.bytes.data(), self.bytes.data(), mn.data(), mx.data());
  EXPECT_EQ(self.bytes, std::vector<uint8_t>(6, 127));
  EXPECT_EQ(mn[0], 127);
  EXPECT_EQ(mx[0], 127);

  struct Row {
    std::vector<int32_t> index;
    std::vector<uint8_t> expected;
  } rows[] = {
      {{2, 1, 0}, {3, 2, 1, 6, 5, 4}}, {{0, 0, 0}, {1, 1, 1, 4, 4, 4}}, {{1, 2, 0}, {2, 3, 1, 5, 6, 4}}};
  for (Row& r : rows) {
    Image im = filled(2, 1, 3, {1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> work(3);
    kiv_pixelsSwap(im.layout, im.bytes.data(), r.index.data(), work.data());
    EXPECT_EQ(im.bytes, r.expected);
  }
}

// --- randomized comparison --------------------------------------------------

struct Shape {
  uint32_t w, h;
  int32_t bpp, pad;
};

// Seeds are fixed, so a failing round comes back on the next run. Adding, removing or reordering a
// draw changes every case after it.
Shape randomShape(std::mt19937& rng, uint32_t maxW, uint32_t maxH) {
  Shape s;
  s.w = 1 + rng() % maxW;
  s.h = 1 + rng() % maxH;
  s.bpp = 1 + rng() % 5;
  s.pad = (rng() % 3 == 0) ? rng() % 7 : 0;
  return s;
}

Image randomImage(std::mt19937& rng, const Shape& s) {
  Image im(s.w, s.h, s.bpp, s.pad);
  // Flat areas and extremes as well as noise.
  const int style = rng() % 3;
  // Padding is filled as well, so comparing whole buffers also reveals stray writes between rows.
  for (auto& b : im.bytes) b = style == 0 ? rng() & 255 : style == 1 ? (rng() % 2) * 255 : 100 + rng() % 3;
  return im;
}

std::string describe(const Shape& s) {
  return std::to_string(s.w) + "x" + std::to_string(s.h) + " bpp " + std::to_string(s.bpp) + " pad " +
         std::to_string(s.pad);
}

TEST_P(Kernels, SubsampleMatchesReferenceAtExtremeRatios) {
  // Tall shrinks need 32-bit column sums; totals of 2^16 and more need the
  // double-precision quotients.
  struct Row {
    // The 257x300 case comes near the reference's limit: 77100 * 255 * 100 = 1966050000, just
    // below 2^31.
    Shape from, to;
  } rows[] = {
      {{3, 700, 3, 0}, {2, 1, 3, 0}},    {{600, 3, 4, 2}, {1, 2, 4, 0}},  {{40, 40, 3, 0}, {1, 1, 3, 0}},
      {{257, 300, 1, 3}, {1, 1, 1, 0}},  {{90, 800, 4, 0}, {7, 2, 4, 1}}, {{1000, 2, 3, 0}, {999, 1, 3, 0}},
      {{33, 2000, 2, 0}, {32, 3, 2, 0}},
  };
  std::mt19937 rng(17);
  for (const Row& r : rows) {
    Image src = randomImage(rng, r.from);
    Image expected(r.to.w, r.to.h, r.to.bpp, r.to.pad), actual = expected;
    refSubsample(src, expected);
    runSubsample(src, actual);
    ASSERT_EQ(actual.bytes, expected.bytes) << describe(r.from) << " => " << describe(r.to);
  }
}

TEST_P(Kernels, SubsampleMatchesReference) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; round++) {
    Shape s = randomShape(rng, round < 300 ? 60 : 300, round < 300 ? 20 : 40);
    // A source one pixel wide or high cannot shrink, and the modulus below would be 0.
    if (s.w < 2 || s.h < 2) continue;
    Image src = randomImage(rng, s);
    // Each destination side lies between 1 and one less than the source side, so both directions
    // always shrink.
    Shape d{1 + static_cast<uint32_t>(rng() % (s.w - 1)), 1 + static_cast<uint32_t>(rng() % (s.h - 1)), s.bpp,
            static_cast<int32_t>(rng() % 4)};
    Image expected(d.w, d.h, d.bpp, d.pad), actual(d.w, d.h, d.bpp, d.pad);
    // Both destinations start with the same random bytes, so a write into the padding shows as a
    // difference.
    for (size_t i = 0; i < expected.bytes.size(); i++) expected.bytes[i] = actual.bytes[i] = rng() & 255;
    refSubsample(src, expected);
    Image untouched = src;
    runSubsample(src, actual);
    ASSERT_EQ(actual.bytes, expected.bytes) << describe(s) << " => " << describe(d);
    ASSERT_EQ(src.bytes, untouched.bytes);
  }
}

Kernel randomKernel(std::mt19937& rng, int32_t bpp) {
  static const std::pair<int, int> shapes[] = {{1, 1}, {3, 3}, {5, 3}, {1, 7}, {7, 1},
                                               {2, 2}, {4, 2}, {5, 5}, {0, 0}};
  auto [w, h] = shapes[rng() % (sizeof shapes / sizeof shapes[0])];
  Kernel k;
  k.width = w;
  k.height = h;
  const int style = rng() % 8;
  for (int i = 0; i < w * h; i++) {
    double v;
    switch (style) {
      case 0:
        v = static_cast<int>(rng() % 5);
        break;  // small integers
      case 1:
        v = static_cast<int>(rng() % 9) - 4;
        break;  // with negatives, may sum to 0
      case 2:
        v = (rng() % 2001) / 1000.0 - 0.3;
        break;  // fractions
      case 3:
        v = static_cast<int>(rng() % 200) - 60;
        break;  // integers too large for 16 bits
      case 4:
        v = (static_cast<int>(rng() % 15) - 3) / 10.0;
        break;  // tenths: order-sensitive sums
      case 5:
        v = (static_cast<int>(rng() % 9) - 2) / 4.0;
        break;  // quarters
      case 6:
        v = (static_cast<int>(rng() % 40) - 8) / 16.0;
        break;  // sixteenths, some too large in total
      default:
        // For a 3x3 kernel the total is 0, which sends the inner pixels through the zero-norm
        // rule.
        v = (i == w * h / 2) ? 8.0 : -1.0;
        break;  // sharpening, sums to 8 - (n - 1)
    }
    k.values.push_back(v);
  }
  const bool defaults = rng() % 2;
  // The anchor may lie up to one cell beyond the kernel's far edge plus one, at w + 1, so that the
  // pixel itself is not covered by the kernel.
  k.anchorX = defaults ? w / 2 : rng() % (w + 2);
  // A large anchorY on a low image also makes the ring taller than the image.
  k.anchorY = defaults ? h / 2 : rng() % (h + 2);
  if (rng() % 2) {
    k.first = 0;
    k.last = bpp - 1;
  } else {
    // Drawn independently from 0 .. bpp, so the range can be empty or end past the last component.
    k.first = rng() % (bpp + 1);
    k.last = rng() % (bpp + 1);
  }
  return k;
}

TEST_P(Kernels, ConvolveMatchesReference) {
  std::mt19937 rng(5);
  for (int round = 0; round < 600; round++) {
    Shape s = randomShape(rng, round < 450 ? 40 : 120, round < 450 ? 12 : 30);
    Image expected = randomImage(rng, s);
    Image actual = expected;
    Kernel k = randomKernel(rng, s.bpp);
    refConvolve(expected, k);
    runConvolve(actual, k);
    ASSERT_EQ(actual.bytes, expected.bytes)
        << describe(s) << " kernel " << k.width << "x" << k.height << " anchor " << k.anchorX << ","
        << k.anchorY << " components " << k.first << ".." << k.last << " first weight "
        << (k.values.empty() ? 0 : k.values[0]);
  }
}

TEST_P(Kernels, MatrixMatchesReference) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> weight(-1.5, 1.5), offset(-300.0, 300.0);
  // The first row sums to 1 and the others to 0, so with the offsets below a grey pixel of 100
  // lands on about 100, 128, 128, where rounding decides the byte.
  const std::vector<double> ycc = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
  for (int round = 0; round < 400; round++) {
    Shape s = round < 360 ? randomShape(rng, 70, 9) : randomShape(rng, 400, 40);
    Image expected = randomImage(rng, s);
    Image actual = expected;
    const int bpp = s.bpp;
    std::vector<double> m(bpp * bpp), delta(bpp);
    // The order of the branches matters: round 19 fits both round % 7 == 5 and round % 3 == 1 and
    // takes the large weights. With other pixel sizes, rounds divisible by 3 fall through to the
    // later branches.
    if (bpp == 3 && round % 3 == 0) {
      m = ycc;
      delta = {0, 128, 128};
    } else if (round % 7 == 5) {
      // Sums far outside 0 .. 255, up to the tens of thousands.
      std::uniform_real_distribution<double> big(-80.0, 80.0), far(-3000.0, 3000.0);
      for (auto& v : m) v = big(rng);
      for (auto& v : delta) v = far(rng);
    } else if (round % 3 == 1) {
      // Tenths: sums that are whole in decimal land on either side of the
      // integer in binary, depending on the order of the additions.
      for (auto& v : m) v = (static_cast<int>(rng() % 21) - 5) / 10.0;
      for (auto& v : delta) v = static_cast<int>(rng() % 61) - 30 + (rng() % 2 ? 0.1 : 0.0);
    } else {
      for (auto& v : m) v = (rng() % 4 == 0) ? 0.0 : weight(rng);
      for (auto& v : delta) v = (rng() % 3 == 0) ? 0.0 : offset(rng);
    }
    refMatrix(expected, m, delta);
    runMatrix(actual, m, delta);
    ASSERT_EQ(actual.bytes, expected.bytes) << describe(s) << " round " << round;
  }
}

TEST_P(Kernels, MergeAndSwapMatchReference) {
  std::mt19937 rng(13);
  for (int round = 0; round < 200; round++) {
    Shape s = randomShape(rng, 50, 9);
    // Both images share one shape because the merge takes a single layout for the two.
    Image a = randomImage(rng, s), b = randomImage(rng, s);
    Image expected = a;
    std::vector<int> mn, mx;
    refMerge(expected, b, mn, mx);
    std::vector<uint8_t> amn(s.bpp), amx(s.bpp);
    kiv_pixelsMerge(a.layout, a.bytes.data(), b.bytes.data(), amn.data(), amx.data());
    ASSERT_EQ(a.bytes, expected.bytes) << describe(s);
    for (int c = 0; c < s.bpp; c++) {
      ASSERT_EQ(amn[c], mn[c]);
      ASSERT_EQ(amx[c], mx[c]);
    }

    std::vector<int32_t> index(s.bpp);
    for (auto& i : index) i = rng() % s.bpp;
    // The copy is taken before refSwap overwrites b; from then on b holds the expected result.
    Image swapped = b;
    refSwap(b, index);
    std::vector<uint8_t> work(s.bpp);
    kiv_pixelsSwap(swapped.layout, swapped.bytes.data(), index.data(), work.data());
    ASSERT_EQ(swapped.bytes, b.bytes) << describe(s);
  }
}

}  // namespace
