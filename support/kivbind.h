// The binding layer every native goes through: its this-record, read with a
// class check and pinned for the whole call, its argument count, its
// argument conversion and its failure reports, each logged with the calling
// source's name and line.
//
// Pinning: while any native runs on an object, the object's record cannot be
// freed. A close() reached from inside such a call (a valueOf, a getter, a
// callback) marks the object closed at once, so every later lookup sees it
// closed, and the record is released when the outermost call on the object
// returns. After a step that can run script a native asks open() before it
// touches its record again.
#pragma once

#include <cstdint>

#include <jsapi.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivlog.h"

// How the records of one class family are found and released.
struct KivBinding {
  const JSClass* cls;             // the one class accepted, unless anyDescriptor
  bool anyDescriptor;             // accepts every descriptor class, of any plug-in
  void (*release)(void* record);  // frees a record whose object was closed
};

// One native call. Declare it first; its destructor ends the pin.
class KivCall {
 public:
  KivCall(JSContext* cx, unsigned argc, JS::Value* vp, const char* source)
      : cx(cx), args(JS::CallArgsFromVp(argc, vp)), source_(source), self_(cx) {}
  ~KivCall();
  KivCall(const KivCall&) = delete;
  KivCall& operator=(const KivCall&) = delete;

  // The this-record, pinned until the call returns. None (wrong class,
  // prototype, closed): DEBUG "cannot get private" and its report.
  template <class T>
  KIV_JSAPI_RETURN bool self(const KivBinding& binding, T** record, int line = __builtin_LINE()) {
    void* raw = nullptr;
    bool ok = selfRecord(binding, &raw, line);
    *record = static_cast<T*>(raw);
    return ok;
  }
  // The same lookup where the class's own failure differs: a line at `level`
  // with `message`, and no report (the script cannot catch it).
  template <class T>
  KIV_JSAPI_RETURN bool selfOrEnd(const KivBinding& binding, T** record, int32_t level, const char* message,
                                  int line = __builtin_LINE()) {
    void* raw = nullptr;
    bool ok = selfRecordOrEnd(binding, &raw, level, message, line);
    *record = static_cast<T*>(raw);
    return ok;
  }

  // Still open after a step that may have run script; otherwise fails as a
  // closed object does: DEBUG "cannot get private" and its report.
  KIV_JSAPI_RETURN bool open(int line = __builtin_LINE());
  // Fails as a closed object does, whatever the object's state.
  KIV_JSAPI_RETURN bool failClosed(int line = __builtin_LINE()) { return noPrivate(line); }

  // close(): clears the this-record and releases it, or, while an outer
  // call holds it, marks the object closed and leaves the release to that
  // call. Fails like self() when the object is closed already.
  KIV_JSAPI_RETURN bool close(const KivBinding& binding, int line = __builtin_LINE());
  KIV_JSAPI_RETURN bool closeOrEnd(const KivBinding& binding, int32_t level, const char* message,
                                   int line = __builtin_LINE());

  // Exactly `expected` arguments, or DEBUG and report "invalid argument
  // count (found %d, expected %d)".
  KIV_JSAPI_RETURN bool count(unsigned expected, int line = __builtin_LINE());
  // low to high arguments, or "invalid argument count (found %u, expected %d-%d)".
  KIV_JSAPI_RETURN bool countRange(unsigned low, unsigned high, int line = __builtin_LINE());

  // kiv_convertArguments (trailing undefined dropped) or the exact form;
  // failure reports `message` (no log line, as the classes have it).
  KIV_JSAPI_RETURN bool convert(const char* message, const char* format, ...);
  KIV_JSAPI_RETURN bool convertExact(const char* message, const char* format, ...);

  // A failed check: DEBUG line and report of the same text; answers false.
  KIV_JSAPI_RETURN bool fail(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A report without a log line; answers false.
  KIV_JSAPI_RETURN bool report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The source name log lines of this call carry.
  const char* source() const { return source_; }
  // The this object once self() succeeded.
  JS::HandleObject thisObject() const { return self_; }

  JSContext* const cx;
  const JS::CallArgs args;

 private:
  KIV_JSAPI_RETURN bool selfRecord(const KivBinding& binding, void** record, int line);
  KIV_JSAPI_RETURN bool selfRecordOrEnd(const KivBinding& binding, void** record, int32_t level,
                                        const char* message, int line);
  void* lookUp(const KivBinding& binding);
  bool noPrivate(int line);

  const char* source_;
  JS::Rooted<JSObject*> self_;
  const KivBinding* pinned_ = nullptr;
};

// A pixmap function's or codec's failure: logs at DEBUG where `source` says
// and reports the same text.
KIV_JSAPI_RETURN bool kiv_failAt(JSContext* cx, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
