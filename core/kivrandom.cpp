// Random bytes from the kernel for kiv:crypto (getRandomValues, randomUUID).
#define KIV_SOURCE "kivrandom"

#include <sys/random.h>

#include <cerrno>

#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcore.h"

// randomFill(view): fills an integer typed array with random bytes and
// answers it. Other values throw; the size limit is the caller's.
static bool kiv_core_randomFill(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* view = args.get(0).isObject() && JS_IsArrayBufferViewObject(&args[0].toObject())
                       ? &args[0].toObject()
                       : nullptr;
  bool integers = false;
  if (view) {  // a DataView has no element type and falls to the default
    switch (JS_GetArrayBufferViewType(view)) {
      case js::Scalar::Int8:
      case js::Scalar::Uint8:
      case js::Scalar::Uint8Clamped:
      case js::Scalar::Int16:
      case js::Scalar::Uint16:
      case js::Scalar::Int32:
      case js::Scalar::Uint32:
      case js::Scalar::BigInt64:
      case js::Scalar::BigUint64:
        integers = true;
        break;
      default:
        break;
    }
  }
  if (!integers) {
    JS_ReportErrorASCII(cx, "randomFill: expected an integer typed array");
    return false;
  }
  size_t length = JS_GetArrayBufferViewByteLength(view);
  size_t done = 0;
  while (done < length) {
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    auto* data = static_cast<uint8_t*>(JS_GetArrayBufferViewData(view, &shared, nogc));
    ssize_t n = getrandom(data + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      JS_ReportErrorASCII(cx, "randomFill: the system gave no random bytes");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  args.rval().setObject(*view);
  return true;
}

static const JSFunctionSpec kRandomNatives[] = {
    JS_FN("randomFill", kiv_core_randomFill, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

bool kiv_defineRandom(JSContext* cx, JS::HandleObject core) {
  return JS_DefineFunctions(cx, core, kRandomNatives);
}
