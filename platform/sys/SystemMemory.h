// Free physical memory as the engine's page caches size themselves by it,
// and runs of whole pages for blocks that grow large.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Available physical memory in bytes, capped at 2^31 - 1 as a 32-bit
// process saw it. One reading serves all callers for a quarter of a second.
int64_t AvailablePhysicalMemory();

// Pages of private memory that can be resized without copying: growing moves
// the page tables, not the bytes, and leaves the pages already touched in
// place. For blocks that grow by doubling to megabytes (a memory stream
// holding a BLOB), where a copy into a fresh heap block at every doubling
// costs the copy and a fault for every page of it again.
//
// Lengths are in bytes and rounded up to whole pages; a run must be given
// back with the length it was taken or last resized with. New pages read as
// zero. nullptr when the system refuses (ResizePages then leaves the old run
// as it was).
void* TakePages(size_t bytes);
void* ResizePages(void* run, size_t old_bytes, size_t new_bytes);
void GivePagesBack(void* run, size_t bytes) noexcept;

}  // namespace platform
