// Asks whether anybody holds a byte-range lock on a region of the database
// file, with one question to the system instead of a trial lock and its
// release.
//
// The answer is the one a trial lock would give (IsRegionLocked of
// TKSTDatabaseFile): true when another open file or this very handle holds
// a lock on some byte of the region (sessions of one process share the
// handle, and a session's neighbour in the same process counts as another
// holder), false for a free region, and false whenever the file's locking is
// switched off. The lock managers test whole ranges of other sessions' bytes
// with it on every table access, so one query per range matters there.
#pragma once

#include <cstdint>
#include <vector>

namespace kst {

class TKSTDatabaseFile;

bool QueryRegionLocked(TKSTDatabaseFile& file, int64_t position, int32_t count);

// The same answer for the region less some single bytes (`own`, ascending,
// each inside the region) that the asking session itself holds: the
// process's other locks in the region count as before, and the other open
// files are asked about the whole region with one question, since their
// answer never includes this handle's bytes.
bool QueryRegionLockedBesides(TKSTDatabaseFile& file, int64_t position, int32_t count,
                              const std::vector<int64_t>& own);

}  // namespace kst
