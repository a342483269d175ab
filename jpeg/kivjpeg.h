// Shared within the jpeg plug-in: the pixmap description and the codec
// classes' registration functions.
#pragma once

#include <cstdint>

#include <jsapi.h>

#include "kivapi.h"

// Layout of a raw image in a byte array, read from a script description.
struct PixmapInfo {
  uint32_t width;
  uint32_t height;
  int32_t bpp;
  int32_t bpr;
  int32_t components;
  int32_t colorSpace;
};

// Reads width, height, bpp, bpr, components, colorSpace of `description`.
// Logs and answers false when width or height is missing; reports nothing.
[[nodiscard]] bool kiv_getPixmapInfo(JSContext* cx, JS::HandleObject description, PixmapInfo* info);

// Bytes a pixmap of this layout spans in its array: bpr * (height - 1) +
// width * bpp, or 0 when it has no pixel. False when that does not fit in 63
// bits, or when a pixmap with pixels has a negative bpp or bpr.
[[nodiscard]] bool kiv_pixmapSpan(const PixmapInfo* info, uint64_t* span);

int kiv_cjpgc_init(Registrar* registrar);
int kiv_cjpgd_init(Registrar* registrar);
