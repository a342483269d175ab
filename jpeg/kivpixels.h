// Pixel kernels of the jpeg plug-in, free of any engine type so that unit
// tests can call them directly. The natives in kivjpeg.cpp validate their
// arguments, take the work buffers and then call these.
//
// Every kernel expects a layout whose span (kiv_pixmapSpan) lies inside the
// bytes it is given, bpp >= 0 and bpr >= 0. Results are the same with and
// without the vector paths.
#pragma once

#include <cstddef>
#include <cstdint>

struct KivPixmapLayout {
  uint32_t width;
  uint32_t height;
  int32_t bpp;
  int32_t bpr;
};

// Component i of every pixel becomes what component index[i] held; `index`
// has bpp entries in 0 .. bpp - 1, `work` bpp bytes.
void kiv_pixelsSwap(const KivPixmapLayout& layout, uint8_t* bytes, const int32_t* index, uint8_t* work);

// bytes = clamp(bytes - other + 127), with per-component minimum and maximum
// of the results (bpp bytes each, preset by the kernel). `other` may be `bytes`.
void kiv_pixelsMerge(const KivPixmapLayout& layout, uint8_t* bytes, const uint8_t* other, uint8_t* minimum,
                     uint8_t* maximum);

// Per pixel: out[s] = delta[s] + sum over p of in[p] * matrix[s * bpp + p],
// added in that order in double precision, then clamped and truncated.
// `sums` holds bpp doubles.
void kiv_pixelsMatrix(const KivPixmapLayout& layout, uint8_t* bytes, const double* matrix,
                      const double* delta, double* sums);

// Area-weighted integer shrink of `from` into `to` (same bpp, destination
// strictly smaller in both directions). `work` is the row of 2 x bpp x
// destination width sums and weights; `scratch` is
// kiv_pixelsSubsampleScratch bytes.
size_t kiv_pixelsSubsampleScratch(const KivPixmapLayout& from, const KivPixmapLayout& to);
void kiv_pixelsSubsample(const KivPixmapLayout& fromLayout, const uint8_t* from,
                         const KivPixmapLayout& toLayout, uint8_t* to, uint32_t* work, void* scratch);

struct KivKernel {
  const double* values;  // row e starts at e * width
  int32_t width;
  int32_t height;
  int32_t anchorX;
  int32_t anchorY;  // >= 0: the ring holds anchorY + 1 rows
  int32_t firstComponent;
  int32_t lastComponent;
  double total;  // sum of all values, added in row order
};

// Bytes between ring rows: bpr, or the pixel bytes of a row if rows overlap.
size_t kiv_pixelsRingStride(const KivPixmapLayout& layout);
// In-place convolution through a ring of anchorY + 1 rows of `ringStride`
// bytes. Only the pixel bytes of each row are written back; row padding is
// left as it was.
void kiv_pixelsConvolve(const KivPixmapLayout& layout, uint8_t* bytes, const KivKernel& kernel, uint8_t* ring,
                        size_t ringStride);

// Turns the vector paths off (false) or back on where the processor has
// them; answers whether they are in use. For tests comparing both.
bool kiv_pixelsUseVectors(bool enable);
