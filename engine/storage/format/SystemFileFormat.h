// Internal files and the stored forms of the system files.
//
// An internal file is a byte string kept in a chain of pages of one type
// linked by NextPageNo; its first page (StartPageNo) names it. The first 10
// bytes of the first page's data area are the InternalFileHeader; the payload
// follows it and continues at offset 0 of each later page's data area. With
// D = PageDataSize, payload byte a lies in chain page (a + 10) div D at data
// offset (a + 10) mod D, and n stored bytes need Ceil((n + 10) / D) pages.
//
// Transacted files (system directory, table list, metadata, most-updated)
// go through the page cache and the commit. Direct files (sessions file,
// table lock files) have a fixed size, use only the first five header bytes
// and are read, written and locked in place, always unencrypted.
//
// The system directory (type 4) starts at page 2 and holds
// SystemDirectoryEntry records; the table list (type 6) holds TableListEntry
// records; each table has a metadata file (type 8, zlib level 1), a
// most-updated file (type 9, MostUpdatedFile) and a lock file (type 7,
// LockFileLayout). The sessions file (type 5) has one byte per connection
// slot, locked by the session that uses the slot; the values are unused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst {

// InternalFileHeader: the first 10 bytes of an internal file's first page
// data area.
//
//   offset size  field
//      0     1   PayloadOffset: 10
//      1     4   StoredSize (int32): payload bytes as stored
//      5     4   PlainSize (int32): payload bytes before compression
//      9     1   Compression (0 none, 1 zlib, 2 bzip2, 3 PPMd)
//
// Direct files store only the first five bytes (kDirectEncodedLength).
struct InternalFileHeader {
  static constexpr size_t kEncodedLength = 10;
  static constexpr size_t kDirectEncodedLength = 5;
  static constexpr uint8_t kPayloadOffset = 10;

  uint8_t PayloadOffset = kPayloadOffset;
  int32_t StoredSize = 0;
  int32_t PlainSize = 0;
  uint8_t Compression = 0;

  void EncodeTo(uint8_t* dst) const;
  void EncodeDirectTo(uint8_t* dst) const;  // the first five bytes only
  bool DecodeFrom(const uint8_t* src, size_t length);
  bool DecodeDirectFrom(const uint8_t* src, size_t length);
  // The values can be used: offset 10, sizes not negative, a known
  // compression (a direct header is checked with PlainSize = StoredSize).
  bool IsValid() const;
};

// Chain arithmetic of an internal file on pages with D data bytes (D > 10).
struct InternalFileChain {
  int32_t DataSize;

  // Pages needed for n stored payload bytes.
  int64_t PagesFor(int64_t stored_size) const {
    return (stored_size + InternalFileHeader::kPayloadOffset + DataSize - 1) / DataSize;
  }
  // Chain page (0-based) and data offset of payload byte a.
  int64_t PageIndexOf(int64_t a) const { return (a + InternalFileHeader::kPayloadOffset) / DataSize; }
  int32_t DataOffsetOf(int64_t a) const {
    return static_cast<int32_t>((a + InternalFileHeader::kPayloadOffset) % DataSize);
  }
};

// SystemDirectoryEntry: 5 bytes {Kind: byte, StartPageNo: int32}.
// The system directory's payload is an array of them, uncompressed. A file
// gets its restructure journal (kind 3) with its first restructure; the
// journal of a change of the table list (kind 4) is named only while such a
// change is under way. Readers that do not know a kind pass over it.
struct SystemDirectoryEntry {
  static constexpr size_t kEncodedLength = 5;
  static constexpr uint8_t kKindTableList = 1;
  static constexpr uint8_t kKindSessions = 2;
  static constexpr uint8_t kKindRestructureJournal = 3;
  static constexpr uint8_t kKindTableListJournal = 4;

  uint8_t Kind = 0;
  int32_t StartPageNo = -1;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// TableListEntry: 272 bytes, one per table; the table list's payload is an
// array of them, uncompressed.
//
//   offset size  field
//      0   256   TableName: length byte, then up to 255 characters (the
//                system code page), zero-padded
//    256     4   TableID (int32)
//    260     4   MetadataStartPageNo (int32)
//    264     4   MostUpdatedStartPageNo (int32)
//    268     4   LockFileStartPageNo (int32)
struct TableListEntry {
  static constexpr size_t kEncodedLength = 272;
  static constexpr size_t kMaxNameLength = 255;

  std::string TableName;
  int32_t TableID = 0;
  int32_t MetadataStartPageNo = -1;
  int32_t MostUpdatedStartPageNo = -1;
  int32_t LockFileStartPageNo = -1;

  // A name longer than 255 bytes is cut to 255, as a short string would be.
  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// RestructureJournal: the payload of the restructure journal (a transacted
// internal file of the table list's page type, always one page: 289 bytes
// fit the data area of the smallest page). It tells what a restructure in
// progress has done, so that whoever finds it cut can finish or undo it.
//
//   offset size  field
//      0     1   Phase: 0 none, 1 building (the new table is made and filled
//                under no table list entry; the table is as it was), 2
//                swapping (the table's entry must name the new table)
//      1   272   Table: a TableListEntry, the table's name and where the
//                table was before the restructure
//    273     4   Replacement TableID (int32), -1 until the new table is made
//    277     4   Replacement MetadataStartPageNo (int32)
//    281     4   Replacement MostUpdatedStartPageNo (int32)
//    285     4   Replacement LockFileStartPageNo (int32)
//
// An empty payload reads as phase 0.
struct RestructureJournal {
  static constexpr size_t kEncodedLength = 1 + TableListEntry::kEncodedLength + 16;
  static constexpr uint8_t kPhaseNone = 0;
  static constexpr uint8_t kPhaseBuilding = 1;
  static constexpr uint8_t kPhaseSwapping = 2;

  uint8_t Phase = kPhaseNone;
  TableListEntry Table;
  // The new table (TableID -1: not made yet); its TableName is not stored.
  TableListEntry Replacement{.TableName = {}, .TableID = -1};

  bool HasReplacement() const { return Replacement.TableID >= 0; }

  void EncodeTo(uint8_t* dst) const;
  // False for a payload that is neither empty nor a whole journal, or whose
  // phase is unknown.
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// TableListJournal: the payload of the journal of a change of the table list
// (a transacted internal file of the table list's page type, as many pages
// as it needs). It holds the pages of the list's chain as the change leaves
// them and, for each page the change rewrites, the page's data area as the
// change leaves it (the chain's links follow from the chain), so that a
// change cut between two page writes of the list is written again whole
// from it, and the list can be read from it meanwhile.
//
//   offset size  field
//      0     4   DataSize (int32): bytes of a page's data area, and of each
//                image
//      4     4   ChainLength (int32, at least 1): pages of the list's chain
//                after the change
//      8     4   SurplusCount (int32): pages of the chain before the change
//                that the change gives up
//     12     4   ImageCount (int32)
//     16   4*ChainLength   the chain, the list's start page first (int32 each)
//      .   4*SurplusCount  the pages given up (int32 each)
//      .   ImageCount x (4 + DataSize): the index in the chain (int32) of a
//                page the change rewrites, then its data area
struct TableListJournal {
  struct Image {
    int32_t Index = 0;
    std::vector<uint8_t> Data;
  };
  int32_t DataSize = 0;
  std::vector<int32_t> Chain;
  std::vector<int32_t> Surplus;
  std::vector<Image> Images;

  size_t EncodedLength() const;
  // Every image holds DataSize bytes.
  void EncodeTo(uint8_t* dst) const;
  // False when the bytes are not exactly one journal, or an image's index
  // lies outside the chain.
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// Decode whole arrays; false when the payload is not a whole number of
// entries.
bool DecodeSystemDirectory(const uint8_t* src, size_t length, std::vector<SystemDirectoryEntry>* out);
bool DecodeTableList(const uint8_t* src, size_t length, std::vector<TableListEntry>* out);

// MostUpdatedFile: a table's counters.
//
//   int32        n: number of fields
//   n x int64    AutoIncCounters, in field order (0 for fields not autoinc)
//   int32        ChangeCounter: +1 per record insert, update and delete
//   int32        RecordCount: the low 32 bits of the record count
struct MostUpdatedFile {
  std::vector<int64_t> AutoIncCounters;
  int32_t ChangeCounter = 0;
  int32_t RecordCount = 0;

  size_t EncodedLength() const { return 4 + 8 * AutoIncCounters.size() + 8; }
  void EncodeTo(uint8_t* dst) const;
  // False when the count is negative or the bytes do not hold it all.
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// LockFileLayout: a table's lock file, 12 x N bytes for N = MaxConnections.
//   byte t*N + s         lock type t (0..4) held by session s
//   byte 5N + s          session s holds a record lock
//   bytes 6N + 6s .. +5  RecordLockSlot of the record session s has locked
// Byte 0 of the file's first page (its page magic) is the lock that
// serialises updates of the lock file. Positions are payload positions.
struct LockFileLayout {
  static constexpr int32_t kLockTypes = 5;

  int32_t MaxConnections;

  int64_t Size() const { return int64_t{12} * MaxConnections; }
  int64_t LockTypeByte(int32_t lock_type, int32_t session) const {
    return int64_t{lock_type} * MaxConnections + session;
  }
  int64_t RecordLockByte(int32_t session) const { return int64_t{5} * MaxConnections + session; }
  int64_t RecordSlotOffset(int32_t session) const {
    return int64_t{6} * MaxConnections + int64_t{6} * session;
  }
};

// RecordLockSlot: 6 bytes, the record id of a locked record
// {PageNo: int32, Slot: uint16}.
struct RecordLockSlot {
  static constexpr size_t kEncodedLength = 6;

  int32_t PageNo = 0;
  uint16_t Slot = 0;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
};

}  // namespace kst
