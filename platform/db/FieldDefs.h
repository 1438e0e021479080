// `TFieldDef` / `TFieldDefs`: the columns of a dataset as the dataset model
// describes them.
//
// A definition holds a name, a field type, a size (characters for text,
// bytes for byte fields, 0 where the type has a fixed size) and a required
// flag. The setters take their values in any order and check nothing: the
// definitions are also a scratch form that converters fill field by field, and
// the engine validates sizes where it creates tables. `Add` refuses an empty
// or duplicate name, as the whole-definition form always did.
//
// Names compare without letter case (locale compare). `FieldNo` is the
// 1-based position in the list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DefCollection.h"
#include "platform/db/FieldType.h"

namespace platform {

class TFieldDef;
class TFieldDefs;

class TFieldDef {
 public:
  explicit TFieldDef(TDefList<TFieldDef>* owner) : owner_(owner) {}
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const { return name_.Text(); }
  const std::string& NameKey() const { return name_.Key(); }
  void SetName(std::string name);
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  bool Required() const { return required_; }
  void SetRequired(bool required);

  int Index() const { return owner_ != nullptr ? owner_->IndexOfItem(this) : -1; }
  int32_t FieldNo() const { return Index() + 1; }

  void Assign(const TFieldDef& source);
  void CopyFrom(const TFieldDef& source);

 private:
  friend class TFieldDefs;
  void Changed();

  TDefList<TFieldDef>* owner_;
  TCaseBlindName name_;
  TFieldType data_type_ = ftUnknown;
  int32_t size_ = 0;
  bool required_ = false;
};

class TFieldDefs : public TDefList<TFieldDef> {
 public:
  explicit TFieldDefs(TComponent* dataset = nullptr) : TDefList(dataset) {}

  // Raises "Field name missing" for an empty name and "Duplicate field name
  // '%s'" for a name already present.
  TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  // A new empty definition at the end.
  TFieldDef& AddFieldDef();
  // The definition of that name; none raises "Field '%s' not found".
  TFieldDef& Find(std::string_view name) const;
  void Assign(const TFieldDefs& source) { AssignItems(source); }
};

}  // namespace platform
