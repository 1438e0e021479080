// The native errors of the disk engine's internal files, system files, table
// and record locks and database object. Each code is raised at one place;
// the texts are the system's own, spelling included.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// ---- Transacted internal files ----
inline constexpr TKSTError kErrTransactedFileClosed{30389, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TKSTError kErrTransactedFileExists{
    30383, "Cannot create Internal file. File already exists. StartPageNo=%d"};
inline constexpr TKSTError kErrInternalFileTooShort{30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d"};
inline constexpr TKSTError kErrInternalFileReadShort{
    30388, "Cannot Read %d bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d"};
inline constexpr TKSTError kErrTableFileCompression{20187, "Table file compression error"};
inline constexpr TKSTError kErrTableFileDecompression{
    20189, "Table file decompression error. Possible table corruption"};
// A link of the chain leaves the file or comes back to a page already walked.
inline constexpr TKSTError kErrTransactedChainDamaged{
    30384, "Internal file chain is damaged. StartPageNo=%d. PageNo=%d"};
// The header's sizes cannot describe a chain of this file.
inline constexpr TKSTError kErrTransactedSizeInvalid{
    30385, "Invalid internal file size. StartPageNo=%d. StoredSize=%d. PlainSize=%d"};

// ---- Direct internal files ----
inline constexpr TKSTError kErrDirectFileClosed{20156, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TKSTError kErrDirectFileExists{
    20157, "Cannot create Internal file. File already exists. StartPageNo=%d"};
inline constexpr TKSTError kErrDirectPageType{20155, "Invalid PageType found: %d but expecting: %d"};
inline constexpr TKSTError kErrDirectWriteAfterEnd{
    20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d"};
inline constexpr TKSTError kErrDirectSeekAfterEnd{20159, "Seek position bigger then file size. FileSize=%d. Position=%d"};
inline constexpr TKSTError kErrDirectChainDamaged{
    20161, "Internal file chain is damaged. StartPageNo=%d. PageNo=%d"};
inline constexpr TKSTError kErrDirectSizeInvalid{20163, "Invalid internal file size. StartPageNo=%d. Size=%d"};

// ---- System directory and table list ----
inline constexpr TKSTError kErrSystemDirectoryCreate{
    30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."};
inline constexpr TKSTError kErrTableListOpened{30393, "Table list file already opened."};
inline constexpr TKSTError kErrTableExists{30395, "Cannot create table. Table '%s' already exists"};
inline constexpr TKSTError kErrFindTableMissing{30396, "Table '%s' not exists."};
inline constexpr TKSTError kErrSetTableFilesMissing{30576, "Table '%s' not exists."};
inline constexpr TKSTError kErrRenameTableMissing{30397, "Table '%s' not exists."};
inline constexpr TKSTError kErrDeleteTableMissing{30405, "Table '%s' not exists."};
// A rename onto the name of another table would leave two entries answering
// to one name.
inline constexpr TKSTError kErrRenameTableExists{30394, "Cannot rename table. Table '%s' already exists"};
// The directory names the journal of a change of the table list whose bytes
// are not one: the change cannot be finished, nor another one made.
inline constexpr TKSTError kErrTableListJournalDamaged{
    30971, "The journal of a change of the table list is damaged. StartPageNo=%d"};

// ---- Restructures ----
// One restructure of a database file runs at a time (its journal has room
// for one); another waits for it a while, then is refused.
inline constexpr TKSTError kErrRestructureBusy{
    30961, "Cannot restructure table '%s'. Another table of the database is being restructured"};
// The journal no longer holds this process's restructure: the step that
// found it so does nothing more.
inline constexpr TKSTError kErrRestructureNotJournaled{
    30962, "Restructure of table '%s' is not recorded in the database. The table is left as it was"};

// ---- Sessions file ----
inline constexpr TKSTError kErrNoFreeSlot{
    20094,
    "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode"};
inline constexpr TKSTError kErrConnectUnlockSessions{20093, "Cannot unlock sessions file"};
inline constexpr TKSTError kErrDisconnectSlot{20095, "Cannot disconnect session"};
inline constexpr TKSTError kErrDisconnectUnlockSessions{20096, "Cannot unlock sessions file"};
inline constexpr TKSTError kErrLockAllUnlockSessions{20240, "Cannot unlock sessions file"};
inline constexpr TKSTError kErrUnlockAllUnlockSessions{20241, "Cannot unlock sessions file"};

// ---- Table lock files ----
inline constexpr TKSTError kErrLocksFileStartPageNil{10483, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileLockTypeNil{10489, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileUnlockTypeNil{10490, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileTypeLockedNil{10491, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileLockRecordNil{10492, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileUnlockRecordNil{10493, "Nil pointer occured"};
inline constexpr TKSTError kErrLocksFileRecordLockedNil{10494, "Nil pointer occured"};
inline constexpr TKSTError kErrTooFewLockSlots{
    20200, "Cannot set table lock. Try to repair database or to increase number of allowed connections"};

// ---- Table and record locks ----
inline constexpr TKSTError kErrLockListNotEmpty{20201, "Some table locks still exist"};
inline constexpr TKSTError kErrLockNotFound{20202, "Cannot remove table lock. Lock not found"};
inline constexpr TKSTError kErrSetTableLock{20203, "Cannot set table lock"};
inline constexpr TKSTError kErrUnlockTable{20204, "Cannot unlock table"};
inline constexpr TKSTError kErrLockRecord{20205, "Cannot lock record"};
inline constexpr TKSTError kErrUnlockRecord{20206, "Cannot unlock record"};
inline constexpr TKSTError kErrCommitLocksRemain{20234, "Some table locks still exist"};
// Table locks belong to connection slots; the database's own session and
// other negative ids have none.
inline constexpr TKSTError kErrLockSessionInvalid{20207, "Invalid session for table locks. SessionID=%d"};

// ---- Per-table files ----
inline constexpr TKSTError kErrTableHeaderData{20164, "Invalid table header data"};
inline constexpr TKSTError kErrMostUpdatedNil{20176, "Pointer is nil"};
// The stored counters do not hold what their field count announces.
inline constexpr TKSTError kErrTableCountersData{20172, "Invalid table counters data"};

// ---- Disk database ----
inline constexpr TKSTError kErrMixedAccessModes{
    20235, "Cannot open database in multi-user and signle-user mode at the same time"};
inline constexpr TKSTError kErrCommitLocksFailed{20233, "Cannot commit changes. Locks of modified tables failed"};
inline constexpr TKSTError kErrTablesLocked{20210, "Database tables are locked"};
inline constexpr TKSTError kErrUnlockTables{20211, "Cannot unlock database tables"};
inline constexpr TKSTError kErrFindTableEntryNil{20129, "Pointer is nil"};
inline constexpr TKSTError kErrDeleteTableEntryNil{20130, "Pointer is nil"};
inline constexpr TKSTError kErrRenameTableEntryNil{20131, "Pointer is nil"};
// Object ids come from the open file.
inline constexpr TKSTError kErrDatabaseNotOpen{20239, "Database file is not opened"};
// A table entry added while the database is closed has no list to go to.
inline constexpr TKSTError kErrAddTableEntryNil{20212, "Pointer is nil"};
inline constexpr TKSTError kErrSetTableEntryFilesNil{30575, "Pointer is nil"};

}  // namespace kst
