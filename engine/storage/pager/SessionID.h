// `TKSTSessionID`: the number by which the storage engine tells sessions
// apart. A connected session of a disk database gets its connection slot
// (0, 1, ...); the database's own structural work (creating, deleting and
// renaming tables and system files) runs as kDatabaseSessionID. -1 is never
// a valid session.
#pragma once

#include <cstdint>

namespace kst {

using TKSTSessionID = int32_t;

inline constexpr TKSTSessionID kDatabaseSessionID = -2;
inline constexpr TKSTSessionID kInvalidSessionID = -1;

}  // namespace kst
