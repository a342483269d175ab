// The binding layer (KivCall) against a real context: a small class whose
// natives use it, called from scripts. Pins hold a record closed from inside
// a call until the outermost call returns; checks log at the caller's line.
#define KIV_SOURCE "test_bind"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "kiv.h"
#include "kivunit.h"
#include "kivbind.h"
#include "kivlog.h"

namespace {

// Defines a Box class whose natives go through KivCall and checks from scripts when a record is
// found, refused or released. The suite starts one engine context and installs Box on its global;
// run() then evaluates a script and folds its value or exception into one string to compare.
// Natives leave traces in globals, such as release counts and the line of a check, which the tests
// read after the script ends.
KivUnitContext g_unit;
JSContext* g_cx;

struct Box {
  int32_t value;
};
// Not reset between tests, so they compare it with a value taken beforehand.
int g_released = 0;
// The value of g_released seen by boxAdd after conversion; -1 until that point is first reached.
int g_releasedDuringCall = -1;

void releaseBox(void* record) {
  g_released++;
  delete static_cast<Box*>(record);
}

void finalizeBox(JS::GCContext*, JSObject* obj) {
  void* record = kiv_getPrivate(obj, JS::GetClass(obj));
  // releaseBox counts its calls, so a closed Box with a null record must not reach it.
  if (record) releaseBox(record);
}

const JSClassOps kiv_Box_ops = {.finalize = finalizeBox};
const JSClass kiv_Box_class = {.name = "Box", .flags = KIV_CLASS_FLAGS, .cOps = &kiv_Box_ops};
const KivBinding kiv_Box_binding = {&kiv_Box_class, false, releaseBox};

// boxAdd stores here the line of its checks, computed as __LINE__ + 1. Nothing may come between
// that assignment and the if statement, not even a comment, and call.count must stay on the
// condition's first line.
int g_countLine = 0;

bool boxConstructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kiv_Box_class, call.args));
  if (!obj) return false;
  kiv_setPrivate(obj, new Box{0});
  call.args.rval().setObject(*obj);
  return true;
}

// add(n) -> value + n: one argument, converted, then the record again.
bool boxAdd(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  Box* box;
  int32_t n;
  // clang-format off
  g_countLine = __LINE__ + 1;
  if (!call.self(kiv_Box_binding, &box) || !call.count(1) ||
      !call.convert("invalid arguments", "i", &n))
    return false;
  // clang-format on
  g_releasedDuringCall = g_released;
  // Converting n may have run a valueOf that closed this Box, so the record is checked again
  // before it is written.
  if (!call.open()) return false;
  box->value += n;
  call.args.rval().setInt32(box->value);
  return true;
}

bool boxClose(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  return call.close(kiv_Box_binding);
}

const JSFunctionSpec kBoxMethods[] = {KIV_FN("add", boxAdd, 1), KIV_FN("close", boxClose, 0), JS_FS_END};

// All tests share one global, and a const declared by one script stays for the next. Scripts
// therefore need different names, b to f here; declaring one twice would throw.
class Bind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_unit.start();
    // A failed ASSERT inside start() returns only from start(), so set-up has to stop here before
    // using a null context.
    if (::testing::Test::HasFatalFailure()) return;
    g_cx = g_unit.cx;
    JS::RootedObject global(g_cx, JS::CurrentGlobalOrNull(g_cx));
    ASSERT_NE(JS_InitClass(g_cx, global, nullptr, &kiv_Box_class, boxConstructor, 0, nullptr, kBoxMethods,
                           nullptr, nullptr),
              nullptr);
  }
  static void TearDownTestSuite() {
    g_unit.stop();
  }

  // The script's value as a string; an exception as "threw MESSAGE".
  std::string run(const char* code) {
    JS::CompileOptions options(g_cx);
    options.setFileAndLine("unit", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    EXPECT_TRUE(text.init(g_cx, code, strlen(code), JS::SourceOwnership::Borrowed));
    JS::RootedValue rval(g_cx);
    std::string prefix;
    if (!JS::Evaluate(g_cx, options, text, &rval)) {
      EXPECT_TRUE(JS_GetPendingException(g_cx, &rval)) << "uncatchable: " << code;
      JS_ClearPendingException(g_cx);
      // An error object is reduced to its message; a thrown primitive is used as it is, so throw 5
      // gives "threw 5".
      if (rval.isObject()) {
        JS::RootedObject e(g_cx, &rval.toObject());
        EXPECT_TRUE(JS_GetProperty(g_cx, e, "message", &rval));
      }
      prefix = "threw ";
    }
    JS::RootedString s(g_cx, JS::ToString(g_cx, rval));
    JS::UniqueChars bytes = JS_EncodeStringToUTF8(g_cx, s);
    return prefix + bytes.get();
  }
};

TEST_F(Bind, ACallRunsOnItsRecord) {
  EXPECT_EQ(run("const b = new Box(); b.add(2); b.add(3)"), "5");
}

TEST_F(Bind, WrongThisPrototypeAndClosedObjectsHaveNoRecord) {
  EXPECT_EQ(run("Box.prototype.add(1)"), "threw cannot get private");
  EXPECT_EQ(run("Box.prototype.add.call({}, 1)"), "threw cannot get private");
  EXPECT_EQ(run("Box.prototype.add.call(5, 1)"), "threw cannot get private");
  EXPECT_EQ(run("const c = new Box(); c.close(); c.add(1)"), "threw cannot get private");
  EXPECT_EQ(run("const d = new Box(); d.close(); d.close()"), "threw cannot get private");
}

TEST_F(Bind, ACloseFromInsideTheCallIsReleasedWhenItReturns) {
  int before = g_released;
  EXPECT_EQ(run("const e = new Box(); e.add({ valueOf() { e.close(); return 1; } })"),
            "threw cannot get private");
  // valueOf closes e during conversion, then open() fails. The count stays at before until boxAdd
  // returns and is before + 1 afterwards.
  EXPECT_EQ(g_releasedDuringCall, before) << "released while the call still held it";
  EXPECT_EQ(g_released, before + 1);
  EXPECT_EQ(run("e.add(1)"), "threw cannot get private");
}

// The inner add returns first with an error while the outer one still holds the record, so nothing
// is released yet. The outer add then fails in open() too, and the single release follows.
TEST_F(Bind, NestedCallsReleaseOnceAtTheOutermost) {
  int before = g_released;
  EXPECT_EQ(run("const f = new Box(); let inner;"
                "try { f.add({ valueOf() {"
                "  try { f.add({ valueOf() { f.close(); _native.core.gc(true); return 1; } }); }"
                "  catch (x) { inner = x.message; }"
                "  return 1; } }); } catch (x) { inner += ' / ' + x.message; } inner"),
            "cannot get private / cannot get private");
  EXPECT_EQ(g_released, before + 1);
}

TEST_F(Bind, ChecksLogAtTheCallersSourceAndLine) {
  kiv_logSetLevel(KIV_DEBUG);
  testing::internal::CaptureStdout();
  std::string result = run("new Box().add(1, 2)");
  std::string out = testing::internal::GetCapturedStdout();
  kiv_logSetLevel(KIV_WARN);
  EXPECT_EQ(result, "threw invalid argument count (found 2, expected 1)");
  // Built after the run, because boxAdd sets g_countLine during it.
  std::string where = "test_bind(" + std::to_string(g_countLine) + ")";
  EXPECT_NE(out.find(where), std::string::npos) << out;
  EXPECT_NE(out.find("DEBUG invalid argument count (found 2, expected 1)"), std::string::npos) << out;
}

// The Error thrown by valueOf is replaced by the message given to convert(). With no argument,
// count() fails before conversion is tried.
TEST_F(Bind, AFailedConversionReportsTheClassMessage) {
  EXPECT_EQ(run("new Box().add({ valueOf() { throw new Error('inner'); } })"), "threw invalid arguments");
  EXPECT_EQ(run("new Box().add()"), "threw invalid argument count (found 0, expected 1)");
}

}  // namespace
