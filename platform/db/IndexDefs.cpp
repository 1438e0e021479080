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

void TIndexDef::Assign(const TIndexDef& source) {
  CopyFrom(source);
  Changed();
}

void TIndexDef::CopyFrom(const TIndexDef& source) {
  name_ = source.name_;
  fields_ = source.fields_;
  desc_fields_ = source.desc_fields_;
  case_ins_fields_ = source.case_ins_fields_;
  options_ = source.options_;
}

void TIndexDef::Changed() {
  if (owner_ != nullptr) owner_->Changed();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbtext::kDuplicateIndexName, {name}, DataSet());
  TIndexDef& def = Append();
  def.name_ = name;
  def.fields_ = fields;
  def.options_ = options;
  Changed();
  return def;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  TIndexDef& def = Append();
  Changed();
  return def;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbtext::kIndexNotFound, {name}, DataSet());
  return (*this)[i];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) const {
  if (fields.empty()) return nullptr;
  auto qualifies = [&](const TIndexDef& def) {
    if ((def.options_ & ixDescending) != 0) return false;
    return !case_insensitive || (def.options_ & ixCaseInsensitive) != 0;
  };
  for (int i = 0; i < Count(); ++i)
    if (qualifies((*this)[i]) && AnsiSameText((*this)[i].fields_, fields)) return &(*this)[i];
  // An index over more fields serves a search on its leading ones.
  for (int i = 0; i < Count(); ++i) {
    const std::string& f = (*this)[i].fields_;
    if (qualifies((*this)[i]) && f.size() > fields.size() && f[fields.size()] == ';' &&
        AnsiSameText(std::string_view(f).substr(0, fields.size()), fields))
      return &(*this)[i];
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(dbtext::kNoIndexForFields, {fields}, DataSet());
  return *def;
}

}  // namespace platform
