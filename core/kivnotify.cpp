// File-system change notices for kiv:fs watch: an inotify descriptor that
// the loop watches and kiv:fs reads (readFd) and decodes, and the calls
// that add and remove what it reports on.
#define KIV_SOURCE "kivnotify"

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <js/String.h>
#include <jsapi.h>

#include "kivcore.h"
#include "kivpath.h"

namespace {

bool answer(JSContext* cx, int result, JS::MutableHandleValue rval) {
  if (result >= 0) {
    rval.setInt32(result);
    return true;
  }
  return kiv_errorName(cx, errno, rval);
}

// inotifyInit() -> a non-blocking, close-on-exec descriptor, or an error's name
bool kiv_core_inotifyInit(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return answer(cx, inotify_init1(IN_NONBLOCK | IN_CLOEXEC), args.rval());
}

// inotifyAdd(fd, path, mask) -> the watch's number, or an error's name
// (ENOENT, EACCES, ENOTDIR with IN_ONLYDIR, ENOSPC past the user's limit)
bool kiv_core_inotifyAdd(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fd = -1;
  uint32_t mask = 0;
  if (!JS::ToInt32(cx, args.get(0), &fd) || !JS::ToUint32(cx, args.get(2), &mask)) return false;
  JS::RootedString s(cx, JS::ToString(cx, args.get(1)));
  if (!s) return false;
  // As readDir and readFile take paths: a name that is not UTF-8 keeps its bytes.
  std::u16string units(JS_GetStringLength(s), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), units.size()), s)) return false;
  std::string path;
  if (!kiv_pathEncode(units, &path)) return kiv_errorName(cx, EINVAL, args.rval());
  return answer(cx, inotify_add_watch(fd, path.c_str(), mask), args.rval());
}

// inotifyRemove(fd, wd) -> 0, or an error's name
bool kiv_core_inotifyRemove(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fd = -1, wd = -1;
  if (!JS::ToInt32(cx, args.get(0), &fd) || !JS::ToInt32(cx, args.get(1), &wd)) return false;
  return answer(cx, inotify_rm_watch(fd, wd), args.rval());
}

const JSFunctionSpec kNotifyNatives[] = {
    JS_FN("inotifyInit", kiv_core_inotifyInit, 0, JSPROP_ENUMERATE),
    JS_FN("inotifyAdd", kiv_core_inotifyAdd, 3, JSPROP_ENUMERATE),
    JS_FN("inotifyRemove", kiv_core_inotifyRemove, 2, JSPROP_ENUMERATE),
    JS_FS_END,
};

}  // namespace

bool kiv_defineNotifyNatives(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kNotifyNatives);
}
