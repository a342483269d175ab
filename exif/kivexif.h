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
int kiv_cexifloader_init(Registrar* registrar);

// The (byteArray, offset, length) arguments of load, save and write: checked
// in the order every caller shares, the TRACE line "<native>(offset, length)"
// written, and the window checked against the array. False with an error
// reported (or an exception from a conversion pending).
KIV_JSAPI_RETURN bool kiv_exif_byteWindow(KivCall& call, const char* native, int line, uint8_t** window,
                                          uint32_t* offset, uint32_t* length);
