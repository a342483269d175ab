// Data.toObject and Data.fromObject: a set rendered into a tree of plain
// script objects (IFD -> tag -> entry) and rebuilt from one.
#define KIV_SOURCE "kivcexiftree"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <js/Value.h>
#include <jsapi.h>
#include <libexif/exif-content.h>
#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-format.h>
#include <libexif/exif-ifd.h>
#include <libexif/exif-mem.h>
#include <libexif/exif-tag.h>
#include <libexif/exif-utils.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivexif.h"
#include "kivlog.h"

// ---- numbers in the set's byte order

// IEEE single and double values in `order`; libexif has no accessors for them.
static uint64_t getQuad(const uint8_t* p, ExifByteOrder order) {
  uint64_t first = exif_get_long(p, order), second = exif_get_long(p + 4, order);
  return order == EXIF_BYTE_ORDER_INTEL ? (second << 32) | first : (first << 32) | second;
}

static void setQuad(uint8_t* p, ExifByteOrder order, uint64_t bits) {
  ExifLong high = static_cast<ExifLong>(bits >> 32), low = static_cast<ExifLong>(bits);
  exif_set_long(p, order, order == EXIF_BYTE_ORDER_INTEL ? low : high);
  exif_set_long(p + 4, order, order == EXIF_BYTE_ORDER_INTEL ? high : low);
}

// Truncates toward zero to a signed integer of `bits` bits; NaN and values
// out of its range become its most negative value, as the x86 conversion does.
static int64_t truncateTo(double d, int bits) {
  const int64_t least = bits >= 64 ? INT64_MIN : -(static_cast<int64_t>(1) << (bits - 1));
  const double limit = std::ldexp(1.0, bits - 1);
  double t = std::trunc(d);
  if (std::isnan(t) || t < -limit || t >= limit) return least;
  return static_cast<int64_t>(t);
}

// For log lines only.
static long logNumber(double d) {
  return static_cast<long>(truncateTo(d, 64));
}

// ---- toObject

// libexif's texts are ASCII, or a camera's bytes: UTF-8 when the engine
// takes them as UTF-8, otherwise one character per byte.
static JSString* newText(JSContext* cx, const char* text) {
  JSString* s = JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(text, strlen(text)));
  if (s) return s;
  JS_ClearPendingException(cx);
  return JS_NewStringCopyZ(cx, text);
}

static bool defineNumber(JSContext* cx, JS::HandleObject obj, const char* name, double value) {
  JS::RootedValue v(cx, JS::NumberValue(value));
  return JS_DefineProperty(cx, obj, name, v, JSPROP_ENUMERATE);
}

// Component `i` of `e` as a script value: a number, or for the rational
// formats [numerator, denominator].
static bool componentValue(JSContext* cx, const ExifEntry* e, unsigned long i, unsigned width,
                           ExifByteOrder order, JS::MutableHandleValue v) {
  const uint8_t* p = e->data + i * width;
  double number = 0;
  switch (e->format) {
    case EXIF_FORMAT_BYTE:
    case EXIF_FORMAT_UNDEFINED:
      v.setInt32(p[0]);
      break;
    case EXIF_FORMAT_SBYTE:
      v.setInt32(static_cast<int8_t>(p[0]));
      break;
    case EXIF_FORMAT_SHORT:
      v.setInt32(exif_get_short(p, order));
      break;
    case EXIF_FORMAT_SSHORT:
      v.setInt32(exif_get_sshort(p, order));
      break;
    case EXIF_FORMAT_LONG:
      v.set(JS::NumberValue(static_cast<uint32_t>(exif_get_long(p, order))));
      break;
    case EXIF_FORMAT_SLONG:
      v.setInt32(exif_get_slong(p, order));
      break;
    case EXIF_FORMAT_FLOAT: {
      uint32_t bits = exif_get_long(p, order);
      float f;
      memcpy(&f, &bits, sizeof f);
      number = f;
      // Camera bytes may hold any NaN pattern; the engine takes only its own.
      v.set(JS::NumberValue(JS::CanonicalizeNaN(number)));
      break;
    }
    case EXIF_FORMAT_DOUBLE: {
      uint64_t bits = getQuad(p, order);
      memcpy(&number, &bits, sizeof number);
      v.set(JS::NumberValue(JS::CanonicalizeNaN(number)));
      break;
    }
    case EXIF_FORMAT_RATIONAL:
    case EXIF_FORMAT_SRATIONAL: {
      JS::RootedValueArray<2> pair(cx);
      if (e->format == EXIF_FORMAT_RATIONAL) {
        ExifRational r = exif_get_rational(p, order);
        pair[0].set(JS::NumberValue(static_cast<uint32_t>(r.numerator)));
        pair[1].set(JS::NumberValue(static_cast<uint32_t>(r.denominator)));
      } else {
        ExifSRational r = exif_get_srational(p, order);
        pair[0].setInt32(r.numerator);
        pair[1].setInt32(r.denominator);
      }
      if (kiv_logEnabled(KIV_DEBUG))
        kiv_log(KIV_DEBUG, __LINE__, KIV_SOURCE, "data[%d] = %ld/%ld", (int)i, logNumber(pair[0].toNumber()),
                logNumber(pair[1].toNumber()));
      JSObject* array = JS::NewArrayObject(cx, pair);
      if (!array) return false;
      v.setObject(*array);
      return true;
    }
    default:
      v.setInt32(0);
      break;
  }
  if (kiv_logEnabled(KIV_DEBUG))
    kiv_log(KIV_DEBUG, __LINE__, KIV_SOURCE, "data[%d] = %ld", (int)i, logNumber(v.toNumber()));
  return true;
}

// The value's bytes exactly as the set holds them, for the formats of
// one-byte components, where that order is the same in either byte order:
// what `value` cannot carry (an ASCII text's NULs, padding and encoding)
// travels here. The other formats' `data` already keeps every bit.
static bool defineBytes(JSContext* cx, JS::HandleObject entry, const ExifEntry* e) {
  unsigned int size = e->data ? e->size : 0;
  JS::RootedValueVector values(cx);
  if (!values.resize(size)) return false;
  for (unsigned int i = 0; i < size; i++) values[i].setInt32(e->data[i]);
  JS::RootedObject list(cx, JS::NewArrayObject(cx, values));
  return list && JS_DefineProperty(cx, entry, "bytes", list, JSPROP_ENUMERATE);
}

// The set's thumbnail as a new _native.core.ByteArray.
static JSObject* newByteArray(JSContext* cx, const uint8_t* bytes, size_t size) {
  JS::RootedObject ctor(cx, kiv_getClassObject(cx, "core", "ByteArray"));
  if (!ctor) {
    kiv_reportError(cx, "cannot find _native.core.ByteArray");
    return nullptr;
  }
  JS::RootedValue ctorValue(cx, JS::ObjectValue(*ctor));
  JS::RootedValueArray<1> args(cx);
  args[0].setNumber(static_cast<double>(size));
  JS::RootedObject array(cx);
  if (!JS::Construct(cx, ctorValue, args, &array)) return nullptr;
  KivByteArray* record = kiv_getByteArrayObject(array);
  if (!record || record->size != size) {
    kiv_reportError(cx, "cannot make a byte array of %zu bytes", size);
    return nullptr;
  }
  if (size) memcpy(record->bytes, bytes, size);
  return array;
}

static bool addEntry(JSContext* cx, JS::HandleObject ifdObj, ExifEntry* e, ExifIfd ifd, ExifByteOrder order) {
  char text[1024];
  text[0] = '\0';
  exif_entry_get_value(e, text, sizeof text);
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  // A blank text (a camera's space-filled Artist, an empty UserComment) is
  // still an entry of the photo: left out, a rebuilt set would lose it.

  // A tag unknown in this IFD (only fromObject can add one) is named by its number.
  char number[16];
  const char* name = exif_tag_get_name_in_ifd(e->tag, ifd);
  if (!name) {
    snprintf(number, sizeof number, "0x%04x", (unsigned)e->tag);
    name = number;
  }
  JS::RootedObject entry(cx, JS_NewPlainObject(cx));
  if (!entry || !JS_DefineProperty(cx, ifdObj, name, entry, JSPROP_ENUMERATE)) return false;
  JS::RootedString value(cx, newText(cx, text));
  if (!value) return false;
  if (!defineNumber(cx, entry, "components", e->components) ||
      !defineNumber(cx, entry, "format", e->format) || !defineNumber(cx, entry, "size", e->size) ||
      !defineNumber(cx, entry, "tag", e->tag) ||
      !JS_DefineProperty(cx, entry, "value", value, JSPROP_ENUMERATE))
    return false;
  KIV_LOG(KIV_DEBUG, "- entry \"%s\" tag: %d, format: %d, c: %d, s: %d value: \"%s\"", name, (int)e->tag,
          (int)e->format, (int)e->components, (int)e->size, text);

  if (e->format == EXIF_FORMAT_ASCII) {
    if (!JS_DefineProperty(cx, entry, "data", JS::NullHandleValue, JSPROP_ENUMERATE)) return false;
    return defineBytes(cx, entry, e);
  }
  // Sets only hold entries whose value covers their components; the bound
  // keeps a malformed one from being read past its end.
  unsigned long components = e->components;
  unsigned long width = exif_format_get_size(e->format);
  if (width && (!e->data || components > e->size / width)) components = e->data ? e->size / width : 0;
  // Maker notes run to thousands of components: the array is made in one step.
  JS::RootedValueVector values(cx);
  if (!values.resize(components)) return false;
  for (unsigned long i = 0; i < components; i++)
    if (!componentValue(cx, e, i, (unsigned)width, order, values[i])) return false;
  JS::RootedObject list(cx, JS::NewArrayObject(cx, values));
  if (!list || !JS_DefineProperty(cx, entry, "data", list, JSPROP_ENUMERATE)) return false;
  if (width != 1) return true;
  // BYTE and UNDEFINED data are the bytes themselves (when the value is whole).
  if ((e->format == EXIF_FORMAT_BYTE || e->format == EXIF_FORMAT_UNDEFINED) && components == e->size) {
    JS::RootedObject bytes(cx, JS::NewArrayObject(cx, values));
    return bytes && JS_DefineProperty(cx, entry, "bytes", bytes, JSPROP_ENUMERATE);
  }
  return defineBytes(cx, entry, e);
}

static bool addAllEntries(JSContext* cx, JS::HandleObject top, ExifData* data, ExifIfd ifd,
                          ExifByteOrder order) {
  const char* ifdName = exif_ifd_get_name(ifd);
  JS::RootedObject ifdObj(cx, JS_NewPlainObject(cx));
  if (!ifdObj || !JS_DefineProperty(cx, top, ifdName, ifdObj, JSPROP_ENUMERATE)) return false;
  ExifContent* content = data->ifd[ifd];
  unsigned int count = content ? content->count : 0;
  KIV_LOG(KIV_TRACE, "addAllEntries(%d, \"%s\"): %d entry(ies) to add", (int)ifd, ifdName, (int)count);
  for (unsigned int i = 0; i < count; i++)
    if (!addEntry(cx, ifdObj, content->entries[i], ifd, order)) return false;
  return true;
}

// toObject() -> {"0": {...}, "1": {...}, "EXIF": ..., "GPS": ..., "Interoperability": ...}
bool kiv_exif_Data_toObject(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_EXIF_DATA_SOURCE);
  const JS::CallArgs& args = call.args;
  ExifData* data;
  if (!kiv_exif_selfData(call, &data)) return false;
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_toObject()");
  ExifByteOrder order = exif_data_get_byte_order(data);
  JS::RootedObject top(cx, JS_NewPlainObject(cx));
  if (!top) return false;
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ifd++)
    if (!addAllEntries(cx, top, data, static_cast<ExifIfd>(ifd), order)) return false;
  // A note's bytes carry offsets for the place they were made for.
  KivNotePlace place;
  ExifEntry* note = kiv_exif_makerNote(data);
  if (note && kiv_exif_getNotePlace(&args.thisv().toObject(), &place) &&
      place.hash == kiv_exif_noteHash(note->data, note->size)) {
    JS::RootedValue v(cx);
    JS::RootedObject exifObj(cx), noteObj(cx);
    const char* name = exif_tag_get_name_in_ifd(EXIF_TAG_MAKER_NOTE, EXIF_IFD_EXIF);
    if (!JS_GetProperty(cx, top, "EXIF", &v) || !v.isObject()) return false;
    exifObj = &v.toObject();
    if (!JS_GetProperty(cx, exifObj, name, &v)) return false;
    if (v.isObject()) {
      noteObj = &v.toObject();
      if (!defineNumber(cx, noteObj, "offset", place.offset) ||
          !defineNumber(cx, noteObj, "byteOrder", place.order))
        return false;
    }
  }
  // Without the thumbnail a rebuilt set would have no IFD 1 to point at it.
  if (data->data && data->size) {
    KIV_LOG(KIV_TRACE, "thumbnail of %u byte(s)", data->size);
    JS::RootedObject thumbnail(cx, newByteArray(cx, data->data, data->size));
    if (!thumbnail || !JS_DefineProperty(cx, top, "thumbnail", thumbnail, JSPROP_ENUMERATE)) return false;
  }
  args.rval().setObject(*top);
  return true;
}

// ---- fromObject

// obj[name] when it can be read and is neither undefined nor null.
static bool readPresent(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleValue v) {
  if (!JS_GetProperty(cx, obj, name, v)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return !v.isNullOrUndefined();
}

static bool readInt(JSContext* cx, JS::HandleObject obj, const char* name, int32_t* out) {
  JS::RootedValue v(cx);
  if (!readPresent(cx, obj, name, &v)) return false;
  if (!JS::ToInt32(cx, v, out)) {
    JS_ClearPendingException(cx);
    return false;
  }
  KIV_LOG(KIV_TRACE, "%s: %d", name, *out);
  return true;
}

// A number from a script value; false (nothing pending) when it cannot be had.
static bool toNumber(JSContext* cx, JS::HandleValue v, double* out) {
  if (JS::ToNumber(cx, v, out)) return true;
  JS_ClearPendingException(cx);
  return false;
}

// The element's conversion runs script, which may fix or reload the set and
// so free or reallocate the entry's value: it is written only while the
// entry still has the buffer it was made with.
static bool sameValue(const ExifEntry* e, const uint8_t* buffer, unsigned int size, ExifFormat format) {
  if (e->data == buffer && e->size == size && e->format == format) return true;
  KIV_LOG(KIV_DEBUG, "entry changed while its value was written");
  return false;
}

// Writes one component of e's `format` at byte `position` of `buffer` (which
// has room for it); false when the entry no longer holds that buffer.
static bool writeComponent(JSContext* cx, const ExifEntry* e, uint8_t* buffer, unsigned int size,
                           size_t position, ExifFormat format, ExifByteOrder order, int j,
                           JS::HandleValue element) {
  uint8_t* p = buffer + position;
  if (format == EXIF_FORMAT_RATIONAL || format == EXIF_FORMAT_SRATIONAL) {
    // [numerator, denominator]; anything else leaves the component zero.
    double num = 0, den = 0;
    JS::RootedObject pair(cx, element.isObject() ? &element.toObject() : nullptr);
    JS::RootedValue part(cx);
    if (!pair || !JS_GetElement(cx, pair, 0, &part) || !toNumber(cx, part, &num) ||
        !JS_GetElement(cx, pair, 1, &part) || !toNumber(cx, part, &den)) {
      JS_ClearPendingException(cx);
      KIV_LOG(KIV_DEBUG, "data[%d] is not a [numerator, denominator] pair", j);
      return sameValue(e, buffer, size, format);
    }
    KIV_LOG(KIV_DEBUG, "data[%d] = %ld/%ld", j, logNumber(num), logNumber(den));
    if (!sameValue(e, buffer, size, format)) return false;
    if (format == EXIF_FORMAT_RATIONAL) {
      ExifRational r = {static_cast<ExifLong>(truncateTo(num, 64) & 0xFFFFFFFF),
                        static_cast<ExifLong>(truncateTo(den, 64) & 0xFFFFFFFF)};
      exif_set_rational(p, order, r);
    } else {
      ExifSRational r = {static_cast<ExifSLong>(truncateTo(num, 32)),
                         static_cast<ExifSLong>(truncateTo(den, 32))};
      exif_set_srational(p, order, r);
    }
    return true;
  }
  double d;
  if (!toNumber(cx, element, &d)) d = NAN;
  KIV_LOG(KIV_DEBUG, "data[%d] = %ld", j, logNumber(d));
  if (!sameValue(e, buffer, size, format)) return false;
  switch (format) {
    case EXIF_FORMAT_BYTE:
    case EXIF_FORMAT_SBYTE:
    case EXIF_FORMAT_UNDEFINED:
      p[0] = static_cast<uint8_t>(truncateTo(d, 16) & 0xFF);
      break;
    case EXIF_FORMAT_SHORT:
      exif_set_short(p, order, static_cast<ExifShort>(truncateTo(d, 32) & 0xFFFF));
      break;
    case EXIF_FORMAT_LONG:
      exif_set_long(p, order, static_cast<ExifLong>(truncateTo(d, 64) & 0xFFFFFFFF));
      break;
    case EXIF_FORMAT_SSHORT:
      exif_set_sshort(p, order, static_cast<ExifSShort>(truncateTo(d, 16)));
      break;
    case EXIF_FORMAT_SLONG:
      exif_set_slong(p, order, static_cast<ExifSLong>(truncateTo(d, 32)));
      break;
    case EXIF_FORMAT_FLOAT: {
      // Out of float range is infinity, not an undefined conversion.
      float f =
          std::isfinite(d) && std::fabs(d) > FLT_MAX ? (d > 0 ? INFINITY : -INFINITY) : static_cast<float>(d);
      uint32_t bits;
      memcpy(&bits, &f, sizeof bits);
      exif_set_long(p, order, bits);
      break;
    }
    case EXIF_FORMAT_DOUBLE: {
      uint64_t bits;
      memcpy(&bits, &d, sizeof bits);
      setQuad(p, order, bits);
      break;
    }
    default:
      break;
  }
  return true;
}

// The largest thumbnail an EXIF segment can carry: 65535 bytes of segment
// less its length field, the "Exif\0\0" header and the TIFF header.
static const uint32_t kMaxThumbnail = 65535 - 2 - 6 - 8;

// Reads a script array of byte values (integers 0..255) of exactly `size`
// elements into `out`; false, with a DEBUG line, for anything else. Runs
// before the entry exists, so getters of the array cannot reach it.
static bool readByteList(JSContext* cx, JS::HandleValue v, uint32_t size, std::vector<uint8_t>* out,
                         const char* what) {
  if (!v.isObject()) {
    KIV_LOG(KIV_DEBUG, "%s is not an array: ignored", what);
    return false;
  }
  JS::RootedObject list(cx, &v.toObject());
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, list, &length)) {
    JS_ClearPendingException(cx);
    KIV_LOG(KIV_DEBUG, "%s has no length: ignored", what);
    return false;
  }
  if (length != size) {
    KIV_LOG(KIV_DEBUG, "%s of %u element(s) for size %u: ignored", what, length, size);
    return false;
  }
  out->resize(length);
  JS::RootedValue element(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, list, i, &element)) {
      JS_ClearPendingException(cx);
      element.setUndefined();
    }
    double d = element.isNumber() ? element.toNumber() : NAN;
    if (!(d >= 0 && d <= 255 && d == std::trunc(d))) {
      KIV_LOG(KIV_DEBUG, "%s[%u] is not a byte value: ignored", what, i);
      return false;
    }
    (*out)[i] = static_cast<uint8_t>(d);
  }
  return true;
}

// A maker note's `offset` and `byteOrder`: where its bytes were made for.
static bool readPlace(JSContext* cx, JS::HandleObject entryObj, KivNotePlace* place) {
  JS::RootedValue v(cx);
  if (!readPresent(cx, entryObj, "offset", &v) || !v.isNumber()) return false;
  double offset = v.toNumber();
  if (!readPresent(cx, entryObj, "byteOrder", &v) || !v.isNumber()) return false;
  double order = v.toNumber();
  if (!(offset >= 0 && offset <= 0x7fffffff && offset == std::trunc(offset)) || !(order == 0 || order == 1)) {
    KIV_LOG(KIV_DEBUG, "maker note offset or byteOrder out of range: ignored");
    return false;
  }
  place->offset = static_cast<uint32_t>(offset);
  place->order = static_cast<ExifByteOrder>(static_cast<int>(order));
  return true;
}

// Once an added maker note has its value, the set remembers the place its
// bytes were made for (or forgets the one it had).
struct NotePlacing {
  JS::HandleObject self;
  ExifEntry* note = nullptr;
  bool known = false;
  KivNotePlace place{};
  explicit NotePlacing(JS::HandleObject s) : self(s) {}
  void hold(ExifEntry* e) {
    note = e;
    exif_entry_ref(e);
  }
  ~NotePlacing() {
    if (!note) return;
    if (known && note->parent && note->data && note->size) {
      place.hash = kiv_exif_noteHash(note->data, note->size);
      kiv_exif_setNotePlace(self, &place);
    } else {
      kiv_exif_setNotePlace(self, nullptr);
    }
    exif_entry_unref(note);
  }
};

// One entry object of an IFD object; skipped (set unchanged) when it is not
// complete or would not fit its own value buffer.
static void addFromObject(JSContext* cx, JS::HandleObject self, ExifData* data, ExifIfd ifd,
                          ExifByteOrder order, const char* name, JS::HandleObject entryObj) {
  KIV_LOG(KIV_TRACE, "entryObj " KIV_PTR, KIV_PTR_ARG(entryObj.get()));
  int32_t components, format, size, tag;
  if (!readInt(cx, entryObj, "components", &components) || !readInt(cx, entryObj, "format", &format) ||
      !readInt(cx, entryObj, "size", &size) || !readInt(cx, entryObj, "tag", &tag))
    return;

  JS::RootedValue v(cx);
  // Exact bytes, when given and of the entry's size, take the place of
  // `value` and `data`.
  std::vector<uint8_t> exact;
  bool haveExact = false;
  if (size >= 0 && readPresent(cx, entryObj, "bytes", &v))
    haveExact = readByteList(cx, v, static_cast<uint32_t>(size), &exact, "bytes");
  NotePlacing placing(self);
  const bool isNote = ifd == EXIF_IFD_EXIF && tag == EXIF_TAG_MAKER_NOTE;
  if (isNote) placing.known = readPlace(cx, entryObj, &placing.place);
  JS::RootedObject list(cx);
  if (haveExact) {
    // neither data nor value is needed
  } else if (!readPresent(cx, entryObj, "data", &v)) {
    if (format != EXIF_FORMAT_ASCII) return;
  } else {
    KIV_LOG(KIV_TRACE, "list vp " KIV_PTR, KIV_PTR_ARG(v.isObject() ? &v.toObject() : nullptr));
    list = JS::ToObject(cx, v);
    if (!list) {
      JS_ClearPendingException(cx);
      return;
    }
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, list, &length)) {
      JS_ClearPendingException(cx);
      length = 0;
    }
    if (static_cast<int64_t>(length) != components) {
      KIV_LOG(KIV_DEBUG, "components and array length do not match");
      return;
    }
  }
  KIV_LOG(KIV_TRACE, "list " KIV_PTR, KIV_PTR_ARG(list.get()));

  JS::UniqueChars text;
  if (!haveExact && readPresent(cx, entryObj, "value", &v)) {
    JS::RootedString s(cx, JS::ToString(cx, v));
    if (s) text = JS_EncodeStringToUTF8(cx, s);
    if (!text) JS_ClearPendingException(cx);
  }
  if (!haveExact && !text && format == EXIF_FORMAT_ASCII) return;
  const char* value = text ? text.get() : "";
  KIV_LOG(KIV_DEBUG, "entry");
  KIV_LOG(KIV_DEBUG, "- entry \"%s\" tag: %d, format: %d, c: %d, s: %d value: \"%s\"", name, tag, format,
          components, size, value);

  // libexif's enumerations hold its own formats and 16-bit tags only: any
  // other number would make an invalid enumerator (and no EXIF entry).
  if (format < EXIF_FORMAT_BYTE || format > EXIF_FORMAT_DOUBLE || tag < 0 || tag > 0xFFFF) {
    KIV_LOG(KIV_DEBUG, "unknown format %d or tag %d", format, tag);
    return;
  }
  // The value buffer holds `size` bytes: refuse what would not fit in it.
  const int64_t width = exif_format_get_size(static_cast<ExifFormat>(format));
  if (size < 0) {
    KIV_LOG(KIV_DEBUG, "negative size %d", size);
    return;
  }
  if (components < 0 || components * width > size) {
    KIV_LOG(KIV_DEBUG, "%d component(s) of %d byte(s) do not fit in size %d", components, (int)width, size);
    return;
  }
  // The text is copied without its NUL: a text of exactly `size` bytes fits
  // (cameras write such unterminated entries).
  if (!haveExact && format == EXIF_FORMAT_ASCII && static_cast<int64_t>(strlen(value)) > size) {
    KIV_LOG(KIV_DEBUG, "value of %d byte(s) does not fit in size %d", (int)strlen(value), size);
    return;
  }

  ExifMem* mem = exif_mem_new_default();
  ExifEntry* e = mem ? exif_entry_new_mem(mem) : nullptr;
  if (!e) {
    KIV_LOG(KIV_ERROR, "cannot create EXIF entry");
    if (mem) exif_mem_unref(mem);
    return;
  }
  e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
  if (!e->data && size > 0) {
    KIV_LOG(KIV_ERROR, "cannot allocate %d byte(s)", size);
    exif_entry_unref(e);
    exif_mem_unref(mem);
    return;
  }
  e->tag = static_cast<ExifTag>(tag);
  e->format = static_cast<ExifFormat>(format);
  e->components = static_cast<unsigned long>(components);
  e->size = static_cast<unsigned int>(size);
  ExifContent* content = data->ifd[ifd];
  exif_content_add_entry(content, e);
  // libexif refuses a second entry of one tag; the refused one dies with our
  // reference. An added one is held until its value is written.
  bool added = e->parent == content;
  exif_mem_unref(mem);
  if (!added) {
    exif_entry_unref(e);
    return;
  }
  if (isNote) placing.hold(e);

  if (haveExact) {
    if (size) memcpy(e->data, exact.data(), exact.size());
    exif_entry_unref(e);
    return;
  }
  if (format == EXIF_FORMAT_ASCII) {
    memcpy(e->data, value, strlen(value));
    exif_entry_unref(e);
    return;
  }
  KIV_LOG(KIV_DEBUG, "process %d component(s)", components);
  uint8_t* const buffer = e->data;
  const unsigned int bufferSize = e->size;
  const ExifFormat entryFormat = e->format;
  size_t position = 0;
  JS::RootedValue element(cx);
  for (int32_t j = 0; j < components; j++) {
    if (!JS_GetElement(cx, list, static_cast<uint32_t>(j), &element)) {
      JS_ClearPendingException(cx);
      continue;
    }
    if (element.isUndefined()) continue;
    if (!writeComponent(cx, e, buffer, bufferSize, position, entryFormat, order, j, element)) break;
    position += width;
  }
  exif_entry_unref(e);
}

static void addIfd(JSContext* cx, JS::HandleObject self, ExifData* data, ExifIfd ifd, ExifByteOrder order,
                   JS::HandleObject ifdObj) {
  JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
  if (!JS_Enumerate(cx, ifdObj, &ids)) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedValue idValue(cx), entryValue(cx);
  JS::RootedString idString(cx);
  JS::RootedObject entryObj(cx);
  for (size_t i = 0; i < ids.length(); i++) {
    KIV_LOG(KIV_TRACE, "next property");
    JS::UniqueChars name;
    if (JS_IdToValue(cx, ids[i], &idValue) && (idString = JS::ToString(cx, idValue)))
      name = JS_EncodeStringToUTF8(cx, idString);
    if (!name) {
      JS_ClearPendingException(cx);
      continue;
    }
    KIV_LOG(KIV_TRACE, "entry name \"%s\"", name.get());
    if (!JS_GetPropertyById(cx, ifdObj, ids[i], &entryValue)) {
      JS_ClearPendingException(cx);
      continue;
    }
    if (!entryValue.isObject()) continue;
    entryObj = &entryValue.toObject();
    addFromObject(cx, self, data, ifd, order, name.get(), entryObj);
  }
}

// The tree's `thumbnail`: a ByteArray, a Uint8Array or an array of byte
// values, copied out; absent (null or undefined) leaves *have false. Reports
// an error, before the set is touched, for anything else.
static bool readThumbnail(JSContext* cx, JS::HandleObject tree, std::vector<uint8_t>* out, bool* have) {
  JS::RootedValue v(cx);
  *have = false;
  if (!tree || !JS_GetProperty(cx, tree, "thumbnail", &v)) return tree ? false : true;
  if (v.isNullOrUndefined()) return true;
  const char* bad = "thumbnail must be a ByteArray, a Uint8Array or an array of byte values";
  if (!v.isObject()) {
    kiv_reportError(cx, "%s", bad);
    return false;
  }
  JS::RootedObject obj(cx, &v.toObject());
  if (KivByteArray* array = kiv_getByteArrayObject(obj)) {
    if (array->size > kMaxThumbnail) {
      kiv_reportError(cx, "thumbnail of %zu bytes does not fit an EXIF segment (at most %u)", array->size,
                      kMaxThumbnail);
      return false;
    }
    out->assign(array->bytes, array->bytes + array->size);
  } else if (JS_IsUint8Array(obj)) {
    size_t length = JS_GetTypedArrayLength(obj);
    if (length > kMaxThumbnail) {
      kiv_reportError(cx, "thumbnail of %zu bytes does not fit an EXIF segment (at most %u)", length,
                      kMaxThumbnail);
      return false;
    }
    JS::AutoCheckCannotGC nogc;
    bool shared;
    const uint8_t* bytes = JS_GetUint8ArrayData(obj, &shared, nogc);
    out->assign(bytes, bytes + length);
  } else {
    bool isArray = false;
    uint32_t length = 0;
    if (!JS::IsArrayObject(cx, obj, &isArray) || !isArray || !JS::GetArrayLength(cx, obj, &length)) {
      JS_ClearPendingException(cx);
      kiv_reportError(cx, "%s", bad);
      return false;
    }
    if (length > kMaxThumbnail) {
      kiv_reportError(cx, "thumbnail of %u bytes does not fit an EXIF segment (at most %u)", length,
                      kMaxThumbnail);
      return false;
    }
    JS::RootedValue vv(cx, v);
    if (!readByteList(cx, vv, length, out, "thumbnail")) {
      kiv_reportError(cx, "%s", bad);
      return false;
    }
  }
  *have = true;
  return true;
}

// Replaces the set's thumbnail; an empty one removes it. libexif frees the
// thumbnail with its default manager, which is the C library's.
static void setThumbnail(ExifData* data, const std::vector<uint8_t>& bytes) {
  unsigned char* copy = nullptr;
  if (!bytes.empty()) {
    copy = static_cast<unsigned char*>(malloc(bytes.size()));
    if (!copy) {
      KIV_LOG(KIV_ERROR, "cannot allocate %zu byte(s)", bytes.size());
      return;
    }
    memcpy(copy, bytes.data(), bytes.size());
  }
  free(data->data);
  data->data = copy;
  data->size = static_cast<unsigned int>(bytes.size());
  KIV_LOG(KIV_TRACE, "thumbnail of %u byte(s) set", data->size);
}

// fromObject(tree, fix = false) -> undefined; adds the tree's entries to the set
bool kiv_exif_Data_fromObject(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_EXIF_DATA_SOURCE);
  const JS::CallArgs& args = call.args;
  // The walk runs the tree's getters, which may close this set: pinned, it
  // stays the set the walk fills until the call returns, as for load and save.
  ExifData* data;
  if (!kiv_exif_selfData(call, &data)) return false;
  if (args.length() < 1 || args.length() > 2) {
    KIV_LOG(KIV_DEBUG, "invalid argument count (found %d, expected %d)", (int)args.length(), 1);
    return call.report("invalid argument count (found %d, expected %d)", (int)args.length(), 1);
  }
  JS::RootedObject self(cx, &args.thisv().toObject());
  JS::RootedObject tree(cx);
  bool fix = false;
  if (!call.convert("invalid arguments", "o/b", &tree, &fix)) return false;
  KIV_LOG(KIV_TRACE, "kiv_exif_Data_fromObject(%s)", fix ? "true" : "false");
  std::vector<uint8_t> thumbnail;
  bool haveThumbnail = false;
  if (!readThumbnail(cx, tree, &thumbnail, &haveThumbnail)) return false;
  if (haveThumbnail) setThumbnail(data, thumbnail);
  ExifByteOrder order = exif_data_get_byte_order(data);
  JS::RootedValue v(cx);
  JS::RootedObject ifdObj(cx);
  for (int ifd = 0; ifd < EXIF_IFD_COUNT && tree; ifd++) {
    const char* ifdName = exif_ifd_get_name(static_cast<ExifIfd>(ifd));
    KIV_LOG(KIV_TRACE, "look for %s (%d)", ifdName, ifd);
    if (!JS_GetProperty(cx, tree, ifdName, &v)) {
      JS_ClearPendingException(cx);
      continue;
    }
    if (!v.isObject()) continue;
    ifdObj = &v.toObject();
    addIfd(cx, self, data, static_cast<ExifIfd>(ifd), order, ifdObj);
  }
  if (fix) exif_data_fix(data);
  args.rval().setUndefined();
  return true;
}
