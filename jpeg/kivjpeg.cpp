// The jpeg library: pixmap descriptions, the pixel functions over byte
// arrays, and the registration of _native.jpeg.
//
// Each pixel function checks its arguments, takes its work buffers from NSPR
// for the call, and hands the pixels to the kernels of kivpixels.cpp. Every
// failure happens before the first byte of a pixmap is written.
#define KIV_SOURCE "kivjpeg"

#include "kivjpeg.h"
#include "kivjpgeom.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <jpeglib.h>
#include <js/Array.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <prmem.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"
#include "kivpixels.h"

// --- helpers ----------------------------------------------------------------

namespace {

// A failed check: logged at DEBUG where it failed and reported with exactly
// this message.
#define fail(cx, ...) kiv_failAt(cx, KIV_SOURCE, __LINE__, __VA_ARGS__)

// NSPR takes 32-bit sizes: anything outside them cannot be had.
void* allocate(int64_t size) {
  if (size < 0 || size > static_cast<int64_t>(PR_UINT32_MAX)) return nullptr;
  return PR_Malloc(size > 0 ? static_cast<PRUint32>(size) : 1);
}

// Work buffers of one call, released on every way out.
struct Buffers {
  void* p[4] = {nullptr, nullptr, nullptr, nullptr};
  ~Buffers() {
    for (void* b : p)
      if (b) PR_Free(b);
  }
};

KivByteArray* byteArrayOf(JSContext* cx, JS::HandleObject obj) {
  KivByteArray* array = obj ? kiv_getByteArrayObject(obj) : nullptr;
  if (!array) (void)fail(cx, "invalid null byte array");
  return array;
}

// The pixmap must lie inside its byte array.
bool checkPixmap(JSContext* cx, const KivByteArray* array, const PixmapInfo& info) {
  uint64_t span;
  if (!kiv_pixmapSpan(&info, &span))
    return fail(cx, "invalid pixmap layout (width %u, height %u, bpp %d, bpr %d)", info.width, info.height,
                info.bpp, info.bpr);
  if (span > array->size)
    KIV_LOG(KIV_DEBUG, "pixmap of %" PRIu64 " byte(s) outside its byte array of %zu", span, array->size);
  return kiv_checkByteRange(cx, array, 0, static_cast<int64_t>(span));
}

// A pixmap without pixels leaves a pixel function nothing to do.
bool noPixels(const PixmapInfo& info) {
  return info.width == 0 || info.height == 0;
}

bool done(const JS::CallArgs& args) {
  args.rval().setUndefined();
  return true;
}

KivPixmapLayout layoutOf(const PixmapInfo& info) {
  return KivPixmapLayout{info.width, info.height, info.bpp, info.bpr};
}

// Length of a script array; 0 when it has none.
uint32_t arrayLength(JSContext* cx, JS::HandleObject obj) {
  uint32_t length = 0;
  if (!obj || !JS::GetArrayLength(cx, obj, &length)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  return length;
}

// Element i, false when it is undefined or cannot be read.
bool readElement(JSContext* cx, JS::HandleObject obj, uint32_t i, JS::MutableHandleValue v) {
  return JS_GetElement(cx, obj, i, v) && !v.isUndefined();
}

bool readNumbers(JSContext* cx, JS::HandleObject obj, uint32_t count, double* out, double* total) {
  JS::RootedValue v(cx);
  for (uint32_t i = 0; i < count; i++) {
    if (!readElement(cx, obj, i, &v) || !JS::ToNumber(cx, v, &out[i])) return false;
    if (total) *total += out[i];
  }
  return true;
}

bool readProperty(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleValue v) {
  v.setUndefined();
  return !obj || JS_GetProperty(cx, obj, name, v);
}

}  // namespace

// --- pixmap description -----------------------------------------------------

bool kiv_getPixmapInfo(JSContext* cx, JS::HandleObject description, PixmapInfo* info) {
  KIV_LOG(KIV_TRACE, "kiv_getPixmapInfo()");
  JS::RootedValue v(cx);
  if (!readProperty(cx, description, "width", &v)) return false;
  if (v.isUndefined()) {
    KIV_LOG(KIV_ERROR, "Property \"width\" not found");
    return false;
  }
  if (!JS::ToUint32(cx, v, &info->width)) return false;
  if (!readProperty(cx, description, "height", &v)) return false;
  if (v.isUndefined()) {
    KIV_LOG(KIV_ERROR, "Property \"height\" not found");
    return false;
  }
  if (!JS::ToUint32(cx, v, &info->height)) return false;

  struct Optional {
    const char* name;
    int32_t* field;
    int32_t fallback;
  } optional[] = {{"bpp", &info->bpp, 3},
                  {"bpr", &info->bpr, -1},
                  {"components", &info->components, 3},
                  {"colorSpace", &info->colorSpace, JCS_UNKNOWN}};
  for (const Optional& o : optional) {
    if (!readProperty(cx, description, o.name, &v)) return false;
    if (v.isUndefined())
      *o.field = o.fallback;
    else if (!JS::ToInt32(cx, v, o.field))
      return false;
  }
  // A negative row size means packed rows; the product wraps as 32-bit
  // arithmetic does (kiv_pixmapSpan then refuses a negative result).
  if (info->bpr < 0)
    info->bpr = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(info->bpp) * info->width));
  return true;
}

bool kiv_pixmapSpan(const PixmapInfo* info, uint64_t* span) {
  *span = 0;
  if (info->width == 0 || info->height == 0) return true;
  if (info->bpp < 0 || info->bpr < 0) return false;
  uint64_t rows = static_cast<uint64_t>(info->bpr) * (info->height - 1);
  uint64_t last = static_cast<uint64_t>(info->width) * static_cast<uint32_t>(info->bpp);
  if (rows + last > static_cast<uint64_t>(INT64_MAX)) return false;
  *span = rows + last;
  return true;
}

// --- component operations ---------------------------------------------------

// componentSwap(byteArray, pixmap, indexes): component i of every pixel
// becomes component indexes[i] of the same pixel.
static bool kiv_jpeg_componentSwap(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), indexesObj(cx);
  if (!kiv_convertArgumentsExact(cx, args, "ooo", &arrayObj, &pixmapObj, &indexesObj))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo info;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &info)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_componentSwap() %d, %d, %d, %d", static_cast<int>(info.width),
          static_cast<int>(info.height), info.bpp, info.bpr);
  if (!checkPixmap(cx, array, info)) return false;
  if (noPixels(info)) return done(args);

  const uint32_t n = arrayLength(cx, indexesObj);
  Buffers buffers;
  const int64_t indexSize = 4 * static_cast<int64_t>(n);
  auto* indexes = static_cast<int32_t*>(buffers.p[0] = allocate(indexSize));
  if (!indexes) return fail(cx, "Fail to allocate indexes space of %" PRId64 " byte(s)", indexSize);
  auto* work = static_cast<uint8_t*>(buffers.p[1] = allocate(info.bpp));
  if (!work) return fail(cx, "Fail to allocate work space of %d byte(s)", info.bpp);

  KIV_LOG(KIV_DEBUG, "indexes initialization");
  JS::RootedValue v(cx);
  for (uint32_t i = 0; i < n; i++) {
    if (!readElement(cx, indexesObj, i, &v) || !kiv_toRoundedInt32(cx, v, &indexes[i]))
      return fail(cx, "Invalid indexes argument");
    KIV_LOG(KIV_DEBUG, "indexes[%d] = %d", static_cast<int>(i), indexes[i]);
  }
  // Every component of the result must name one of the pixel's own.
  if (static_cast<int64_t>(n) < info.bpp)
    return fail(cx, "Too few indexes (found %u, expected %d)", n, info.bpp);
  for (int32_t i = 0; i < info.bpp; i++)
    if (indexes[i] < 0 || indexes[i] >= info.bpp)
      return fail(cx, "Index out of range (indexes[%d] = %d, bpp %d)", i, indexes[i], info.bpp);

  // Reading the indexes ran script, which may have transferred the array away.
  if (!checkPixmap(cx, array, info)) return false;
  kiv_pixelsSwap(layoutOf(info), array->bytes, indexes, work);
  args.rval().setUndefined();
  return true;
}

// merge(byteArray, pixmap, otherByteArray, otherPixmap): the first pixmap
// becomes the difference of the two, centred on 127. Both are addressed with
// the first description.
static bool kiv_jpeg_merge(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), otherObj(cx), otherPixmapObj(cx);
  if (!kiv_convertArgumentsExact(cx, args, "oooo", &arrayObj, &pixmapObj, &otherObj, &otherPixmapObj))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  KivByteArray* other = byteArrayOf(cx, otherObj);
  if (!other) return false;
  PixmapInfo info, otherInfo;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &info)) return false;
  // Read for its log line only; a throwing getter still fails the call.
  if (!kiv_getPixmapInfo(cx, otherPixmapObj, &otherInfo) && JS_IsExceptionPending(cx)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_merge() %d, %d, %d, %d", static_cast<int>(info.width),
          static_cast<int>(info.height), info.bpp, info.bpr);
  if (!checkPixmap(cx, array, info) || !checkPixmap(cx, other, info)) return false;
  if (noPixels(info)) return done(args);

  Buffers buffers;
  auto* minimum = static_cast<uint8_t*>(buffers.p[0] = allocate(info.bpp));
  if (!minimum) return fail(cx, "Fail to allocate work space of %d byte(s)", info.bpp);
  auto* maximum = static_cast<uint8_t*>(buffers.p[1] = allocate(info.bpp));
  if (!maximum) return fail(cx, "Fail to allocate work space of %d byte(s)", info.bpp);

  kiv_pixelsMerge(layoutOf(info), array->bytes, other->bytes, minimum, maximum);
  for (int32_t c = 0; c < info.bpp; c++) KIV_LOG(KIV_DEBUG, "[%d] min %d, max %d", c, minimum[c], maximum[c]);
  args.rval().setUndefined();
  return true;
}

// componentMatrix(byteArray, pixmap, matrix, delta): every pixel becomes
// matrix x pixel + delta, the matrix row-major with one row per output.
static bool kiv_jpeg_componentMatrix(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), matrixObj(cx), deltaObj(cx);
  if (!kiv_convertArgumentsExact(cx, args, "oooo", &arrayObj, &pixmapObj, &matrixObj, &deltaObj))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo info;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &info)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_componentMatrix() %d, %d, %d, %d", static_cast<int>(info.width),
          static_cast<int>(info.height), info.bpp, info.bpr);
  if (!checkPixmap(cx, array, info)) return false;
  if (noPixels(info)) return done(args);

  const uint32_t m = arrayLength(cx, matrixObj);
  const int64_t squared = static_cast<int64_t>(info.bpp) * info.bpp;
  if (m != squared)
    return fail(cx, "Invalid matrix size (%" PRId64 " != %" PRId64 ")", static_cast<int64_t>(m), squared);
  const uint32_t k = arrayLength(cx, deltaObj);

  Buffers buffers;
  const int64_t sizes[3] = {8 * static_cast<int64_t>(m), 8 * static_cast<int64_t>(k),
                            8 * static_cast<int64_t>(info.bpp)};
  for (int i = 0; i < 3; i++)
    if (!(buffers.p[i] = allocate(sizes[i])))
      return fail(cx, "Fail to allocate work space of %" PRId64 " byte(s)", sizes[i]);
  auto* matrix = static_cast<double*>(buffers.p[0]);
  auto* delta = static_cast<double*>(buffers.p[1]);
  auto* sums = static_cast<double*>(buffers.p[2]);
  if (!readNumbers(cx, matrixObj, m, matrix, nullptr)) return fail(cx, "Invalid matrix argument");
  if (!readNumbers(cx, deltaObj, k, delta, nullptr)) return fail(cx, "Invalid delta argument");
  // Each output component starts from its own delta.
  if (static_cast<int64_t>(k) < info.bpp)
    return fail(cx, "Too few delta entries (found %u, expected %d)", k, info.bpp);

  // Reading the numbers ran script, which may have transferred the array away.
  if (!checkPixmap(cx, array, info)) return false;
  kiv_pixelsMatrix(layoutOf(info), array->bytes, matrix, delta, sums);
  args.rval().setUndefined();
  return true;
}

// --- subsampling and convolution --------------------------------------------

// subsampleBilinear(byteArray, pixmap, targetByteArray, targetPixmap):
// shrinks the first pixmap into the second by area-weighted averages.
static bool kiv_jpeg_subsampleBilinear(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), targetObj(cx), targetPixmapObj(cx);
  if (!kiv_convertArgumentsExact(cx, args, "oooo", &arrayObj, &pixmapObj, &targetObj, &targetPixmapObj))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo from, to;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &from)) return false;
  KivByteArray* target = byteArrayOf(cx, targetObj);
  if (!target) return false;
  if (!kiv_getPixmapInfo(cx, targetPixmapObj, &to)) return false;
  KIV_LOG(KIV_TRACE, "kiv_jpeg_subsampleBilinear() %d, %d => %d, %d", static_cast<int>(from.width),
          static_cast<int>(from.height), static_cast<int>(to.width), static_cast<int>(to.height));
  if (!checkPixmap(cx, array, from) || !checkPixmap(cx, target, to)) return false;
  if (from.bpp != to.bpp) return fail(cx, "Component count per pixel differs (%d != %d)", from.bpp, to.bpp);
  if (!(from.width > to.width && from.height > to.height))
    return fail(cx, "Invalid image sizes for subsampling (%dx%d => %dx%d)", static_cast<int>(from.width),
                static_cast<int>(from.height), static_cast<int>(to.width), static_cast<int>(to.height));
  if (noPixels(to)) return done(args);

  Buffers buffers;
  const int64_t workSize = 8 * static_cast<int64_t>(to.bpp) * to.width;
  auto* work = static_cast<uint32_t*>(buffers.p[0] = allocate(workSize));
  if (!work) return fail(cx, "Fail to allocate work space of %" PRId64 " byte(s)", workSize);
  const KivPixmapLayout fromLayout = layoutOf(from), toLayout = layoutOf(to);
  const int64_t scratchSize = static_cast<int64_t>(kiv_pixelsSubsampleScratch(fromLayout, toLayout));
  void* scratch = buffers.p[1] = allocate(scratchSize);
  if (!scratch) return fail(cx, "Fail to allocate work space of %" PRId64 " byte(s)", scratchSize);

  kiv_pixelsSubsample(fromLayout, array->bytes, toLayout, target->bytes, work, scratch);
  args.rval().setUndefined();
  return true;
}

// convolve(byteArray, pixmap, kernel, firstComponent, lastComponent,
//          kernelWidth, kernelHeight, anchorX, anchorY): filters the pixmap in
// place; kernel weights falling outside the image leave the normalisation.
static bool kiv_jpeg_convolve(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::RootedObject arrayObj(cx), pixmapObj(cx), kernelObj(cx);
  int32_t first = -1, last = -1, kw = -1, kh = -1, ax = -1, ay = -1;
  if (!kiv_convertArguments(cx, args, "ooo/iiiiii", &arrayObj, &pixmapObj, &kernelObj, &first, &last, &kw,
                            &kh, &ax, &ay))
    return fail(cx, "Invalid arguments");
  KivByteArray* array = byteArrayOf(cx, arrayObj);
  if (!array) return false;
  PixmapInfo info;
  if (!kiv_getPixmapInfo(cx, pixmapObj, &info)) return false;

  const uint32_t length = arrayLength(cx, kernelObj);
  if (kw < 0 || kh < 0) kw = kh = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(length))));
  if (static_cast<int64_t>(kw) * kh != length) return fail(cx, "Invalid kernel argument");
  if (ax < 0 || ay < 0) {
    ax = kw / 2;
    ay = kh / 2;
  }
  if (first < 0 || last < 0) {
    first = 0;
    // bpp - 1 without overflow; a negative bpp is refused below.
    last = info.bpp > 0 ? info.bpp - 1 : -1;
  }
  KIV_LOG(KIV_TRACE, "kiv_jpeg_convolve(%d, %d, %d, %d) %d, %d, %d, %d", kw, kh, ax, ay,
          static_cast<int>(info.width), static_cast<int>(info.height), info.bpp, info.bpr);
  if (!checkPixmap(cx, array, info)) return false;
  if (noPixels(info)) return done(args);

  const KivPixmapLayout layout = layoutOf(info);
  const size_t stride = kiv_pixelsRingStride(layout);
  Buffers buffers;
  const int64_t ringSize = static_cast<int64_t>(stride) * (static_cast<int64_t>(ay) + 1);
  auto* ring = static_cast<uint8_t*>(buffers.p[0] = allocate(ringSize));
  if (!ring) return fail(cx, "Fail to allocate work space of %" PRId64 " byte(s)", ringSize);
  const int64_t kernelSize = (2 * static_cast<int64_t>(length) + kh) * 4;
  auto* values = static_cast<double*>(buffers.p[1] = allocate(kernelSize));
  if (!values) return fail(cx, "Fail to allocate kernel space of %" PRId64 " byte(s)", kernelSize);
  double total = 0.0;
  if (!readNumbers(cx, kernelObj, length, values, &total)) return fail(cx, "Invalid kernel argument");

  // Reading the weights ran script, which may have transferred the array away.
  if (!checkPixmap(cx, array, info)) return false;
  const KivKernel kernel = {values, kw, kh, ax, ay, first, last, total};
  kiv_pixelsConvolve(layout, array->bytes, kernel, ring, stride);
  args.rval().setUndefined();
  return true;
}

// --- registration -----------------------------------------------------------

KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("jpeg");
  kiv_logSetLevel(record->logLevel);
  kiv_logSetDescriptor(record->logDescriptor);
  KIV_LOG(KIV_TRACE, "initLibrary()");
  Registrar* registrar = record->getRegistrar(record, "jpeg");

  const JSFunctionSpec functions[] = {
      KIV_FN("componentMatrix", kiv_jpeg_componentMatrix, 4),
      KIV_FN("componentSwap", kiv_jpeg_componentSwap, 3),
      KIV_FN("subsampleBilinear", kiv_jpeg_subsampleBilinear, 4),
      KIV_FN("convolve", kiv_jpeg_convolve, 3),
      KIV_FN("merge", kiv_jpeg_merge, 4),
      KIV_FN("transform", kiv_jpeg_transform, 5),
      KIV_FN("resample", kiv_jpeg_resample, 4),
      JS_FS_END,
  };
  const ConstantSpec constants[] = {
      KIV_INT_CONSTANT("COLOR_SPACE_UNKNOWN", JCS_UNKNOWN),
      KIV_INT_CONSTANT("COLOR_SPACE_GRAYSCALE", JCS_GRAYSCALE),
      KIV_INT_CONSTANT("COLOR_SPACE_RGB", JCS_RGB),
      KIV_INT_CONSTANT("COLOR_SPACE_YCbCr", JCS_YCbCr),
      KIV_INT_CONSTANT("COLOR_SPACE_CMYK", JCS_CMYK),
      KIV_INT_CONSTANT("COLOR_SPACE_YCCK", JCS_YCCK),
      KIV_CONSTANT_TABLE_END,
  };
  registrar->registerFunctions(registrar, functions);
  registrar->registerConstants(registrar, constants);
  kiv_cjpgc_init(registrar);
  kiv_cjpgd_init(registrar);
  registrar->finishRegistration(registrar);
  return 0;
}
