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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DefCollection.h"
#include "platform/db/FieldType.h"

namespace platform {

class TFieldDefs;

class TFieldDef {
 public:
  explicit TFieldDef(TFieldDefs* owner) : owner_(owner) {}
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name);
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  bool Required() const { return required_; }
  void SetRequired(bool required);

  int Index() const;
  int32_t FieldNo() const { return Index() + 1; }
  TFieldDefs* Collection() const { return owner_; }

  void Assign(const TFieldDef& source);

 private:
  friend class TFieldDefs;
  void Changed();

  TFieldDefs* owner_;
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  int32_t size_ = 0;
  bool required_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TComponent* dataset = nullptr) : TDefCollection(dataset) {}

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TFieldDef& Items(int index) const { return (*this)[index]; }

  // Raises "Field name missing" for an empty name and "Duplicate field name
  // '%s'" for a name already present.
  TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  // A new empty definition at the end.
  TFieldDef& AddFieldDef();
  void Delete(int index);
  void Clear();

  int IndexOf(std::string_view name) const;
  // The definition of that name; none raises "Field '%s' not found".
  TFieldDef& Find(std::string_view name) const;
  void Assign(const TFieldDefs& source);

 private:
  friend class TFieldDef;
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

}  // namespace platform
