#include "engine/storage/table/IndexManager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/UniqueName.h"
#include "engine/storage/table/CursorState.h"
#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

void TKSTIndex::CreateIndex(TKSTCursorState*, const TKSTIndexDef& definition) {
  if (&definition != &definition_) definition_.Assign(definition);
}

void TKSTIndex::OpenIndex(const TKSTIndexDef& definition) {
  if (&definition != &definition_) definition_.Assign(definition);
}

TKSTBaseIndexManager::TKSTBaseIndexManager(TKSTTableData* table, TKSTPageManager* page_manager,
                                           TKSTPageManager* temporary_page_manager, TKSTIndexFactory factory)
    : table_(table),
      page_manager_(page_manager),
      temporary_page_manager_(temporary_page_manager),
      factory_(std::move(factory)) {}

TKSTBaseIndexManager::~TKSTBaseIndexManager() {
  while (!open_indexes_.empty()) open_indexes_.erase(open_indexes_.begin());
}

void TKSTBaseIndexManager::LoadFromStream(platform::TStream& stream) { index_defs_.LoadFromStream(stream); }
void TKSTBaseIndexManager::SaveToStream(platform::TStream& stream) { index_defs_.SaveToStream(stream); }
void TKSTBaseIndexManager::AssignDefs(const TKSTIndexDefs& definitions) { index_defs_.Assign(definitions); }

TKSTPageManager* TKSTBaseIndexManager::PageManagerFor(const TKSTIndexDef& definition) const {
  return definition.IsTemporary != 0 ? temporary_page_manager_ : page_manager_;
}

std::unique_ptr<TKSTIndex> TKSTBaseIndexManager::NewIndex() {
  if (!factory_) throw EKSTException(kErrNoIndexImplementation, {table_->TableName()});
  return factory_(*this);
}

TKSTIndex* TKSTBaseIndexManager::FindOpenIndex(int32_t index_id) const {
  for (const auto& i : open_indexes_)
    if (i->Definition().ObjectID == index_id) return i.get();
  return nullptr;
}

TKSTIndex* TKSTBaseIndexManager::GetIndex(int32_t index_id) {
  TKSTIndex* index = FindOpenIndex(index_id);
  return index != nullptr ? index : OpenIndex(index_id);
}

TKSTIndex* TKSTBaseIndexManager::OpenIndex(int32_t index_id) {
  const TKSTIndexDef* definition = index_defs_.FindByID(index_id);
  if (definition == nullptr) throw EKSTException(kErrIndexNotFound);
  std::unique_ptr<TKSTIndex> index = NewIndex();
  index->OpenIndex(*definition);
  open_indexes_.push_back(std::move(index));
  return open_indexes_.back().get();
}

void TKSTBaseIndexManager::CloseIndex(int32_t index_id) {
  const auto it = std::find_if(open_indexes_.begin(), open_indexes_.end(),
                               [&](const auto& i) { return i->Definition().ObjectID == index_id; });
  if (it != open_indexes_.end()) open_indexes_.erase(it);
}

int32_t TKSTBaseIndexManager::AddIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition) {
  // The id first: a definition joins the list only with its own id, so that
  // a failure to get one leaves the list as it was.
  const int32_t id = table_->NextObjectID();
  TKSTIndexDef* copy = index_defs_.AddIndexDef();
  copy->Assign(definition);
  copy->ObjectID = id;
  BuildIndex(cursor, *copy);
  return id;
}

void TKSTBaseIndexManager::BuildIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition) {
  const int32_t id = definition.ObjectID;
  try {
    std::unique_ptr<TKSTIndex> index = NewIndex();
    index->CreateIndex(cursor, definition);
    if (TKSTIndexDef* listed = index_defs_.FindByID(id); listed != nullptr && listed != &index->Definition())
      listed->Assign(index->Definition());
  } catch (...) {
    CloseIndex(id);
    if (const int32_t i = index_defs_.IndexOfID(id); i >= 0) index_defs_.Delete(i);
    throw;
  }
}

void TKSTBaseIndexManager::BuildAllIndexes(TKSTCursorState* cursor) {
  for (int32_t i = 0; i < index_defs_.GetCount(); ++i) BuildIndex(cursor, *index_defs_.GetItem(i));
}

int32_t TKSTBaseIndexManager::RepairIndexes(TKSTCursorState* cursor) {
  const TKSTSessionID session = cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID;
  int32_t rebuilt = 0;
  for (int32_t i = 0; i < index_defs_.GetCount(); ++i) {
    TKSTIndexDef& definition = *index_defs_.GetItem(i);
    if (definition.IsTemporary != 0) continue;
    try {
      if (definition.RootPage != -1) {
        GetIndex(definition.ObjectID)->CheckIntegrity(session);
        continue;
      }
    } catch (const platform::Exception&) {
      // Rebuilt below: whatever the check met is what the repair mends.
    }
    CloseIndex(definition.ObjectID);
    definition.RootPage = -1;
    BuildIndex(cursor, definition);
    ++rebuilt;
  }
  return rebuilt;
}

void TKSTBaseIndexManager::DropIndex(TKSTSessionID session, int32_t index_id) {
  GetIndex(index_id)->DropIndex(session);
  CloseIndex(index_id);
  if (const int32_t i = index_defs_.IndexOfID(index_id); i >= 0) index_defs_.Delete(i);
}

void TKSTBaseIndexManager::DiscardIndex(TKSTSessionID session, int32_t index_id) {
  try {
    GetIndex(index_id)->DropIndex(session);
  } catch (...) {
    // The failure that made the caller discard the index is the one to
    // report; a tree that cannot be freed keeps its pages (a file's go
    // back with the failed operation's rollback).
  }
  CloseIndex(index_id);
  if (const int32_t i = index_defs_.IndexOfID(index_id); i >= 0) index_defs_.Delete(i);
}

void TKSTBaseIndexManager::EmptyIndex(TKSTSessionID session, int32_t index_id) {
  GetIndex(index_id)->EmptyIndex(session);
  CloseIndex(index_id);
}

void TKSTBaseIndexManager::EmptyAllIndexes(TKSTSessionID session) {
  for (int32_t i = 0; i < index_defs_.GetCount(); ++i) EmptyIndex(session, index_defs_.GetItem(i)->ObjectID);
}

int32_t TKSTBaseIndexManager::FindIndexFor(const TKSTStringList& fields, const TKSTStringList& directions,
                                           const TKSTStringList& cases, TKSTSessionID session) const {
  return index_defs_.FindIndexForFields(&fields, &directions, table_->FieldManager()->FieldDefs(), session,
                                        &cases);
}

int32_t TKSTBaseIndexManager::CreateTemporaryIndex(TKSTCursorState* cursor, const TKSTStringList& fields,
                                                   const TKSTStringList& directions,
                                                   const TKSTStringList& cases) {
  TKSTIndexDef definition;
  std::string name;
  do {
    name = MakeUniqueName("TEMPORARY_INDEX_");
  } while (index_defs_.IndexOfName(name) >= 0);
  definition.SetName(name);
  definition.IsTemporary = 255;
  definition.SetColumns(fields, directions, cases);
  definition.OwnerSession = cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID;
  definition.ChangeStamp = table_->ChangeCounter();
  return AddIndex(cursor, definition);
}

int32_t TKSTBaseIndexManager::FindOrCreateIndex(TKSTCursorState* cursor, const TKSTStringList& fields,
                                                const TKSTStringList& directions, const TKSTStringList& cases,
                                                bool& created) {
  created = false;
  const int32_t id =
      FindIndexFor(fields, directions, cases, cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID);
  if (id != -1) return id;
  created = true;
  return CreateTemporaryIndex(cursor, fields, directions, cases);
}

template <class Step, class Undo>
void TKSTBaseIndexManager::ForAllIndexes(const Step& step, const Undo& undo) {
  int32_t done = 0;
  try {
    for (; done < index_defs_.GetCount(); ++done) {
      TKSTIndexDef& definition = *index_defs_.GetItem(done);
      step(definition, *GetIndex(definition.ObjectID));
    }
  } catch (...) {
    while (done-- > 0) {
      try {
        TKSTIndexDef& definition = *index_defs_.GetItem(done);
        undo(definition, *GetIndex(definition.ObjectID));
      } catch (...) {
        // The step's failure is the one to report; the other indexes are
        // still put back.
      }
    }
    throw;
  }
}

void TKSTBaseIndexManager::InsertIntoAllIndexes(TKSTCursorState* cursor) {
  ForAllIndexes(
      [&](TKSTIndexDef& definition, TKSTIndex& index) {
        index.InsertEntry(cursor);
        definition.ChangeStamp = platform::WrapAdd(definition.ChangeStamp, int32_t{1});
        if (index.Definition().RootPage != definition.RootPage) definition.RootPage = index.Definition().RootPage;
      },
      [&](TKSTIndexDef& definition, TKSTIndex& index) {
        index.DeleteEntry(cursor);
        definition.ChangeStamp = platform::WrapAdd(definition.ChangeStamp, int32_t{-1});
      });
}

void TKSTBaseIndexManager::UpdateAllIndexes(TKSTCursorState* cursor, bool remove_phase) {
  if (!remove_phase) {
    for (int32_t i = 0; i < index_defs_.GetCount(); ++i) {
      TKSTIndexDef& definition = *index_defs_.GetItem(i);
      GetIndex(definition.ObjectID)->UpdateEntry(cursor, false);
      definition.ChangeStamp = platform::WrapAdd(definition.ChangeStamp, int32_t{1});
    }
    return;
  }
  // The remove phase takes out the original record's key; its undo adds it
  // back, which is the add phase with the two records' roles swapped.
  ForAllIndexes([&](TKSTIndexDef&, TKSTIndex& index) { index.UpdateEntry(cursor, true); },
                [&](TKSTIndexDef&, TKSTIndex& index) {
                  struct SwapRoles {
                    TKSTCursorState& c;
                    explicit SwapRoles(TKSTCursorState& cursor) : c(cursor) {
                      std::swap(c.CurrentRecord, c.OriginalRecord);
                    }
                    ~SwapRoles() { std::swap(c.CurrentRecord, c.OriginalRecord); }
                  } swap_roles(*cursor);
                  index.UpdateEntry(cursor, false);
                });
}

void TKSTBaseIndexManager::DeleteFromAllIndexes(TKSTCursorState* cursor, const uint8_t* stored_record) {
  if (index_defs_.GetCount() == 0) return;
  // The keys are built from the stored values, not from whatever the
  // cursor's buffer holds now.
  if (stored_record != nullptr) {
    std::memcpy(cursor->CurrentRecord, stored_record,
                static_cast<size_t>(table_->FieldManager()->MemoryRecordSize()));
  } else {
    TKSTRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = cursor->CurrentRecordID;
    request.RecordBuffer = cursor->CurrentRecord;
    table_->RecordManager()->GetRecord(cursor->SessionID(), request);
    if (request.Result == grNotFound) return;
  }
  ForAllIndexes(
      [&](TKSTIndexDef& definition, TKSTIndex& index) {
        index.DeleteEntry(cursor);
        definition.ChangeStamp = platform::WrapAdd(definition.ChangeStamp, int32_t{1});
      },
      [&](TKSTIndexDef& definition, TKSTIndex& index) {
        index.InsertEntry(cursor);
        definition.ChangeStamp = platform::WrapAdd(definition.ChangeStamp, int32_t{-1});
        if (index.Definition().RootPage != definition.RootPage) definition.RootPage = index.Definition().RootPage;
      });
}

void TKSTBaseIndexManager::ReadRecordByIndex(TKSTSessionID session, TKSTRecordRequest& request,
                                             int32_t change_stamp, TKSTIndexPositionCache* cache) {
  TKSTIndex* index = GetIndex(request.IndexID);
  if (!request.Bof && !request.Eof) {
    TKSTRecordRequest current = request;
    current.Mode = grmCurrent;
    table_->RecordManager()->GetRecord(session, current);
    // A record at the place whose key in this index is not the one the
    // cursor stood on is not where the cursor stands in this order: another
    // session deleted the record it stood on (and a record inserted later
    // took the place), or moved it in this order. Its entry would carry the
    // walk on from elsewhere, passing over records or meeting them again;
    // the walk goes on from the key the cursor stood on, as from a record
    // that is gone.
    const bool moved = current.Result == grRecordRead && request.KeyRecord != nullptr &&
                       index->CompareRecordKeys(current.RecordBuffer, request.KeyRecord,
                                                index->Definition().GetColumnCount()) != 0;
    if (current.Result == grNotFound || moved) {
      index->StepFromKey(session, request, change_stamp, cache);
      return;
    }
  }
  index->GetRecord(session, request, change_stamp, cache);
}

bool TKSTBaseIndexManager::RebuildStaleTemporaryIndexes(TKSTCursorState* cursor) {
  if (busy_) return false;
  bool rebuilt = false;
  for (int32_t i = 0; i < index_defs_.GetCount(); ++i) {
    TKSTIndexDef& definition = *index_defs_.GetItem(i);
    if (definition.IsTemporary == 0 || definition.ChangeStamp == table_->ChangeCounter()) continue;
    busy_ = true;
    TKSTIndex* index = GetIndex(definition.ObjectID);
    try {
      // A rebuild that failed earlier may have dropped the tree without
      // making a new one: there is nothing left to drop.
      if (index->Definition().RootPage == -1)
        index->CreateIndex(cursor, index->Definition());
      else
        index->RebuildIndex(cursor);
    } catch (...) {
      busy_ = false;
      // The rebuild drops the old tree first: the list must not go on
      // naming its freed root. The stamp stays stale, so the next call
      // tries again.
      definition.RootPage = index->Definition().RootPage;
      throw;
    }
    busy_ = false;
    // The rebuilt tree has a new root: an index reopened from the list's
    // definition must find it.
    definition.RootPage = index->Definition().RootPage;
    definition.ChangeStamp = table_->ChangeCounter();
    rebuilt = true;
  }
  return rebuilt;
}

void TKSTBaseIndexManager::RenameFieldInIndexes(std::string_view old_name, std::string_view new_name) {
  const std::string old_lower = platform::AnsiLowerCase(old_name);
  auto rename = [&](TKSTIndexDef& definition) {
    for (int32_t c = 0; c < definition.GetColumnCount(); ++c) {
      TKSTIndexColumn& column = definition.GetColumn(c);
      if (platform::AnsiLowerCase(column.ColumnFieldName()) == old_lower) column.SetColumnFieldName(new_name);
    }
  };
  for (int32_t i = 0; i < index_defs_.GetCount(); ++i) rename(*index_defs_.GetItem(i));
  // An open index keeps a copy of its definition and sets its key up from it
  // again when it is rebuilt: the copy takes the new name too.
  for (const auto& index : open_indexes_) rename(index->Definition());
}

}  // namespace kst
