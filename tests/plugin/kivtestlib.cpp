// Test-only plug-in "test": a class with constants and a finalizer,
// functions, integer and object constants, and natives that expose the
// binding helpers so scripts can check them.
#define KIV_SOURCE "kivtestlib"

#include <cstring>
#include <string>
#include <vector>

#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivlog.h"

// Gives scripts a library named "test" whose natives call the binding helpers and turn the outcome
// into plain script values. initLibrary sets up logging, fetches a registrar, hands it the tables
// and finishes the registration. A Thing record hangs on its object's private pointer: the
// constructor or newThing sets it, close() clears it, and the finalizer frees what is left.
// Between calls, one global counts finalized records and another keeps the format that setFormat
// stores for both convert natives.
struct Thing {
  int32_t value;
};

// Raised only by thingFinalize. A Thing closed by a script has a null private by the time it is
// collected, so it is not counted.
static int g_finalized = 0;
// The record behind the theThing constant. It has static storage, so the finalizer and close()
// compare addresses and must not delete it.
static Thing g_staticThing = {7};

static void thingFinalize(JS::GCContext*, JSObject* obj) {
  auto* t = static_cast<Thing*>(kiv_getPrivate(obj, JS::GetClass(obj)));
  // A null private is what close() leaves behind; such an object has nothing to free.
  if (t && t != &g_staticThing) {
    g_finalized++;
    delete t;
  }
}

// Positional table: finalize is the seventh entry, after six unused hooks, and moving it would
// install the function as a different hook.
static const JSClassOps thingOps = {nullptr, nullptr,       nullptr, nullptr, nullptr,
                                    nullptr, thingFinalize, nullptr, nullptr, nullptr};
static const JSClass thingClass = {"Thing", KIV_CLASS_FLAGS, &thingOps};

// new Thing(value)
static bool kiv_Thing_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t value = 0;
  // The slash makes the number optional, so new Thing() keeps the 0 set above. A plain call
  // Thing(5) is refused here, before JS_NewObjectForConstructor, which needs a constructing call.
  if (!args.isConstructing() || !kiv_convertArguments(cx, args, "/i", &value)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &thingClass, args));
  if (!obj) return false;
  kiv_setPrivate(obj, new Thing{value});
  args.rval().setObject(*obj);
  return true;
}

// thing.value() -> the number given to the constructor
static bool kiv_Thing_value(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto* t = static_cast<Thing*>(
      args.thisv().isObject() ? kiv_getPrivate(&args.thisv().toObject(), &thingClass) : nullptr);
  if (!t) {
    kiv_reportError(cx, "cannot get private");
    return false;
  }
  args.rval().setInt32(t->value);
  return true;
}

// thing.close(): a second close ends the script without a catchable error
static bool kiv_Thing_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* obj = args.thisv().isObject() ? &args.thisv().toObject() : nullptr;
  auto* t = static_cast<Thing*>(kiv_getPrivate(obj, &thingClass));
  if (!t) {
    KIV_LOG(KIV_ERROR, "already closed");
    // Nothing is thrown on this path: false with no pending exception is how a native stops a
    // script uncatchably. value() reports an error instead, which a script can catch.
    return false;
  }
  // The private is cleared before the delete, so that neither value() nor the finalizer can reach
  // a freed record.
  kiv_setPrivate(obj, nullptr);
  if (t != &g_staticThing) delete t;
  args.rval().setUndefined();
  return true;
}

// finalized() -> how many Thing records finalizers have freed
static bool kiv_test_finalized(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setInt32(g_finalized);
  return true;
}

// newThing(value) -> a Thing made by kiv_newObjectFromClass, or null
static bool kiv_test_newThing(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t value = 0;
  if (!kiv_convertArguments(cx, args, "i", &value)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  auto* t = new Thing{value};
  JSObject* obj = kiv_newObjectFromClass(cx, "test", &thingClass, t);
  // Without an object no finalizer will run for the record, so it is deleted here and the script
  // gets null.
  if (!obj) delete t;
  args.rval().setObjectOrNull(obj);
  return true;
}

// lookup(library, className) -> [library found, class found, prototype found]
static bool kiv_test_lookup(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::UniqueChars lib, cls;
  if (!kiv_convertArguments(cx, args, "ss", &lib, &cls)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  // NewArrayObject takes a handle to rooted values, hence a rooted array rather than a plain one.
  // A class that the library lacks, as in lookup("test", "Nope"), gives [true, false, false].
  JS::RootedValueArray<3> found(cx);
  found[0].setBoolean(kiv_getLibraryObject(cx, lib.get()) != nullptr);
  found[1].setBoolean(kiv_getClassObject(cx, lib.get(), cls.get()) != nullptr);
  found[2].setBoolean(kiv_getClassPrototype(cx, lib.get(), cls.get()) != nullptr);
  JSObject* a = JS::NewArrayObject(cx, found);
  if (!a) return false;
  args.rval().setObject(*a);
  return true;
}

// callProperty(obj, name, ...args) -> {ok, value}
static bool kiv_test_callProperty(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject obj(cx);
  JS::UniqueChars name;
  // The converter lets null through for "o", so the object needs its own check.
  if (!kiv_convertArgumentsExact(cx, args, "os", &obj, &name) || !obj) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  // Arguments from the third on go to the called function: callProperty(o, "f", 5) calls it with
  // the single argument 5.
  JS::RootedValueVector rest(cx);
  for (unsigned i = 2; i < args.length(); i++)
    if (!rest.append(args[i])) return false;
  JS::RootedValue rval(cx);
  bool ok = kiv_callFunctionProperty(cx, obj, name.get(), rest, &rval);
  // A failed call is meant to show as ok: false, with the exception already dealt with by the
  // helper. One still pending here is reported as an error of its own.
  if (JS_IsExceptionPending(cx)) {
    kiv_reportError(cx, "exception left pending");
    return false;
  }
  JS::RootedObject result(cx, JS_NewPlainObject(cx));
  JS::RootedValue okValue(cx, JS::BooleanValue(ok));
  if (!result || !JS_DefineProperty(cx, result, "ok", okValue, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, result, "value", rval, JSPROP_ENUMERATE))
    return false;
  args.rval().setObject(*result);
  return true;
}

// handle(value) -> kiv_handleException's result (0 or -1)
static bool kiv_test_handle(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue e(cx, args.get(0));
  int r = kiv_handleException(cx, e);
  if (JS_IsExceptionPending(cx)) {
    kiv_reportError(cx, "exception left pending");
    return false;
  }
  args.rval().setInt32(r);
  return true;
}

// byteRange(byteArray, offset, count) -> the first byte of the range, or
// -1 for an empty range; a bad range throws
static bool kiv_test_byteRange(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivByteArray* a = kiv_getByteArray(args.get(0));
  double offset, count;
  if (!a) {
    kiv_reportError(cx, "invalid null byte array");
    return false;
  }
  if (!kiv_convertArguments(cx, args, "*II", &offset, &count)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  // The range is checked before bytes is indexed. An empty range has no first byte, so the index
  // is used only for a count above 0.
  if (!kiv_checkByteRange(cx, a, static_cast<int64_t>(offset), static_cast<int64_t>(count))) return false;
  args.rval().setInt32(count > 0 ? a->bytes[static_cast<size_t>(offset)] : -1);
  return true;
}

// logLevel() -> the level the core gave this plug-in
static bool kiv_test_logLevel(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KIV_LOG(KIV_TRACE, "kiv_test_logLevel()");
  args.rval().setInt32(kiv_logGetLevel());
  return true;
}

// The converter as scripts see it: setFormat(f) once, then convert(...) gives
// an array with one element per letter (preset values where an optional
// argument is missing), or the string "failed".
static std::string g_format;

static bool kiv_test_setFormat(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::UniqueChars f;
  if (!kiv_convertArgumentsExact(cx, args, "s", &f)) {
    kiv_reportError(cx, "invalid arguments");
    return false;
  }
  g_format = f.get();
  args.rval().setUndefined();
  return true;
}

// Storage for one converted argument, with a field for each kind of letter. The presets are
// recognizable, so -99 or "preset" in the output shows that the converter left the field alone.
struct Slot {
  bool b = true;
  uint16_t c = 7;
  int32_t i = -99;
  uint32_t u = 99;
  double d = -0.5;
  JS::UniqueChars s;
  std::u16string W = u"preset";
  JS::RootedString S;
  JS::RootedObject o;
  JS::RootedValue v;
  explicit Slot(JSContext* cx) : S(cx), o(cx), v(cx) {}
};

static bool convertWith(JSContext* cx, const JS::CallArgs& args, bool exact) {
  // The limit is tied to the six slots declared below and the six pointers passed to the
  // converter; raising it means extending all of them.
  constexpr int kMax = 6;
  std::vector<char> letters;
  for (char ch : g_format)
    if (ch != '/' && ch != '*' && ch != ' ') letters.push_back(ch);
  if (letters.size() > kMax) {
    kiv_reportError(cx, "format too long");
    return false;
  }
  // Named locals instead of a vector: rooted members must be destroyed in reverse order of
  // creation and cannot be moved.
  Slot s0(cx), s1(cx), s2(cx), s3(cx), s4(cx), s5(cx);
  Slot* slots[kMax] = {&s0, &s1, &s2, &s3, &s4, &s5};
  void* p[kMax] = {};
  for (size_t k = 0; k < letters.size(); k++) {
    Slot* s = slots[k];
    switch (letters[k]) {
      case 'b':
        p[k] = &s->b;
        break;
      case 'c':
        p[k] = &s->c;
        break;
      case 'i':
      case 'j':
        p[k] = &s->i;
        break;
      case 'u':
        p[k] = &s->u;
        break;
      case 'd':
      case 'I':
        p[k] = &s->d;
        break;
      case 's':
        p[k] = &s->s;
        break;
      case 'S':
        p[k] = &s->S;
        break;
      case 'W':
        p[k] = &s->W;
        break;
      case 'o':
      case 'f':
        p[k] = &s->o;
        break;
      case 'v':
        p[k] = &s->v;
        break;
      default:
        // An unknown letter still gets a real pointer, leaving it to the converter to accept or
        // refuse the format.
        p[k] = &s->v;
        break;
    }
  }
  bool ok = exact ? kiv_convertArgumentsExact(cx, args, g_format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5])
                  : kiv_convertArguments(cx, args, g_format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5]);
  if (JS_IsExceptionPending(cx)) {
    kiv_reportError(cx, "exception left pending");
    return false;
  }
  if (!ok) {
    JSString* failed = JS_NewStringCopyZ(cx, "failed");
    if (!failed) return false;
    args.rval().setString(failed);
    return true;
  }
  JS::RootedObject out(cx, JS::NewArrayObject(cx, 0));
  if (!out) return false;
  // Uses the same mapping from letter to field as the switch above; a letter changed in one must
  // be changed in both.
  for (size_t k = 0; k < letters.size(); k++) {
    Slot* s = slots[k];
    JS::RootedValue v(cx);
    switch (letters[k]) {
      case 'b':
        v.setBoolean(s->b);
        break;
      case 'c':
        v.setInt32(s->c);
        break;
      case 'i':
      case 'j':
        v.setInt32(s->i);
        break;
      case 'u':
        // Goes through setNumber because values above 2147483647, such as 4294967295, do not fit
        // an int32.
        v.setNumber(s->u);
        break;
      case 'd':
      case 'I':
        v.setNumber(s->d);
        break;
      case 's': {
        JSString* str =
            s->s ? JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(s->s.get(), strlen(s->s.get()))) : nullptr;
        v = str ? JS::StringValue(str) : JS::NullValue();
        break;
      }
      case 'S':
        v = s->S ? JS::StringValue(s->S) : JS::NullValue();
        break;
      case 'W': {
        JSString* str = JS_NewUCStringCopyN(cx, s->W.data(), s->W.size());
        if (!str) return false;
        v.setString(str);
        break;
      }
      case 'o':
      case 'f':
        v.setObjectOrNull(s->o);
        break;
      default:
        v.set(s->v);
        break;
    }
    if (!JS_DefineElement(cx, out, static_cast<uint32_t>(k), v, JSPROP_ENUMERATE)) return false;
  }
  args.rval().setObject(*out);
  return true;
}

// An explicit undefined counts as missing here: with "oo/i", convert({}, {}, undefined) ends in
// the preset -99.
static bool kiv_test_convert(JSContext* cx, unsigned argc, JS::Value* vp) {
  return convertWith(cx, JS::CallArgsFromVp(argc, vp), false);
}

// Here an explicit undefined is converted, so the same call ends in 0 instead of -99.
static bool kiv_test_convertExact(JSContext* cx, unsigned argc, JS::Value* vp) {
  return convertWith(cx, JS::CallArgsFromVp(argc, vp), true);
}

static ObjectConstant theThing = {"test", &thingClass, &g_staticThing};

// Logging is set up first so that the trace line below already follows the level and descriptor
// from the record. Each table ends in a sentinel entry, and finishRegistration comes after the
// last table.
KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("test");
  kiv_logSetLevel(record->logLevel);
  kiv_logSetDescriptor(record->logDescriptor);
  KIV_LOG(KIV_TRACE, "initLibrary()");
  Registrar* r = record->getRegistrar(record, "test");

  const JSFunctionSpec thingMethods[] = {
      KIV_FN("value", kiv_Thing_value, 0),
      KIV_FN("close", kiv_Thing_close, 0),
      JS_FS_END,
  };
  const ConstantSpec thingConstants[] = {
      KIV_INT_CONSTANT("ONE", 1),
      KIV_INT_CONSTANT("MINUS", -7),
      KIV_CONSTANT_TABLE_END,
  };
  // Built in this frame: the registrar must copy what it keeps.
  const ClassSpec classes[] = {
      KIV_CLASS(&thingClass, kiv_Thing_construct, 2, thingMethods, thingConstants, 1),
      KIV_CLASS_TABLE_END,
  };
  r->registerClasses(r, classes);

  const JSFunctionSpec functions[] = {
      KIV_FN("finalized", kiv_test_finalized, 0),
      KIV_FN("newThing", kiv_test_newThing, 1),
      KIV_FN("lookup", kiv_test_lookup, 2),
      KIV_FN("callProperty", kiv_test_callProperty, 2),
      KIV_FN("handle", kiv_test_handle, 1),
      KIV_FN("byteRange", kiv_test_byteRange, 3),
      KIV_FN("logLevel", kiv_test_logLevel, 0),
      KIV_FN("setFormat", kiv_test_setFormat, 1),
      KIV_FN("convert", kiv_test_convert, 0),
      KIV_FN("convertExact", kiv_test_convertExact, 0),
      JS_FS_END,
  };
  r->registerFunctions(r, functions);

  // NEGATIVE is the smallest int32. It is written as a subtraction because 2147483648 alone does
  // not fit an int.
  const ConstantSpec constants[] = {
      KIV_INT_CONSTANT("ANSWER", 42),
      KIV_INT_CONSTANT("NEGATIVE", -2147483647 - 1),
      KIV_OBJECT_CONSTANT("theThing", &theThing),
      KIV_CONSTANT_TABLE_END,
  };
  r->registerConstants(r, constants);
  r->finishRegistration(r);
  return 0;
}
