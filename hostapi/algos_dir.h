// Where the plug-in's algorithm files (OpenCL kernel sources) live.
#pragma once

#include "hostapi/export.h"

// Writes the algorithms directory, without a trailing separator, into buffer:
// the server-wide "AlgosDir" setting (section "Main" of the resource accessor)
// when set, else the "algos" folder beside the loaded liblensward.so, else
// beside the shared object (or executable) that makes the call. Returns the length written; 0 with buffer "" (when size
// > 0) when the path does not fit or cannot be found.
HOSTAPI_EXPORT int GetAlgosDirCore(char* buffer, int size);
