// Free physical memory as the engine's page caches size themselves by it.
#pragma once

#include <cstdint>

namespace platform {

// Available physical memory in bytes, capped at 2^31 - 1 as a 32-bit
// process saw it. One reading serves all callers for a quarter of a second.
int64_t AvailablePhysicalMemory();

}  // namespace platform
