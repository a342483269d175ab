// The io library's functions on paths: access checks, file information and
// times, delete, rename, directories, roots and pipes. Paths are script
// strings carried to the OS as UTF-8 (kivpath).
#define KIV_SOURCE "kiviow"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <js/Array.h>
#include <js/Object.h>
#include <jsapi.h>
#include <prerror.h>
#include <prio.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivio.h"
#include "kivlog.h"
#include "kivpath.h"

// The one path argument, with the library's message on failure. Conversion
// is exact: an explicit undefined is the path "undefined", as the engine's
// own conversion has it.
KIV_JSAPI_RETURN static bool pathArgument(KivCall& call, std::string* path) {
  std::u16string units;
  if (!call.convertExact("Invalid arguments", "W", &units)) return false;
  return kiv_pathEncode(units, path) || call.report("Invalid arguments");
}

static bool accessCheck(JSContext* cx, unsigned argc, JS::Value* vp, const char* name, int mode) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_%s(\"%s\")", name, path.c_str());
  args.rval().setBoolean(access(path.c_str(), mode) == 0);
  return true;
}

// exists(path) -> boolean
static bool kiv_io_exists(JSContext* cx, unsigned argc, JS::Value* vp) {
  return accessCheck(cx, argc, vp, "exists", F_OK);
}

// isReadable(path) -> boolean
static bool kiv_io_isReadable(JSContext* cx, unsigned argc, JS::Value* vp) {
  return accessCheck(cx, argc, vp, "isReadable", R_OK);
}

// isWritable(path) -> boolean
static bool kiv_io_isWritable(JSContext* cx, unsigned argc, JS::Value* vp) {
  return accessCheck(cx, argc, vp, "isWritable", W_OK);
}

// File information comes from stat(2): NSPR's keeps whole seconds only on
// this platform and tests the type with mode bit masks, which makes a socket
// a file and a block device a directory. Creation keeps NSPR's meaning, the
// inode's change time.
static int32_t fileType(mode_t mode) {
  if (S_ISREG(mode)) return PR_FILE_FILE;
  if (S_ISDIR(mode)) return PR_FILE_DIRECTORY;
  return PR_FILE_OTHER;
}

// getType(path) -> TYPE_FILE, TYPE_DIRECTORY, TYPE_OTHER, or 0
static bool kiv_io_getType(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_getType(\"%s\")", path.c_str());
  struct stat st;
  args.rval().setInt32(stat(path.c_str(), &st) == 0 ? fileType(st.st_mode) : 0);
  return true;
}

// getSize(path) -> size in bytes, or -1
static bool kiv_io_getSize(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_getSize(\"%s\")", path.c_str());
  struct stat st;
  args.rval().setNumber(stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1.0);
  return true;
}

static bool fileTime(JSContext* cx, unsigned argc, JS::Value* vp, const char* name, bool creation) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_%s(\"%s\")", name, path.c_str());
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return call.report("Fail to get file information");
  }
  const struct timespec& ts = creation ? st.st_ctim : st.st_mtim;
  // 128 bits: some file systems keep seconds far beyond 2^63 microseconds.
  __int128 micros = static_cast<__int128>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  args.rval().setNumber(static_cast<double>(micros / 1000));  // toward zero
  return true;
}

// getCreationTime(path) -> ms since 1970 (the inode's change time on POSIX)
static bool kiv_io_getCreationTime(JSContext* cx, unsigned argc, JS::Value* vp) {
  return fileTime(cx, argc, vp, "getCreationTime", true);
}

// getModifyTime(path) -> ms since 1970
static bool kiv_io_getModifyTime(JSContext* cx, unsigned argc, JS::Value* vp) {
  return fileTime(cx, argc, vp, "getModifyTime", false);
}

// setModifyTime(path, seconds) -> boolean. Opened for writing like any
// handle-based change, so a directory, a missing path or a file we may not
// write is refused; the access time stays as it is.
static bool kiv_io_setModifyTime(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::u16string units;
  uint32_t seconds;
  std::string path;
  if (!call.convertExact("Invalid arguments", "Wu", &units, &seconds)) return false;
  if (!kiv_pathEncode(units, &path)) return call.report("Invalid arguments");
  KIV_LOG(KIV_TRACE, "kiv_io_setModifyTime(\"%s\", %lu)", path.c_str(), (unsigned long)seconds);
  // O_NONBLOCK: a FIFO without a reader must not hang the script.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return call.report("Fail to get file handle");
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  args.rval().setBoolean(futimens(fd, times) == 0);
  close(fd);
  return true;
}

// delete(path) -> boolean; files only, a directory answers false
static bool kiv_io_delete(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_delete(\"%s\")", path.c_str());
  args.rval().setBoolean(unlink(path.c_str()) == 0);
  return true;
}

// Copies the open file `in` into the new file `out` (the whole of it, then
// flushed to the device); false on any failure.
static bool copyContents(int in, int out) {
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    // No kernel copy between these file systems: read and write.
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = read(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
        if (put < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        done += put;
      }
    }
    break;
  }
  return fsync(out) == 0;
}

// Gives `temporary` the name `to` unless `to` exists: a hard link where the
// file system has them, else a rename that refuses to replace.
static bool linkNoReplace(const char* temporary, const char* to) {
  if (link(temporary, to) == 0) {
    unlink(temporary);
    return true;
  }
  if (errno == EEXIST) return false;
  return renameat2(AT_FDCWD, temporary, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

// The copy a move across file systems makes, with the source's mode, times
// and (where allowed) owner, under a temporary name in the target's
// directory. False, with nothing left behind, on any failure.
static bool copyBeside(const char* from, const struct stat& st, const std::string& temporary) {
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(from, &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    if (symlink(target.c_str(), temporary.c_str()) != 0) return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    // Another owner is not ours to give: a failure keeps ours.
    if (lchown(temporary.c_str(), st.st_uid, st.st_gid) != 0) errno = 0;
    return true;
  }
  int in = open(from, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  if (fchown(out, st.st_uid, st.st_gid) != 0) errno = 0;
  bool ok = copyContents(in, out) && fchmod(out, st.st_mode & 07777) == 0;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && futimens(out, times) == 0;
  close(in);
  ok = close(out) == 0 && ok;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// A temporary name in the directory of `to` that no file has yet.
static std::string temporaryBeside(const char* to) {
  std::string path(to);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  static unsigned counter = 0;
  char name[64];
  snprintf(name, sizeof name, ".kiv-move-%ld-%u", static_cast<long>(getpid()), ++counter);
  return dir + name;
}

// A file (or symbolic link) onto another file system, as a rename there
// would: copied beside the target, flushed, given the target's name only if
// that name is free, then the source removed. Any failure leaves the source
// as it was and no copy behind. Directories and special files are refused.
static bool moveAcross(const char* from, const char* to) {
  struct stat st;
  if (lstat(from, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return false;
  struct stat existing;
  if (lstat(to, &existing) == 0) return false;
  std::string temporary;
  for (int attempt = 0; attempt < 100; attempt++) {
    temporary = temporaryBeside(to);
    if (lstat(temporary.c_str(), &existing) != 0 && errno == ENOENT) break;
  }
  if (!copyBeside(from, st, temporary)) return false;
  if (!linkNoReplace(temporary.c_str(), to)) {
    unlink(temporary.c_str());
    return false;
  }
  if (unlink(from) != 0) {
    // The source stays; so must nothing else.
    unlink(to);
    return false;
  }
  return true;
}

// Moves without ever replacing an existing target.
static bool renameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) return moveAcross(from, to);
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link() refuses an existing name just
  // as atomically, for everything but directories.
  struct stat st;
  if (lstat(from, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (link(from, to) != 0) return errno == EXDEV && moveAcross(from, to);
  if (unlink(from) != 0) {
    unlink(to);
    return false;
  }
  return true;
}

// rename(from, to) -> boolean
static bool kiv_io_rename(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::u16string fromUnits, toUnits;
  std::string from, to;
  if (!call.convertExact("Invalid arguments", "WW", &fromUnits, &toUnits)) return false;
  if (!kiv_pathEncode(fromUnits, &from) || !kiv_pathEncode(toUnits, &to))
    return call.report("Invalid arguments");
  KIV_LOG(KIV_TRACE, "kiv_io_rename(\"%s\", \"%s\")", from.c_str(), to.c_str());
  args.rval().setBoolean(renameNoReplace(from.c_str(), to.c_str()));
  return true;
}

// list(dir) -> [names]; a directory that cannot be opened ends the script
static bool kiv_io_list(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_list(\"%s\")", path.c_str());
  PRDir* dir = PR_OpenDir(path.c_str());
  if (!dir) {
    KIV_LOG(KIV_ERROR, "cannot open directory");
    return false;
  }
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  bool ok = array != nullptr;
  JS::RootedString name(cx);
  uint32_t index = 0;
  for (PRDirEntry* entry; ok && (entry = PR_ReadDir(dir, PR_SKIP_BOTH)) != nullptr; index++) {
    KIV_LOG(KIV_TRACE, " entry[%d]: \"%s\"", (int)index, entry->name);
    name = kiv_pathNewString(cx, entry->name, strlen(entry->name));
    ok = name && JS_DefineElement(cx, array, index, name, JSPROP_ENUMERATE);
  }
  PR_CloseDir(dir);
  if (!ok) return false;
  args.rval().setObject(*array);
  return true;
}

// mkDir(path, mode) -> boolean; the mode is only logged: 0777 less the umask
static bool kiv_io_mkDir(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::u16string units;
  int32_t mode = 0x777;
  std::string path;
  if (!call.convertExact("invalid arguments", "W/i", &units, &mode)) return false;
  if (!kiv_pathEncode(units, &path)) return call.report("invalid arguments");
  KIV_LOG(KIV_TRACE, "kiv_io_mkDir(\"%s\", %d)", path.c_str(), mode);
  args.rval().setBoolean(mkdir(path.c_str(), 0777) == 0);
  return true;
}

// rmDir(path) -> boolean; the directory must be empty
static bool kiv_io_rmDir(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  std::string path;
  if (!pathArgument(call, &path)) return false;
  KIV_LOG(KIV_TRACE, "kiv_io_rmDir(\"%s\")", path.c_str());
  args.rval().setBoolean(rmdir(path.c_str()) == 0);
  return true;
}

// listRoots() -> ["/"]: one tree on POSIX
static bool kiv_io_listRoots(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  KIV_LOG(KIV_TRACE, "kiv_io_listRoots()");
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) return false;
  KIV_LOG(KIV_TRACE, "add drive \"%s\"", "/");
  JS::RootedString root(cx, JS_NewStringCopyZ(cx, "/"));
  if (!root || !JS_DefineElement(cx, array, 0, root, JSPROP_ENUMERATE)) return false;
  args.rval().setObject(*array);
  return true;
}

// createPipe() -> [read end, write end], two FileDesc objects
static bool kiv_io_createPipe(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  KIV_LOG(KIV_TRACE, "kiv_io_createPipe()");
  PRFileDesc* readEnd = nullptr;
  PRFileDesc* writeEnd = nullptr;
  if (PR_CreatePipe(&readEnd, &writeEnd) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.report("Fail to create pipe (%d, 0x%08x)", (int)code, (unsigned)code);
  }
  JS::RootedObject reader(cx, kiv_newObjectFromClass(cx, "io", &kiv_FileDesc_class, readEnd));
  JS::RootedObject writer(cx, kiv_newObjectFromClass(cx, "io", &kiv_FileDesc_class, writeEnd));
  JS::RootedObject array(cx);
  if (reader && writer) {
    array = JS::NewArrayObject(cx, 0);
    if (array && JS_DefineElement(cx, array, 0, reader, JSPROP_ENUMERATE) &&
        JS_DefineElement(cx, array, 1, writer, JSPROP_ENUMERATE)) {
      args.rval().setObject(*array);
      return true;
    }
    JS_ClearPendingException(cx);
  }
  KIV_LOG(KIV_ERROR, "Cannot instanciate class \"%s\"", "FileDesc");
  // The objects give their descriptors back before these are closed, so
  // their finalizers find nothing to close a second time.
  if (reader) kiv_setPrivate(reader, nullptr);
  if (writer) kiv_setPrivate(writer, nullptr);
  PR_Close(readEnd);
  PR_Close(writeEnd);
  return false;
}

const JSFunctionSpec kiv_io_functions[] = {
    KIV_FN("exists", kiv_io_exists, 1),
    KIV_FN("isReadable", kiv_io_isReadable, 1),
    KIV_FN("isWritable", kiv_io_isWritable, 1),
    KIV_FN("getType", kiv_io_getType, 1),
    KIV_FN("getSize", kiv_io_getSize, 1),
    KIV_FN("getCreationTime", kiv_io_getCreationTime, 1),
    KIV_FN("getModifyTime", kiv_io_getModifyTime, 1),
    KIV_FN("setModifyTime", kiv_io_setModifyTime, 2),
    KIV_FN("delete", kiv_io_delete, 1),
    KIV_FN("rename", kiv_io_rename, 2),
    KIV_FN("list", kiv_io_list, 1),
    KIV_FN("mkDir", kiv_io_mkDir, 2),
    KIV_FN("rmDir", kiv_io_rmDir, 1),
    KIV_FN("listRoots", kiv_io_listRoots, 0),
    KIV_FN("createPipe", kiv_io_createPipe, 0),
    JS_FS_END,
};
