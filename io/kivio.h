// Shared between the io plug-in's sources.
#pragma once

#include <jsapi.h>

#include "kivapi.h"

extern const JSClass kiv_FileDesc_class;
extern const JSClass kiv_StaticFileDesc_class;

int kiv_cfiledesc_init(Registrar* registrar);

// Zero-terminated table of the library functions (kiviow).
extern const JSFunctionSpec kiv_io_functions[];
