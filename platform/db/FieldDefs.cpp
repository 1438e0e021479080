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

int TFieldDef::Index() const {
  if (owner_ == nullptr) return -1;
  for (int i = 0; i < owner_->Count(); ++i)
    if (&(*owner_)[i] == this) return i;
  return -1;
}

void TFieldDef::Assign(const TFieldDef& source) {
  name_ = source.name_;
  data_type_ = source.data_type_;
  size_ = source.size_;
  required_ = source.required_;
  Changed();
}

void TFieldDef::Changed() {
  if (owner_ != nullptr) owner_->Changed();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
  if (name.empty()) DatabaseError(dbtext::kFieldNameMissing, DataSet());
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbtext::kDuplicateFieldName, {name}, DataSet());
  auto def = std::make_unique<TFieldDef>(this);
  def->name_ = name;
  def->data_type_ = type;
  def->size_ = size;
  def->required_ = required;
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

TFieldDef& TFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TFieldDef>(this));
  Changed();
  return *items_.back();
}

void TFieldDefs::Delete(int index) {
  (void)(*this)[index];  // bounds check
  items_.erase(items_.begin() + index);
  Changed();
}

void TFieldDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->name_, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbtext::kFieldNotFound, {name}, DataSet());
  return *items_[static_cast<size_t>(i)];
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& item : source.items_) {
    auto def = std::make_unique<TFieldDef>(this);
    def->name_ = item->name_;
    def->data_type_ = item->data_type_;
    def->size_ = item->size_;
    def->required_ = item->required_;
    items_.push_back(std::move(def));
  }
  Changed();
}

}  // namespace platform
