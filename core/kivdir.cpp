// Directory listings with the kind of each entry, as readdir gives it, for
// kiv:fs (readDir, walk, glob): one call a directory instead of a stat for
// every name, and links told from what they point to. And whole regular
// files read in one call, for kiv:fs readFile: four system calls, where the
// io natives take eight with the checks kiv:fs makes before them.
#define KIV_SOURCE "kivdir"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <js/Array.h>
#include <js/GCVector.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>

#include "kivcore.h"
#include "kivpath.h"

bool kiv_pathArgument(JSContext* cx, const JS::CallArgs& args, unsigned i, const char* who, std::string* path,
                      bool* ok) {
  if (!args.get(i).isString()) {
    JS_ReportErrorUTF8(cx, "%s: the path must be a string", who);
    return false;
  }
  JS::RootedString s(cx, args[i].toString());
  std::u16string units(JS_GetStringLength(s), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), units.size()), s)) return false;
  *ok = kiv_pathEncode(units, path);
  return true;
}

bool kiv_refuseNul(JSContext* cx, JS::HandleString s, const char* what) {
  for (size_t i = 0, n = JS_GetStringLength(s); i < n; i++) {
    char16_t c = 0;
    if (!JS_GetStringCharAt(cx, s, i, &c)) return false;
    if (c == 0) {
      JS_ReportErrorUTF8(cx, "%s must not contain NUL", what);
      return false;
    }
  }
  return true;
}

namespace {

// What the entries are: the numbers kiv:fs reads.
enum Kind : int32_t { kUnknown = 0, kFile = 1, kDirectory = 2, kOther = 3, kLink = 4 };

Kind kindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return kFile;
    case DT_DIR:
      return kDirectory;
    case DT_LNK:
      return kLink;
    case DT_UNKNOWN:
      return kUnknown;
    default:
      return kOther;  // FIFOs, sockets, devices
  }
}

struct DirCloser {
  DIR* d;
  ~DirCloser() {
    if (d) closedir(d);
  }
};

struct Entry {
  std::string name;
  int32_t kind;
  bool ascii;
};

// The order of the names as strings (UTF-16 units), which is the order of
// their bytes unless one of them is not ASCII.
bool before(const Entry& a, const Entry& b) {
  if (a.ascii && b.ascii) return a.name < b.name;
  return kiv_pathDecode(a.name.data(), a.name.size()) < kiv_pathDecode(b.name.data(), b.name.size());
}

// readDir(path[, sorted]) -> [names, kinds] (kinds: 0 unknown, 1 file,
// 2 directory, 3 other, 4 symbolic link), in directory order or sorted as
// strings sort, or an error's name (ENOENT, ENOTDIR, EACCES). Names that
// are not UTF-8 come back as the io natives give them.
bool kiv_core_readDir(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!kiv_pathArgument(cx, args, 0, "readDir", &path, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  const bool sorted = JS::ToBoolean(args.get(1));
  std::vector<Entry> entries;
  {
    DirCloser dir{opendir(path.c_str())};
    if (!dir.d) return kiv_errorName(cx, errno, args.rval());
    for (;;) {
      errno = 0;
      dirent* e = readdir(dir.d);
      if (!e) {
        if (errno) return kiv_errorName(cx, errno, args.rval());
        break;
      }
      if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
      bool ascii = true;
      for (const char* c = e->d_name; *c; c++) ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
      entries.push_back({e->d_name, static_cast<int32_t>(kindOf(e->d_type)), ascii});
    }
  }
  // Sorted here: a comparison function in the script cost more than the
  // listing itself.
  if (sorted) std::sort(entries.begin(), entries.end(), before);
  // Gathered first and made into arrays at once: defining elements one by
  // one cost more than the listing.
  JS::RootedValueVector names(cx), kinds(cx);
  if (!names.reserve(entries.size()) || !kinds.reserve(entries.size())) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  for (const Entry& e : entries) {
    JSString* name = e.ascii ? JS_NewStringCopyN(cx, e.name.data(), e.name.size())
                             : kiv_pathNewString(cx, e.name.data(), e.name.size());
    if (!name) return false;
    names.infallibleAppend(JS::StringValue(name));
    kinds.infallibleAppend(JS::Int32Value(e.kind));
  }
  JS::RootedObject nameArray(cx, JS::NewArrayObject(cx, names));
  JS::RootedObject kindArray(cx, JS::NewArrayObject(cx, kinds));
  if (!nameArray || !kindArray) return false;
  JS::RootedValueArray<2> both(cx);
  both[0].setObject(*nameArray);
  both[1].setObject(*kindArray);
  JSObject* a = JS::NewArrayObject(cx, both);
  if (!a) return false;
  args.rval().setObject(*a);
  return true;
}

// pathString(uint8array) -> the bytes of a name from the system as a string,
// with bytes that are not UTF-8 mapped as the io natives map them (so that
// the name reaches the same file when handed back).
bool kiv_core_pathString(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  size_t length = 0;
  bool shared = false;
  uint8_t* data = nullptr;
  if (!args.get(0).isObject() || !JS_GetObjectAsUint8Array(&args[0].toObject(), &length, &shared, &data)) {
    JS_ReportErrorASCII(cx, "pathString: expected a Uint8Array");
    return false;
  }
  std::string bytes(reinterpret_cast<const char*>(data), length);  // copied before anything can move it
  JSString* s = kiv_pathNewString(cx, bytes.data(), bytes.size());
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// readFile(path) -> a ByteArray of the whole regular file, or an error's
// name (ENOENT, ENOTDIR, EACCES, EISDIR, ENOTSUP for anything but a regular
// file, EIO). The open does not wait (O_NONBLOCK), so a FIFO is refused
// rather than waited on. A file that grows or shrinks while it is read is
// read to its end.
bool kiv_core_readFile(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!kiv_pathArgument(cx, args, 0, "readFile", &path, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  KivFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return kiv_errorName(cx, errno, args.rval());
  struct stat st;
  if (fstat(file.get(), &st) != 0) return kiv_errorName(cx, errno, args.rval());
  if (S_ISDIR(st.st_mode)) return kiv_errorName(cx, EISDIR, args.rval());
  if (!S_ISREG(st.st_mode)) return kiv_errorName(cx, ENOTSUP, args.rval());
  // Files that report no size (as in /proc) are read in pieces.
  size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 65536;
  JS::RootedObject array(cx, kiv_newByteArray(cx, capacity));
  if (!array) return false;
  KivByteArray* ba = kiv_getByteArrayObject(array);
  // Pages made in one call: many workers reading at once would otherwise
  // fault them in one by one under the address space's lock.
  if (capacity >= (1u << 20)) (void)madvise(ba->bytes, capacity, MADV_POPULATE_WRITE);
  // Each read asks for a page more than the array holds: a file of the size
  // it reported then ends in a single call, shown by the page coming back
  // empty, and one that grew has its next bytes caught.
  const bool sized = st.st_size > 0;
  unsigned char probe[4096];
  size_t n = 0;
  for (;;) {
    const size_t room = ba->size - n;
    struct iovec parts[2] = {{ba->bytes + n, room}, {probe, sizeof probe}};
    ssize_t r = readv(file.get(), parts, 2);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kiv_errorName(cx, EIO, args.rval());
    if (r == 0) break;
    const size_t got = static_cast<size_t>(r);
    if (got <= room) {
      n += got;
      // Files without a size (as in /proc) may come in pieces: read on to 0.
      if (got == room && sized) break;
      continue;
    }
    JS::RootedObject bigger(cx, kiv_newByteArray(cx, ba->size * 2 + (got - room) + 65536));
    if (!bigger) return false;
    KivByteArray* more = kiv_getByteArrayObject(bigger);
    memcpy(more->bytes, ba->bytes, ba->size);
    memcpy(more->bytes + ba->size, probe, got - room);
    n += got;
    array = bigger;
    ba = more;
  }
  if (n != ba->size) {
    JS::RootedObject exact(cx, kiv_newByteArray(cx, n));
    if (!exact) return false;
    memcpy(kiv_getByteArrayObject(exact)->bytes, ba->bytes, n);
    array = exact;
  }
  args.rval().setObject(*array);
  return true;
}

const JSFunctionSpec kDirNatives[] = {
    JS_FN("readFile", kiv_core_readFile, 1, JSPROP_ENUMERATE),
    JS_FN("readDir", kiv_core_readDir, 1, JSPROP_ENUMERATE),
    JS_FN("pathString", kiv_core_pathString, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineDirNatives(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kDirNatives);
}
