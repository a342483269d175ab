// Binding helpers against a real context of the core runtime with the
// test-only plug-in loaded: lookups, calls routed to the exception handler,
// and the argument converter.
#define KIV_SOURCE "test_binding"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "kiv.h"
#include "kivunit.h"
#include "kivcommon.h"
#include "kivlog.h"

namespace {

// Calls the binding helpers directly from C++ and, for the converter, from inside a native that a
// script calls. One engine context serves the suite, so changes a test makes to the global or to
// _native.core stay for the tests after it. The exception tests install handlers by script, then
// check the helper's answer and that no exception is left pending. For the converter,
// ConverterTable picks a format, convertNative runs it and leaves its outcome in g_result.
KivUnitContext g_unit;
JSContext* g_cx;

class Binding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_unit.start();
    if (::testing::Test::HasFatalFailure()) return;
    g_cx = g_unit.cx;
  }
  static void TearDownTestSuite() {
    g_unit.stop();
  }

  // Evaluates code in the global and answers its value.
  JS::Value eval(const char* code) {
    JS::CompileOptions options(g_cx);
    options.setFileAndLine("unit", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    EXPECT_TRUE(text.init(g_cx, code, strlen(code), JS::SourceOwnership::Borrowed));
    JS::RootedValue rval(g_cx);
    EXPECT_TRUE(JS::Evaluate(g_cx, options, text, &rval)) << code;
    // Dropped so that a script that failed does not disturb the next engine call.
    JS_ClearPendingException(g_cx);
    // The value leaves its root here, so a caller that uses it must root it again at once.
    return rval;
  }

  std::string evalString(const char* code) {
    JS::RootedValue v(g_cx, eval(code));
    JS::RootedString s(g_cx, JS::ToString(g_cx, v));
    JS::UniqueChars bytes = JS_EncodeStringToUTF8(g_cx, s);
    return bytes.get();
  }
};

TEST_F(Binding, LookupsFindWhatTheRegistrarBuilt) {
  EXPECT_NE(kiv_getNativeObject(g_cx), nullptr);
  EXPECT_NE(kiv_getLibraryObject(g_cx, "test"), nullptr);
  EXPECT_NE(kiv_getClassObject(g_cx, "test", "Thing"), nullptr);
  EXPECT_NE(kiv_getClassPrototype(g_cx, "core", "ByteArray"), nullptr);
  EXPECT_EQ(kiv_getLibraryObject(g_cx, "nope"), nullptr);
  EXPECT_EQ(kiv_getClassObject(g_cx, "test", "Nope"), nullptr);
  EXPECT_EQ(kiv_getClassPrototype(g_cx, "nope", "Thing"), nullptr);
  EXPECT_FALSE(JS_IsExceptionPending(g_cx));
}

TEST_F(Binding, MissingClassLogsBothLines) {
  kiv_logSetLevel(KIV_DEBUG);
  testing::internal::CaptureStdout();
  EXPECT_EQ(kiv_getClassPrototype(g_cx, "test", "Nope"), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  kiv_logSetLevel(KIV_WARN);
  size_t first = out.find("class \"Nope\" not found in library \"test\"");
  // Must stop here when nothing was found: npos + 1 wraps to 0, and the second search would start
  // from the beginning.
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("class \"Nope\" not found in library \"test\"", first + 1), std::string::npos) << out;
}

TEST_F(Binding, PrimitiveExceptionsReachTheHandlerUnchanged) {
  eval("globalThis.seen = []; _native.core.exceptionHandler = (e) => seen.push(typeof e + ':' + String(e));");
  const char* throwers[] = {"(() => { throw 5; })", "(() => { throw 'str'; })", "(() => { throw null; })"};
  for (const char* code : throwers) {
    JS::RootedValue fn(g_cx, eval(code));
    JS::RootedObject global(g_cx, JS::CurrentGlobalOrNull(g_cx));
    JS::RootedValue rval(g_cx);
    EXPECT_FALSE(kiv_callFunctionValue(g_cx, global, fn, JS::HandleValueArray::empty(), &rval));
    EXPECT_FALSE(JS_IsExceptionPending(g_cx)) << "an exception stayed pending after " << code;
  }
  // typeof null is "object", hence object:null at the end.
  EXPECT_EQ(evalString("seen.join(',')"), "number:5,string:str,object:null");
}

TEST_F(Binding, HandlerThatThrowsIsLoggedWithoutFile) {
  eval("_native.core.exceptionHandler = (e) => { throw 'handler broke'; };");
  JS::RootedValue e(g_cx, JS::Int32Value(1));
  testing::internal::CaptureStdout();
  int r = kiv_handleException(g_cx, e);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(JS_IsExceptionPending(g_cx));
  EXPECT_EQ(out, "    unit:<no filename>(0)   WARN  uncaught exception \"handler broke\"\n");
}

TEST_F(Binding, NoHandlerAnswersMinusOne) {
  eval("_native.core.exceptionHandler = undefined;");
  JS::RootedValue e(g_cx, JS::Int32Value(1));
  EXPECT_EQ(kiv_handleException(g_cx, e), -1);
  // Removes the core library from the shared context for good, so tests that need it have to come
  // earlier.
  eval("delete _native.core;");
  EXPECT_EQ(kiv_handleException(g_cx, e), -1);
  EXPECT_FALSE(JS_IsExceptionPending(g_cx));
}

// The converter on arguments made by a call from script.
std::string g_format;
std::string g_result;

// The converter takes one pointer per letter, so each format has its own call with matching
// locals. The exact variant is the fallback for any other g_format. The locals' first values show
// up in g_result when the converter leaves them alone.
bool convertNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject a(cx), b(cx);
  int32_t i = -1;
  uint32_t u = 77;
  double d = 0.25;
  bool ok;
  if (g_format == "oo/i")
    ok = kiv_convertArguments(cx, args, "oo/i", &a, &b, &i);
  else if (g_format == "o")
    ok = kiv_convertArguments(cx, args, "o", &a);
  else if (g_format == "*/iud")
    ok = kiv_convertArguments(cx, args, "*/iud", &i, &u, &d);
  else
    ok = kiv_convertArgumentsExact(cx, args, "oo/i", &a, &b, &i);
  EXPECT_FALSE(JS_IsExceptionPending(cx));
  g_result = ok ? std::string(a ? "obj" : "null") + (b ? ",obj" : ",null") + "," + std::to_string(i) + "," +
                      std::to_string(u) + "," + std::to_string(d)
                : "failed";
  args.rval().setUndefined();
  return true;
}

// A required second object is missing in conv({}), so it fails; null is accepted for "o",
// undefined is not. Numbers are cut or wrapped: 7.9 gives 7, and -1 read as u gives 4294967295. An
// undefined third argument keeps -1 with the plain converter but becomes 0 with the exact one.
TEST_F(Binding, ConverterTable) {
  JS::RootedObject global(g_cx, JS::CurrentGlobalOrNull(g_cx));
  ASSERT_TRUE(JS_DefineFunction(g_cx, global, "conv", convertNative, 0, 0));
  struct Row {
    const char* format;
    const char* call;
    const char* result;
  } rows[] = {
      {"oo/i", "conv({}, {}, undefined)", "obj,obj,-1,77,0.250000"},
      {"oo/i", "conv({}, null, 7.9)", "obj,null,7,77,0.250000"},
      {"oo/i", "conv({})", "failed"},
      {"o", "conv(undefined)", "failed"},
      {"o", "conv(null)", "null,null,-1,77,0.250000"},
      {"*/iud", "conv('ignored', -1, -1, 'x')", "null,null,-1,4294967295,nan"},
      {"*/iud", "conv(0, 3)", "null,null,3,77,0.250000"},
      {"exact", "conv({}, {}, undefined)", "obj,obj,0,77,0.250000"},
  };
  for (const Row& r : rows) {
    g_format = r.format;
    // Stays in place if the script fails before reaching the native, so an old result cannot pass
    // for a new one.
    g_result = "not called";
    eval(r.call);
    EXPECT_EQ(g_result, r.result) << r.format << " " << r.call;
  }
}

}  // namespace
