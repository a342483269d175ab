// JpegCompression: encodes rows from script byte arrays into a JPEG stream
// that libjpeg writes straight into windows of byte arrays named by a script
// destination object. Nothing is copied here.
//
// libjpeg errors unwind with longjmp to the method that called libjpeg. The
// functions holding setjmp (run*) and the libjpeg callbacks keep no C++ object
// with a destructor alive across a libjpeg call; the script calls that need
// Rooteds live in helpers that return before any error is raised.
#define KIV_SOURCE "kivcjpgc"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <jsapi.h>
#include <prmem.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivjpeg.h"
#include "kivjpgwin.h"
#include "kivlog.h"

// The destination object is in slot kSlotCallbacks.
static const unsigned kSlotDestination = kSlotCallbacks;

struct JpegCompressionRecord {
  KivCodec codec;     // the window is the destination window
  PixmapInfo pixmap;  // layout of the rows given to write()
  struct jpeg_compress_struct cinfo;
  struct jpeg_destination_mgr destinationManager;
};

static void kiv_JpegCompression_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kiv_JpegCompression_ops = {.finalize = kiv_JpegCompression_finalize};

static const JSClass kiv_JpegCompression_class = {
    .name = "JpegCompression", .flags = KIV_CODEC_CLASS_FLAGS, .cOps = &kiv_JpegCompression_ops};

static void releaseRecord(void* record);

static const KivBinding kiv_JpegCompression_binding = {&kiv_JpegCompression_class, false, releaseRecord};

static JpegCompressionRecord* recordOf(j_compress_ptr cinfo) {
  return static_cast<JpegCompressionRecord*>(cinfo->client_data);
}

// --- errors ------------------------------------------------------------------

static void destroyCompress(JpegCompressionRecord* rec) {
  if (!rec->codec.live) return;
  KIV_LOG(KIV_TRACE, "jpeg_destroy_compress()");
  jpeg_destroy_compress(&rec->cinfo);
  rec->codec.live = false;
}

// After a libjpeg call failed: its object can only be destroyed; the script
// gets libjpeg's text (or ours) as a catchable error.
static bool failCall(KivCall& call, JpegCompressionRecord* rec) {
  kiv_codecEnd(&rec->codec);
  destroyCompress(rec);
  return call.report("%s", rec->codec.errorManager.message);
}

// --- the destination window ------------------------------------------------------

static const KivWindowNames kDestinationNames = {"destinationCapacity", "destinationOffset",
                                                 "destinationByteArray"};

// kiv_cjpgc_updateDestination: capacity, offset, then byte array; values
// read before a failing step stay stored.
static WindowStatus kiv_cjpgc_updateDestination(JpegCompressionRecord* rec, JS::HandleObject self,
                                                JS::HandleObject destination) {
  KIV_LOG(KIV_TRACE, "kiv_cjpgc_updateDestination()");
  return kiv_jpegReadWindow(rec->codec.context, self, kSlotWindow, destination, kDestinationNames,
                            &rec->codec.capacity, &rec->codec.offset, &rec->codec.byteData);
}

// destination[name](...args), then (unless `after` is false) the window it
// names. Holds the Rooteds of the call, so it returns before any libjpeg
// error is raised.
static WindowStatus callDestination(JpegCompressionRecord* rec, const char* name, bool readAfter) {
  JSContext* cx = rec->codec.context;
  JS::RootedObject self(cx, *rec->codec.self);
  JS::RootedObject destination(cx, &JS::GetReservedSlot(self, kSlotDestination).toObject());
  JS::RootedValue result(cx);
  kiv_callFunctionProperty(cx, destination, name, JS::HandleValueArray::empty(), &result);
  return readAfter ? kiv_cjpgc_updateDestination(rec, self, destination) : kWindowRead;
}

// Reads the window once more, then calls termDestination(count) with the
// bytes libjpeg wrote into it.
static void callTermDestination(JpegCompressionRecord* rec) {
  JSContext* cx = rec->codec.context;
  JS::RootedObject self(cx, *rec->codec.self);
  JS::RootedObject destination(cx, &JS::GetReservedSlot(self, kSlotDestination).toObject());
  kiv_cjpgc_updateDestination(rec, self, destination);
  int32_t count = rec->codec.capacity - static_cast<int32_t>(rec->destinationManager.free_in_buffer);
  KIV_LOG(KIV_TRACE, "term_destination(%d)", count);
  JS::RootedValueArray<1> argv(cx);
  argv[0].setInt32(count);
  JS::RootedValue result(cx);
  kiv_callFunctionProperty(cx, destination, "termDestination", argv, &result);
}

// Points libjpeg at the window just read. The window must hold at least one
// byte and lie inside its array, or libjpeg would write outside it.
static void useWindow(JpegCompressionRecord* rec, WindowStatus status) {
  j_common_ptr cinfo = reinterpret_cast<j_common_ptr>(&rec->cinfo);
  char text[160];
  if (status != kWindowRead) raiseError(cinfo, "missing destination window");
  const KivByteArray* array = rec->codec.byteData;
  if (rec->codec.capacity == 0) raiseError(cinfo, "empty destination window");
  if (!kiv_jpegWindowInside(array, rec->codec.offset, rec->codec.capacity, "destination", text, sizeof text))
    raiseError(cinfo, text);
  rec->destinationManager.next_output_byte = array->bytes + rec->codec.offset;
  rec->destinationManager.free_in_buffer = static_cast<size_t>(rec->codec.capacity);
}

// --- libjpeg's destination manager -------------------------------------------------

static void init_destination(j_compress_ptr cinfo) {
  JpegCompressionRecord* rec = recordOf(cinfo);
  KIV_LOG(KIV_TRACE, "init_destination()");
  rec->destinationManager.free_in_buffer = 0;
  useWindow(rec, callDestination(rec, "initDestination", true));
}

// Called when every byte of the window holds output.
static boolean empty_output_buffer(j_compress_ptr cinfo) {
  JpegCompressionRecord* rec = recordOf(cinfo);
  KIV_LOG(KIV_TRACE, "empty_output_buffer()");
  KIV_DUMP(KIV_FINEST, rec->codec.byteData->bytes + rec->codec.offset, rec->codec.capacity);
  rec->destinationManager.free_in_buffer = 0;
  useWindow(rec, callDestination(rec, "flushDestination", true));
  return TRUE;
}

static void term_destination(j_compress_ptr cinfo) {
  JpegCompressionRecord* rec = recordOf(cinfo);
  if (rec->codec.byteData && kiv_logEnabled(KIV_FINEST))
    KIV_DUMP(KIV_FINEST, rec->codec.byteData->bytes + rec->codec.offset,
             rec->codec.capacity - static_cast<int32_t>(rec->destinationManager.free_in_buffer));
  callTermDestination(rec);
}

// --- libjpeg calls, one function per method ------------------------------------------

// Optional settings of start(): luma sampling factors (0: libjpeg's own) and
// progressive scans.
struct EncodeOptions {
  int hSampling = 0, vSampling = 0;
  bool progressive = false;
};

static bool runStart(JpegCompressionRecord* rec, int32_t quality, const EncodeOptions& options) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  struct jpeg_compress_struct* cinfo = &rec->cinfo;
  KIV_LOG(KIV_TRACE, "jpeg_create_compress()");
  jpeg_create_compress(cinfo);
  rec->codec.live = true;
  struct jpeg_destination_mgr* dest = &rec->destinationManager;
  dest->init_destination = init_destination;
  dest->empty_output_buffer = empty_output_buffer;
  dest->term_destination = term_destination;
  dest->next_output_byte = nullptr;
  dest->free_in_buffer = 0;
  cinfo->dest = dest;
  cinfo->image_width = rec->pixmap.width;
  cinfo->image_height = rec->pixmap.height;
  cinfo->input_components = rec->pixmap.components;
  // libjpeg's field holds only its own names: refuse any other value as
  // libjpeg refuses a colour space it does not take.
  if (rec->pixmap.colorSpace < JCS_UNKNOWN || rec->pixmap.colorSpace > JCS_RGB565)
    ERREXIT(cinfo, JERR_BAD_IN_COLORSPACE);
  cinfo->in_color_space = static_cast<J_COLOR_SPACE>(rec->pixmap.colorSpace);
  KIV_LOG(KIV_TRACE, "jpeg_set_defaults()");
  jpeg_set_defaults(cinfo);
  // The stream keeps the rows' colour space: libjpeg converts nothing.
  jpeg_set_colorspace(cinfo, static_cast<J_COLOR_SPACE>(rec->pixmap.colorSpace));
  KIV_LOG(KIV_TRACE, "jpeg_set_quality()");
  jpeg_set_quality(cinfo, quality, TRUE);
  if (options.hSampling > 0 && cinfo->num_components > 0) {
    for (int c = 0; c < cinfo->num_components; c++)
      cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    cinfo->comp_info[0].h_samp_factor = options.hSampling;
    cinfo->comp_info[0].v_samp_factor = options.vSampling;
  }
  if (options.progressive) jpeg_simple_progression(cinfo);
  KIV_LOG(KIV_TRACE, "jpeg_start_compress()");
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

static bool runWriteMarker(JpegCompressionRecord* rec, int32_t code, const uint8_t* data, uint32_t length) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  jpeg_write_marker(&rec->cinfo, code, data, length);
  return true;
}

static bool runWrite(JpegCompressionRecord* rec, uint8_t* bytes, int64_t stride, JDIMENSION last) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  for (int64_t i = 0; rec->cinfo.next_scanline < last; i++) {
    JSAMPROW row = bytes + stride * i;
    jpeg_write_scanlines(&rec->cinfo, &row, 1);
  }
  return true;
}

static bool runFinish(JpegCompressionRecord* rec) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_finish_compress()");
  jpeg_finish_compress(&rec->cinfo);
  return true;
}

// --- natives ---------------------------------------------------------------------

// new JpegCompression()
static bool kiv_JpegCompression_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_constructor()");
  if (!call.args.isConstructing()) return call.report("JpegCompression must be called with new");
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_JpegCompression_class, call.args));
  if (!obj) return false;
  auto* rec = static_cast<JpegCompressionRecord*>(PR_Malloc(sizeof(JpegCompressionRecord)));
  if (!rec) {
    KIV_LOG(KIV_ERROR, "cannot allocate JPEG compression structure (%d)",
            static_cast<int>(sizeof(JpegCompressionRecord)));
    return false;
  }
  // Cleared so that calls before the first start meet libjpeg's state check
  // on an object in state 0 instead of stray memory.
  memset(rec, 0, sizeof *rec);
  kiv_jpegInitErrors(&rec->codec.errorManager, reinterpret_cast<j_common_ptr>(&rec->cinfo));
  rec->cinfo.client_data = rec;
  kiv_setPrivate(obj, rec);
  call.args.rval().setObject(*obj);
  return true;
}

static void releaseRecord(void* record) {
  auto* rec = static_cast<JpegCompressionRecord*>(record);
  destroyCompress(rec);
  PR_Free(rec);
}

// close() -> undefined; a second close ends the script.
static bool kiv_JpegCompression_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_close()");
  return kiv_codecClose<JpegCompressionRecord>(call, kiv_JpegCompression_binding);
}

static void kiv_JpegCompression_finalize(JS::GCContext* gcx, JSObject* obj) {
  kiv_codecFinalize(obj, kiv_JpegCompression_binding);
}

// The options object of start(): { subsampling: "4:4:4" | "4:2:2" | "4:2:0",
// progressive: boolean }, each optional.
static bool readEncodeOptions(JSContext* cx, JS::HandleObject obj, EncodeOptions* options) {
  if (!obj) return true;
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, "subsampling", &v)) return false;
  if (!v.isUndefined()) {
    JS::RootedString text(cx, JS::ToString(cx, v));
    JS::UniqueChars name = text ? JS_EncodeStringToUTF8(cx, text) : nullptr;
    if (!name) return false;
    static const struct {
      const char* name;
      int h, v;
    } samplings[] = {{"4:4:4", 1, 1}, {"4:2:2", 2, 1}, {"4:2:0", 2, 2}};
    for (const auto& s : samplings)
      if (strcmp(name.get(), s.name) == 0) options->hSampling = s.h, options->vSampling = s.v;
    if (options->hSampling == 0) {
      KIV_LOG(KIV_DEBUG, "Invalid subsampling \"%s\" (use 4:4:4, 4:2:2 or 4:2:0)", name.get());
      kiv_reportError(cx, "Invalid subsampling \"%s\" (use 4:4:4, 4:2:2 or 4:2:0)", name.get());
      return false;
    }
  }
  if (!JS_GetProperty(cx, obj, "progressive", &v)) return false;
  options->progressive = JS::ToBoolean(v);
  return true;
}

// start(destination, pixmap, quality = 75, options) -> undefined; the stream
// header is in the first window when it returns.
static bool kiv_JpegCompression_start(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegCompressionRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegCompression_binding, &rec)) return false;
  JS::RootedObject destination(cx), description(cx), optionsObj(cx);
  int32_t quality = 75;
  if (!call.convert("Invalid arguments", "oo/io", &destination, &description, &quality, &optionsObj)) return false;
  // A null destination would leave the callbacks nothing to call.
  if (!destination || !description) return call.report("Invalid arguments");
  PixmapInfo pixmap;
  // The description's getters may close this encoder.
  if (!kiv_getPixmapInfo(cx, description, &pixmap) || !call.open()) return false;
  EncodeOptions options;
  // So may the options' getters.
  if (!readEncodeOptions(cx, optionsObj, &options) || !call.open()) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_start(%d) %d, %d, %d, %d", quality, static_cast<int>(pixmap.width),
          static_cast<int>(pixmap.height), pixmap.bpp, pixmap.bpr);
  // An encoder that was not finished still holds its libjpeg object.
  destroyCompress(rec);
  JS::RootedObject self(cx, call.thisObject());
  rec->codec.context = cx;
  rec->pixmap = pixmap;
  rec->codec.capacity = 0;
  rec->codec.offset = 0;
  rec->codec.byteData = nullptr;
  JS::SetReservedSlot(self, kSlotDestination, JS::ObjectValue(*destination));
  JS::SetReservedSlot(self, kSlotWindow, JS::UndefinedValue());
  kiv_codecBegin(&rec->codec, self);
  if (!runStart(rec, quality, options)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  call.args.rval().setUndefined();
  return true;
}

// writeMarker(code, bytes, offset, length) -> undefined; only between start
// and the first row.
static bool kiv_JpegCompression_writeMarker(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegCompressionRecord* rec;
  int32_t code;
  uint32_t offset, length;
  if (!kiv_codecThis(call, kiv_JpegCompression_binding, &rec) ||
      !call.convertExact("invalid arguments", "i*uu", &code, &offset, &length))
    return false;
  KivByteArray* array = kiv_jpegByteArrayArgument(call, call.args.get(1));
  if (!array || !call.open()) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_writeMarker(%d, %d, %d)", code, static_cast<int32_t>(offset),
          static_cast<int32_t>(length));
  if (!kiv_checkByteRange(cx, array, offset, length)) return false;
  KIV_DUMP(KIV_FINEST, array->bytes + offset, static_cast<int32_t>(length));
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runWriteMarker(rec, code, array->bytes + offset, length)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  call.args.rval().setUndefined();
  return true;
}

// write(bytes, lines) -> undefined; rows are taken from bytes at 0, bpr,
// 2 * bpr...; negative lines: all that remain.
static bool kiv_JpegCompression_write(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegCompressionRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegCompression_binding, &rec) || !call.count(2)) return false;
  KivByteArray* array = kiv_jpegByteArrayArgument(call, call.args.get(0));
  if (!array) return false;
  int32_t lines;
  if (!call.convertExact("invalid arguments", "*i", &lines) || !call.open()) return false;
  int64_t stride = rec->pixmap.bpr;
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_write(%d)", lines);
  KIV_LOG(KIV_TRACE, "row_stride: %d", rec->pixmap.bpr);
  struct jpeg_compress_struct* cinfo = &rec->cinfo;
  JDIMENSION last = cinfo->image_height;
  if (lines >= 0 &&
      static_cast<uint64_t>(cinfo->next_scanline) + static_cast<uint32_t>(lines) <= cinfo->image_height)
    last = cinfo->next_scanline + static_cast<uint32_t>(lines);
  int64_t first = 0, span = 0;
  if (cinfo->next_scanline < last) {
    // libjpeg takes width * components bytes of each row.
    uint64_t rowBytes =
        static_cast<uint64_t>(cinfo->image_width) * static_cast<uint64_t>(cinfo->input_components);
    int64_t rows = last - cinfo->next_scanline;
    // A negative stride would read before the array's first byte.
    first = stride < 0 ? stride * (rows - 1) : 0;
    span = (stride < 0 ? -stride : stride) * (rows - 1) + static_cast<int64_t>(rowBytes);
    if (!kiv_checkByteRange(cx, array, first, span)) return false;
  }
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runWrite(rec, array->bytes, stride, last)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  // A flushDestination that transferred the array away left rows to be
  // taken from storage no script sees: the call says so.
  if (span && !kiv_checkByteRange(cx, array, first, span)) return false;
  call.args.rval().setUndefined();
  return true;
}

// finish() -> undefined; writes the rest of the stream (termDestination
// runs), then releases libjpeg's object.
static bool kiv_JpegCompression_finish(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegCompressionRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegCompression_binding, &rec)) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegCompression_finish()");
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runFinish(rec)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  destroyCompress(rec);
  call.args.rval().setUndefined();
  return true;
}

static const JSFunctionSpec kCompressionMethods[] = {
    KIV_FN("close", kiv_JpegCompression_close, 0),
    KIV_FN("start", kiv_JpegCompression_start, 6),
    KIV_FN("write", kiv_JpegCompression_write, 2),
    KIV_FN("writeMarker", kiv_JpegCompression_writeMarker, 4),
    KIV_FN("finish", kiv_JpegCompression_finish, 0),
    JS_FS_END,
};

int kiv_cjpgc_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_cjpgc_init()");
  ClassSpec classes[] = {
      KIV_CLASS(&kiv_JpegCompression_class, kiv_JpegCompression_constructor, 0, kCompressionMethods, nullptr,
                1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
