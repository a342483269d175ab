// Loader: one libexif loader per script object; the script writes a JPEG
// stream into it in pieces and takes the EXIF block out as a Data object.
#define KIV_SOURCE "kivcexifloader"

#include <jsapi.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivexif.h"
#include "kivlog.h"

static void kiv_exif_Loader_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kiv_exif_Loader_ops = {.finalize = kiv_exif_Loader_finalize};

static const JSClass kiv_exif_Loader_class = {
    .name = "Loader", .flags = KIV_CLASS_FLAGS, .cOps = &kiv_exif_Loader_ops};

static void releaseLoader(void* loader) {
  exif_loader_unref(static_cast<ExifLoader*>(loader));
}

static const KivBinding kiv_exif_Loader_binding = {&kiv_exif_Loader_class, false, releaseLoader};

// new Loader()
static bool kiv_exif_Loader_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  if (!args.isConstructing()) return call.report("Loader must be called with new");
  KIV_LOG(KIV_TRACE, "kiv_exif_Loader_constructor()");
  ExifLoader* loader = exif_loader_new();
  if (!loader) {
    KIV_LOG(KIV_ERROR, "cannot create loader");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_exif_Loader_class, args));
  if (!obj) {
    KIV_LOG(KIV_ERROR, "cannot set private");
    exif_loader_unref(loader);
    return false;
  }
  kiv_setPrivate(obj, loader);
  args.rval().setObject(*obj);
  return true;
}

// close() -> undefined
static bool kiv_exif_Loader_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  ExifLoader* loader;
  if (!call.self(kiv_exif_Loader_binding, &loader)) return false;
  KIV_LOG(KIV_TRACE, "kiv_exif_Loader_close()");
  return call.closeOrEnd(kiv_exif_Loader_binding, KIV_ERROR, "cannot get private");
}

// write(byteArray, offset, length) -> true while the loader wants more of the stream
static bool kiv_exif_Loader_write(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifLoader* loader;
  if (!call.self(kiv_exif_Loader_binding, &loader)) return false;
  uint8_t* window;
  uint32_t offset, length;
  // Converting offset and length may run script that closes this loader.
  exif_loader_ref(loader);
  bool ok = kiv_exif_byteWindow(call, "kiv_exif_Loader_write", __LINE__, &window, &offset, &length);
  if (ok) {
    KIV_DUMP(KIV_FINEST, window, (int32_t)length);
    args.rval().setBoolean(exif_loader_write(loader, window, length) != 0);
  }
  exif_loader_unref(loader);
  return ok;
}

// get() -> a new Data object with what the loader holds, or null
static bool kiv_exif_Loader_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifLoader* loader;
  if (!call.self(kiv_exif_Loader_binding, &loader)) return false;
  KIV_LOG(KIV_TRACE, "kiv_exif_Loader_get()");
  ExifData* data = exif_loader_get_data(loader);
  if (!data) {
    KIV_LOG(KIV_DEBUG, "no EXIF data available");
    args.rval().setNull();
    return true;
  }
  // The new object owns the set from here on.
  JSObject* obj = kiv_newObjectFromClass(cx, "exif", &kiv_exif_Data_class, data);
  if (!obj) {
    exif_data_unref(data);
    return call.report("cannot create new EXIF data object");
  }
  // The set's note bytes are the stream's: they were made for its place.
  const unsigned char* buf = nullptr;
  unsigned int size = 0;
  exif_loader_get_buf(loader, &buf, &size);
  KivNotePlace place;
  if (buf && kiv_exif_notePlaceOfBlock(data, buf, size, &place)) kiv_exif_setNotePlace(obj, &place);
  args.rval().setObject(*obj);
  return true;
}

static void kiv_exif_Loader_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_TRACE, "kiv_exif_Loader_finalize()");
  ExifLoader* loader = static_cast<ExifLoader*>(kiv_getPrivate(obj, &kiv_exif_Loader_class));
  if (loader) exif_loader_unref(loader);
}

static const JSFunctionSpec kMethods[] = {
    KIV_FN("close", kiv_exif_Loader_close, 0),
    KIV_FN("write", kiv_exif_Loader_write, 3),
    KIV_FN("get", kiv_exif_Loader_get, 0),
    JS_FS_END,
};

int kiv_cexifloader_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_cexifloader_init()");
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_exif_Loader_class, kiv_exif_Loader_constructor, 1, kMethods, nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
