// Geometry functions of the jpeg library: transform (the eight EXIF
// orientations) and resample (separable filters with integer weights).
//
// Like the other pixel functions they check everything, take their work
// buffers from NSPR for the call, and only then hand the pixels to the
// kernels of kivgeometry.cpp: every failure leaves both pixmaps unchanged.
#define KIV_SOURCE "kivjpgeom"

#include "kivjpgeom.h"

#include <cinttypes>
#include <cstring>

#include <jsapi.h>
#include <prmem.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivgeometry.h"
#include "kivjpeg.h"
#include "kivlog.h"

namespace {

// A failed check: logged at DEBUG where it failed and reported with exactly
// this message.
#define fail(cx, ...) kiv_failAt(cx, KIV_SOURCE, __LINE__, __VA_ARGS__)

KivByteArray* byteArrayOf(JSContext* cx, JS::HandleObject obj) {
  KivByteArray* array = obj ? kiv_getByteArrayObject(obj) : nullptr;
  if (!array) (void)fail(cx, "invalid null byte array");
  return array;
}

// The pixmap must lie inside its byte array.
bool checkPixmap(JSContext* cx, const KivByteArray* array, const PixmapInfo& info, uint64_t* span) {
  if (!kiv_pixmapSpan(&info, span))
    return fail(cx, "invalid pixmap layout (width %u, height %u, bpp %d, bpr %d)", info.width, info.height,
                info.bpp, info.bpr);
  return kiv_checkByteRange(cx, array, 0, static_cast<int64_t>(*span));
}

// Results are written row by row: rows of a target may not share bytes.
bool checkTargetRows(JSContext* cx, const PixmapInfo& info) {
  const int64_t pixels = static_cast<int64_t>(info.width) * info.bpp;
  if (info.height > 1 && info.width > 0 && info.bpr < pixels)
    return fail(cx, "Overlapping rows in the target pixmap (bpr %d < %" PRId64 ")", info.bpr, pixels);
  return true;
}

bool overlap(const KivByteArray* a, uint64_t aSpan, const KivByteArray* b, uint64_t bSpan) {
  if (aSpan == 0 || bSpan == 0) return false;
  const uint8_t *a0 = a->bytes, *b0 = b->bytes;
  return a0 < b0 + bSpan && b0 < a0 + aSpan;
}

KivPixmapLayout layoutOf(const PixmapInfo& info) {
  return KivPixmapLayout{info.width, info.height, info.bpp, info.bpr};
}

struct FilterName {
  const char* name;
  int filter;
} const filterNames[] = {
    {"lanczos3", KIV_FILTER_LANCZOS3},
    {"mitchell", KIV_FILTER_MITCHELL},
    {"bilinear", KIV_FILTER_BILINEAR},
    {"area", KIV_FILTER_AREA},
};

}  // namespace

// transform(byteArray, pixmap, orientation, targetByteArray, targetPixmap):
// the target becomes the source turned by an EXIF orientation 1..8. The
// same byte array as target works in place for 1..4 with the same layout.
bool kiv_jpeg_transform(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), targetObj(cx), targetPixmapObj(cx);
  int32_t op = 0;
  if (!kiv_convertArgumentsExact(cx, args, "ooioo", &arrayObj, &pixmapObj, &op, &targetObj, &targetPixmapObj))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo from, to;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &from)) return false;
  KivByteArray* target = byteArrayOf(cx, targetObj);
  if (!target) return false;
  if (!kiv_getPixmapInfo(cx, targetPixmapObj, &to)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_transform(%d) %d, %d => %d, %d", op, static_cast<int>(from.width),
          static_cast<int>(from.height), static_cast<int>(to.width), static_cast<int>(to.height));
  uint64_t fromSpan, toSpan;
  if (!checkPixmap(cx, array, from, &fromSpan) || !checkPixmap(cx, target, to, &toSpan)) return false;
  if (op < KIV_ORIENT_IDENTITY || op > KIV_ORIENT_ROTATE_270)
    return fail(cx, "Invalid orientation (%d, expected 1 to 8)", op);
  if (from.bpp != to.bpp) return fail(cx, "Component count per pixel differs (%d != %d)", from.bpp, to.bpp);
  const bool swaps = kiv_orientationSwapsAxes(op);
  const uint32_t wantWidth = swaps ? from.height : from.width, wantHeight = swaps ? from.width : from.height;
  if (to.width != wantWidth || to.height != wantHeight)
    return fail(cx, "Invalid image sizes for transform %d (%ux%u => %ux%u, expected %ux%u)", op, from.width,
                from.height, to.width, to.height, wantWidth, wantHeight);
  if (!checkTargetRows(cx, to)) return false;
  if (overlap(array, fromSpan, target, toSpan)) {
    const bool inPlace = array->bytes == target->bytes && !swaps && from.bpr == to.bpr;
    if (!inPlace)
      return fail(cx, "Transform %d cannot work in place%s", op,
                  swaps ? " (it swaps width and height)" : " (source and target layouts differ)");
  }

  kiv_geometryTransform(layoutOf(from), array->bytes, op, layoutOf(to), target->bytes);
  args.rval().setUndefined();
  return true;
}

// resample(byteArray, pixmap, targetByteArray, targetPixmap, filter =
// "lanczos3"): the source scaled to the target's size, columns first.
bool kiv_jpeg_resample(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), targetObj(cx), targetPixmapObj(cx);
  JS::UniqueChars filterName;
  if (!kiv_convertArguments(cx, args, "oooo/s", &arrayObj, &pixmapObj, &targetObj, &targetPixmapObj,
                            &filterName))
    return fail(cx, "Invalid arguments");
  const char* name = filterName ? filterName.get() : "lanczos3";
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo from, to;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &from)) return false;
  KivByteArray* target = byteArrayOf(cx, targetObj);
  if (!target) return false;
  if (!kiv_getPixmapInfo(cx, targetPixmapObj, &to)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_resample(%s) %d, %d => %d, %d", name, static_cast<int>(from.width),
          static_cast<int>(from.height), static_cast<int>(to.width), static_cast<int>(to.height));
  uint64_t fromSpan, toSpan;
  if (!checkPixmap(cx, array, from, &fromSpan) || !checkPixmap(cx, target, to, &toSpan)) return false;
  int filter = -1;
  for (const FilterName& f : filterNames)
    if (strcmp(f.name, name) == 0) filter = f.filter;
  if (filter < 0) return fail(cx, "Unknown filter \"%s\" (use lanczos3, mitchell, bilinear or area)", name);
  if (from.bpp != to.bpp) return fail(cx, "Component count per pixel differs (%d != %d)", from.bpp, to.bpp);
  const bool fromEmpty = from.width == 0 || from.height == 0, toEmpty = to.width == 0 || to.height == 0;
  uint64_t scratchSize = 0;
  if ((fromEmpty && !toEmpty) || !kiv_resampleScratch(layoutOf(from), layoutOf(to), filter, &scratchSize))
    return fail(cx, "Invalid image sizes for resampling (%ux%u => %ux%u)", from.width, from.height, to.width,
                to.height);
  if (!checkTargetRows(cx, to)) return false;
  if (overlap(array, fromSpan, target, toSpan))
    return fail(cx, "Resampling needs a target apart from its source");
  if (toEmpty || from.bpp <= 0) {
    args.rval().setUndefined();
    return true;
  }

  if (scratchSize > PR_UINT32_MAX)
    return fail(cx, "Fail to allocate work space of %" PRIu64 " byte(s)", scratchSize);
  void* scratch = PR_Malloc(static_cast<PRUint32>(scratchSize));
  if (!scratch) return fail(cx, "Fail to allocate work space of %" PRIu64 " byte(s)", scratchSize);
  kiv_resample(layoutOf(from), array->bytes, layoutOf(to), target->bytes, filter, scratch);
  PR_Free(scratch);
  args.rval().setUndefined();
  return true;
}
