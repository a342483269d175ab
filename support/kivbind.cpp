// The binding layer: this-records pinned for the call, argument counts,
// conversions and failure reports. Log lines carry the calling source's name
// and line, so each class's lines read as its own.
#include "kivbind.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <js/Object.h>

#include "kivapi.h"
#include "kivcommon.h"
#include "kivlog.h"

namespace {

// Formats in at most two passes. The first vsnprintf uses up `ap`, so a second pass needs the copy
// taken beforehand. A 600-character result gives n = 600, so the string grows to 601 for the
// terminator, is filled, then is cut back to 600.
std::string formatText(const char* format, va_list ap) {
  char small[512];
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, format, ap);
  std::string text;
  // n leaves out the terminator, so 511 characters still fit in `small` and 512 do not. A negative
  // n (format error) falls through both branches and yields an empty string.
  if (n >= static_cast<int>(sizeof small)) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  } else if (n > 0) {
    text = small;
  }
  va_end(again);
  return text;
}

}  // namespace

// Only self() and selfOrEnd() set `pinned_`; a call that merely closes has nothing to undo here.
// kiv_unpin answers a record only if the object was closed meanwhile and this was the last pin.
// `pinned_` is a bare pointer, so the binding must outlive the call.
KivCall::~KivCall() {
  if (!pinned_) return;
  void* record = kiv_unpin(self_);
  if (record && pinned_->release) pinned_->release(record);
}

void* KivCall::lookUp(const KivBinding& binding) {
  if (!args.thisv().isObject()) return nullptr;
  JSObject* obj = &args.thisv().toObject();
  // The exact class comparison comes first because kiv_getPrivate, given a descriptor class, would
  // accept an object of any other descriptor class too.
  void* record = binding.anyDescriptor              ? kiv_getDescriptor(obj)
                 : JS::GetClass(obj) == binding.cls ? kiv_getPrivate(obj, binding.cls)
                                                    : nullptr;
  if (record) self_ = obj;
  return record;
}

bool KivCall::noPrivate(int line) {
  if (kiv_logEnabled(KIV_DEBUG)) kiv_log(KIV_DEBUG, line, source_, "cannot get private");
  kiv_reportError(cx, "cannot get private");
  return false;
}

bool KivCall::selfRecord(const KivBinding& binding, void** record, int line) {
  *record = lookUp(binding);
  if (!*record) return noPrivate(line);
  // A nested self() on the same call keeps the one pin.
  if (!pinned_) {
    kiv_pin(self_);
    pinned_ = &binding;
  }
  return true;
}

bool KivCall::selfRecordOrEnd(const KivBinding& binding, void** record, int32_t level, const char* message,
                              int line) {
  *record = lookUp(binding);
  if (!*record) {
    if (kiv_logEnabled(level)) kiv_log(level, line, source_, "%s", message);
    return false;
  }
  if (!pinned_) {
    kiv_pin(self_);
    pinned_ = &binding;
  }
  return true;
}

bool KivCall::open(int line) {
  // `self_` stays null until a lookup succeeds, so open() before self() fails as a closed object
  // does.
  if (self_ && !kiv_isClosed(self_)) return true;
  return noPrivate(line);
}

static bool closeThis(KivCall& call, JS::HandleObject self, const KivBinding& binding, void* record) {
  // `record` was read before this step, which clears the slot. If this same call pinned the object
  // through self(), the answer is false and its own destructor does the release.
  if (kiv_closePinned(self) && binding.release) binding.release(record);
  call.args.rval().setUndefined();
  return true;
}

bool KivCall::close(const KivBinding& binding, int line) {
  void* record = lookUp(binding);
  if (!record) return noPrivate(line);
  return closeThis(*this, self_, binding, record);
}

bool KivCall::closeOrEnd(const KivBinding& binding, int32_t level, const char* message, int line) {
  void* record = lookUp(binding);
  if (!record) {
    if (kiv_logEnabled(level)) kiv_log(level, line, source_, "%s", message);
    return false;
  }
  return closeThis(*this, self_, binding, record);
}

bool KivCall::count(unsigned expected, int line) {
  if (args.length() == expected) return true;
  int found = static_cast<int>(args.length());
  if (kiv_logEnabled(KIV_DEBUG))
    kiv_log(KIV_DEBUG, line, source_, "invalid argument count (found %d, expected %d)", found,
            static_cast<int>(expected));
  kiv_reportError(cx, "invalid argument count (found %d, expected %d)", found, static_cast<int>(expected));
  return false;
}

// Both bounds are inclusive: with low 1 and high 3, counts 1, 2 and 3 pass.
bool KivCall::countRange(unsigned low, unsigned high, int line) {
  unsigned found = args.length();
  if (found >= low && found <= high) return true;
  if (kiv_logEnabled(KIV_DEBUG))
    kiv_log(KIV_DEBUG, line, source_, "invalid argument count (found %u, expected %d-%d)", found,
            static_cast<int>(low), static_cast<int>(high));
  kiv_reportError(cx, "invalid argument count (found %u, expected %d-%d)", found, static_cast<int>(low),
                  static_cast<int>(high));
  return false;
}

bool KivCall::convert(const char* message, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The list goes by address, and va_end stays here with its va_start. Conversion can run a
  // script's valueOf that closes the object, so ask open() before using the record again.
  bool ok = kiv_convertArgumentsVA(cx, args, false, format, &ap);
  va_end(ap);
  if (!ok) kiv_reportError(cx, "%s", message);
  return ok;
}

bool KivCall::convertExact(const char* message, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = kiv_convertArgumentsVA(cx, args, true, format, &ap);
  va_end(ap);
  if (!ok) kiv_reportError(cx, "%s", message);
  return ok;
}

bool KivCall::fail(int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = formatText(format, ap);
  va_end(ap);
  if (kiv_logEnabled(KIV_DEBUG)) kiv_log(KIV_DEBUG, line, source_, "%s", text.c_str());
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  kiv_reportError(cx, "%s", text.c_str());
  return false;
}

bool KivCall::report(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = formatText(format, ap);
  va_end(ap);
  kiv_reportError(cx, "%s", text.c_str());
  return false;
}

// For code that has no KivCall at hand: the caller supplies the context and source name that
// fail() takes from the call.
bool kiv_failAt(JSContext* cx, const char* source, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = formatText(format, ap);
  va_end(ap);
  if (kiv_logEnabled(KIV_DEBUG)) kiv_log(KIV_DEBUG, line, source, "%s", text.c_str());
  kiv_reportError(cx, "%s", text.c_str());
  return false;
}
