// Native error codes of the B-tree layer: keys and key paths, B-tree pages
// and the page directories. Each is raised at one place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Key setup and comparison.
inline constexpr TKSTError kErrIndexFieldNotFound{20043, "Cannot find index field '%s'"};
inline constexpr TKSTError kErrKeyTableNoFieldManager{20044, "Pointer is nil"};
inline constexpr TKSTError kErrKeyTableNoFieldDefs{20045, "Pointer is nil"};
inline constexpr TKSTError kErrCannotIndexBlob{
    20295,
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use "
    "CAST(blob_field, string) function to convert BLOB field to a string expression before indexing."};
inline constexpr TKSTError kErrCannotRetrieveIndexRecord{20170, "Cannot retrieve record for index"};

// Key paths.
inline constexpr TKSTError kErrKeyPathDepthsDiffer{20051, "Invalid index key path"};
inline constexpr TKSTError kErrKeyPathPagesDiffer{20052, "Invalid index key path"};
// A path of more levels than a key path holds: a tree that deep cannot be
// addressed, and a damaged tree whose child links loop ends here.
inline constexpr TKSTError kErrKeyPathTooDeep{20035, "Index error: key path deeper than 32 levels"};

// B-tree pages.
inline constexpr TKSTError kErrLeafEntryInsert{20020, "Internal index error"};
inline constexpr TKSTError kErrLeafEntryDelete{20024, "Internal index error"};
inline constexpr TKSTError kErrDeleteFromEmptyPage{20025, "Index error: page is empty"};
inline constexpr TKSTError kErrIntegrityLeafOrder{20028, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegritySeparatorOrder{20029, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityChildAboveSeparator{20030,
                                                             "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityChildBelowSeparator{20031,
                                                             "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityCircularLinks{
    20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityPrevLink{20033,
                                                 "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityNextLink{20034,
                                                 "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TKSTError kErrIntegrityRecordIDOrder{20194, "Index integrity error. PageNo=%d EntryNo=%d"};
// A page whose header does not fit the tree it was reached from: wrong key
// size, more entries than fit, a root flag where none belongs, a leaf and an
// inner page on one level, a child on a level of its own. Every page read
// from storage is checked before its entries are used.
inline constexpr TKSTError kErrDamagedIndexPage{20026,
                                                "Index error: damaged page. PageNo=%d, Level=%d"};
// A walk along the sibling links (or a free of the subtree) that visits more
// pages than the storage holds: the links form a loop.
inline constexpr TKSTError kErrIndexPageLinkLoop{20036, "Index error: page links form a loop. PageNo=%d"};
// An index whose entries do not fit at least three to a page: a split could
// never make room.
inline constexpr TKSTError kErrIndexKeyTooLarge{
    20040, "Index key too large: %d bytes per entry, a page of %d bytes must hold at least 3 entries"};

// Page directories.
inline constexpr TKSTError kErrDirectoryNextEmptyPath{20099, "Index error: invalid position"};
inline constexpr TKSTError kErrDirectoryNextLink{20100, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryPriorEmptyPath{20101, "Index error: invalid position"};
inline constexpr TKSTError kErrDirectoryPriorLink{20102, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryKeyEmptyPath{20103, "Index error: invalid position"};
inline constexpr TKSTError kErrDirectoryNextPageUnknown{20104, "Invalid page number"};
inline constexpr TKSTError kErrDirectoryPriorPageUnknown{20105, "Invalid page number"};
inline constexpr TKSTError kErrDirectoryPageFull{20106, "Cannot add data item to page. Page is full"};
inline constexpr TKSTError kErrDirectoryValueEmptyPath{20107, "Index error: invalid position"};
inline constexpr TKSTError kErrDirectorySetValueEmptyPath{20108, "Index error: invalid position"};
inline constexpr TKSTError kErrDirectoryRemoveNoRoot{20110, "Invalid page number"};
inline constexpr TKSTError kErrDirectoryRemoveUnknownPage{20111, "Invalid page number"};
inline constexpr TKSTError kErrDirectoryPageEmpty{20112, "Index error: page is empty"};
// A value a directory entry cannot hold: its field is a uint16, and a value
// outside 0..65535 would be stored cut.
inline constexpr TKSTError kErrDirectoryValueRange{20042, "Index error: invalid page directory value %d"};
inline constexpr TKSTError kErrDirectoryRecNoBeyondCount{20113, "Cannot set RecNo greater than RecordCount"};
inline constexpr TKSTError kErrDirectoryPageToRecNoUnknown{20114, "Invalid page number"};
inline constexpr TKSTError kErrDirectoryFirstNoRoot{20115, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryLastNoRoot{20116, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryFindNoRoot{20117, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryAddNoRoot{20118, "Index error: invalid page number"};
inline constexpr TKSTError kErrDirectoryRecordCount{
    20292,
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d"};
// A record number below the first (0-based: negative) or a negative ordinal
// on a page: there is no entry before the first.
inline constexpr TKSTError kErrDirectoryInvalidRecNo{20041, "Invalid record number: %d"};

}  // namespace kst
