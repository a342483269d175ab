// Geometry functions of the jpeg library, registered by kivjpeg.cpp.
#pragma once

#include <jsapi.h>

bool kiv_jpeg_transform(JSContext* cx, unsigned argc, JS::Value* vp);
bool kiv_jpeg_resample(JSContext* cx, unsigned argc, JS::Value* vp);
