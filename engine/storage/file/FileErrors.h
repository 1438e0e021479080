// The native errors of the database file, the disk page manager and the
// free-space maps. One constant per raising place.
//
// A failed read or write of the file is raised by TKSTDatabaseFile under the
// code of the structure being transferred (the caller passes its constant),
// with the file's read or write message; a position that cannot be set is
// raised under that same code with the set-position message.
#pragma once

#include <string_view>

#include "engine/core/EngineErrors.h"

namespace kst {

inline constexpr std::string_view kFileReadFailedText =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";
inline constexpr std::string_view kFileWriteFailedText =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";
inline constexpr std::string_view kFileNotOpenedText = "Error - database file is not opened.";
inline constexpr std::string_view kDatabaseLockedText = "Database is locked";
inline constexpr std::string_view kInUseText = "Error - database file %s is in use.";
inline constexpr std::string_view kPageNotAddressableText = "Page: %d cannot be addressed. TotalPageCount=%d";
inline constexpr std::string_view kWrongMapPageTypeText = "Wrong page type. Found '%s', but expecting: '%s'";

// ---- TKSTDatabaseFile ----------------------------------------------------------
inline constexpr TKSTError kErrCannotCreateFile{30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TKSTError kErrCannotOpenFile{30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TKSTError kErrCannotCloseFile{30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TKSTError kErrUnknownAccessMode{30366, "Unknown Access mode: '%d'"};
inline constexpr TKSTError kErrUnknownShareMode{30367, "Unknown Share mode: '%d'"};
inline constexpr TKSTError kErrCannotTruncateFile{
    30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TKSTError kErrCannotGetFileSize{
    30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
// Raised under the caller's code when it gives one (reads and writes do).
inline constexpr TKSTError kErrCannotSetFilePosition{
    30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d"};
inline constexpr TKSTError kErrCannotGetFilePosition{
    30373, "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TKSTError kErrBlankFileName{30374, "Cannot create file with blank FileName"};
inline constexpr TKSTError kErrFileClosed{30376, "Cannot perform this operation (%s) on a closed file"};
inline constexpr TKSTError kErrFileOpened{30377, "Cannot perform this operation (%s) on a opened file"};
inline constexpr TKSTError kErrCannotFlushFile{
    30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};

// ---- TKSTDiskPageManager: create, open, headers -----------------------------
inline constexpr TKSTError kErrCreateWhileOpen{10461, kInUseText};
inline constexpr TKSTError kErrOpenWhileOpen{30562, kInUseText};
// CreateDatabaseFile: a page size or extent size the format cannot hold.
inline constexpr TKSTError kErrCreateGeometry{30563, "Invalid database format"};
// OpenDatabaseFile: HighestUsedPage and TotalPageCount that cannot describe a file.
inline constexpr TKSTError kErrInvalidPageCounters{30564, "Invalid database format"};
inline constexpr TKSTError kErrOpenHeaderLocked{20230, kDatabaseLockedText};
inline constexpr TKSTError kErrIncorrectPassword{30445, "Cannot open database - incorrect password"};
inline constexpr TKSTError kErrEncryptCheckBlock{30567, "Cannot encrypt the password check block"};

inline constexpr TKSTError kErrReadMainHeaderClosed{10459, kFileNotOpenedText};
inline constexpr TKSTError kErrReadMainHeader{10464, kFileReadFailedText};
inline constexpr TKSTError kErrWriteMainHeaderClosed{10460, kFileNotOpenedText};
inline constexpr TKSTError kErrWriteMainHeader{10462, kFileWriteFailedText};
inline constexpr TKSTError kErrReadEncryptionHeaderClosed{30436, kFileNotOpenedText};
inline constexpr TKSTError kErrReadEncryptionHeader{30439, kFileReadFailedText};
inline constexpr TKSTError kErrWriteEncryptionHeaderClosed{30437, kFileNotOpenedText};
inline constexpr TKSTError kErrWriteEncryptionHeader{30438, kFileWriteFailedText};
inline constexpr TKSTError kErrReadLockAreaClosed{30441, kFileNotOpenedText};
inline constexpr TKSTError kErrReadLockArea{30442, kFileReadFailedText};
inline constexpr TKSTError kErrWriteLockAreaClosed{30443, kFileNotOpenedText};
inline constexpr TKSTError kErrWriteLockArea{30444, kFileWriteFailedText};

// ---- TKSTDiskPageManager: pages -----------------------------------------------
// Page operations (get, add, release, write, commit, page count, truncate) on
// a closed file.
inline constexpr TKSTError kErrPageStoreClosed{30570, kFileNotOpenedText};
inline constexpr TKSTError kErrInvalidPageNo{10471, "Invalid PageNo = %d"};
inline constexpr TKSTError kErrReadPagePartOffset{10476, "Error - invalid page offset = %d, page size = %d"};
inline constexpr TKSTError kErrWritePagePartOffset{10477, "Error - invalid page offset = %d, page size = %d"};
inline constexpr TKSTError kErrReadPagePart{10474, kFileReadFailedText};
inline constexpr TKSTError kErrWritePagePart{10475, kFileWriteFailedText};
inline constexpr TKSTError kErrReadStoredVersion{20197, kFileReadFailedText};
inline constexpr TKSTError kErrWriteFreedMarker{20198, kFileWriteFailedText};
inline constexpr TKSTError kErrWritePage{10469, kFileWriteFailedText};
inline constexpr TKSTError kErrEncryptPage{30568, "Encrypt page error. PageNo: %d"};
inline constexpr TKSTError kErrDecryptPage{30446, "Decrypt page error. Check CRC failed. PageNo: %d"};
// ReleasePageNo: a number outside the file, refused before its freed marker is written.
inline constexpr TKSTError kErrReleaseNotAddressable{30569, kPageNotAddressableText};

// ---- TKSTDiskPageManager: header lock, object ids -------------------------------
inline constexpr TKSTError kErrPageCountHeaderLocked{20236, kDatabaseLockedText};
inline constexpr TKSTError kErrCommitHeaderLocked{20213, kDatabaseLockedText};
inline constexpr TKSTError kErrReleaseHeaderLocked{30566, kDatabaseLockedText};
inline constexpr TKSTError kErrTruncateHeaderLocked{30565, kDatabaseLockedText};
inline constexpr TKSTError kErrNextObjectIDClosed{30399, kFileNotOpenedText};
inline constexpr TKSTError kErrNextObjectIDLocked{30401, "Cannot get NextObjectID. File area is Locked."};
inline constexpr TKSTError kErrReadNextObjectID{30400, kFileReadFailedText};
inline constexpr TKSTError kErrWriteNextObjectID{30404, kFileWriteFailedText};
inline constexpr TKSTError kErrInitNextObjectID{30406, kFileWriteFailedText};

// ---- TKSTDatabaseFreeSpaceManager ---------------------------------------------
inline constexpr TKSTError kErrAllocateHeaderLocked{20231, kDatabaseLockedText};
inline constexpr TKSTError kErrFreeHeaderLocked{20232, kDatabaseLockedText};
inline constexpr TKSTError kErrMapPageNotDeletable{30434, "Cannot delete PFS or EAM page. PageNo=%d"};
inline constexpr TKSTError kErrUnknownPageType{30382, "Unknown Page Type: (%d)"};
// A map page of the wrong type, by the step that read it.
inline constexpr TKSTError kErrFindFreeWrongType{30423, kWrongMapPageTypeText};
inline constexpr TKSTError kErrSetPfsBitWrongType{30424, kWrongMapPageTypeText};
inline constexpr TKSTError kErrExtentStateWrongType{30428, kWrongMapPageTypeText};
inline constexpr TKSTError kErrHighestUsedWrongType{30432, kWrongMapPageTypeText};
inline constexpr TKSTError kErrIsPageUsedWrongType{30571, kWrongMapPageTypeText};
inline constexpr TKSTError kErrPfsBitNotAddressable{30430, kPageNotAddressableText};
inline constexpr TKSTError kErrExtentNotAddressable{30431, kPageNotAddressableText};
// ExtendDatabase: growing would number pages beyond the int32 page numbers.
inline constexpr TKSTError kErrFileFull{30572, kPageNotAddressableText};
inline constexpr TKSTError kErrPageAlreadyUsed{30425, "Page: %d already used"};
inline constexpr TKSTError kErrPageAlreadyFree{30427, "Page: %d already free"};

}  // namespace kst
