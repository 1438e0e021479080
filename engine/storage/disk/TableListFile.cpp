/*
 * Keeps the table list. Each call that changes it first Loads the stored entries, then edits
 * entries_ and Saves. Save rewrites the list's data areas page by page. When more than one page
 * changes, or pages are added or dropped, Save first records every changed area in a
 * TableListJournal. With that journal, FinishCutChange can complete a change that was cut short,
 * and Load can read the list as the change leaves it. Names are matched without regard to ASCII
 * case, on their stored, truncated form.
 */
#include "engine/storage/disk/TableListFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/TableListJournal.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

namespace {

// Names are cut to kMaxNameLength, so two names that differ only after the limit count as the same
// table.
std::string Stored(const std::string& name) { return name.substr(0, TableListEntry::kMaxNameLength); }

std::vector<uint8_t> Encode(const std::vector<TableListEntry>& entries) {
  std::vector<uint8_t> bytes(entries.size() * TableListEntry::kEncodedLength);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].EncodeTo(bytes.data() + i * TableListEntry::kEncodedLength);
  return bytes;
}

// Only ASCII letters are folded; every other byte must match exactly.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameTableName(const std::string& a, const std::string& b) {
  const std::string x = Stored(a), y = Stored(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (UpperAscii(x[i]) != UpperAscii(y[i])) return false;
  return true;
}

TKSTTableListFile::TKSTTableListFile(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory)
    : pages_(pages), directory_(directory), file_(pages, kPageTypeTableList) {}

// Uses a separate file object rather than file_: it returns the start page for the caller to enter
// in the directory and leaves the list closed.
int32_t TKSTTableListFile::Create() {
  TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
  file.Create(kDatabaseSessionID);
  return file.StartPage();
}

void TKSTTableListFile::Open(int32_t start_page) {
  // A second Open without Close is refused rather than silently switching pages.
  if (file_.IsOpen()) throw EKSTException(kErrTableListOpened);
  file_.Open(start_page);
}

void TKSTTableListFile::Close() {
  file_.Close();
  entries_.clear();
}

void TKSTTableListFile::Load() {
  std::vector<uint8_t> payload;
  bool through_journal = false;
  try {
    // A journal means a change is under way or was cut short, so the list is read as that change
    // leaves it.
    if (const std::optional<TableListJournal> change = TKSTTableListJournal(pages_, directory_).Read()) {
      payload = PayloadAfter(*change);
      through_journal = true;
    }
  } catch (const platform::Exception&) {
    // A journal that cannot be read is left to the next change, which
    // refuses to go on (FinishCutChange); a reader, a repair among them,
    // gets the list as stored.
  }
  if (!through_journal) payload = file_.ReadRecords(kDatabaseSessionID, TableListEntry::kEncodedLength);
  // Bytes of a trailing partial entry are dropped. For example, three entries plus 10 stray bytes
  // decode as three.
  DecodeTableList(payload.data(), payload.size() - payload.size() % TableListEntry::kEncodedLength, &entries_);
}

std::vector<uint8_t> TKSTTableListFile::PayloadAfter(const TableListJournal& change) {
  // Each image is one whole data area of d bytes, copied over the stored area at Index × d.
  const auto d = static_cast<size_t>(pages_.DataSize());
  std::vector<uint8_t> areas = file_.ReadDataAreas(kDatabaseSessionID, change.Chain);
  for (const TableListJournal::Image& image : change.Images)
    std::memcpy(areas.data() + static_cast<size_t>(image.Index) * d, image.Data.data(), d);
  InternalFileHeader header;
  header.DecodeFrom(areas.data(), areas.size());
  // The rebuilt first page must carry a valid, uncompressed header whose stored size fits in the
  // areas read. Otherwise the journal is reported as damaged, with its first page.
  if (!header.IsValid() || header.Compression != 0 ||
      static_cast<uint64_t>(header.StoredSize) + InternalFileHeader::kPayloadOffset > areas.size())
    throw EKSTException(kErrTableListJournalDamaged, {change.Chain.front()});
  return std::vector<uint8_t>(areas.begin() + InternalFileHeader::kPayloadOffset,
                              areas.begin() + InternalFileHeader::kPayloadOffset + header.StoredSize);
}

void TKSTTableListFile::Apply(const TableListJournal& change) {
  // The journal must match this file's page size and start page.
  if (change.DataSize != pages_.DataSize() || change.Chain.front() != file_.StartPage())
    throw EKSTException(kErrTableListJournalDamaged, {change.Chain.front()});
  for (const TableListJournal::Image& image : change.Images) {
    const auto at = static_cast<size_t>(image.Index);
    // Each image is written with its successor's page as the link, and the last page of the chain
    // gets -1, so the chain's length follows the journal.
    file_.WriteDataArea(kDatabaseSessionID, change.Chain[at], image.Data.data(),
                        at + 1 < change.Chain.size() ? change.Chain[at + 1] : -1);
  }
}

void TKSTTableListFile::FinishCutChange() {
  TKSTTableListJournal journal(pages_, directory_);
  const std::optional<TableListJournal> change = journal.Read();
  if (!change) return;
  try {
    // Whole-area images can be applied again with the same result, so redoing a change that
    // already partly reached the disk is harmless.
    Apply(*change);
    pages_.ApplyChanges(kDatabaseSessionID);
  } catch (...) {
    // On failure the journal stays, and the next change or open tries again.
    DropDatabaseSessionChanges(pages_);
    throw;
  }
  // The journal ends only after the commit; the surplus pages it names are handed to End.
  journal.End(change->Surplus);
}

void TKSTTableListFile::Save() {
  // The pages the entries name are on the disk before any entry names them.
  pages_.ApplyChanges(kDatabaseSessionID);
  // A change that was cut short is finished first, so the stored chain read below is current.
  FinishCutChange();
  const std::vector<uint8_t> payload = Encode(entries_);
  const int32_t d = pages_.DataSize();
  const std::vector<int32_t> stored = file_.StoredChain(kDatabaseSessionID);
  std::vector<int32_t> stored_links;
  const std::vector<uint8_t> before = file_.ReadDataAreas(kDatabaseSessionID, stored, &stored_links);
  const auto needed = static_cast<size_t>(InternalFileChain{d}.PagesFor(static_cast<int64_t>(payload.size())));

  // The pages' data areas as the change leaves them: the bytes after the
  // payload on its last page stay as they are.
  std::vector<uint8_t> after = before;
  // Shrinking drops the areas past the needed count; growing adds zeroed areas.
  after.resize(needed * static_cast<size_t>(d), 0);
  InternalFileHeader header;
  header.StoredSize = header.PlainSize = static_cast<int32_t>(payload.size());
  header.EncodeTo(after.data());
  std::copy(payload.begin(), payload.end(), after.begin() + InternalFileHeader::kPayloadOffset);

  TableListJournal change;
  change.DataSize = d;
  // For example, with 5 stored pages and 3 needed, Chain keeps the first 3 and Surplus gets the
  // other 2.
  change.Chain.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(std::min(needed, stored.size())));
  change.Surplus.assign(stored.begin() + static_cast<std::ptrdiff_t>(change.Chain.size()), stored.end());
  const size_t kept = change.Chain.size();
  try {
    // New pages of the list are made with the journal, which names them.
    while (change.Chain.size() < needed)
      change.Chain.push_back(TKSTPageRef(pages_.AddPage(kDatabaseSessionID, kPageTypeTableList))->PageNo());
  } catch (...) {
    DropDatabaseSessionChanges(pages_);
    throw;
  }
  for (size_t i = 0; i < needed; ++i) {
    const int32_t next = i + 1 < needed ? change.Chain[i + 1] : -1;
    const uint8_t* area = after.data() + i * static_cast<size_t>(d);
    // A page is skipped when both its bytes and its link are unchanged, so only changed areas
    // become images.
    if (i < kept && stored_links[i] == next && std::memcmp(area, before.data() + i * static_cast<size_t>(d), d) == 0)
      continue;
    change.Images.push_back({static_cast<int32_t>(i), std::vector<uint8_t>(area, area + d)});
  }
  // With at most one changed page and no pages added or dropped, the commit touches one page and
  // needs no journal.
  if (change.Images.size() <= 1 && change.Surplus.empty() && kept == needed) {
    // One page changes: it reaches the disk whole or not at all.
    try {
      Apply(change);
      pages_.ApplyChanges(kDatabaseSessionID);
    } catch (...) {
      DropDatabaseSessionChanges(pages_);
      throw;
    }
    return;
  }
  TKSTTableListJournal journal(pages_, directory_);
  // The journal is on disk before any list page changes.
  journal.Begin(change);
  // From here the change stands: what fails now is finished from the
  // journal by the next change or table open, and every reader meanwhile
  // reads the list through the journal.
  try {
    Apply(change);
    pages_.ApplyChanges(kDatabaseSessionID);
    journal.End(change.Surplus);
  } catch (const platform::Exception&) {
    // Only platform exceptions are caught here: the uncommitted pages are dropped, the journal
    // remains, and Save returns normally.
    DropDatabaseSessionChanges(pages_);
  }
}

// Returns the first case-insensitive match, or -1.
int32_t TKSTTableListFile::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameTableName(entries_[i].TableName, name)) return static_cast<int32_t>(i);
  return -1;
}

void TKSTTableListFile::AddTable(int32_t table_id, const std::string& name, int32_t lock_file_start,
                                 int32_t most_updated_start, int32_t metadata_start) {
  Load();
  // "orders" is refused when "ORDERS" is already listed.
  if (IndexOf(name) >= 0) throw EKSTException(kErrTableExists, {name});
  TableListEntry e;
  e.TableName = Stored(name);
  e.TableID = table_id;
  e.MetadataStartPageNo = metadata_start;
  e.MostUpdatedStartPageNo = most_updated_start;
  e.LockFileStartPageNo = lock_file_start;
  entries_.push_back(std::move(e));
  Save();
}

TKSTTableListFile::Location TKSTTableListFile::FindTable(const std::string& name) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) throw EKSTException(kErrFindTableMissing, {name});
  const TableListEntry& e = entries_[static_cast<size_t>(i)];
  return {e.TableID, e.MetadataStartPageNo, e.MostUpdatedStartPageNo, e.LockFileStartPageNo};
}

void TKSTTableListFile::SetTableFiles(const std::string& name, int32_t lock_file_start, int32_t most_updated_start) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) throw EKSTException(kErrSetTableFilesMissing, {name});
  entries_[static_cast<size_t>(i)].LockFileStartPageNo = lock_file_start;
  entries_[static_cast<size_t>(i)].MostUpdatedStartPageNo = most_updated_start;
  Save();
}

bool TKSTTableListFile::SetTableLocation(const std::string& name, const Location& where) {
  Load();
  const int32_t i = IndexOf(name);
  // A missing table gives false instead of the exception that the other setters throw.
  if (i < 0) return false;
  TableListEntry& e = entries_[static_cast<size_t>(i)];
  e.TableID = where.table_id;
  e.MetadataStartPageNo = where.metadata_start;
  e.MostUpdatedStartPageNo = where.most_updated_start;
  e.LockFileStartPageNo = where.lock_file_start;
  Save();
  return true;
}

void TKSTTableListFile::DeleteTable(const std::string& name) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) throw EKSTException(kErrDeleteTableMissing, {name});
  entries_.erase(entries_.begin() + i);
  Save();
}

void TKSTTableListFile::RenameTable(const std::string& old_name, const std::string& new_name) {
  Load();
  const int32_t i = IndexOf(old_name);
  if (i < 0) throw EKSTException(kErrRenameTableMissing, {old_name});
  const int32_t other = IndexOf(new_name);
  // Renaming to the same name in different case is allowed, because the match is the entry itself.
  if (other >= 0 && other != i) throw EKSTException(kErrRenameTableExists, {new_name});
  entries_[static_cast<size_t>(i)].TableName = Stored(new_name);
  Save();
}

bool TKSTTableListFile::TableExists(const std::string& name) {
  Load();
  return IndexOf(name) >= 0;
}

void TKSTTableListFile::GetTableNames(std::vector<std::string>& names) {
  Load();
  names.clear();
  // The names returned are the stored forms, which may be truncated.
  for (const auto& e : entries_) names.push_back(e.TableName);
}

}  // namespace kst
