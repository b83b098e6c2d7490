#include "engine/tracker_base_engine.h"

namespace lensward {

// The name is only a debugger aid. On this platform the only way to set it is
// to rename the calling thread, and that thread is the server's, so leave it.
void SetThreadName(uint32_t /*threadId*/, const char* /*name*/) {}

}  // namespace lensward
