// Data: one libexif data set per script object, loaded from and saved into
// byte arrays, with its byte order; the tree conversion is in kivcexiftree.
#define KIV_SOURCE "kivcexifdata"

#include <cstdlib>
#include <cstring>

#include <js/Conversions.h>
#include <jsapi.h>
#include <libexif/exif-data.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivexif.h"
#include "kivlog.h"

static void kiv_exif_Data_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kiv_exif_Data_ops = {.finalize = kiv_exif_Data_finalize};

const JSClass kiv_exif_Data_class = {
    .name = "Data", .flags = KIV_CLASS_FLAGS_SLOTS(KIV_EXIF_DATA_SLOTS), .cOps = &kiv_exif_Data_ops};

static void releaseData(void* data) {
  exif_data_unref(static_cast<ExifData*>(data));
}

static const KivBinding kiv_exif_Data_binding = {&kiv_exif_Data_class, false, releaseData};

bool kiv_exif_selfData(KivCall& call, ExifData** data) {
  return call.self(kiv_exif_Data_binding, data);
}

bool kiv_exif_byteWindow(KivCall& call, const char* native, int line, uint8_t** window, uint32_t* offset,
                         uint32_t* length) {
  JSContext* cx = call.cx;
  const JS::CallArgs& args = call.args;
  if (!call.count(3, line)) return false;
  // Only null and undefined have no object form.
  if (args[0].isNullOrUndefined()) return call.failClosed(line);
  KivByteArray* array = kiv_getByteArray(args[0]);
  if (!array) return call.report("invalid null byte array");
  // The array is an argument: alive and in place for the call. A close run
  // by the conversions leaves the set pinned until the call returns.
  if (!JS::ToUint32(cx, args[1], offset) || !JS::ToUint32(cx, args[2], length)) return false;
  if (kiv_logEnabled(KIV_TRACE))
    kiv_log(KIV_TRACE, line, call.source(), "%s(%d, %d)", native, (int32_t)*offset, (int32_t)*length);
  // The window comes from the script: it must lie inside the array.
  if (!kiv_checkByteRange(cx, array, *offset, *length)) return false;
  *window = array->bytes + *offset;
  return true;
}

// new Data()
static bool kiv_exif_Data_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  if (!args.isConstructing()) return call.report("Data must be called with new");
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_constructor()");
  ExifData* data = exif_data_new();
  if (!data) {
    KIV_LOG(KIV_ERROR, "cannot create EXIF data");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_exif_Data_class, args));
  if (!obj) {
    KIV_LOG(KIV_ERROR, "cannot set private");
    exif_data_unref(data);
    return false;
  }
  kiv_setPrivate(obj, data);
  args.rval().setObject(*obj);
  return true;
}

// close() -> undefined
static bool kiv_exif_Data_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  ExifData* data;
  if (!call.self(kiv_exif_Data_binding, &data)) return false;
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_close()");
  // Cleared first, so the finalizer cannot drop the set a second time; a
  // call running on the set drops it when it returns.
  return call.closeOrEnd(kiv_exif_Data_binding, KIV_ERROR, "cannot get private");
}

static bool hasEntries(const ExifData* data) {
  for (int i = 0; i < EXIF_IFD_COUNT; i++)
    if (data->ifd[i] && data->ifd[i]->count) return true;
  return false;
}

// libexif takes the block's byte order without re-encoding the entries the
// set already holds, which would then read as other numbers: they are
// re-encoded in that order first.
static void matchByteOrder(ExifData* data, const uint8_t* block, uint32_t length) {
  if (!hasEntries(data)) return;
  ExifData* probe = exif_data_new();
  if (!probe) return;
  exif_data_load_data(probe, block, length);
  ExifByteOrder order = exif_data_get_byte_order(probe);
  bool parsed = hasEntries(probe) || probe->size;
  exif_data_unref(probe);
  if (parsed && order != exif_data_get_byte_order(data)) {
    KIV_LOG(KIV_DEBUG, "set re-encoded in the block's byte order %d", (int)order);
    exif_data_set_byte_order(data, order);
  }
}

// load(byteArray, offset, length) -> undefined; the set keeps what libexif makes of the block
static bool kiv_exif_Data_load(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifData* data;
  if (!call.self(kiv_exif_Data_binding, &data)) return false;
  uint8_t* window;
  uint32_t offset, length;
  // Converting offset and length may run script that closes this set.
  exif_data_ref(data);
  bool ok = kiv_exif_byteWindow(call, "kiv_exif_Data_load", __LINE__, &window, &offset, &length);
  if (ok) {
    KIV_DUMP(KIV_FINEST, window, (int32_t)length);
    matchByteOrder(data, window, length);
    exif_data_load_data(data, window, length);
    // The note's bytes are the block's: they were made for its place.
    JSObject* self = &args.thisv().toObject();
    KivNotePlace place;
    if (kiv_exif_notePlaceOfBlock(data, window, length, &place)) {
      kiv_exif_setNotePlace(self, &place);
    } else if (kiv_exif_getNotePlace(self, &place)) {
      ExifEntry* note = kiv_exif_makerNote(data);
      if (!note || kiv_exif_noteHash(note->data, note->size) != place.hash)
        kiv_exif_setNotePlace(self, nullptr);
    }
    args.rval().setUndefined();
  }
  exif_data_unref(data);
  return ok;
}

// save(byteArray, offset, length) -> bytes written, or -1 when the block does not fit
static bool kiv_exif_Data_save(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifData* data;
  if (!call.self(kiv_exif_Data_binding, &data)) return false;
  uint8_t* window;
  uint32_t offset, length;
  // Converting offset and length may run script that closes this set.
  exif_data_ref(data);
  if (!kiv_exif_byteWindow(call, "kiv_exif_Data_save", __LINE__, &window, &offset, &length)) {
    exif_data_unref(data);
    return false;
  }
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &block, &size);
  // libexif re-makes a note it has read itself; the bytes of one it has not
  // (a set built from a tree) are moved to where they now lie.
  KivNotePlace place;
  if (block && !exif_data_get_mnote_data(data) && kiv_exif_getNotePlace(&args.thisv().toObject(), &place))
    kiv_exif_placeNote(data, &place, block, size);
  exif_data_unref(data);
  int32_t result = -1;
  if (size <= length) {
    if (size) memcpy(window, block, size);
    KIV_DUMP(KIV_FINEST, window, (int32_t)size);
    result = (int32_t)size;
  }
  // libexif's default memory manager allocates with the C library.
  free(block);
  args.rval().setInt32(result);
  return true;
}

// getByteOrder() -> 0 (Motorola) or 1 (Intel)
static bool kiv_exif_Data_getByteOrder(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifData* data;
  if (!call.self(kiv_exif_Data_binding, &data)) return false;
  args.rval().setInt32(exif_data_get_byte_order(data));
  return true;
}

// setByteOrder(order) -> order; libexif re-encodes every value
static bool kiv_exif_Data_setByteOrder(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifData* data;
  if (!call.self(kiv_exif_Data_binding, &data)) return false;
  int32_t order;
  // The conversion may run script that closes this set.
  exif_data_ref(data);
  if (!call.convert("invalid arguments", "i", &order)) {
    exif_data_unref(data);
    return false;
  }
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_setByteOrder(%d)", order);
  // libexif has no encoding for another order: values would read back as 0
  // and saved blocks would carry uninitialised header bytes.
  if (order == EXIF_BYTE_ORDER_MOTOROLA || order == EXIF_BYTE_ORDER_INTEL)
    exif_data_set_byte_order(data, static_cast<ExifByteOrder>(order));
  else
    KIV_LOG(KIV_DEBUG, "unknown byte order %d: set unchanged", order);
  exif_data_unref(data);
  args.rval().setInt32(order);
  return true;
}

static void kiv_exif_Data_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_finalize()");
  ExifData* data = static_cast<ExifData*>(kiv_getPrivate(obj, &kiv_exif_Data_class));
  if (data) exif_data_unref(data);
}

static const JSFunctionSpec kMethods[] = {
    KIV_FN("close", kiv_exif_Data_close, 0),
    KIV_FN("load", kiv_exif_Data_load, 3),
    KIV_FN("save", kiv_exif_Data_save, 3),
    KIV_FN("fromObject", kiv_exif_Data_fromObject, 1),
    KIV_FN("toObject", kiv_exif_Data_toObject, 0),
    KIV_FN("getByteOrder", kiv_exif_Data_getByteOrder, 0),
    KIV_FN("setByteOrder", kiv_exif_Data_setByteOrder, 1),
    JS_FS_END,
};

int kiv_cexifdata_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_cexifdata_init()");
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_exif_Data_class, kiv_exif_Data_constructor, 1, kMethods, nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
