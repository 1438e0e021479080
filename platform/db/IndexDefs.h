// `TIndexDef` / `TIndexDefs`: the indexes of a table as the dataset model
// describes them.
//
// `Fields`, `DescFields` and `CaseInsFields` are field names separated by
// ";". `Options` is a byte of flags whose bit values are stored by the engine:
// ixPrimary 1, ixUnique 2, ixDescending 4, ixCaseInsensitive 8.
//
// `GetIndexForFields` answers the index whose field list equals the given
// one (letter case ignored), else the first whose field list starts with the
// given fields followed by ";"; descending indexes never qualify, and with
// `case_insensitive` only ixCaseInsensitive ones do. `FindIndexForFields` is
// the same search that raises "No index for fields '%s'" when nothing fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DefCollection.h"

namespace platform {

using TIndexOptions = uint8_t;
inline constexpr TIndexOptions ixPrimary = 1;
inline constexpr TIndexOptions ixUnique = 2;
inline constexpr TIndexOptions ixDescending = 4;
inline constexpr TIndexOptions ixCaseInsensitive = 8;

class TIndexDef;
class TIndexDefs;

class TIndexDef {
 public:
  explicit TIndexDef(TDefList<TIndexDef>* owner) : owner_(owner) {}
  TIndexDef(const TIndexDef&) = delete;
  TIndexDef& operator=(const TIndexDef&) = delete;

  const std::string& Name() const { return name_.Text(); }
  const std::string& NameKey() const { return name_.Key(); }
  void SetName(std::string name);
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string fields);
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(std::string fields);
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(std::string fields);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options);

  int Index() const { return owner_ != nullptr ? owner_->IndexOfItem(this) : -1; }
  void Assign(const TIndexDef& source);
  void CopyFrom(const TIndexDef& source);

 private:
  friend class TIndexDefs;
  void Changed();

  TDefList<TIndexDef>* owner_;
  TCaseBlindName name_;
  std::string fields_;
  std::string desc_fields_;
  std::string case_ins_fields_;
  TIndexOptions options_ = 0;
};

class TIndexDefs : public TDefList<TIndexDef> {
 public:
  explicit TIndexDefs(TComponent* dataset = nullptr) : TDefList(dataset) {}

  // Raises "Duplicate index name '%s'" for a name already present.
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef& AddIndexDef();
  // None raises "Index '%s' not found".
  TIndexDef& Find(std::string_view name) const;
  TIndexDef* GetIndexForFields(std::string_view fields, bool case_insensitive) const;
  TIndexDef& FindIndexForFields(std::string_view fields) const;
  void Assign(const TIndexDefs& source) { AssignItems(source); }
};

}  // namespace platform
