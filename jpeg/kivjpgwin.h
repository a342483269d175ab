// Shared by the two codecs (kivcjpgc, kivcjpgd): the window a script object
// names through three properties, byte-array arguments, and the error manager
// that unwinds a failed libjpeg call back to the method that made it.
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

// libjpeg's standard handler would end the process: print its message as that
// handler does, keep the text for the script, and unwind instead.
static inline void my_error_exit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<KivJpegErrorManager*>(cinfo->err);
  KIV_LOG(KIV_TRACE, "my_error_exit()");
  if (!errors->ownError) {
    (*cinfo->err->output_message)(cinfo);
    (*cinfo->err->format_message)(cinfo, errors->message);
  }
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

// --- arguments -----------------------------------------------------------------

static inline void kiv_jpegNoPrivate(JSContext* cx) {
  KIV_LOG(KIV_DEBUG, "cannot get private");
  kiv_reportError(cx, "cannot get private");
}

// A byte-array argument: undefined or null is "cannot get private", any
// other value that is not a byte array "invalid null byte array".
static inline KivByteArray* kiv_jpegByteArrayArgument(JSContext* cx, JS::HandleValue v) {
  if (v.isNullOrUndefined()) {
    kiv_jpegNoPrivate(cx);
    return nullptr;
  }
  KivByteArray* array = kiv_getByteArray(v);
  if (!array) kiv_reportError(cx, "invalid null byte array");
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
