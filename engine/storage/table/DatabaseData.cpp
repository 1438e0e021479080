#include "engine/storage/table/DatabaseData.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

TKSTDatabaseData::~TKSTDatabaseData() { FreeAllTables(); }

void TKSTDatabaseData::FreeAllTables() {
  while (!tables_.empty()) delete tables_.front();  // the destructor takes it out
}

void TKSTDatabaseData::ConnectSession(TKSTSessionState& session) {
  TKSTDatabaseLock lock(*this);
  sessions_.push_back(&session);
  session.SessionID = 0;
}

void TKSTDatabaseData::DisconnectSession(TKSTSessionState& session) {
  TKSTDatabaseLock lock(*this);
  const auto it = std::find(sessions_.begin(), sessions_.end(), &session);
  if (it != sessions_.end()) sessions_.erase(it);
}

void TKSTDatabaseData::GetTableNames(std::vector<std::string>& names) {
  TKSTDatabaseLock lock(*this);
  for (TKSTTableData* t : tables_) names.push_back(t->TableName());
}

TKSTTableData* TKSTDatabaseData::FindTableData(TKSTCursorState& cursor) {
  TKSTDatabaseLock lock(*this);
  // The name spelt as the table object has it needs no case mapping; the
  // cursor's is mapped once, when a name differs.
  std::string upper;
  for (TKSTTableData* t : tables_) {
    if (t->TableName() == cursor.TableName) return t;
    if (upper.empty()) upper = platform::AnsiUpperCase(cursor.TableName);
    if (platform::AnsiUpperCase(t->TableName()) == upper) return t;
  }
  return nullptr;
}

TKSTTableData* TKSTDatabaseData::GetTableData(TKSTCursorState& cursor) {
  TKSTDatabaseLock lock(*this);
  TKSTTableData* t = FindTableData(cursor);
  return t != nullptr ? t : CreateTableData(cursor);
}

void TKSTDatabaseData::Commit(TKSTSessionID session, bool) {
  TKSTDatabaseLock lock(*this);
  PrepareCommit(session);
  if (page_manager_) page_manager_->ApplyChanges(session);
  for (TKSTTableData* t : std::vector<TKSTTableData*>(tables_)) t->AfterSessionCommit(session);
}

void TKSTDatabaseData::PrepareCommit(TKSTSessionID session) {
  TKSTDatabaseLock lock(*this);
  for (TKSTTableData* t : std::vector<TKSTTableData*>(tables_)) t->BeforeSessionCommit(session);
}

void TKSTDatabaseData::Rollback(TKSTSessionID session) {
  TKSTDatabaseLock lock(*this);
  if (page_manager_) page_manager_->CancelChanges(session);
  for (TKSTTableData* t : std::vector<TKSTTableData*>(tables_)) t->AfterSessionRollback(session);
}

bool TKSTDatabaseData::TableExists(std::string_view name) {
  TKSTDatabaseLock lock(*this);
  std::vector<std::string> names;
  GetTableNames(names);
  // A name spelt exactly as asked is the same name whatever the collation
  // says, and looking up the name a table was made with (a statement's
  // temporary result, whose generated name the collator must otherwise
  // weigh character by character) is the common case.
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::AnsiSameText(n, name); });
}

void TKSTDatabaseData::AddTable(TKSTTableData* table) {
  TKSTDatabaseLock lock(*this);
  tables_.push_back(table);
}

void TKSTDatabaseData::RemoveTable(TKSTTableData* table) {
  TKSTDatabaseLock lock(*this);
  const auto it = std::find(tables_.begin(), tables_.end(), table);
  if (it != tables_.end()) tables_.erase(it);
}

void TKSTDatabaseData::FreeTable(TKSTTableData* table) {
  TKSTDatabaseLock lock(*this);
  if (std::find(tables_.begin(), tables_.end(), table) != tables_.end()) delete table;
}

const TKSTFieldDef& FieldDefOrRaise(const TKSTFieldDefs& fields, int32_t field_no) {
  if (field_no < 0 || field_no >= fields.GetCount())
    throw EKSTException(kErrGetFieldNo, {field_no, fields.GetCount()});
  return *fields.GetFieldDef(field_no);
}

bool GetRecordFieldData(int32_t field_no, const TKSTFieldDefs& fields, void* destination,
                        const uint8_t* record) {
  const TKSTFieldDef& f = FieldDefOrRaise(fields, field_no);
  if (record == nullptr) throw EKSTException(kErrGetFieldNilRecord);
  if (GetBufferBit(field_no, record)) return false;
  if (destination == nullptr || IsBlobFieldKind(f.AdvancedType)) return true;
  const uint8_t* p = record + f.MemoryOffset;
  auto* d = static_cast<uint8_t*>(destination);
  try {
  switch (f.AdvancedType) {
    case fkShortInt:
      platform::EncodeInt16(d, static_cast<int8_t>(p[0]));
      break;
    case fkCardinal:
      platform::EncodeFixed64(d, platform::DecodeFixed32(p));
      break;
    case fkSingle: {
      float v;
      std::memcpy(&v, p, sizeof v);
      platform::EncodeDouble(d, static_cast<double>(v));
      break;
    }
    case fkExtended:
      platform::EncodeDouble(d, static_cast<double>(platform::LoadExtended(p)));
      break;
    default:
      std::memcpy(d, p, static_cast<size_t>(f.MemoryFieldSize));
  }
  } catch (const platform::Exception&) {
    throw EKSTException(kErrGetFieldData, {field_no, f.MemoryOffset, f.MemoryFieldSize});
  }
  return true;
}

void SetRecordFieldData(int32_t field_no, const TKSTFieldDefs& fields, const void* source, uint8_t* record) {
  if (field_no < 0 || field_no >= fields.GetCount())
    throw EKSTException(kErrSetFieldNo, {field_no, fields.GetCount()});
  const TKSTFieldDef& f = *fields.GetFieldDef(field_no);
  const auto* s = static_cast<const uint8_t*>(source);
  const bool empty =
      s == nullptr ||
      (IsWideStringFieldKind(f.AdvancedType) ? platform::DecodeFixed16(s) == 0
                                             : IsStringFieldKind(f.AdvancedType) && s[0] == 0);
  if (empty) {
    SetBufferBit(true, field_no, record);
    return;
  }
  SetBufferBit(false, field_no, record);
  uint8_t* p = record + f.MemoryOffset;
  switch (f.AdvancedType) {
    case fkShortInt:
      p[0] = static_cast<uint8_t>(platform::DecodeFixed16(s));
      break;
    case fkCardinal:
      platform::EncodeFixed32(p, static_cast<uint32_t>(platform::DecodeFixed64(s)));
      break;
    case fkSingle: {
      const float v = static_cast<float>(platform::DecodeDouble(s));
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case fkExtended:
      platform::StoreExtended(p, static_cast<platform::Extended>(platform::DecodeDouble(s)));
      break;
    default:
      std::memcpy(p, s, static_cast<size_t>(f.MemoryFieldSize));
  }
}

bool CompareBuffers(const void* a, const void* b, int32_t length) {
  if (a == nullptr) throw EKSTException(kErrCompareBuffersNilA);
  if (b == nullptr) throw EKSTException(kErrCompareBuffersNilB);
  return length <= 0 || std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}

}  // namespace kst
