// The native errors of the local session and the process's database
// registry. One constant per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Connect: a later session of an open encrypted database gave another password.
inline constexpr TKSTError kErrSessionPasswordInvalid{20298, "Database password is invalid."};
// CreateDatabase while the process has the database open.
inline constexpr TKSTError kErrCreateDatabaseOpen{20092, "Cannot create database. Database is already open"};

// Codes of this layer's own.
// A session used while no engine start has set up the registry.
inline constexpr TKSTError kErrRegistryNotStarted{30735, "Database Engine is not initialized"};
// A second registry while one is set up.
inline constexpr TKSTError kErrRegistryStartedTwice{30736, "Database registry is already started"};
// A database operation of a session that is not connected.
inline constexpr TKSTError kErrSessionNotConnected{30737, "Database session is not connected"};
// A connect to a database object that a session holds to itself (a repair or
// a copy of the database runs on it): refused until that session lets it go.
inline constexpr TKSTError kErrDatabaseHeld{
    30738, "Database file '%s' is being repaired or copied: it cannot be opened until that has ended"};

}  // namespace kst
