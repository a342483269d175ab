// JpegDecompressor: decodes a JPEG stream that a script feeds in windows of
// its own byte arrays. libjpeg reads the compressed bytes straight out of the
// window the source object names and writes each row straight into the byte
// array given to read(); nothing is copied here.
//
// libjpeg errors unwind with longjmp to the method that called libjpeg. The
// functions holding setjmp (run*) and the libjpeg callbacks keep no C++ object
// with a destructor alive across a libjpeg call; the script calls that need
// Rooteds live in helpers that return before any error is raised.
#define KIV_SOURCE "kivcjpgd"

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

// The source object is in slot kSlotCallbacks.
static const unsigned kSlotSource = kSlotCallbacks;

struct JpegDecompressorRecord {
  KivCodec codec;  // the window is the source window
  struct jpeg_decompress_struct cinfo;
  struct jpeg_source_mgr sourceManager;
  bool atEnd;             // the last refill found no more data
  bool startOfFile;       // no byte of the stream has been seen yet
  bool outColorSpaceBad;  // setColorSpace got a value libjpeg has no name for
  int32_t outColorSpace;  // that value, as getColorSpace answers it
};

static void kiv_JpegDecompressor_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kiv_JpegDecompressor_ops = {.finalize = kiv_JpegDecompressor_finalize};

static const JSClass kiv_JpegDecompressor_class = {
    .name = "JpegDecompressor", .flags = KIV_CODEC_CLASS_FLAGS, .cOps = &kiv_JpegDecompressor_ops};

static void releaseRecord(void* record);

static const KivBinding kiv_JpegDecompressor_binding = {&kiv_JpegDecompressor_class, false, releaseRecord};

// What libjpeg reads once the script has no more data: an end-of-image
// marker, as libjpeg's own file source inserts at the end of a file.
static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

static JpegDecompressorRecord* recordOf(j_decompress_ptr cinfo) {
  return static_cast<JpegDecompressorRecord*>(cinfo->client_data);
}

// --- errors ------------------------------------------------------------------

static void destroyDecompress(JpegDecompressorRecord* rec) {
  if (!rec->codec.live) return;
  KIV_LOG(KIV_TRACE, "jpeg_destroy_decompress()");
  jpeg_destroy_decompress(&rec->cinfo);
  rec->codec.live = false;
}

// After a libjpeg call failed: its object can only be destroyed; the script
// gets libjpeg's text (or ours) as a catchable error.
static bool failCall(KivCall& call, JpegDecompressorRecord* rec) {
  kiv_codecEnd(&rec->codec);
  destroyDecompress(rec);
  return call.report("%s", rec->codec.errorManager.message);
}

// --- the source window ---------------------------------------------------------

static const KivWindowNames kSourceNames = {"sourceCapacity", "sourceOffset", "sourceByteArray"};

// kiv_cjpgd_updateSource: capacity, offset, then byte array; values read
// before a failing step stay stored.
static WindowStatus kiv_cjpgd_updateSource(JpegDecompressorRecord* rec, JS::HandleObject self,
                                           JS::HandleObject source) {
  KIV_LOG(KIV_TRACE, "kiv_cjpgd_updateSource()");
  return kiv_jpegReadWindow(rec->codec.context, self, kSlotWindow, source, kSourceNames, &rec->codec.capacity,
                            &rec->codec.offset, &rec->codec.byteData);
}

// source.fillSource(), then the window it names. Holds the Rooteds of the
// refill, so it returns before any libjpeg error is raised.
static WindowStatus callFillSource(JpegDecompressorRecord* rec) {
  JSContext* cx = rec->codec.context;
  JS::RootedObject self(cx, *rec->codec.self);
  JS::RootedObject source(cx, &JS::GetReservedSlot(self, kSlotSource).toObject());
  JS::RootedValue result(cx);
  kiv_callFunctionProperty(cx, source, "fillSource", JS::HandleValueArray::empty(), &result);
  return kiv_cjpgd_updateSource(rec, self, source);
}

static void callTermSource(JpegDecompressorRecord* rec) {
  JSContext* cx = rec->codec.context;
  JS::RootedObject self(cx, *rec->codec.self);
  JS::RootedObject source(cx, &JS::GetReservedSlot(self, kSlotSource).toObject());
  JS::RootedValue result(cx);
  kiv_callFunctionProperty(cx, source, "termSource", JS::HandleValueArray::empty(), &result);
}

// --- libjpeg's source manager ------------------------------------------------------

static void init_source(j_decompress_ptr cinfo) {
  KIV_LOG(KIV_TRACE, "init_source()");
}

static boolean fill_input_buffer(j_decompress_ptr cinfo) {
  JpegDecompressorRecord* rec = recordOf(cinfo);
  KIV_LOG(KIV_TRACE, "fill_input_buffer()");
  rec->sourceManager.bytes_in_buffer = 0;
  rec->atEnd = false;
  WindowStatus status = callFillSource(rec);
  if (status == kWindowRead && rec->codec.capacity != 0) {
    const KivByteArray* array = rec->codec.byteData;
    char text[160];
    if (!kiv_jpegWindowInside(array, rec->codec.offset, rec->codec.capacity, "source", text, sizeof text))
      raiseError(reinterpret_cast<j_common_ptr>(cinfo), text);
    KIV_DUMP(KIV_FINEST, array->bytes + rec->codec.offset, rec->codec.capacity);
    rec->sourceManager.next_input_byte = array->bytes + rec->codec.offset;
    rec->sourceManager.bytes_in_buffer = static_cast<size_t>(rec->codec.capacity);
    rec->startOfFile = false;
    return TRUE;
  }
  // An empty window, or none: the stream has ended. As with libjpeg's file
  // source, a stream without a single byte is an error, and a truncated one
  // decodes to a partial image with a warning.
  if (rec->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  rec->sourceManager.next_input_byte = kEndOfImage;
  rec->sourceManager.bytes_in_buffer = sizeof kEndOfImage;
  rec->atEnd = true;
  return TRUE;
}

static void skip_input_data(j_decompress_ptr cinfo, long count) {
  JpegDecompressorRecord* rec = recordOf(cinfo);
  KIV_LOG(KIV_TRACE, "skip_input_data(%d)", static_cast<int>(count));
  if (count <= 0) return;
  struct jpeg_source_mgr* src = &rec->sourceManager;
  while (static_cast<long>(src->bytes_in_buffer) < count) {
    count -= static_cast<long>(src->bytes_in_buffer);
    fill_input_buffer(cinfo);
    // Past the end nothing is left to skip; libjpeg reads the inserted marker.
    if (rec->atEnd) return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

static void term_source(j_decompress_ptr cinfo) {
  KIV_LOG(KIV_TRACE, "term_source()");
  callTermSource(recordOf(cinfo));
}

// --- libjpeg calls, one function per method ------------------------------------------

static bool runInitialize(JpegDecompressorRecord* rec) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_create_decompress()");
  jpeg_create_decompress(&rec->cinfo);
  rec->codec.live = true;
  struct jpeg_source_mgr* src = &rec->sourceManager;
  src->init_source = init_source;
  src->fill_input_buffer = fill_input_buffer;
  src->skip_input_data = skip_input_data;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = term_source;
  src->next_input_byte = nullptr;
  src->bytes_in_buffer = 0;
  rec->cinfo.src = src;
  KIV_LOG(KIV_TRACE, "jpeg_read_header()");
  jpeg_read_header(&rec->cinfo, TRUE);
  return true;
}

static bool runStart(JpegDecompressorRecord* rec) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  if (rec->outColorSpaceBad) ERREXIT(&rec->cinfo, JERR_CONVERSION_NOTIMPL);
  KIV_LOG(KIV_TRACE, "jpeg_start_decompress()");
  jpeg_start_decompress(&rec->cinfo);
  return true;
}

static bool runRead(JpegDecompressorRecord* rec, uint8_t* bytes, int64_t stride, JDIMENSION last) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  for (int64_t i = 0; rec->cinfo.output_scanline < last; i++) {
    JSAMPROW row = bytes + stride * i;
    jpeg_read_scanlines(&rec->cinfo, &row, 1);
  }
  return true;
}

static bool runFinish(JpegDecompressorRecord* rec) {
  if (setjmp(rec->codec.errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_finish_decompress()");
  jpeg_finish_decompress(&rec->cinfo);
  return true;
}

// --- natives ---------------------------------------------------------------------

// new JpegDecompressor()
static bool kiv_JpegDecompressor_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_constructor()");
  if (!call.args.isConstructing()) return call.report("JpegDecompressor must be called with new");
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_JpegDecompressor_class, call.args));
  if (!obj) return false;
  auto* rec = static_cast<JpegDecompressorRecord*>(PR_Malloc(sizeof(JpegDecompressorRecord)));
  if (!rec) {
    KIV_LOG(KIV_ERROR, "cannot alloc jpeg compression structure (%d bytes)",
            static_cast<int>(sizeof(JpegDecompressorRecord)));
    return false;
  }
  // Cleared so that calls before the first initialize meet libjpeg's state
  // check on an object in state 0 instead of stray memory.
  memset(rec, 0, sizeof *rec);
  kiv_jpegInitErrors(&rec->codec.errorManager, reinterpret_cast<j_common_ptr>(&rec->cinfo));
  rec->cinfo.client_data = rec;
  kiv_setPrivate(obj, rec);
  call.args.rval().setObject(*obj);
  return true;
}

static void releaseRecord(void* record) {
  auto* rec = static_cast<JpegDecompressorRecord*>(record);
  destroyDecompress(rec);
  PR_Free(rec);
}

// close() -> undefined; a second close ends the script.
static bool kiv_JpegDecompressor_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_close()");
  return kiv_codecClose<JpegDecompressorRecord>(call, kiv_JpegDecompressor_binding);
}

static void kiv_JpegDecompressor_finalize(JS::GCContext* gcx, JSObject* obj) {
  kiv_codecFinalize(obj, kiv_JpegDecompressor_binding);
}

// initialize(source) -> undefined; reads the stream header through source.
static bool kiv_JpegDecompressor_initialize(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec)) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_initialize()");
  JS::RootedObject source(cx);
  if (!call.convert("invalid arguments", "o", &source)) return false;
  // A null source would leave the callbacks nothing to call.
  if (!source) return call.report("invalid arguments");
  // A decoder that was not finished still holds its libjpeg object.
  destroyDecompress(rec);
  JS::HandleObject self = call.thisObject();
  rec->codec.context = cx;
  rec->codec.capacity = 0;
  rec->codec.offset = 0;
  rec->codec.byteData = nullptr;
  rec->startOfFile = true;
  rec->outColorSpaceBad = false;
  JS::SetReservedSlot(self, kSlotSource, JS::ObjectValue(*source));
  JS::SetReservedSlot(self, kSlotWindow, JS::UndefinedValue());
  JS::RootedObject rooted(cx, self);
  kiv_codecBegin(&rec->codec, rooted);
  if (!runInitialize(rec)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  KIV_LOG(KIV_DEBUG, "width: %d", static_cast<int>(rec->cinfo.image_width));
  KIV_LOG(KIV_DEBUG, "height: %d", static_cast<int>(rec->cinfo.image_height));
  KIV_LOG(KIV_DEBUG, "color_space: %d", static_cast<int>(rec->cinfo.jpeg_color_space));
  call.args.rval().setUndefined();
  return true;
}

// start() -> undefined; fixes the output size and components.
static bool kiv_JpegDecompressor_start(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec)) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_start()");
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runStart(rec)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  KIV_LOG(KIV_DEBUG, "width: %d", static_cast<int>(rec->cinfo.output_width));
  KIV_LOG(KIV_DEBUG, "height: %d", static_cast<int>(rec->cinfo.output_height));
  KIV_LOG(KIV_DEBUG, "color_space: %d", static_cast<int>(rec->cinfo.out_color_space));
  KIV_LOG(KIV_DEBUG, "components: %d", rec->cinfo.output_components);
  KIV_LOG(KIV_DEBUG, "gamma: %f", rec->cinfo.output_gamma);
  call.args.rval().setUndefined();
  return true;
}

// read(bytes, lines, stride = width * components) -> undefined; rows go to
// bytes from byte 0, one every `stride` bytes. Negative lines: all that remain.
static bool kiv_JpegDecompressor_read(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec) || !call.countRange(2, 3)) return false;
  KivByteArray* array = kiv_jpegByteArrayArgument(call, call.args.get(0));
  if (!array) return false;
  int32_t lines = 0, stride = -1, startOffset = 0;
  if (!call.convertExact("invalid arguments", "*/iii", &lines, &stride, &startOffset)) return false;
  // The conversions may have run script that closed the decoder.
  if (!call.open()) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_read(%d, %d)", lines, startOffset);
  struct jpeg_decompress_struct* cinfo = &rec->cinfo;
  uint64_t rowBytes =
      static_cast<uint64_t>(cinfo->output_width) * static_cast<uint64_t>(cinfo->output_components);
  int64_t rowStride = stride < 0 ? static_cast<int64_t>(rowBytes) : stride;
  KIV_LOG(KIV_TRACE, "row_stride: %d", static_cast<int>(rowStride));
  JDIMENSION last = cinfo->output_height;
  if (lines >= 0 &&
      static_cast<uint64_t>(cinfo->output_scanline) + static_cast<uint32_t>(lines) <= cinfo->output_height)
    last = cinfo->output_scanline + static_cast<uint32_t>(lines);
  uint64_t span = 0;
  if (cinfo->output_scanline < last) {
    uint64_t rows = last - cinfo->output_scanline;
    span = static_cast<uint64_t>(rowStride) * (rows - 1) + rowBytes;
    if (span > static_cast<uint64_t>(INT64_MAX)) span = static_cast<uint64_t>(INT64_MAX);
    if (!kiv_checkByteRange(cx, array, 0, static_cast<int64_t>(span))) return false;
  }
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runRead(rec, array->bytes, rowStride, last)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  // A fillSource that transferred the array away left the rows in storage
  // no script sees: the call says so instead of answering as if it read them.
  if (span && !kiv_checkByteRange(cx, array, 0, static_cast<int64_t>(span))) return false;
  call.args.rval().setUndefined();
  return true;
}

// finish() -> undefined; reads to the end of the stream (termSource runs),
// then releases libjpeg's object.
static bool kiv_JpegDecompressor_finish(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec)) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_finish()");
  JS::RootedObject self(cx, call.thisObject());
  kiv_codecBegin(&rec->codec, self);
  if (!runFinish(rec)) return failCall(call, rec);
  kiv_codecEnd(&rec->codec);
  destroyDecompress(rec);
  call.args.rval().setUndefined();
  return true;
}

// setColorSpace(space) -> undefined; libjpeg checks it in start().
static bool kiv_JpegDecompressor_setColorSpace(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  int32_t space;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec) ||
      !call.convertExact("invalid arguments", "i", &space) || !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setColorSpace(%d)", space);
  // libjpeg's field holds only its own names; any other value is kept here
  // and refused by start() as libjpeg refuses a conversion it lacks.
  rec->outColorSpaceBad = space < JCS_UNKNOWN || space > JCS_RGB565;
  rec->outColorSpace = space;
  if (!rec->outColorSpaceBad) rec->cinfo.out_color_space = static_cast<J_COLOR_SPACE>(space);
  call.args.rval().setUndefined();
  return true;
}

// setGamma(gamma) -> undefined
static bool kiv_JpegDecompressor_setGamma(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  double gamma;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec) ||
      !call.convertExact("invalid arguments", "d", &gamma) || !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setGamma(%f)", gamma);
  rec->cinfo.output_gamma = gamma;
  call.args.rval().setUndefined();
  return true;
}

// setScale(num, denom) -> undefined; output size is ceil(size * num / denom)
// in libjpeg's steps of 1/8.
static bool kiv_JpegDecompressor_setScale(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  uint32_t num, denom;
  if (!kiv_codecThis(call, kiv_JpegDecompressor_binding, &rec) ||
      !call.convertExact("invalid arguments", "uu", &num, &denom) || !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setScale(%d, %d)", static_cast<int>(num), static_cast<int>(denom));
  rec->cinfo.scale_num = num;
  rec->cinfo.scale_denom = denom;
  call.args.rval().setUndefined();
  return true;
}

enum Dimension { kWidth, kHeight, kColorSpace };

// getWidth/getHeight/getColorSpace(input = false): the stored image's value
// with input true, else the delivered image's.
static bool getDimension(JSContext* cx, unsigned argc, JS::Value* vp, Dimension which) {
  static const char* const names[] = {"getWidth", "getHeight", "getColorSpace"};
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  bool input = false;
  if (!call.self(kiv_JpegDecompressor_binding, &rec) || !call.convert("invalid arguments", "/b", &input))
    return false;
  const struct jpeg_decompress_struct* cinfo = &rec->cinfo;
  int32_t value;
  switch (which) {
    case kWidth:
      value = static_cast<int32_t>(input ? cinfo->image_width : cinfo->output_width);
      break;
    case kHeight:
      value = static_cast<int32_t>(input ? cinfo->image_height : cinfo->output_height);
      break;
    default:
      value = input                   ? static_cast<int32_t>(cinfo->jpeg_color_space)
              : rec->outColorSpaceBad ? rec->outColorSpace
                                      : static_cast<int32_t>(cinfo->out_color_space);
      break;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_%s(%s) => %d", names[which], input ? "in" : "out", value);
  call.args.rval().setInt32(value);
  return true;
}

static bool kiv_JpegDecompressor_getWidth(JSContext* cx, unsigned argc, JS::Value* vp) {
  return getDimension(cx, argc, vp, kWidth);
}

static bool kiv_JpegDecompressor_getHeight(JSContext* cx, unsigned argc, JS::Value* vp) {
  return getDimension(cx, argc, vp, kHeight);
}

static bool kiv_JpegDecompressor_getColorSpace(JSContext* cx, unsigned argc, JS::Value* vp) {
  return getDimension(cx, argc, vp, kColorSpace);
}

// getComponents() -> components per delivered pixel (0 before start)
static bool kiv_JpegDecompressor_getComponents(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JpegDecompressorRecord* rec;
  if (!call.self(kiv_JpegDecompressor_binding, &rec)) return false;
  int32_t value = rec->cinfo.output_components;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_getComponents() => %d", value);
  call.args.rval().setInt32(value);
  return true;
}

static const JSFunctionSpec kDecompressorMethods[] = {
    KIV_FN("close", kiv_JpegDecompressor_close, 0),
    KIV_FN("initialize", kiv_JpegDecompressor_initialize, 1),
    KIV_FN("start", kiv_JpegDecompressor_start, 0),
    KIV_FN("read", kiv_JpegDecompressor_read, 3),
    KIV_FN("finish", kiv_JpegDecompressor_finish, 0),
    KIV_FN("setColorSpace", kiv_JpegDecompressor_setColorSpace, 1),
    KIV_FN("setGamma", kiv_JpegDecompressor_setGamma, 1),
    KIV_FN("setScale", kiv_JpegDecompressor_setScale, 2),
    KIV_FN("getWidth", kiv_JpegDecompressor_getWidth, 0),
    KIV_FN("getHeight", kiv_JpegDecompressor_getHeight, 0),
    KIV_FN("getComponents", kiv_JpegDecompressor_getComponents, 0),
    KIV_FN("getColorSpace", kiv_JpegDecompressor_getColorSpace, 0),
    JS_FS_END,
};

int kiv_cjpgd_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_cjpgd_init()");
  ClassSpec classes[] = {
      KIV_CLASS(&kiv_JpegDecompressor_class, kiv_JpegDecompressor_constructor, 0, kDecompressorMethods,
                nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
