// File facts and symbolic links for kiv:fs: a whole stat in one call (the io
// natives take one call a fact and always follow links), links made and
// read, canonical paths, permission bits, times to the nanosecond and a rename that replaces. Failures come
// back as the error's name, never as an exception, so that kiv:fs words them.
#define KIV_SOURCE "kivstat"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <prerror.h>

#include <js/Array.h>
#include <js/String.h>
#include <jsapi.h>

#include "kivcore.h"
#include "kivpath.h"

namespace {

// The paths of args[0..count-1]; false with an exception. `*ok` false when
// one cannot name a file.
bool paths(JSContext* cx, const JS::CallArgs& args, const char* who, std::string* out, unsigned count,
           bool* ok) {
  *ok = true;
  for (unsigned i = 0; i < count; i++) {
    bool good = false;
    if (!kiv_pathArgument(cx, args, i, who, &out[i], &good)) return false;
    *ok = *ok && good;
  }
  return true;
}

// "" for a call that worked, else the error's name.
bool outcome(JSContext* cx, int result, JS::MutableHandleValue rval) {
  if (result != 0) return kiv_errorName(cx, errno, rval);
  rval.setString(JS_GetEmptyString(cx));
  return true;
}

double millis(const struct timespec& t) {
  // Whole milliseconds, as the io natives give times.
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

// stat(path, follow) -> [kind, size, mode, mtimeMs, ctimeMs, atimeMs, ino,
// dev, nlink, uid, gid, mtime ns, ctime ns, atime ns] (kind: 1 file, 2
// directory, 3 other, 4 symbolic link when not followed; the last three the
// nanoseconds within their second), or an error's name.
bool kiv_core_stat(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!paths(cx, args, "stat", &path, 1, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  struct stat st;
  const int r = JS::ToBoolean(args.get(1)) ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (r != 0) return kiv_errorName(cx, errno, args.rval());
  const int kind = S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : S_ISLNK(st.st_mode) ? 4 : 3;
  JS::RootedValueArray<14> facts(cx);
  facts[0].setInt32(kind);
  facts[1].setNumber(static_cast<double>(st.st_size));
  facts[2].setNumber(static_cast<double>(st.st_mode));
  facts[3].setNumber(millis(st.st_mtim));
  facts[4].setNumber(millis(st.st_ctim));
  facts[5].setNumber(millis(st.st_atim));
  facts[6].setNumber(static_cast<double>(st.st_ino));
  facts[7].setNumber(static_cast<double>(st.st_dev));
  facts[8].setNumber(static_cast<double>(st.st_nlink));
  facts[9].setNumber(static_cast<double>(st.st_uid));
  facts[10].setNumber(static_cast<double>(st.st_gid));
  facts[11].setInt32(static_cast<int32_t>(st.st_mtim.tv_nsec));
  facts[12].setInt32(static_cast<int32_t>(st.st_ctim.tv_nsec));
  facts[13].setInt32(static_cast<int32_t>(st.st_atim.tv_nsec));
  JSObject* a = JS::NewArrayObject(cx, facts);
  if (!a) return false;
  args.rval().setObject(*a);
  return true;
}

// symlink(target, path) and rename(from, to) -> "" or an error's name.
// A link's target is stored as written and need not exist; rename is the
// system's, which replaces `to` in one step (EXDEV across file systems).
template <int (*call)(const char*, const char*)>
bool twoPaths(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string both[2];
  bool ok = false;
  if (!paths(cx, args, call == ::symlink ? "symlink" : "rename", both, 2, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  return outcome(cx, call(both[0].c_str(), both[1].c_str()), args.rval());
}

// A string of system bytes in a one-element array (told from an error's
// name, which comes back as a bare string).
bool wrapped(JSContext* cx, const char* bytes, size_t count, JS::MutableHandleValue rval) {
  JS::RootedValueArray<1> one(cx);
  JSString* s = kiv_pathNewString(cx, bytes, count);
  if (!s) return false;
  one[0].setString(s);
  JSObject* a = JS::NewArrayObject(cx, one);
  if (!a) return false;
  rval.setObject(*a);
  return true;
}

// readLink(path) -> [target] or an error's name (EINVAL: not a link).
bool kiv_core_readLink(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!paths(cx, args, "readLink", &path, 1, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n < 0) return kiv_errorName(cx, errno, args.rval());
  if (static_cast<size_t>(n) == sizeof target) return kiv_errorName(cx, ENAMETOOLONG, args.rval());
  return wrapped(cx, target, static_cast<size_t>(n), args.rval());
}

// realPath(path) -> [the absolute path without links, "." or ".."] or an
// error's name.
bool kiv_core_realPath(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!paths(cx, args, "realPath", &path, 1, &ok)) return false;
  if (!ok) return kiv_errorName(cx, EINVAL, args.rval());
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return kiv_errorName(cx, errno, args.rval());
  std::string copy(resolved);
  free(resolved);
  return wrapped(cx, copy.data(), copy.size(), args.rval());
}

// systemError() -> the name of the system error behind this thread's last
// failed NSPR call (what the io natives' reads and writes use: ENOSPC,
// EFBIG, EDQUOT...), or "" when NSPR gives none. NSPR keeps it until the
// next failure, so it means something only right after one.
bool kiv_core_systemError(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const PRInt32 error = PR_GetOSError();
  if (error == 0) {
    args.rval().setString(JS_GetEmptyString(cx));
    return true;
  }
  return kiv_errorName(cx, static_cast<int>(error), args.rval());
}

// chmod(path, mode) -> "" or an error's name. Links are followed.
bool kiv_core_chmod(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  uint32_t mode = 0;
  if (!paths(cx, args, "chmod", &path, 1, &ok) || !JS::ToUint32(cx, args.get(1), &mode)) return false;
  if (!ok || mode > 07777) return kiv_errorName(cx, EINVAL, args.rval());
  return outcome(cx, chmod(path.c_str(), static_cast<mode_t>(mode)), args.rval());
}

// One time of utimes' arguments at args[i] (seconds) and args[i + 1]
// (nanoseconds 0..999999999); seconds that are not a number (NaN too)
// leave the time as it is. False when the time cannot be one.
bool timeArgument(const JS::CallArgs& args, unsigned i, struct timespec* t) {
  if (!args.get(i).isNumber() || std::isnan(args.get(i).toNumber())) {
    t->tv_sec = 0;
    t->tv_nsec = UTIME_OMIT;
    return true;
  }
  const double seconds = args.get(i).toNumber(),
               nanos = args.get(i + 1).isNumber() ? args.get(i + 1).toNumber() : 0;
  // time_t is 64 bits here; the script keeps seconds within what a double holds exactly.
  if (!(seconds >= -9007199254740992.0 && seconds <= 9007199254740992.0) ||
      seconds != static_cast<double>(static_cast<int64_t>(seconds)) || !(nanos >= 0 && nanos <= 999999999) ||
      nanos != static_cast<double>(static_cast<int32_t>(nanos)))
    return false;
  t->tv_sec = static_cast<time_t>(seconds);
  t->tv_nsec = static_cast<long>(nanos);
  return true;
}

// utimes(path, follow, atimeSeconds, atimeNanos, mtimeSeconds, mtimeNanos)
// -> "" or an error's name. Any kind of file, a link itself when not
// followed; a time whose seconds are not a number stays as it is.
bool kiv_core_utimes(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string path;
  bool ok = false;
  if (!paths(cx, args, "utimes", &path, 1, &ok)) return false;
  struct timespec times[2];
  if (!ok || !timeArgument(args, 2, &times[0]) || !timeArgument(args, 4, &times[1]))
    return kiv_errorName(cx, EINVAL, args.rval());
  const int flags = JS::ToBoolean(args.get(1)) ? 0 : AT_SYMLINK_NOFOLLOW;
  return outcome(cx, utimensat(AT_FDCWD, path.c_str(), times, flags), args.rval());
}

const JSFunctionSpec kStatNatives[] = {
    JS_FN("rename", twoPaths<::rename>, 2, JSPROP_ENUMERATE),
    JS_FN("stat", kiv_core_stat, 2, JSPROP_ENUMERATE),
    JS_FN("symlink", twoPaths<::symlink>, 2, JSPROP_ENUMERATE),
    JS_FN("readLink", kiv_core_readLink, 1, JSPROP_ENUMERATE),
    JS_FN("realPath", kiv_core_realPath, 1, JSPROP_ENUMERATE),
    JS_FN("systemError", kiv_core_systemError, 0, JSPROP_ENUMERATE),
    JS_FN("chmod", kiv_core_chmod, 2, JSPROP_ENUMERATE),
    JS_FN("utimes", kiv_core_utimes, 6, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineStatNatives(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kStatNatives);
}
