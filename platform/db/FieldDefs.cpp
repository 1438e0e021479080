/*
 * Implements the definition setters and the list's add and lookup. Each setter stores its value
 * without checks and reports to the owning list, which passes the change on to the dataset's
 * changed callback. Add and AddFieldDef append through the list and report once.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DatabaseError.h"
#include "platform/rtl/Collation.h"

namespace platform {

void TFieldDef::SetName(std::string name) {
  name_ = std::move(name);
  Changed();
}

void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed();
}

void TFieldDef::SetSize(int32_t size) {
  size_ = size;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  required_ = required;
  Changed();
}

// Assign reports the change, while CopyFrom is the silent form that AssignItems uses when it
// copies a whole list.
void TFieldDef::Assign(const TFieldDef& source) {
  CopyFrom(source);
  Changed();
}

void TFieldDef::CopyFrom(const TFieldDef& source) {
  name_ = source.name_;
  data_type_ = source.data_type_;
  size_ = source.size_;
  required_ = source.required_;
}

void TFieldDef::Changed() {
  if (owner_ != nullptr) owner_->Changed();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
  if (name.empty()) DatabaseError(dbtext::kFieldNameMissing, DataSet());
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbtext::kDuplicateFieldName, {name}, DataSet());
  TFieldDef& def = Append();
  // Members are set directly, so adding a definition reports one change instead of one per setter.
  def.name_ = name;
  def.data_type_ = type;
  def.size_ = size;
  def.required_ = required;
  Changed();
  return def;
}

TFieldDef& TFieldDefs::AddFieldDef() {
  TFieldDef& def = Append();
  Changed();
  return def;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbtext::kFieldNotFound, {name}, DataSet());
  return (*this)[i];
}

}  // namespace platform
