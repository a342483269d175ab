// Where a set's maker note was written for. A note's bytes travel through
// the tree unchanged, but many makers' notes hold offsets counted from the
// TIFF header of the block they were written into, in that block's byte
// order: moved to another place or another order, they point at the wrong
// bytes. A Data object keeps the place (offset and byte order) its note's
// bytes were made for; save moves such a note's offsets to where libexif
// put it and re-encodes it in the block's order.
#define KIV_SOURCE "kivcexifnote"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jsapi.h>
#include <libexif/exif-content.h>
#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-format.h>
#include <libexif/exif-tag.h>
#include <libexif/exif-utils.h>

#include "kivapi.h"
#include "kivexif.h"
#include "kivlog.h"

// The two slots of a Data object: (offset * 2 + order) and the hash of the
// note's bytes, both as numbers; undefined when the place is not known.
enum { kSlotPlace = KIV_SLOT_FIRST_FREE, kSlotHash = KIV_SLOT_FIRST_FREE + 1 };

static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

uint32_t kiv_exif_noteHash(const uint8_t* bytes, size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a, with the size folded in
  for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 16777619u;
  return h ^ static_cast<uint32_t>(size);
}

void kiv_exif_setNotePlace(JSObject* obj, const KivNotePlace* place) {
  if (!place) {
    JS::SetReservedSlot(obj, kSlotPlace, JS::UndefinedValue());
    JS::SetReservedSlot(obj, kSlotHash, JS::UndefinedValue());
    return;
  }
  JS::SetReservedSlot(obj, kSlotPlace,
                      JS::NumberValue(static_cast<double>(place->offset) * 2 + place->order));
  JS::SetReservedSlot(obj, kSlotHash, JS::NumberValue(place->hash));
}

bool kiv_exif_getNotePlace(JSObject* obj, KivNotePlace* place) {
  JS::Value p = JS::GetReservedSlot(obj, kSlotPlace), h = JS::GetReservedSlot(obj, kSlotHash);
  if (!p.isNumber() || !h.isNumber()) return false;
  double v = p.toNumber();
  place->offset = static_cast<uint32_t>(v / 2);
  place->order = static_cast<ExifByteOrder>(static_cast<uint64_t>(v) & 1);
  place->hash = static_cast<uint32_t>(h.toNumber());
  return true;
}

ExifEntry* kiv_exif_makerNote(ExifData* data) {
  ExifContent* exif = data->ifd[EXIF_IFD_EXIF];
  ExifEntry* e = exif ? exif_content_get_entry(exif, EXIF_TAG_MAKER_NOTE) : nullptr;
  return e && e->data && e->size ? e : nullptr;
}

// The TIFF structure of a block that starts with "Exif\0\0", or of the
// first such APP1 segment of a JPEG stream.
static bool tiffOf(const uint8_t* block, size_t length, const uint8_t** tiff, size_t* size) {
  if (length >= 6 && !memcmp(block, kExifHeader, 6)) {
    *tiff = block + 6;
    *size = length - 6;
    return true;
  }
  if (length < 4 || block[0] != 0xff || block[1] != 0xd8) return false;
  for (size_t at = 2; at + 4 <= length && block[at] == 0xff;) {
    uint8_t marker = block[at + 1];
    if (marker == 0xda || marker == 0xd9) break;
    size_t segment = (static_cast<size_t>(block[at + 2]) << 8) | block[at + 3];
    if (segment < 2 || at + 2 + segment > length) break;
    if (marker == 0xe1 && segment >= 8 && !memcmp(block + at + 4, kExifHeader, 6)) {
      *tiff = block + at + 10;
      *size = segment - 8;
      return true;
    }
    at += 2 + segment;
  }
  return false;
}

// Where the maker note's value lies in a TIFF structure: its offset and
// size, and the structure's byte order.
static bool findNote(const uint8_t* t, size_t size, uint32_t* offset, uint32_t* length,
                     ExifByteOrder* order) {
  if (size < 8) return false;
  if (!memcmp(t, "II", 2))
    *order = EXIF_BYTE_ORDER_INTEL;
  else if (!memcmp(t, "MM", 2))
    *order = EXIF_BYTE_ORDER_MOTOROLA;
  else
    return false;
  // The EXIF IFD's pointer in IFD 0, then the note's entry there.
  uint32_t ifd = exif_get_long(t + 4, *order);
  for (int level = 0; level < 2; level++) {
    if (ifd < 8 || ifd > size - 2) return false;
    uint32_t count = exif_get_short(t + ifd, *order);
    if (ifd + 2 + 12ull * count > size) return false;
    bool found = false;
    for (uint32_t i = 0; i < count && !found; i++) {
      const uint8_t* e = t + ifd + 2 + 12 * i;
      uint16_t tag = exif_get_short(e, *order);
      if (level == 0 && tag == EXIF_TAG_EXIF_IFD_POINTER) {
        ifd = exif_get_long(e + 8, *order);
        found = true;
      } else if (level == 1 && tag == EXIF_TAG_MAKER_NOTE) {
        uint64_t n = static_cast<uint64_t>(exif_get_long(e + 4, *order)) *
                     exif_format_get_size(static_cast<ExifFormat>(exif_get_short(e + 2, *order)));
        uint64_t at = n <= 4 ? static_cast<uint64_t>(e + 8 - t) : exif_get_long(e + 8, *order);
        if (n == 0 || at > size || n > size - at) return false;
        *offset = static_cast<uint32_t>(at);
        *length = static_cast<uint32_t>(n);
        return true;
      }
    }
    if (!found) return false;
  }
  return false;
}

bool kiv_exif_notePlaceOfBlock(ExifData* data, const uint8_t* block, size_t length, KivNotePlace* place) {
  const uint8_t* t;
  size_t size;
  uint32_t offset, n;
  ExifByteOrder order;
  ExifEntry* note = kiv_exif_makerNote(data);
  if (!note || !tiffOf(block, length, &t, &size) || !findNote(t, size, &offset, &n, &order)) return false;
  // Only when the set's note is the block's (a set that held one keeps its own).
  if (n != note->size || memcmp(t + offset, note->data, n) != 0) return false;
  place->offset = offset;
  place->order = order;
  place->hash = kiv_exif_noteHash(note->data, note->size);
  return true;
}

// Makers whose notes are an IFD at `start` of the note with offsets from
// the block's TIFF header, in the block's byte order or one they name. The
// others (Fujifilm, Nikon's notes with a TIFF header of their own, Olympus's
// "OLYMPUS\0II", Apple) count from the note itself.
// `*own` tells whether the note names its own byte order (the version bytes
// after the header: 1 0 for Intel, 0 1 for Motorola), in `*ownOrder`.
static bool tiffRelativeNote(ExifData* data, const uint8_t* note, uint32_t size, uint32_t* start, bool* own,
                             ExifByteOrder* ownOrder) {
  *own = false;
  static const struct {
    const char* header;
    size_t length;
    uint32_t start;
  } kHeaders[] = {
      {"OLYMP\0", 6, 8},   {"SANYO\0", 6, 8},   {"EPSON\0", 6, 8},
      {"Nikon\0\1", 7, 8}, {"QVC\0\0\0", 6, 6}, {"AOC\0", 4, 6},
  };
  for (const auto& h : kHeaders)
    if (size >= h.length && !memcmp(note, h.header, h.length)) {
      *start = h.start;
      if (h.start == 8 && size >= 8 && (note[6] == 1 || note[7] == 1)) {
        *own = true;
        *ownOrder = note[6] == 1 ? EXIF_BYTE_ORDER_INTEL : EXIF_BYTE_ORDER_MOTOROLA;
      } else if (h.start == 6 && size >= 6 && (!memcmp(note + 4, "II", 2) || !memcmp(note + 4, "MM", 2))) {
        // Pentax's "AOC\0" and its order mark
        *own = true;
        *ownOrder = note[4] == 'I' ? EXIF_BYTE_ORDER_INTEL : EXIF_BYTE_ORDER_MOTOROLA;
      }
      return true;
    }
  // Canon's, Casio's first kind and Nikon's first kind are a bare IFD,
  // known by the camera's Make.
  ExifEntry* make =
      data->ifd[EXIF_IFD_0] ? exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_MAKE) : nullptr;
  if (!make || !make->data || make->format != EXIF_FORMAT_ASCII) return false;
  std::string text(reinterpret_cast<const char*>(make->data),
                   strnlen(reinterpret_cast<const char*>(make->data), make->size));
  if (text.rfind("Canon", 0) == 0 || text.rfind("CASIO", 0) == 0 ||
      (text.rfind("NIKON", 0) == 0 && !(size >= 5 && !memcmp(note, "Nikon", 5)))) {
    *start = 0;
    return true;
  }
  return false;
}

// Swaps the bytes of each `width`-byte component of [p, p + n).
static void swapComponents(uint8_t* p, uint32_t n, unsigned width) {
  if (width < 2) return;
  for (uint32_t i = 0; i + width <= n; i += width)
    for (unsigned a = 0, b = width - 1; a < b; a++, b--) std::swap(p[i + a], p[i + b]);
}

// The note's IFD, written for offset `from` in order `fromOrder`, rewritten
// in place for offset `to` in order `toOrder`. Values that lie outside the
// note cannot come along and keep their numbers.
static void moveNote(uint8_t* note, uint32_t size, uint32_t start, uint32_t from, uint32_t to,
                     ExifByteOrder fromOrder, ExifByteOrder toOrder) {
  if (start > size || size - start < 2) return;
  uint32_t count = exif_get_short(note + start, fromOrder);
  if (start + 2 + 12ull * count + 4 > size) {
    KIV_LOG(KIV_DEBUG, "maker note IFD of %u entries does not fit the note: left as it is", count);
    return;
  }
  bool swap = fromOrder != toOrder;
  // Each value byte is swapped at most once, even where values overlap.
  std::vector<bool> swapped(size, false);
  exif_set_short(note + start, toOrder, static_cast<ExifShort>(count));
  for (uint32_t i = 0; i < count; i++) {
    uint8_t* e = note + start + 2 + 12 * i;
    ExifShort tag = exif_get_short(e, fromOrder), format = exif_get_short(e + 2, fromOrder);
    ExifLong components = exif_get_long(e + 4, fromOrder);
    unsigned width = exif_format_get_size(static_cast<ExifFormat>(format));
    // the rationals are two longs each
    unsigned unit = format == EXIF_FORMAT_RATIONAL || format == EXIF_FORMAT_SRATIONAL ? 4 : width;
    uint64_t n = static_cast<uint64_t>(width) * components;
    exif_set_short(e, toOrder, tag);
    exif_set_short(e + 2, toOrder, format);
    exif_set_long(e + 4, toOrder, components);
    if (n <= 4) {
      if (swap) swapComponents(e + 8, static_cast<uint32_t>(n), unit);
      continue;
    }
    ExifLong at = exif_get_long(e + 8, fromOrder);
    uint64_t inside = static_cast<uint64_t>(at) - from;
    if (at < from || inside + n > size) {
      exif_set_long(e + 8, toOrder, at);
      continue;
    }
    exif_set_long(e + 8, toOrder, static_cast<ExifLong>(to + inside));
    if (!swap) continue;
    bool clear = true;
    for (uint64_t b = inside; b < inside + n && clear; b++) clear = !swapped[b];
    if (!clear) continue;
    swapComponents(note + inside, static_cast<uint32_t>(n), unit);
    for (uint64_t b = inside; b < inside + n; b++) swapped[b] = true;
  }
  uint8_t* next = note + start + 2 + 12 * count;
  exif_set_long(next, toOrder, exif_get_long(next, fromOrder));
}

void kiv_exif_placeNote(ExifData* data, const KivNotePlace* place, uint8_t* block, size_t length) {
  const uint8_t* t;
  size_t size;
  uint32_t offset, n;
  ExifByteOrder order;
  if (!tiffOf(block, length, &t, &size) || !findNote(t, size, &offset, &n, &order)) return;
  uint8_t* note = block + (t - block) + offset;
  if (kiv_exif_noteHash(note, n) != place->hash) return;
  if (offset == place->offset && order == place->order) return;
  uint32_t start;
  bool own;
  ExifByteOrder ownOrder;
  if (!tiffRelativeNote(data, note, n, &start, &own, &ownOrder)) return;
  if (offset == place->offset && own) return;
  KIV_LOG(KIV_DEBUG, "maker note made for offset %u (order %d) moved to %u (order %d)", place->offset,
          (int)place->order, offset, (int)order);
  // A note that names its order keeps it.
  moveNote(note, n, start, place->offset, offset, own ? ownOrder : place->order, own ? ownOrder : order);
}
