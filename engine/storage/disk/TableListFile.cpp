#include "engine/storage/disk/TableListFile.h"

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

namespace {

std::string Stored(const std::string& name) { return name.substr(0, TableListEntry::kMaxNameLength); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameTableName(const std::string& a, const std::string& b) {
  const std::string x = Stored(a), y = Stored(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (UpperAscii(x[i]) != UpperAscii(y[i])) return false;
  return true;
}

TKSTTableListFile::TKSTTableListFile(TKSTDiskPageManager& pages) : pages_(pages), file_(pages, kPageTypeTableList) {}

int32_t TKSTTableListFile::Create() {
  TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
  file.Create(kDatabaseSessionID);
  return file.StartPage();
}

void TKSTTableListFile::Open(int32_t start_page) {
  if (file_.IsOpen()) throw EKSTException(kErrTableListOpened);
  file_.Open(start_page);
}

void TKSTTableListFile::Close() {
  file_.Close();
  entries_.clear();
}

void TKSTTableListFile::Load() {
  const auto bytes = file_.ReadRecords(kDatabaseSessionID, TableListEntry::kEncodedLength);
  DecodeTableList(bytes.data(), bytes.size(), &entries_);
}

void TKSTTableListFile::Save() {
  std::vector<uint8_t> bytes(entries_.size() * TableListEntry::kEncodedLength);
  for (size_t i = 0; i < entries_.size(); ++i) entries_[i].EncodeTo(bytes.data() + i * TableListEntry::kEncodedLength);
  file_.WriteFile(kDatabaseSessionID, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

int32_t TKSTTableListFile::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameTableName(entries_[i].TableName, name)) return static_cast<int32_t>(i);
  return -1;
}

void TKSTTableListFile::AddTable(int32_t table_id, const std::string& name, int32_t lock_file_start,
                                 int32_t most_updated_start, int32_t metadata_start) {
  Load();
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
  for (const auto& e : entries_) names.push_back(e.TableName);
}

}  // namespace kst
