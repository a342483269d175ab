// Binding helpers: lookups under _native, objects of registered classes,
// argument conversion and calls routed to the core exception handler.
#define KIV_SOURCE "kivcommon"

#include "kivcommon.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/String.h>
#include <jsapi.h>
#include <prmem.h>

#include "kivlog.h"

// Walks from the current global through _native to a library, a class constructor and its
// prototype, each lookup building on the one before, and creates native-backed objects on that
// prototype. Calls made for native code go through kiv_callFunctionValue, which takes a pending
// exception off the context and passes it to kiv_handleException, which finds its handler under
// _native too. Argument conversion is a separate path: the public functions settle how many
// arguments count, convertVA walks the format and convertOne stores one value. Returned object
// pointers are unrooted, so a caller must root them before anything that can collect garbage.
void* kiv_getRuntimeInfo(JSContext* cx) {
  return JS_GetContextPrivate(cx);
}

// Reads obj[name]: false when the value is undefined or the read failed
// (not found); a failed read leaves nothing pending.
static bool readProperty(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleValue v) {
  if (!JS_GetProperty(cx, obj, name, v)) {
    JS_ClearPendingException(cx);
    return false;
  }
  // A null value counts as found here, so callers still have to test isObject() before using the
  // result.
  return !v.isUndefined();
}

// Gives null when no global is current, when _native is absent and when it holds something other
// than an object; only the absent case is logged.
JSObject* kiv_getNativeObject(JSContext* cx) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (!global) return nullptr;
  JS::RootedValue v(cx);
  if (!readProperty(cx, global, "_native", &v)) {
    KIV_LOG(KIV_DEBUG, "Native object not found");
    return nullptr;
  }
  return v.isObject() ? &v.toObject() : nullptr;
}

JSObject* kiv_getLibraryObject(JSContext* cx, const char* library) {
  KIV_LOG(KIV_TRACE, "kiv_getLibraryObject(\"%s\")", library);
  JS::RootedObject native(cx, kiv_getNativeObject(cx));
  if (!native) return nullptr;
  JS::RootedValue v(cx);
  if (!readProperty(cx, native, library, &v)) {
    KIV_LOG(KIV_DEBUG, "class \"%s\" not found", library);
    return nullptr;
  }
  return v.isObject() ? &v.toObject() : nullptr;
}

JSObject* kiv_getClassObject(JSContext* cx, const char* library, const char* className) {
  KIV_LOG(KIV_TRACE, "kiv_getClassObject(\"%s\", \"%s\")", library, className);
  JS::RootedObject lib(cx, kiv_getLibraryObject(cx, library));
  if (!lib) {
    KIV_LOG(KIV_DEBUG, "cannot get library object (\"%s\")", library);
    return nullptr;
  }
  JS::RootedValue v(cx);
  if (!readProperty(cx, lib, className, &v)) {
    KIV_LOG(KIV_DEBUG, "class \"%s\" not found in library \"%s\"", className, library);
    return nullptr;
  }
  return v.isObject() ? &v.toObject() : nullptr;
}

JSObject* kiv_getClassPrototype(JSContext* cx, const char* library, const char* className) {
  KIV_LOG(KIV_TRACE, "kiv_getClassPrototype(\"%s\", \"%s\")", library, className);
  JS::RootedObject ctor(cx, kiv_getClassObject(cx, library, className));
  if (!ctor) {
    KIV_LOG(KIV_DEBUG, "class \"%s\" not found in library \"%s\"", className, library);
    return nullptr;
  }
  JS::RootedValue v(cx);
  if (!readProperty(cx, ctor, "prototype", &v)) {
    KIV_LOG(KIV_DEBUG, "prototype not found");
    return nullptr;
  }
  return v.isObject() ? &v.toObject() : nullptr;
}

// The prototype is looked up under cls->name, so the class must be reachable in the library by
// exactly that name. The constructor itself never runs; the object only gets its prototype and the
// private pointer.
JSObject* kiv_newObjectFromClass(JSContext* cx, const char* library, const JSClass* cls, void* privateData) {
  if (!library || !cls) {
    KIV_LOG(KIV_ERROR, "invalid arguments");
    return nullptr;
  }
  KIV_LOG(KIV_TRACE, "kiv_newObjectFromClass(\"%s\", \"%s\", " KIV_PTR ")", library, cls->name,
          KIV_PTR_ARG(privateData));
  JS::RootedObject proto(cx, kiv_getClassPrototype(cx, library, cls->name));
  if (!proto) {
    KIV_LOG(KIV_DEBUG, "cannot get prototype");
    return nullptr;
  }
  JS::RootedObject obj(cx, JS_NewObjectWithGivenProto(cx, cls, proto));
  if (!obj) {
    JS_ClearPendingException(cx);
    KIV_LOG(KIV_DEBUG, "cannot create object");
    return nullptr;
  }
  // A class without reserved slots has no place for the pointer: the object is still returned, but
  // privateData is not stored.
  if (JSCLASS_RESERVED_SLOTS(cls) >= 1) kiv_setPrivate(obj, privateData);
  return obj;
}

bool kiv_callFunctionValue(JSContext* cx, JS::HandleObject thisObj, JS::HandleValue fval,
                           const JS::HandleValueArray& args, JS::MutableHandleValue rval) {
  KIV_LOG(KIV_TRACE, "kiv_callFunctionValue()");
  if (JS_CallFunctionValue(cx, thisObj, fval, args, rval)) return true;
  // The engine also answers false with nothing pending when a script is ended by an uncatchable
  // error. There is then no value to give the handler, so it is only logged.
  if (JS_IsExceptionPending(cx)) {
    KIV_LOG(KIV_TRACE, "exception raised while calling the function");
    JS::RootedValue exception(cx);
    if (JS_GetPendingException(cx, &exception)) {
      // Cleared before the handler runs, because the handler is script too and must start with
      // nothing pending; the rooted copy keeps the value alive.
      JS_ClearPendingException(cx);
      kiv_handleException(cx, exception);
    } else {
      JS_ClearPendingException(cx);
    }
  } else {
    KIV_LOG(KIV_WARN, "error while calling the function");
  }
  return false;
}

bool kiv_callFunctionProperty(JSContext* cx, JS::HandleObject obj, const char* name,
                              const JS::HandleValueArray& args, JS::MutableHandleValue rval) {
  KIV_LOG(KIV_TRACE, "kiv_callFunctionProperty(\"%s\")", name);
  JS::RootedValue fval(cx);
  if (!JS_GetProperty(cx, obj, name, &fval)) {
    // A getter that throws is a script exception like one from the call.
    JS::RootedValue exception(cx);
    if (JS_GetPendingException(cx, &exception)) {
      JS_ClearPendingException(cx);
      kiv_handleException(cx, exception);
    }
    return false;
  }
  if (fval.isUndefined()) {
    KIV_LOG(KIV_ERROR, "Property \"%s\" not found", name);
    return false;
  }
  if (!fval.isObject() || !JS::IsCallable(&fval.toObject())) {
    KIV_LOG(KIV_ERROR, "Cannot get function object from property \"%s\"", name);
    return false;
  }
  return kiv_callFunctionValue(cx, obj, fval, args, rval);
}

// Answers 0 only when the handler ran to its end and -1 in every other case. A failure inside the
// handler is logged and cleared rather than handed to the handler again, which could recurse
// without end.
int kiv_handleException(JSContext* cx, JS::HandleValue exception) {
  KIV_LOG(KIV_TRACE, "kiv_handleException()");
  JS::RootedObject native(cx, kiv_getNativeObject(cx));
  JS::RootedValue core(cx);
  if (!native || !readProperty(cx, native, "core", &core) || !core.isObject()) {
    KIV_LOG(KIV_ERROR, "Core library not found");
    return -1;
  }
  JS::RootedObject coreObj(cx, &core.toObject());
  JS::RootedValue handler(cx);
  if (!readProperty(cx, coreObj, "exceptionHandler", &handler)) {
    KIV_LOG(KIV_ERROR, "Exception handler function not found");
    return -1;
  }
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::RootedValueArray<1> argv(cx);
  argv[0].set(exception);
  JS::RootedValue rval(cx);
  // The handler is not tested for being callable: for a value that isn't, the engine raises a
  // TypeError, which is logged below like an exception thrown by the handler.
  if (JS_CallFunctionValue(cx, global, handler, argv, &rval)) return 0;
  if (!JS_IsExceptionPending(cx)) {
    KIV_LOG(KIV_WARN, "fail to execute boot function");
    return -1;
  }
  KIV_LOG(KIV_TRACE, "exception raised while calling exception handler function - sic");
  JS::RootedValue second(cx);
  bool got = JS_GetPendingException(cx, &second);
  JS_ClearPendingException(cx);
  // Converting the exception can run its own toString and throw again. Each failed step leaves
  // bytes empty, and the branch below clears whatever is pending by then.
  JS::RootedString text(cx, got ? JS::ToString(cx, second) : nullptr);
  JS::UniqueChars bytes;
  if (text) bytes = JS_EncodeStringToUTF8(cx, text);
  if (!bytes) {
    JS_ClearPendingException(cx);
    KIV_LOG(KIV_TRACE, "Cannot convert the exception to a string");
    return -1;
  }
  if (kiv_logEnabled(KIV_WARN))
    kiv_log(KIV_WARN, 0, "<no filename>", "uncaught exception \"%s\"", bytes.get());
  return -1;
}

// The copy comes from PR_Malloc, so its owner must release it with PR_Free. Null when memory runs
// out.
char* kiv_strdup(const char* s) {
  size_t n = strlen(s);
  char* copy = static_cast<char*>(PR_Malloc(n + 1));
  if (copy) memcpy(copy, s, n + 1);
  return copy;
}

// Always allocates n + 1 bytes. strncpy stops reading at the terminator and fills the rest with
// zeros, so ("abcdef", 3) gives "abc" and ("ab", 5) gives "ab". The terminator is set by hand
// because strncpy writes none when s has n or more characters.
char* kiv_strndup(const char* s, size_t n) {
  char* copy = static_cast<char*>(PR_Malloc(n + 1));
  if (!copy) return nullptr;
  strncpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

void kiv_reportError(JSContext* cx, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[512];
  va_list again;
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy.
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string text;
  // vsnprintf returns the full length without the terminator: 511 still fits, 512 does not. For a
  // message of 600 bytes the string grows to 601 to take the terminator and is then cut back to
  // 600.
  if (n >= static_cast<int>(sizeof small)) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  } else {
    text = n > 0 ? small : "";
  }
  va_end(again);
  JS_ClearPendingException(cx);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  JS_ReportErrorUTF8(cx, "%s", text.c_str());
}

// --- argument conversion ---------------------------------------------------

// Old js_ValueToInt32: a number in range, rounded half up; NaN and values out
// of range fail.
bool kiv_toRoundedInt32(JSContext* cx, JS::HandleValue v, int32_t* out) {
  if (v.isInt32()) {
    *out = v.toInt32();
    return true;
  }
  double d;
  if (!JS::ToNumber(cx, v, &d)) return false;
  if (std::isnan(d) || d <= -2147483649.0 || d >= 2147483648.0) return false;
  // Halves go up: 2.5 gives 3 and -2.5 gives -2. An input of 2147483647.5 passes the range check
  // but rounds to 2147483648, hence the cap at INT32_MAX.
  double r = std::floor(d + 0.5);
  *out = r > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(r);
  return true;
}

// Writes the target only once the conversion has succeeded, so a failing argument leaves its own
// target as it was. The va_list comes by pointer so that each va_arg also advances the caller's
// list. Conversions may run script through valueOf or toString.
static bool convertOne(JSContext* cx, char letter, JS::HandleValue v, va_list* ap) {
  switch (letter) {
    case 'b':
      *va_arg(*ap, bool*) = JS::ToBoolean(v);
      return true;
    case 'c': {
      uint16_t u;
      if (!JS::ToUint16(cx, v, &u)) return false;
      *va_arg(*ap, uint16_t*) = u;
      return true;
    }
    // Wraps modulo 2^32 and drops the fraction: 4294967297 gives 1 and 2.7 gives 2. With 'j' the
    // first fails and the second gives 3.
    case 'i': {
      int32_t i;
      if (!JS::ToInt32(cx, v, &i)) return false;
      *va_arg(*ap, int32_t*) = i;
      return true;
    }
    case 'u': {
      uint32_t u;
      if (!JS::ToUint32(cx, v, &u)) return false;
      *va_arg(*ap, uint32_t*) = u;
      return true;
    }
    case 'j': {
      int32_t i;
      if (!kiv_toRoundedInt32(cx, v, &i)) return false;
      *va_arg(*ap, int32_t*) = i;
      return true;
    }
    case 'd': {
      double d;
      if (!JS::ToNumber(cx, v, &d)) return false;
      *va_arg(*ap, double*) = d;
      return true;
    }
    // Rounds toward zero without a range limit: -3.7 gives -3, NaN gives 0 and infinities stay as
    // they are.
    case 'I': {
      double d;
      if (!JS::ToNumber(cx, v, &d)) return false;
      *va_arg(*ap, double*) = std::isnan(d) ? 0.0 : std::trunc(d);
      return true;
    }
    case 's': {
      JS::RootedString s(cx, JS::ToString(cx, v));
      if (!s) return false;
      JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
      if (!bytes) return false;
      *va_arg(*ap, JS::UniqueChars*) = std::move(bytes);
      return true;
    }
    case 'S': {
      JSString* s = JS::ToString(cx, v);
      if (!s) return false;
      va_arg(*ap, JS::RootedString*)->set(s);
      return true;
    }
    // The length counts UTF-16 units, so zero units inside the string and unpaired surrogates are
    // kept.
    case 'W': {
      JS::RootedString s(cx, JS::ToString(cx, v));
      if (!s) return false;
      std::u16string units(JS_GetStringLength(s), u'\0');
      // An empty string has nothing to copy, so the call is skipped.
      if (!units.empty() && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&units[0], units.size()), s))
        return false;
      *va_arg(*ap, std::u16string*) = std::move(units);
      return true;
    }
    // Other primitives are wrapped: the number 5 arrives as a Number object.
    case 'o': {
      JS::RootedObject* out = va_arg(*ap, JS::RootedObject*);
      if (v.isNullOrUndefined()) {
        out->set(nullptr);
        return true;
      }
      JSObject* obj = JS::ToObject(cx, v);
      if (!obj) return false;
      out->set(obj);
      return true;
    }
    case 'f': {
      JS::RootedObject* out = va_arg(*ap, JS::RootedObject*);
      if (!v.isObject() || !JS::IsCallable(&v.toObject())) {
        JS_ReportErrorASCII(cx, "value is not a function");
        return false;
      }
      out->set(&v.toObject());
      return true;
    }
    case 'v':
      va_arg(*ap, JS::RootedValue*)->set(v);
      return true;
    default:
      JS_ReportErrorASCII(cx, "invalid format character %c", letter);
      return false;
  }
}

static bool convertVA(JSContext* cx, const JS::CallArgs& args, unsigned argc, const char* format,
                      va_list* ap) {
  // As the old engine did: too few required arguments fail before any conversion.
  unsigned required = 0;
  for (const char* f = format; *f && *f != '/'; f++)
    if (!isspace(static_cast<unsigned char>(*f))) required++;
  if (argc < required) return false;

  unsigned index = 0;
  for (const char* f = format; *f; f++) {
    char letter = *f;
    if (letter == '/' || isspace(static_cast<unsigned char>(letter))) continue;
    // The targets of the remaining optional letters are not touched, so callers must preset them.
    if (index >= argc) break;  // only optional ones are left
    JS::RootedValue v(cx, args.get(index));
    index++;
    // The argument is used up, but no pointer is taken from the list, which keeps the later
    // letters matched to their targets.
    if (letter == '*') continue;
    if (!convertOne(cx, letter, v, ap)) {
      // Targets of earlier letters have already been written by now, so after a failure the caller
      // can't count on their old values.
      JS_ClearPendingException(cx);
      return false;
    }
  }
  return true;
}

bool kiv_convertArgumentsVA(JSContext* cx, const JS::CallArgs& args, bool exact, const char* format,
                            va_list* ap) {
  unsigned argc = args.length();
  // With "s/i" and the arguments ("a", undefined) the count drops to 1 and the integer keeps its
  // preset. With exact it stays 2 and undefined converts to 0.
  if (!exact)
    while (argc > 0 && args.get(argc - 1).isUndefined()) argc--;
  return convertVA(cx, args, argc, format, ap);
}

bool kiv_convertArguments(JSContext* cx, const JS::CallArgs& args, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = kiv_convertArgumentsVA(cx, args, false, format, &ap);
  va_end(ap);
  return ok;
}

bool kiv_convertArgumentsExact(JSContext* cx, const JS::CallArgs& args, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = kiv_convertArgumentsVA(cx, args, true, format, &ap);
  va_end(ap);
  return ok;
}
