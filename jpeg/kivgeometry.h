// Geometry kernels of the jpeg plug-in: the eight EXIF orientations and a
// separable resampler with integer weights. Free of any engine type, like
// kivpixels.h, so that unit tests call them directly.
//
// Layouts are those of kivpixels.h: every pixmap lies inside its bytes,
// bpp >= 1 and bpr >= width * bpp (rows do not overlap).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivpixels.h"

// Orientation numbers as EXIF stores them: the operation that turns the
// stored image upright.
enum KivOrientation {
  KIV_ORIENT_IDENTITY = 1,
  KIV_ORIENT_FLOP = 2,  // mirror left-right
  KIV_ORIENT_ROTATE_180 = 3,
  KIV_ORIENT_FLIP = 4,        // mirror top-bottom
  KIV_ORIENT_TRANSPOSE = 5,   // across the main diagonal
  KIV_ORIENT_ROTATE_90 = 6,   // clockwise
  KIV_ORIENT_TRANSVERSE = 7,  // across the other diagonal
  KIV_ORIENT_ROTATE_270 = 8,  // clockwise, that is 90 counter-clockwise
};

// True for 5..8: the result is height x width.
inline bool kiv_orientationSwapsAxes(int op) {
  return op >= 5 && op <= 8;
}

// Pixel (x, y) of `to` becomes pixel (x, y) of `from` seen through `op`.
// `to` has the transformed size and the same bpp. With to == from (same
// bytes, same layout) ops 1..4 work in place; ops 5..8 never do.
void kiv_geometryTransform(const KivPixmapLayout& fromLayout, const uint8_t* from, int op,
                           const KivPixmapLayout& toLayout, uint8_t* to);

enum KivFilter {
  KIV_FILTER_AREA = 0,      // exact overlap of pixel areas
  KIV_FILTER_BILINEAR = 1,  // triangle
  KIV_FILTER_MITCHELL = 2,  // cubic, B = C = 1/3
  KIV_FILTER_LANCZOS3 = 3,
  KIV_FILTER_COUNT = 4,
};

// Weights of one output position along one axis: `count` source positions
// from `first`, integer weights summing to exactly 1 << KIV_RESAMPLE_BITS.
enum { KIV_RESAMPLE_BITS = 14 };

// The filter's weight for a source pixel whose centre lies `d` source pixels
// from the output position, when one output pixel spans `scale` source
// pixels (scale >= 1: the filter is stretched by it). Outside the support: 0.
double kiv_filterWeight(int filter, double d, double scale);
// Half width, in source pixels, beyond which every weight is 0.
double kiv_filterSupport(int filter, double scale);

// Scratch bytes that kiv_resample needs; false when the sizes cannot be
// planned (beyond 63 bits).
bool kiv_resampleScratch(const KivPixmapLayout& from, const KivPixmapLayout& to, int filter, uint64_t* bytes);
// Resamples `from` into `to` (same bpp, any sizes of at least one pixel):
// first every column (source rows into destination rows), rounded to bytes,
// then every row. Each output byte is (sum of weight * byte + 2^13) >> 14,
// clamped to 0..255.
void kiv_resample(const KivPixmapLayout& fromLayout, const uint8_t* from, const KivPixmapLayout& toLayout,
                  uint8_t* to, int filter, void* scratch);

// The integer weights of one axis, as kiv_resample uses them: for output i,
// first[i] and count[i], and `count[i]` weights from weights + offset[i].
// For tests and tools; `weights` must hold kiv_resampleTapBound entries and
// `work` 12 x (that bound / targetSize) bytes, aligned for doubles.
size_t kiv_resampleTapBound(uint32_t sourceSize, uint32_t targetSize, int filter);
void kiv_resampleWeights(uint32_t sourceSize, uint32_t targetSize, int filter, uint32_t* first,
                         uint32_t* count, uint32_t* offset, int16_t* weights, void* work);

// Turns the vector paths of these kernels off (false) or back on where the
// processor has them; answers whether they are in use.
bool kiv_geometryUseVectors(bool enable);
