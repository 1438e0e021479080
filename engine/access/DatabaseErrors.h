// The errors of the engine's session and database components: engine
// errors with their native codes, and the texts of the component-state
// errors they raise as the dataset model's database error ("%s: %s" with
// the component's name).
#pragma once

#include <string_view>

#include "engine/core/EngineErrors.h"

namespace kst {

// Session list.
inline constexpr TKSTError kErrInvalidSessionName{20002, "Invalid session name '%s'"};
inline constexpr TKSTError kErrEngineNotInitialized{20007, "Database Engine is not initialized"};
// Database component.
inline constexpr TKSTError kErrCopyTable{20199, "Problem occured while copying table '%s': '%s'"};
inline constexpr TKSTError kErrConvertDatabase{
    20238, "Cannot convert database to the new format. Please contact %s with this issue"};

// Codes of this layer's own.
// A session or database component used while the engine is stopped.
inline constexpr TKSTError kErrEngineStopped{30800, "Database Engine is not started"};
// A repair whose rebuilt file could not take the database file's place; the
// database file is left as it was.
inline constexpr TKSTError kErrRepairReplace{
    30801, "Cannot replace database file '%s' with its repaired copy (error %d). The database file is unchanged"};
// A repair that could not keep a copy of the file as it was: it does not
// start.
inline constexpr TKSTError kErrRepairBackup{
    30805, "Cannot keep a copy of database file '%s' before repairing it (error %d). The database file is unchanged"};
// A repair or a copy of a database file that another user (another
// process, or another database component of this process) has open: it
// needs the file to itself from its first read to its end (a repair: until
// the rebuilt file has taken the name), so that nothing is committed to the
// file that the copy would miss.
inline constexpr TKSTError kErrDatabaseFileInUse{
    30806, "Database file '%s' is open by another user: it cannot be repaired or copied now. The database file is "
           "unchanged"};
// A repair whose rebuilt file could not be written to the disk completely.
inline constexpr TKSTError kErrRepairFlush{30802, "Cannot flush repaired database file '%s' (error %d)"};

namespace accesstext {
// Sessions.
inline constexpr std::string_view kSessionActive = "Cannot perform this operation on an active session";
inline constexpr std::string_view kSessionNameMissing = "Session name missing";
inline constexpr std::string_view kAutoSessionNameSet = "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr std::string_view kDuplicateSessionName = "Duplicate session name '%s'";
inline constexpr std::string_view kAutoSessionTwoSessions =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr std::string_view kAutoSessionExists =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";
// Database components.
inline constexpr std::string_view kDatabaseNameMissing = "Database name missing";
inline constexpr std::string_view kDatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr std::string_view kDatabaseOpenError = "Database open error";
inline constexpr std::string_view kCannotCreateDatabase = "Cannot create database";
inline constexpr std::string_view kDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr std::string_view kDatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr std::string_view kDuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr std::string_view kAlreadyInTransaction = "Database is already within a transaction";
// Prompts and the repair's wait window.
inline constexpr std::string_view kOldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current Kestrel Database "
    "format now. It is recommended to make a backup of the database before continuing.";
inline constexpr std::string_view kRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr std::string_view kRepairingDatabase = "Repairing Database...";
inline constexpr std::string_view kUnknownError = "Unknown error";
// Lines of a repair's log of its own: what a repaired file lacks, and where
// the file as it was is kept.
inline constexpr std::string_view kRepairLostRecords =
    "Table '%s': %d of its %d readable records could not be copied into the repaired file\r\n";
inline constexpr std::string_view kRepairLostTable =
    "Table '%s' is not in the repaired file: it could not be created or copied\r\n";
inline constexpr std::string_view kRepairBackupKept =
    "The database file as it was before the repair is kept as '%s'\r\n";
// Where the conversion failure sends the user.
inline constexpr std::string_view kHelpDeskAddress = "support@kestrel-db.example";
}  // namespace accesstext

}  // namespace kst
