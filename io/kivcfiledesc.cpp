// FileDesc and StaticFileDesc: script objects around one NSPR file
// descriptor. StaticFileDesc has no finalizer, so the standard streams it
// wraps are closed only by an explicit close().
#define KIV_SOURCE "kivcfiledesc"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/String.h>
#include <jsapi.h>
#include <prio.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivio.h"
#include "kivlog.h"
#include "kivpath.h"

// POSIX programs create files 0666 less the umask; the historical default
// 0x777 would mean setgid, sticky and world-writable here.
static const int32_t kDefaultMode = 0666;

static void kiv_FileDesc_finalize(JS::GCContext* gcx, JSObject* obj);

static const JSClassOps kiv_FileDesc_ops = {.finalize = kiv_FileDesc_finalize};

const JSClass kiv_FileDesc_class = {
    .name = "FileDesc", .flags = KIV_CLASS_FLAGS | KIV_CLASS_DESCRIPTOR, .cOps = &kiv_FileDesc_ops};
const JSClass kiv_StaticFileDesc_class = {
    .name = "StaticFileDesc", .flags = KIV_CLASS_FLAGS | KIV_CLASS_DESCRIPTOR, .cOps = nullptr};

static void releaseFd(void* fd) {
  PR_Close(static_cast<PRFileDesc*>(fd));
}

// The methods take the descriptor of any descriptor object.
static const KivBinding kiv_FileDesc_binding = {&kiv_FileDesc_class, true, releaseFd};

// read/write arguments: a byte array and a window inside it. The byte array
// is an argument, so it stays alive and in place for the call.
KIV_JSAPI_RETURN static bool byteWindow(KivCall& call, KivByteArray** array, uint32_t* offset,
                                        uint32_t* count) {
  *array = kiv_getByteArray(call.args.get(0));
  if (!*array) return call.report("invalid null byte array");
  return JS::ToUint32(call.cx, call.args.get(1), offset) && JS::ToUint32(call.cx, call.args.get(2), count);
}

// NSPR takes 32-bit signed amounts; a longer window moves what fits, as a
// short read or write would.
static PRInt32 ioAmount(uint32_t count) {
  return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<PRInt32>(count);
}

static bool construct(JSContext* cx, unsigned argc, JS::Value* vp, const JSClass* cls) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  if (!call.args.isConstructing()) return call.report("%s must be called with new", cls->name);
  std::u16string units;
  int32_t flags = PR_RDONLY;
  int32_t mode = kDefaultMode;
  std::string path;
  if (!call.convert("invalid arguments", "W/ii", &units, &flags, &mode)) return false;
  if (!kiv_pathEncode(units, &path)) return call.report("invalid arguments");
  KIV_LOG(KIV_DEBUG, "kiv_FileDesc_constructor(\"%s\", %d, 0x%08x)", path.c_str(), flags, mode);
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, cls, call.args));
  if (!obj) return false;
  PRFileDesc* fd = PR_Open(path.c_str(), flags, mode);
  if (!fd) {
    KIV_LOG(KIV_ERROR, "cannot open file(\"%s\", %d, 0x%08x)", path.c_str(), flags, mode);
    return false;
  }
  kiv_setPrivate(obj, fd);
  call.args.rval().setObject(*obj);
  return true;
}

// new FileDesc(path, flags = READ_ONLY, mode = 0666)
static bool kiv_FileDesc_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  return construct(cx, argc, vp, &kiv_FileDesc_class);
}

static bool kiv_StaticFileDesc_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  return construct(cx, argc, vp, &kiv_StaticFileDesc_class);
}

// close() -> undefined; a second close ends the script.
static bool kiv_FileDesc_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_close()");
  // The private data is cleared before the descriptor is closed, so neither
  // the finalizer nor a later call sees a freed descriptor.
  return call.closeOrEnd(kiv_FileDesc_binding, KIV_ERROR, "cannot get private fd");
}

// read(bytes, offset, count) -> bytes read, 0 at end of file, -1 on error
static bool kiv_FileDesc_read(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  KivByteArray* array;
  uint32_t offset, count;
  if (!call.self(kiv_FileDesc_binding, &fd) || !call.count(3) || !byteWindow(call, &array, &offset, &count) ||
      !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_read(%d, %d)", (int32_t)offset, (int32_t)count);
  if (!kiv_checkByteRange(cx, array, offset, count)) return false;
  PRInt32 n = PR_Read(fd, array->bytes + offset, ioAmount(count));
  if (n > 0) KIV_DUMP(KIV_FINEST, array->bytes + offset, n);
  call.args.rval().setInt32(n);
  return true;
}

// write(bytes, offset, count) -> bytes written, -1 on error
static bool kiv_FileDesc_write(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  KivByteArray* array;
  uint32_t offset, count;
  if (!call.self(kiv_FileDesc_binding, &fd) || !call.count(3) || !byteWindow(call, &array, &offset, &count) ||
      !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_write(%d, %d)", (int32_t)offset, (int32_t)count);
  if (!kiv_checkByteRange(cx, array, offset, count)) return false;
  PRInt32 amount = ioAmount(count);
  KIV_DUMP(KIV_FINEST, array->bytes + offset, amount);
  PRInt32 n = PR_Write(fd, array->bytes + offset, amount);
  KIV_LOG(KIV_TRACE, "count: %d", n);
  call.args.rval().setInt32(n);
  return true;
}

// readByte() -> 0..255, or -1 at end of file or on error
static bool kiv_FileDesc_readByte(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kiv_FileDesc_binding, &fd)) return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_readByte()");
  unsigned char byte;
  PRInt32 n = PR_Read(fd, &byte, 1);
  call.args.rval().setInt32(n == 1 ? byte : -1);
  return true;
}

// writeByte(value) -> true when the low byte of value was written
static bool kiv_FileDesc_writeByte(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  uint32_t value;
  if (!call.self(kiv_FileDesc_binding, &fd) || !call.count(1) || !JS::ToUint32(cx, call.args[0], &value) ||
      !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_writeByte(%d 0x%02x)", (int32_t)value, value);
  unsigned char byte = static_cast<unsigned char>(value & 0xFF);
  call.args.rval().setBoolean(PR_Write(fd, &byte, 1) == 1);
  return true;
}

// writeString(value) -> bytes written (UTF-8, up to the first NUL), -1 on error
static bool kiv_FileDesc_writeString(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.count(1) || !call.self(kiv_FileDesc_binding, &fd)) return false;
  JS::RootedString str(cx, JS::ToString(cx, call.args[0]));
  if (!str) return false;
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, str);
  if (!bytes || !call.open()) return false;
  size_t length = strlen(bytes.get());
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_writeString([%d])", (int)length);
  KIV_DUMP_STRING(KIV_FINEST, bytes.get());
  PRInt32 n = PR_Write(fd, bytes.get(), static_cast<PRInt32>(length));
  KIV_LOG(KIV_TRACE, "count: %d", n);
  call.args.rval().setInt32(n);
  return true;
}

// sync() -> true when the data reached the device
static bool kiv_FileDesc_sync(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kiv_FileDesc_binding, &fd)) return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_sync()");
  call.args.rval().setBoolean(PR_Sync(fd) == PR_SUCCESS);
  return true;
}

// setInheritable(inheritable = true) -> undefined
static bool kiv_FileDesc_setInheritable(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  bool inheritable = true;
  if (!call.self(kiv_FileDesc_binding, &fd) || !call.convert("invalid arguments", "/b", &inheritable))
    return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_setInheritable(%s)", inheritable ? "true" : "false");
  PR_SetFDInheritable(fd, inheritable ? PR_TRUE : PR_FALSE);
  call.args.rval().setUndefined();
  return true;
}

// Offsets are whole numbers of any size NSPR's 64-bit seek takes.
static bool toOffset64(JSContext* cx, JS::HandleValue v, int64_t* out) {
  double d;
  if (!JS::ToNumber(cx, v, &d)) return false;
  if (std::isnan(d)) d = 0;
  d = std::trunc(d);
  if (d >= 9223372036854775807.0)
    *out = INT64_MAX;
  else if (d <= -9223372036854775808.0)
    *out = INT64_MIN;
  else
    *out = static_cast<int64_t>(d);
  return true;
}

// seek(offset, origin) -> the new position, or -1 on error
static bool kiv_FileDesc_seek(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  int64_t offset;
  uint32_t origin;
  if (!call.self(kiv_FileDesc_binding, &fd) || !call.count(2) || !toOffset64(cx, call.args[0], &offset) ||
      !JS::ToUint32(cx, call.args[1], &origin) || !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_FileDesc_seek(%" PRId64 ", %d)", offset, (int32_t)origin);
  // An origin NSPR does not know gets NSPR's answer to it, -1, without
  // being made into a value its enumeration cannot hold.
  PROffset64 position = origin <= PR_SEEK_END ? PR_Seek64(fd, offset, static_cast<PRSeekWhence>(origin)) : -1;
  call.args.rval().setNumber(static_cast<double>(position));
  return true;
}

static void kiv_FileDesc_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_DEBUG, "kiv_FileDesc_finalize()");
  PRFileDesc* fd = static_cast<PRFileDesc*>(kiv_getPrivate(obj, &kiv_FileDesc_class));
  if (fd) PR_Close(fd);
}

static const JSFunctionSpec kMethods[] = {
    KIV_FN("close", kiv_FileDesc_close, 0),         KIV_FN("read", kiv_FileDesc_read, 3),
    KIV_FN("write", kiv_FileDesc_write, 3),         KIV_FN("readByte", kiv_FileDesc_readByte, 0),
    KIV_FN("writeByte", kiv_FileDesc_writeByte, 1), KIV_FN("writeString", kiv_FileDesc_writeString, 1),
    KIV_FN("sync", kiv_FileDesc_sync, 0),           KIV_FN("setInheritable", kiv_FileDesc_setInheritable, 1),
    KIV_FN("seek", kiv_FileDesc_seek, 2),           JS_FS_END,
};

// NSPR's own open flags and seek origins, handed back to it unchanged.
static const ConstantSpec kConstants[] = {
    KIV_INT_CONSTANT("READ_ONLY", PR_RDONLY),  KIV_INT_CONSTANT("WRITE_ONLY", PR_WRONLY),
    KIV_INT_CONSTANT("READ_WRITE", PR_RDWR),   KIV_INT_CONSTANT("CREATE_FILE", PR_CREATE_FILE),
    KIV_INT_CONSTANT("APPEND", PR_APPEND),     KIV_INT_CONSTANT("TRUNCATE", PR_TRUNCATE),
    KIV_INT_CONSTANT("SYNC", PR_SYNC),         KIV_INT_CONSTANT("EXCL", PR_EXCL),
    KIV_INT_CONSTANT("SEEK_SET", PR_SEEK_SET), KIV_INT_CONSTANT("SEEK_CUR", PR_SEEK_CUR),
    KIV_INT_CONSTANT("SEEK_END", PR_SEEK_END), KIV_CONSTANT_TABLE_END,
};

int kiv_cfiledesc_init(Registrar* registrar) {
  KIV_LOG(KIV_DEBUG, "kiv_cfiledesc_init()");
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_FileDesc_class, kiv_FileDesc_constructor, 0, kMethods, kConstants, 1),
      KIV_CLASS(&kiv_StaticFileDesc_class, kiv_StaticFileDesc_constructor, 0, kMethods, nullptr, 0),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
