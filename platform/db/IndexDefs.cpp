#include "platform/db/IndexDefs.h"

#include "platform/db/DatabaseError.h"
#include "platform/rtl/Collation.h"

namespace platform {

void TIndexDef::SetName(std::string name) {
  name_ = std::move(name);
  Changed();
}

void TIndexDef::SetFields(std::string fields) {
  fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetDescFields(std::string fields) {
  desc_fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetCaseInsFields(std::string fields) {
  case_ins_fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  Changed();
}

int TIndexDef::Index() const {
  if (owner_ == nullptr) return -1;
  for (int i = 0; i < owner_->Count(); ++i)
    if (&(*owner_)[i] == this) return i;
  return -1;
}

void TIndexDef::Assign(const TIndexDef& source) {
  name_ = source.name_;
  fields_ = source.fields_;
  desc_fields_ = source.desc_fields_;
  case_ins_fields_ = source.case_ins_fields_;
  options_ = source.options_;
  Changed();
}

void TIndexDef::Changed() {
  if (owner_ != nullptr) owner_->Changed();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbtext::kDuplicateIndexName, {name}, DataSet());
  auto def = std::make_unique<TIndexDef>(this);
  def->name_ = name;
  def->fields_ = fields;
  def->options_ = options;
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

TIndexDef& TIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TIndexDef>(this));
  Changed();
  return *items_.back();
}

void TIndexDefs::Delete(int index) {
  (void)(*this)[index];  // bounds check
  items_.erase(items_.begin() + index);
  Changed();
}

void TIndexDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->name_, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbtext::kIndexNotFound, {name}, DataSet());
  return *items_[static_cast<size_t>(i)];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) const {
  if (fields.empty()) return nullptr;
  auto qualifies = [&](const TIndexDef& def) {
    if ((def.options_ & ixDescending) != 0) return false;
    return !case_insensitive || (def.options_ & ixCaseInsensitive) != 0;
  };
  for (const auto& def : items_)
    if (qualifies(*def) && AnsiSameText(def->fields_, fields)) return def.get();
  // An index over more fields serves a search on its leading ones.
  for (const auto& def : items_) {
    const std::string& f = def->fields_;
    if (qualifies(*def) && f.size() > fields.size() && f[fields.size()] == ';' &&
        AnsiSameText(std::string_view(f).substr(0, fields.size()), fields))
      return def.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(dbtext::kNoIndexForFields, {fields}, DataSet());
  return *def;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& item : source.items_) {
    auto def = std::make_unique<TIndexDef>(this);
    def->name_ = item->name_;
    def->fields_ = item->fields_;
    def->desc_fields_ = item->desc_fields_;
    def->case_ins_fields_ = item->case_ins_fields_;
    def->options_ = item->options_;
    items_.push_back(std::move(def));
  }
  Changed();
}

}  // namespace platform
