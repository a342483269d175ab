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
#include "kivcommon.h"
#include "kivjpeg.h"
#include "kivjpgwin.h"
#include "kivlog.h"

// Slot 0 is the private record; the source object and the byte array of the
// current window live in slots so that the engine traces (and moves) them.
enum { kSlotRecord = 0, kSlotSource = 1, kSlotWindow = 2, kSlotCount = 3 };

struct JpegDecompressorRecord {
  JSContext* context;                // context of initialize(); callbacks use it
  int32_t capacity;                  // last sourceCapacity read
  int32_t offset;                    // last sourceOffset read
  KivByteArray* byteData;            // last sourceByteArray read
  KivJpegErrorManager errorManager;  // libjpeg's, and where its errors unwind to
  struct jpeg_decompress_struct cinfo;
  struct jpeg_source_mgr sourceManager;

  JSObject* const* self;  // the rooted codec object while libjpeg runs
  bool live;              // cinfo holds a created libjpeg object
  bool busy;              // inside a libjpeg call (callbacks may run script)
  bool atEnd;             // the last refill found no more data
  bool startOfFile;       // no byte of the stream has been seen yet
};

static void kiv_JpegDecompressor_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kDecompressorOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kiv_JpegDecompressor_finalize,
    nullptr, nullptr, nullptr,
};

static const JSClass kDecompressorClass = {
    "JpegDecompressor", JSCLASS_HAS_RESERVED_SLOTS(kSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
    &kDecompressorOps};

// What libjpeg reads once the script has no more data: an end-of-image
// marker, as libjpeg's own file source inserts at the end of a file.
static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

static JpegDecompressorRecord* recordOf(j_decompress_ptr cinfo) {
  return static_cast<JpegDecompressorRecord*>(cinfo->client_data);
}

// --- errors ------------------------------------------------------------------

static void destroyDecompress(JpegDecompressorRecord* rec) {
  if (!rec->live) return;
  KIV_LOG(KIV_TRACE, "jpeg_destroy_decompress()");
  jpeg_destroy_decompress(&rec->cinfo);
  rec->live = false;
}

// After a libjpeg call failed: its object can only be destroyed; the script
// gets libjpeg's text (or ours) as a catchable error.
static bool failCall(JSContext* cx, JpegDecompressorRecord* rec) {
  rec->busy = false;
  rec->self = nullptr;
  destroyDecompress(rec);
  kiv_reportError(cx, "%s", rec->errorManager.message);
  return false;
}

// --- the source window ---------------------------------------------------------

static const KivWindowNames kSourceNames = {"sourceCapacity", "sourceOffset", "sourceByteArray"};

// kiv_cjpgd_updateSource: capacity, offset, then byte array; values read
// before a failing step stay stored.
static WindowStatus kiv_cjpgd_updateSource(JpegDecompressorRecord* rec, JS::HandleObject self,
                                           JS::HandleObject source) {
  KIV_LOG(KIV_TRACE, "kiv_cjpgd_updateSource()");
  return kiv_jpegReadWindow(rec->context, self, kSlotWindow, source, kSourceNames, &rec->capacity,
                            &rec->offset, &rec->byteData);
}

// source.fillSource(), then the window it names. Holds the Rooteds of the
// refill, so it returns before any libjpeg error is raised.
static WindowStatus callFillSource(JpegDecompressorRecord* rec) {
  JSContext* cx = rec->context;
  JS::RootedObject self(cx, *rec->self);
  JS::RootedObject source(cx, &JS::GetReservedSlot(self, kSlotSource).toObject());
  JS::RootedValue result(cx);
  kiv_callFunctionProperty(cx, source, "fillSource", JS::HandleValueArray::empty(), &result);
  return kiv_cjpgd_updateSource(rec, self, source);
}

static void callTermSource(JpegDecompressorRecord* rec) {
  JSContext* cx = rec->context;
  JS::RootedObject self(cx, *rec->self);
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
  if (status == kWindowRead && rec->capacity != 0) {
    const KivByteArray* array = rec->byteData;
    char text[160];
    if (!kiv_jpegWindowInside(array, rec->offset, rec->capacity, "source", text, sizeof text))
      raiseError(reinterpret_cast<j_common_ptr>(cinfo), text);
    KIV_DUMP(KIV_FINEST, array->bytes + rec->offset, rec->capacity);
    rec->sourceManager.next_input_byte = array->bytes + rec->offset;
    rec->sourceManager.bytes_in_buffer = static_cast<size_t>(rec->capacity);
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
  if (setjmp(rec->errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_create_decompress()");
  jpeg_create_decompress(&rec->cinfo);
  rec->live = true;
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
  if (setjmp(rec->errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_start_decompress()");
  jpeg_start_decompress(&rec->cinfo);
  return true;
}

static bool runRead(JpegDecompressorRecord* rec, uint8_t* bytes, int64_t stride, JDIMENSION last) {
  if (setjmp(rec->errorManager.jump)) return false;
  for (int64_t i = 0; rec->cinfo.output_scanline < last; i++) {
    JSAMPROW row = bytes + stride * i;
    jpeg_read_scanlines(&rec->cinfo, &row, 1);
  }
  return true;
}

static bool runFinish(JpegDecompressorRecord* rec) {
  if (setjmp(rec->errorManager.jump)) return false;
  KIV_LOG(KIV_TRACE, "jpeg_finish_decompress()");
  jpeg_finish_decompress(&rec->cinfo);
  return true;
}

// --- natives ---------------------------------------------------------------------

static JpegDecompressorRecord* privateRecord(const JS::CallArgs& args) {
  return static_cast<JpegDecompressorRecord*>(kiv_getThisPrivate(args, &kDecompressorClass));
}

// The record of `this`, or null with the failure reported: no record, or a
// call from inside one of this decoder's own callbacks, which would run
// libjpeg re-entrantly on the same object.
static JpegDecompressorRecord* thisRecord(JSContext* cx, const JS::CallArgs& args) {
  JpegDecompressorRecord* rec = privateRecord(args);
  if (!rec) {
    kiv_jpegNoPrivate(cx);
    return nullptr;
  }
  if (rec->busy) {
    KIV_LOG(KIV_DEBUG, "JpegDecompressor called from one of its own callbacks");
    kiv_reportError(cx, "JpegDecompressor called from one of its own callbacks");
    return nullptr;
  }
  return rec;
}

// Marks the start of a libjpeg call; `self` must stay rooted until endCall.
static void beginCall(JpegDecompressorRecord* rec, const JS::RootedObject& self) {
  rec->self = self.address();
  rec->busy = true;
  rec->errorManager.ownError = false;
}

static void endCall(JpegDecompressorRecord* rec) {
  rec->busy = false;
  rec->self = nullptr;
}

// new JpegDecompressor()
static bool kiv_JpegDecompressor_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_constructor()");
  if (!args.isConstructing()) {
    kiv_reportError(cx, "JpegDecompressor must be called with new");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kDecompressorClass, args));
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
  kiv_jpegInitErrors(&rec->errorManager, reinterpret_cast<j_common_ptr>(&rec->cinfo));
  rec->cinfo.client_data = rec;
  kiv_setPrivate(obj, rec);
  args.rval().setObject(*obj);
  return true;
}

static void releaseRecord(JpegDecompressorRecord* rec) {
  destroyDecompress(rec);
  PR_Free(rec);
}

// close() -> undefined; a second close ends the script.
static bool kiv_JpegDecompressor_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_close()");
  JpegDecompressorRecord* rec = privateRecord(args);
  if (!rec) {
    KIV_LOG(KIV_ERROR, "cannot get private data");
    return false;
  }
  if (rec->busy) {
    kiv_reportError(cx, "JpegDecompressor called from one of its own callbacks");
    return false;
  }
  JSObject* obj = &args.thisv().toObject();
  // Cleared first, so the finalizer never frees the record twice.
  kiv_setPrivate(obj, nullptr);
  JS::SetReservedSlot(obj, kSlotSource, JS::UndefinedValue());
  JS::SetReservedSlot(obj, kSlotWindow, JS::UndefinedValue());
  releaseRecord(rec);
  args.rval().setUndefined();
  return true;
}

static void kiv_JpegDecompressor_finalize(JS::GCContext* gcx, JSObject* obj) {
  auto* rec = static_cast<JpegDecompressorRecord*>(kiv_getPrivate(obj, &kDecompressorClass));
  if (rec) releaseRecord(rec);
}

// initialize(source) -> undefined; reads the stream header through source.
static bool kiv_JpegDecompressor_initialize(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_initialize()");
  JS::RootedObject source(cx);
  // A null source would leave the callbacks nothing to call.
  if (!kiv_convertArguments(cx, args, "o", &source) || !source) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  // A decoder that was not finished still holds its libjpeg object.
  destroyDecompress(rec);
  JS::RootedObject self(cx, &args.thisv().toObject());
  rec->context = cx;
  rec->capacity = 0;
  rec->offset = 0;
  rec->byteData = nullptr;
  rec->startOfFile = true;
  JS::SetReservedSlot(self, kSlotSource, JS::ObjectValue(*source));
  JS::SetReservedSlot(self, kSlotWindow, JS::UndefinedValue());
  beginCall(rec, self);
  if (!runInitialize(rec)) return failCall(cx, rec);
  endCall(rec);
  KIV_LOG(KIV_DEBUG, "width: %d", static_cast<int>(rec->cinfo.image_width));
  KIV_LOG(KIV_DEBUG, "height: %d", static_cast<int>(rec->cinfo.image_height));
  KIV_LOG(KIV_DEBUG, "color_space: %d", static_cast<int>(rec->cinfo.jpeg_color_space));
  args.rval().setUndefined();
  return true;
}

// start() -> undefined; fixes the output size and components.
static bool kiv_JpegDecompressor_start(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_start()");
  JS::RootedObject self(cx, &args.thisv().toObject());
  beginCall(rec, self);
  if (!runStart(rec)) return failCall(cx, rec);
  endCall(rec);
  KIV_LOG(KIV_DEBUG, "width: %d", static_cast<int>(rec->cinfo.output_width));
  KIV_LOG(KIV_DEBUG, "height: %d", static_cast<int>(rec->cinfo.output_height));
  KIV_LOG(KIV_DEBUG, "color_space: %d", static_cast<int>(rec->cinfo.out_color_space));
  KIV_LOG(KIV_DEBUG, "components: %d", rec->cinfo.output_components);
  KIV_LOG(KIV_DEBUG, "gamma: %f", rec->cinfo.output_gamma);
  args.rval().setUndefined();
  return true;
}

// read(bytes, lines, stride = width * components) -> undefined; rows go to
// bytes from byte 0, one every `stride` bytes. Negative lines: all that remain.
static bool kiv_JpegDecompressor_read(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  unsigned count = args.length();
  if (count < 2 || count > 3) {
    KIV_LOG(KIV_DEBUG, "invalid argument count (found %d, expected %d-%d)", static_cast<int>(count), 2, 3);
    kiv_reportError(cx, "invalid argument count (found %d, expected %d-%d)", static_cast<int>(count), 2, 3);
    return false;
  }
  KivByteArray* array = kiv_jpegByteArrayArgument(cx, args.get(0));
  if (!array) return false;
  int32_t lines = 0, stride = -1, startOffset = 0;
  if (!kiv_convertArgumentsExact(cx, args, "*/iii", &lines, &stride, &startOffset)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_read(%d, %d)", lines, startOffset);
  struct jpeg_decompress_struct* cinfo = &rec->cinfo;
  uint64_t rowBytes =
      static_cast<uint64_t>(cinfo->output_width) * static_cast<uint64_t>(cinfo->output_components);
  int64_t rowStride = stride < 0 ? static_cast<int64_t>(rowBytes) : stride;
  KIV_LOG(KIV_TRACE, "row_stride: %d", static_cast<int>(rowStride));
  JDIMENSION last = cinfo->output_height;
  if (lines >= 0 && cinfo->output_scanline + static_cast<uint32_t>(lines) <= cinfo->output_height)
    last = cinfo->output_scanline + static_cast<uint32_t>(lines);
  if (cinfo->output_scanline < last) {
    uint64_t rows = last - cinfo->output_scanline;
    uint64_t span = static_cast<uint64_t>(rowStride) * (rows - 1) + rowBytes;
    if (!kiv_checkByteRange(cx, array, 0, static_cast<int64_t>(span))) return false;
  }
  JS::RootedObject self(cx, &args.thisv().toObject());
  beginCall(rec, self);
  if (!runRead(rec, array->bytes, rowStride, last)) return failCall(cx, rec);
  endCall(rec);
  args.rval().setUndefined();
  return true;
}

// finish() -> undefined; reads to the end of the stream (termSource runs),
// then releases libjpeg's object.
static bool kiv_JpegDecompressor_finish(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_finish()");
  JS::RootedObject self(cx, &args.thisv().toObject());
  beginCall(rec, self);
  if (!runFinish(rec)) return failCall(cx, rec);
  endCall(rec);
  destroyDecompress(rec);
  args.rval().setUndefined();
  return true;
}

// setColorSpace(space) -> undefined; libjpeg checks it in start().
static bool kiv_JpegDecompressor_setColorSpace(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  int32_t space;
  if (!kiv_convertArgumentsExact(cx, args, "i", &space)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setColorSpace(%d)", space);
  rec->cinfo.out_color_space = static_cast<J_COLOR_SPACE>(space);
  args.rval().setUndefined();
  return true;
}

// setGamma(gamma) -> undefined
static bool kiv_JpegDecompressor_setGamma(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  double gamma;
  if (!kiv_convertArgumentsExact(cx, args, "d", &gamma)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setGamma(%f)", gamma);
  rec->cinfo.output_gamma = gamma;
  args.rval().setUndefined();
  return true;
}

// setScale(num, denom) -> undefined; output size is ceil(size * num / denom)
// in libjpeg's steps of 1/8.
static bool kiv_JpegDecompressor_setScale(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = thisRecord(cx, args);
  if (!rec) return false;
  uint32_t num, denom;
  if (!kiv_convertArgumentsExact(cx, args, "uu", &num, &denom)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_setScale(%d, %d)", static_cast<int>(num), static_cast<int>(denom));
  rec->cinfo.scale_num = num;
  rec->cinfo.scale_denom = denom;
  args.rval().setUndefined();
  return true;
}

enum Dimension { kWidth, kHeight, kColorSpace };

// getWidth/getHeight/getColorSpace(input = false): the stored image's value
// with input true, else the delivered image's.
static bool getDimension(JSContext* cx, unsigned argc, JS::Value* vp, Dimension which) {
  static const char* const names[] = {"getWidth", "getHeight", "getColorSpace"};
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = privateRecord(args);
  if (!rec) {
    kiv_jpegNoPrivate(cx);
    return false;
  }
  bool input = false;
  if (!kiv_convertArguments(cx, args, "/b", &input)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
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
      value = static_cast<int32_t>(input ? cinfo->jpeg_color_space : cinfo->out_color_space);
      break;
  }
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_%s(%s) => %d", names[which], input ? "in" : "out", value);
  args.rval().setInt32(value);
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
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JpegDecompressorRecord* rec = privateRecord(args);
  if (!rec) {
    kiv_jpegNoPrivate(cx);
    return false;
  }
  int32_t value = rec->cinfo.output_components;
  KIV_LOG(KIV_TRACE, "kiv_JpegDecompressor_getComponents() => %d", value);
  args.rval().setInt32(value);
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
      KIV_CLASS(&kDecompressorClass, kiv_JpegDecompressor_constructor, 0, kDecompressorMethods, nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
