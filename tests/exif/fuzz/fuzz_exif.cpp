// libFuzzer target: every input goes through the real exif plug-in, loaded
// by the real core runtime, via fuzz_one.js (Data.load, Loader.write and the
// tree conversions). A script exception is a fault of the plug-in too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <js/CallAndConstruct.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "kiv.h"
#include "kivapi.h"

// Starts one core runtime per process and hands each fuzz input to the script's global function
// fuzzOne as a fresh byte array. The initializer must run first: it evaluates the script and
// leaves the context in these two globals for the runs that follow. Failures on either path end in
// fail(), whose abort is what libFuzzer records as a crash.
static KivContext* g_context;
static JSContext* g_cx;

static void fail(const char* what) {
  fprintf(stderr, "fuzz_exif: %s\n", what);
  abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* libDir = getenv("KIV_FUZZ_LIB_DIR");
  const char* script = getenv("KIV_FUZZ_SCRIPT");
  if (!libDir || !script) fail("set KIV_FUZZ_LIB_DIR and KIV_FUZZ_SCRIPT");
  std::ifstream in(script);
  std::stringstream source;
  source << in.rdbuf();
  // A file that did not open has set the fail bit of `in`; an empty one sets that of `source`, so
  // it passes here.
  if (!in) fail("cannot read the script");
  char* argv[] = {(char*)"kiv", (char*)"--lib-path", (char*)libDir, (char*)"-e", (char*)"", nullptr};
  KivRuntimeInfo* info = kiv_createRuntimeInfo(5, argv);
  g_context = info ? kiv_createContext(info) : nullptr;
  if (!g_context) fail("cannot start the core runtime");
  g_cx = kiv_getJSContext(g_context);
  std::string text = source.str();
  if (kiv_evaluate(g_context, text.data(), text.size(), script) != 0) fail("the script did not run");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs;
  JSContext* cx = g_cx;
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, global, "_native", &v) || !v.isObject()) fail("no _native");
  JS::RootedObject native(cx, &v.toObject());
  if (!JS_GetProperty(cx, native, "core", &v) || !v.isObject()) fail("no _native.core");
  JS::RootedObject core(cx, &v.toObject());
  JS::RootedValue ctor(cx);
  if (!JS_GetProperty(cx, core, "ByteArray", &ctor)) fail("no ByteArray");
  // Rooted, since creating objects and calling the script can trigger a collection.
  JS::RootedValueArray<1> args(cx);
  args[0].setNumber(static_cast<double>(size));
  JS::RootedObject bytes(cx);
  if (!JS::Construct(cx, ctor, args, &bytes)) fail("cannot make a ByteArray");
  KivByteArray* array = kiv_getByteArrayObject(bytes);
  // The size must match before the copy below, which writes `size` bytes into the array.
  if (!array || array->size != size) fail("not a byte array");
  if (size) memcpy(array->bytes, data, size);

  args[0].setObject(*bytes);
  JS::RootedValue rval(cx);
  if (!JS_CallFunctionName(cx, global, "fuzzOne", args, &rval)) {
    JS::RootedValue exception(cx);
    if (JS_GetPendingException(cx, &exception)) {
      // Cleared before ToString, which may run script code of its own; the value stays rooted in
      // `exception`.
      JS_ClearPendingException(cx);
      JS::RootedString s(cx, JS::ToString(cx, exception));
      JS::UniqueChars text = s ? JS_EncodeStringToUTF8(cx, s) : nullptr;
      fprintf(stderr, "fuzz_exif: exception: %s\n", text ? text.get() : "?");
    }
    fail("fuzzOne failed");
  }
  // Finalizers of the sets and loaders run regularly, compacting at times.
  if (++runs % 64 == 0) {
    // 512 is a multiple of 64, so runs 64 to 448 collect plainly and run 512 shrinks the heap as
    // well.
    if (runs % 512 == 0) {
      JS::PrepareForFullGC(cx);
      JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    } else {
      JS_GC(cx);
    }
  }
  return 0;
}
