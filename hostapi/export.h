// Symbols of the server stand-in stay visible even when included from code
// built with hidden visibility (the plug-in core).
#pragma once

#define HOSTAPI_EXPORT __attribute__((visibility("default")))
