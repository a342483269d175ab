// Shared by the two codecs (kivcjpgc, kivcjpgd): the record header, the
// call guard, close and finalizer, the window a script object names through
// three properties, byte-array arguments, and the error manager that unwinds
// a failed libjpeg call back to the method that made it.
//
// Everything here is static inline so that each codec gets its own copy and
// logs under its own KIV_SOURCE; include it after defining KIV_SOURCE.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <js/Conversions.h>
#include <jsapi.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"

#ifndef KIV_SOURCE
#error "define KIV_SOURCE before including kivjpgwin.h"
#endif

// --- errors ------------------------------------------------------------------

// libjpeg's error manager, followed by what unwinding needs. libjpeg's `err`
// points at `std`, so my_error_exit finds the rest from it.
struct KivJpegErrorManager {
  struct jpeg_error_mgr std;
  jmp_buf jump;   // where my_error_exit unwinds to
  bool ownError;  // `message` was set by raiseError, not by libjpeg
  char message[JMSG_LENGTH_MAX + 96];
};

// libjpeg's standard handler would print its message and end the process:
// keep the text for the script, which gets it as a catchable error, and
// unwind instead. Warnings still go through libjpeg's own output_message.
static inline void my_error_exit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<KivJpegErrorManager*>(cinfo->err);
  KIV_LOG(KIV_TRACE, "my_error_exit()");
  if (!errors->ownError) (*cinfo->err->format_message)(cinfo, errors->message);
  longjmp(errors->jump, 1);
}

// Points `cinfo->err` at a standard error manager whose error_exit unwinds.
static inline void kiv_jpegInitErrors(KivJpegErrorManager* errors, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&errors->std);
  errors->std.error_exit = my_error_exit;
  errors->ownError = false;
}

// Ends the running libjpeg call with our own message. Called only from frames
// that hold no Rooted.
[[noreturn]] static inline void raiseError(j_common_ptr cinfo, const char* text) {
  auto* errors = reinterpret_cast<KivJpegErrorManager*>(cinfo->err);
  snprintf(errors->message, sizeof errors->message, "%s", text);
  errors->ownError = true;
  (*cinfo->err->error_exit)(cinfo);
  abort();  // error_exit does not return
}

// --- the record header and the call guard -----------------------------------------

// Slots after the binding layer's: the source or destination object and the
// byte array of the current window, so that the engine traces (and moves) them.
enum { kSlotCallbacks = KIV_SLOT_FIRST_FREE, kSlotWindow, kSlotCount };

#define KIV_CODEC_CLASS_FLAGS KIV_CLASS_FLAGS_SLOTS(kSlotCount)

// What both codec records start with.
struct KivCodec {
  JSContext* context;                // context of the call that started libjpeg; callbacks use it
  int32_t capacity;                  // last window capacity read
  int32_t offset;                    // last window offset read
  KivByteArray* byteData;            // last window byte array read
  KivJpegErrorManager errorManager;  // libjpeg's, and where its errors unwind to
  JSObject* const* self;             // the rooted codec object while libjpeg runs
  bool live;                         // the libjpeg object is created
  bool busy;                         // inside a libjpeg call (callbacks may run script)
};

// The record of `this`, pinned for the call, or false with the failure
// reported: no record, or a call from inside one of this codec's own
// callbacks, which would run libjpeg re-entrantly on the same object.
template <class Record>
KIV_JSAPI_RETURN static inline bool kiv_codecThis(KivCall& call, const KivBinding& binding, Record** rec,
                                                  int line = __builtin_LINE()) {
  if (!call.self(binding, rec, line)) return false;
  if (!(*rec)->codec.busy) return true;
  return call.fail(line, "%s called from one of its own callbacks", binding.cls->name);
}

// Marks the start of a libjpeg call; `self` must stay rooted until kiv_codecEnd.
static inline void kiv_codecBegin(KivCodec* codec, const JS::RootedObject& self) {
  codec->self = self.address();
  codec->busy = true;
  codec->errorManager.ownError = false;
}

static inline void kiv_codecEnd(KivCodec* codec) {
  codec->busy = false;
  codec->self = nullptr;
}

// close() of either codec: a second close ends the script; a close from a
// callback is refused, since libjpeg is still running on the record.
template <class Record>
static inline bool kiv_codecClose(KivCall& call, const KivBinding& binding) {
  Record* rec;
  if (!call.selfOrEnd(binding, &rec, KIV_ERROR, "cannot get private data")) return false;
  if (rec->codec.busy) return call.report("%s called from one of its own callbacks", binding.cls->name);
  JS::HandleObject obj = call.thisObject();
  JS::SetReservedSlot(obj, kSlotCallbacks, JS::UndefinedValue());
  JS::SetReservedSlot(obj, kSlotWindow, JS::UndefinedValue());
  // Released when this call returns, so the finalizer never frees it twice.
  return call.closeOrEnd(binding, KIV_ERROR, "cannot get private data");
}

static inline void kiv_codecFinalize(JSObject* obj, const KivBinding& binding) {
  void* rec = kiv_getPrivate(obj, binding.cls);
  if (rec) binding.release(rec);
}

// --- arguments -----------------------------------------------------------------

// A byte-array argument: undefined or null is "cannot get private", any
// other value that is not a byte array "invalid null byte array". Being an
// argument, the array stays alive and in place for the call.
static inline KivByteArray* kiv_jpegByteArrayArgument(KivCall& call, JS::HandleValue v,
                                                      int line = __builtin_LINE()) {
  if (v.isNullOrUndefined()) {
    (void)call.failClosed(line);
    return nullptr;
  }
  KivByteArray* array = kiv_getByteArray(v);
  if (!array) (void)call.report("invalid null byte array");
  return array;
}

// --- windows ---------------------------------------------------------------------

enum WindowStatus { kWindowRead, kWindowMissing, kWindowFailed };

// The three properties that name a window, in the order they are read.
struct KivWindowNames {
  const char* capacity;
  const char* offset;
  const char* byteArray;
};

// An exception from a property read or conversion goes to the handler.
static inline void kiv_jpegHandlePending(JSContext* cx) {
  JS::RootedValue exception(cx);
  if (JS_GetPendingException(cx, &exception)) {
    JS_ClearPendingException(cx);
    kiv_handleException(cx, exception);
  }
}

static inline WindowStatus kiv_jpegReadInt32(JSContext* cx, JS::HandleObject obj, const char* name,
                                             int32_t* out) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v) || (!v.isUndefined() && !JS::ToInt32(cx, v, out))) {
    kiv_jpegHandlePending(cx);
    return kWindowFailed;
  }
  if (v.isUndefined()) {
    KIV_LOG(KIV_ERROR, "Property not found");
    return kWindowMissing;
  }
  return kWindowRead;
}

// Reads capacity, offset, then byte array of `holder`; values read before a
// failing step stay stored. The byte array goes into `self`'s slot
// `windowSlot`, since libjpeg keeps a pointer into it until the next window.
static inline WindowStatus kiv_jpegReadWindow(JSContext* cx, JS::HandleObject self, unsigned windowSlot,
                                              JS::HandleObject holder, const KivWindowNames& names,
                                              int32_t* capacity, int32_t* offset, KivByteArray** byteData) {
  WindowStatus status = kiv_jpegReadInt32(cx, holder, names.capacity, capacity);
  if (status != kWindowRead) return status;
  status = kiv_jpegReadInt32(cx, holder, names.offset, offset);
  if (status != kWindowRead) return status;
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, holder, names.byteArray, &v)) {
    kiv_jpegHandlePending(cx);
    return kWindowFailed;
  }
  if (v.isUndefined()) {
    KIV_LOG(KIV_ERROR, "Property not found");
    return kWindowMissing;
  }
  KivByteArray* array = kiv_getByteArray(v);
  if (!array) {
    KIV_LOG(KIV_ERROR, "Invalid Byte Array");
    return kWindowFailed;
  }
  *byteData = array;
  JS::SetReservedSlot(self, windowSlot, v);
  return kWindowRead;
}

// False, with `text` saying why, when [offset, offset + capacity) is not
// inside the array; `what` names the window ("source", "destination").
static inline bool kiv_jpegWindowInside(const KivByteArray* array, int32_t offset, int32_t capacity,
                                        const char* what, char* text, size_t size) {
  if (capacity >= 0 && offset >= 0 && static_cast<uint64_t>(offset) <= array->size &&
      static_cast<uint64_t>(capacity) <= array->size - static_cast<uint64_t>(offset))
    return true;
  snprintf(text, size, "%s window out of bounds (offset %d, capacity %d, size %zu)", what, offset, capacity,
           array->size);
  return false;
}
