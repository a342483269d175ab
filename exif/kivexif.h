// What the sources of the exif plug-in share: the Data class record, the
// natives that live outside kivcexifdata, and the registration functions.
#pragma once

#include <jsapi.h>
#include <libexif/exif-data.h>

#include "kivapi.h"
#include "kivbind.h"

extern const JSClass kiv_exif_Data_class;

// The source name the class's lookups log with, wherever its natives live.
#define KIV_EXIF_DATA_SOURCE "kivcexifdata"

// The set behind `this`, pinned until the call returns; none: DEBUG "cannot
// get private" (logged as the class's) and its report.
KIV_JSAPI_RETURN bool kiv_exif_selfData(KivCall& call, ExifData** data);

// toObject() and fromObject(tree, fix) of Data (kivcexiftree).
bool kiv_exif_Data_toObject(JSContext* cx, unsigned argc, JS::Value* vp);
bool kiv_exif_Data_fromObject(JSContext* cx, unsigned argc, JS::Value* vp);

int kiv_cexifdata_init(Registrar* registrar);

// Where a set's maker note bytes were made for (kivcexifnote): the offset of
// its value from the TIFF header and that block's byte order, with a hash of
// the bytes, kept in two reserved slots of the Data object.
struct KivNotePlace {
  uint32_t offset;
  ExifByteOrder order;
  uint32_t hash;
};
// Reserved slots of a Data object, beside the binding's own.
#define KIV_EXIF_DATA_SLOTS (KIV_SLOT_FIRST_FREE + 2)
uint32_t kiv_exif_noteHash(const uint8_t* bytes, size_t size);
// The set's MakerNote entry with its value, or null.
ExifEntry* kiv_exif_makerNote(ExifData* data);
void kiv_exif_setNotePlace(JSObject* obj, const KivNotePlace* place);  // null forgets it
bool kiv_exif_getNotePlace(JSObject* obj, KivNotePlace* place);
// The place of the block's note when the set's note is that note.
bool kiv_exif_notePlaceOfBlock(ExifData* data, const uint8_t* block, size_t length, KivNotePlace* place);
// In a block saved from `data`: a note made for `place` that libexif put
// elsewhere, or into another byte order, gets its offsets and order there.
void kiv_exif_placeNote(ExifData* data, const KivNotePlace* place, uint8_t* block, size_t length);
int kiv_cexifloader_init(Registrar* registrar);

// The (byteArray, offset, length) arguments of load, save and write: checked
// in the order every caller shares, the TRACE line "<native>(offset, length)"
// written, and the window checked against the array. False with an error
// reported (or an exception from a conversion pending).
KIV_JSAPI_RETURN bool kiv_exif_byteWindow(KivCall& call, const char* native, int line, uint8_t** window,
                                          uint32_t* offset, uint32_t* length);
