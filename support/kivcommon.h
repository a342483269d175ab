// Ways from native code back into the script world: lookups under
// _native, objects of registered classes, argument conversion, and calls
// whose exceptions go to _native.core.exceptionHandler.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <jsapi.h>

#include "kivapi.h"

// Marks functions following the engine's convention: true means success with
// no exception pending; false means an exception is pending or, on purpose,
// none (the script ends without a catchable error).
#define KIV_JSAPI_RETURN [[nodiscard]]

void* kiv_getRuntimeInfo(JSContext* cx);
JSObject* kiv_getNativeObject(JSContext* cx);

// Converts args by the old engine's format letters, one pointer per letter
// (none for '*'), after dropping trailing undefined arguments, so an optional
// argument passed as undefined keeps its preset value.
//   b bool*          c uint16_t*       i int32_t* (ToInt32)   u uint32_t* (ToUint32)
//   j int32_t* (rounded, in range)     d double*              I double* (ToInteger)
//   s JS::UniqueChars* (UTF-8)         S JS::RootedString*    W std::u16string*
//   o JS::RootedObject* (null and undefined give null)        f JS::RootedObject* (callable)
//   v JS::RootedValue*   * skip one argument   / the rest is optional
// On failure nothing is left pending: the caller reports its own message.
KIV_JSAPI_RETURN bool kiv_convertArguments(JSContext* cx, const JS::CallArgs& args, const char* format, ...);
// The same conversion over the arguments exactly as passed (an explicit
// undefined counts as an argument).
KIV_JSAPI_RETURN bool kiv_convertArgumentsExact(JSContext* cx, const JS::CallArgs& args, const char* format,
                                                ...);

// The two conversions above over a va_list; `exact` keeps trailing undefined.
KIV_JSAPI_RETURN bool kiv_convertArgumentsVA(JSContext* cx, const JS::CallArgs& args, bool exact,
                                             const char* format, va_list* ap);

// The old engine's integer conversion: a number in range, rounded half up.
// False for NaN and numbers outside 32 bits (nothing pending), or with the
// exception of a valueOf that threw.
KIV_JSAPI_RETURN bool kiv_toRoundedInt32(JSContext* cx, JS::HandleValue v, int32_t* out);

JSObject* kiv_getLibraryObject(JSContext* cx, const char* library);
JSObject* kiv_getClassObject(JSContext* cx, const char* library, const char* className);
JSObject* kiv_getClassPrototype(JSContext* cx, const char* library, const char* className);
JSObject* kiv_newObjectFromClass(JSContext* cx, const char* library, const JSClass* cls, void* privateData);

// Calls fval with thisObj; an exception goes to the exception handler and the
// call answers false, with nothing pending.
bool kiv_callFunctionValue(JSContext* cx, JS::HandleObject thisObj, JS::HandleValue fval,
                           const JS::HandleValueArray& args, JS::MutableHandleValue rval);
bool kiv_callFunctionProperty(JSContext* cx, JS::HandleObject obj, const char* name,
                              const JS::HandleValueArray& args, JS::MutableHandleValue rval);
int kiv_handleException(JSContext* cx, JS::HandleValue exception);

char* kiv_strdup(const char* s);
char* kiv_strndup(const char* s, size_t n);

// Reports a catchable Error with exactly this message, like the old
// JS_ReportError: it takes the place of whatever a failed conversion left.
void kiv_reportError(JSContext* cx, const char* format, ...) __attribute__((format(printf, 2, 3)));
