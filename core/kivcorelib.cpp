// _native.core and the global print(): what scripts get from the core runtime.
#define KIV_SOURCE "kivcorelib"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <js/Symbol.h>
#include <jsapi.h>

#include "kivcommon.h"
#include "kivcore.h"

std::string kiv_valueText(JSContext* cx, JS::HandleValue v) {
  // A symbol converts only explicitly, as String(symbol) does.
  if (v.isSymbol()) {
    JS::RootedSymbol symbol(cx, v.toSymbol());
    JS::RootedValue description(cx);
    if (JSString* d = JS::GetSymbolDescription(symbol)) description.setString(d);
    return "Symbol(" + (description.isString() ? kiv_valueText(cx, description) : std::string()) + ")";
  }
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) {
    JS_ClearPendingException(cx);
    return "<value that cannot be converted to a string>";
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
  if (!bytes) {
    JS_ClearPendingException(cx);
    return "<string that cannot be encoded>";
  }
  return bytes.get();
}

// print(...values): the values' strings joined by spaces, and a line feed.
static bool kiv_core_print(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string line;
  for (unsigned i = 0; i < args.length(); i++) {
    JS::RootedString s(cx, JS::ToString(cx, args[i]));
    if (!s) return false;
    JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
    if (!bytes) return false;
    if (i) line += ' ';
    line += bytes.get();
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  // Readers on a pipe (test drivers, other programs) see each line as it comes.
  if (fflush(stdout) != 0) {
    int error = errno;
    clearerr(stdout);
    if (kiv_endOnClosedOutput(cx, error)) return false;
  }
  args.rval().setUndefined();
  return true;
}

void kiv_printException(JSContext* cx, JS::HandleValue e, const char* prefix) {
  if (KivContext* kc = kiv_currentContext(cx); kc && kc->reportError) {
    kc->reportError(kc, e, prefix);
    return;
  }
  std::string text = kiv_valueText(cx, e);
  std::string where, stack;
  if (e.isObject()) {
    JS::RootedObject obj(cx, &e.toObject());
    JSErrorReport* report = JS_ErrorFromException(cx, obj);
    if (report && report->filename)
      where = std::string(report->filename) + ":" + std::to_string(report->lineno) + ": ";
    JS::RootedValue sv(cx);
    if (JS_GetProperty(cx, obj, "stack", &sv) && sv.isString()) stack = kiv_valueText(cx, sv);
    JS_ClearPendingException(cx);
  }
  fflush(stdout);
  fprintf(stderr, "kiv: %s: %s%s\n", prefix, where.c_str(), text.c_str());
  if (!stack.empty()) {
    fprintf(stderr, "Stack:\n");
    size_t start = 0;
    while (start < stack.size()) {
      size_t nl = stack.find('\n', start);
      if (nl == std::string::npos) nl = stack.size();
      if (nl > start) fprintf(stderr, "  %s\n", stack.substr(start, nl - start).c_str());
      start = nl + 1;
    }
  }
  fflush(stderr);
}

// A TypeError with Node's `code`, pending; false, for returning.
bool kiv_throwTypeError(JSContext* cx, const std::string& text, const char* code) {
  JS::RootedString message(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
  JS::RootedValue error(cx);
  if (!message || !JS::CreateError(cx, JSEXN_TYPEERR, nullptr, file, 0, 0, nullptr, message, cause, &error))
    return false;
  JS::RootedObject obj(cx, &error.toObject());
  JS::RootedString name(cx, JS_NewStringCopyZ(cx, code));
  if (!name || !JS_DefineProperty(cx, obj, "code", name, JSPROP_ENUMERATE)) return false;
  JS_SetPendingException(cx, error);
  return false;
}

// exceptionHandler(e): the default prints the exception, where it came from
// and its stack on standard error, and makes the exit status 1. A handler the
// script installs instead leaves the status alone.
static bool kiv_core_exceptionHandler(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue e(cx, args.get(0));
  kiv_printException(cx, e, "uncaught exception");
  if (KivContext* kc = kiv_currentContext(cx)) kc->failed = true;
  args.rval().setUndefined();
  return true;
}

// addHook(fn): fn runs after the script, in the order hooks were added.
static bool kiv_core_addHook(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || args.length() < 1 || !args[0].isObject() || !JS::IsCallable(&args[0].toObject())) {
    JS_ReportErrorASCII(cx, "addHook needs a function");
    return false;
  }
  JS::RootedObject hooks(cx, *kc->hooks);
  uint32_t n;
  if (!JS::GetArrayLength(cx, hooks, &n) || !JS_DefineElement(cx, hooks, n, args[0], JSPROP_ENUMERATE))
    return false;
  args.rval().setUndefined();
  return true;
}

// load(path): evaluates another script; a relative path is taken from the
// directory of the script file whose code calls load (the working directory
// for -e code).
static bool kiv_core_load(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || args.length() < 1) {
    JS_ReportErrorASCII(cx, "load needs a path");
    return false;
  }
  JS::RootedString s(cx, JS::ToString(cx, args[0]));
  if (!s || !kiv_refuseNul(cx, s, "load: the path")) return false;
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
  if (!bytes) return false;
  std::string path = bytes.get();
  if (path.empty() || path[0] != '/') {
    // Relative to the file of the code that calls load.
    std::string base = kc->loadBase;
    JS::AutoFilename caller;
    if (JS::DescribeScriptedCaller(cx, &caller) && caller.get() && caller.get()[0] == '/') {
      base = caller.get();
      base = base.substr(0, base.rfind('/'));
    }
    path = base + "/" + path;
  }
  std::string source, error;
  if (!kiv_readFile(path, &source, &error)) {
    JS_ReportErrorUTF8(cx, "cannot load '%s': %s", bytes.get(), error.c_str());
    return false;
  }
  return kiv_runClassicScript(cx, path, source, args.rval(), nullptr);
}

// now(): a monotonic clock in milliseconds, for timing inside a script.
static bool kiv_core_now(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  args.rval().setDouble(static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6);
  return true;
}

// gc(compact): a full collection; with true, a compacting one that moves objects.
static bool kiv_core_gc(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (JS::ToBoolean(args.get(0))) {
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  } else {
    JS_GC(cx);
  }
  args.rval().setUndefined();
  return true;
}

static const JSFunctionSpec kCoreFunctions[] = {
    JS_FN("exceptionHandler", kiv_core_exceptionHandler, 1, JSPROP_ENUMERATE),
    JS_FN("addHook", kiv_core_addHook, 1, JSPROP_ENUMERATE),
    JS_FN("load", kiv_core_load, 1, JSPROP_ENUMERATE),
    JS_FN("now", kiv_core_now, 0, JSPROP_ENUMERATE),
    JS_FN("gc", kiv_core_gc, 1, JSPROP_ENUMERATE),
    JS_FS_END,
};

static JSString* newString(JSContext* cx, const std::string& s) {
  JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(s.data(), s.size()));
  if (!str) {
    // An embedder's argument that is not UTF-8: keep its bytes one per unit.
    JS_ClearPendingException(cx);
    str = JS_NewStringCopyN(cx, s.data(), s.size());
  }
  return str;
}

bool kiv_defineCoreLibrary(KivContext* kc, JS::HandleObject global, JS::HandleObject native) {
  JSContext* cx = kc->cx;
  if (!JS_DefineFunction(cx, global, "print", kiv_core_print, 0, JSPROP_ENUMERATE)) return false;
  JS::RootedObject core(cx, JS_NewPlainObject(cx));
  if (!core || !JS_DefineFunctions(cx, core, kCoreFunctions)) return false;
  // The handler is writable so that a script may install its own.
  const std::vector<std::string>& a = kc->info->scriptArgs;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, a.size()));
  if (!array) return false;
  for (size_t i = 0; i < a.size(); i++) {
    JS::RootedString s(cx, newString(cx, a[i]));
    if (!s || !JS_DefineElement(cx, array, static_cast<uint32_t>(i), s, JSPROP_ENUMERATE)) return false;
  }
  if (!JS_DefineProperty(cx, core, "arguments", array, JSPROP_ENUMERATE)) return false;
  if (!kiv_defineByteArray(cx, core)) return false;
  if (!kiv_defineTextFunctions(cx, core) || !kiv_defineByteCodecs(cx, core) || !kiv_defineRandom(cx, core) ||
      !kiv_defineHash(cx, core) || !kiv_defineChildNatives(cx, core) || !kiv_defineNotifyNatives(cx, core) ||
      !kiv_defineDirNatives(cx, core) || !kiv_defineStatNatives(cx, core) || !kiv_defineSignalNatives(cx, core))
    return false;
  if (!kiv_defineProcessNatives(kc, global, core) || !kiv_initLoop(kc, global, core) ||
      !kiv_initModules(kc, global, core) || !kiv_defineWorkerNatives(kc, core))
    return false;
  return JS_DefineProperty(cx, native, "core", core, JSPROP_ENUMERATE);
}
