// Native errors of the memory engine: the MEMORY database, its tables, their
// record store and their BLOB blocks. The page store's own codes are in
// engine/storage/pager/PagerErrors.h.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

inline constexpr TKSTError kErrMemoryRecordSizeZero{10011, "Invalid record size = 0"};
inline constexpr TKSTError kErrMemoryGetRecord{10019, "Error retrieving record"};
inline constexpr TKSTError kErrMemoryCreateNoFields{10025, "Error creating table - no fields were specified"};
inline constexpr TKSTError kErrMemoryConstraintType{30040, "Not implemented yet"};
inline constexpr TKSTError kErrMemoryRecordCountNil{10009, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryInsertNilManager{10010, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryInsertNilRecord{10018, "Nil pointer occured"};
inline constexpr TKSTError kErrMemorySetRecNoNil{10074, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryGetRecNoNil{10033, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryBlobShortCopy{
    10117, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
inline constexpr TKSTError kErrMemoryFreeBlobNil{10118, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryBlobBlockSizeZero{10420, "Stream block size = 0 is not allowed"};
inline constexpr TKSTError kErrMemoryReadBlobNil{10511, "Nil pointer occured"};

}  // namespace kst
