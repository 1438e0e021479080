// `TKSTAdvFieldDef(s)` and `TKSTAdvIndexDef(s)`: a table's structure as one
// flat record per column and per index.
//
// The dataset components describe a table in three forms: the platform's
// field and index definitions (what data-aware code sees), the engine's
// schema definitions (fields, indexes and separate constraints) and these
// advanced definitions, which hold everything the engine can store about a
// column or an index in one place: the default, the CHECK bounds, the
// autoinc settings, the BLOB compression settings, the indexed lengths and
// the temporary flag. Table creation, copying and restructuring, the DDL
// statements and the result tables of a SELECT exchange them;
// MetadataConverters.h turns them into the other two forms and back.
//
// Lists own their items and keep the order of addition; names compare
// without letter case (locale compare).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Variant.h"
#include "engine/streams/EngineStream.h"

namespace platform {
class TComponent;
}

namespace kst {

class TKSTAdvFieldDef {
 public:
  TKSTAdvFieldDef() = default;
  TKSTAdvFieldDef(const TKSTAdvFieldDef&) = delete;  // copy with Assign
  TKSTAdvFieldDef& operator=(const TKSTAdvFieldDef&) = delete;

  // Copies every field, ObjectID included; the three values are copied into
  // buffers of this definition's own.
  void Assign(const TKSTAdvFieldDef& source);

  std::string Name;
  int32_t ObjectID = -1;  // the engine field it was read from; -1 when none
  uint8_t DataType = 0;   // FieldKind
  uint8_t Required = 0;   // NOT NULL
  int32_t Size = 0;       // declared size, as TKSTFieldDef::DeclaredSize
  TKSTVariant DefaultValue{vkNone};  // null: no default
  TKSTVariant MinValue{vkNone};      // CHECK bounds; null: not tested
  TKSTVariant MaxValue{vkNone};
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  uint8_t AutoincCycled = 0;
  uint8_t BlobCompressionAlgorithm = 0;  // 0 none, 1 zlib, 2 bzip2, 3 PPMd
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = TKSTStream::kDefaultBlockSize;
};

class TKSTAdvFieldDefs {
 public:
  TKSTAdvFieldDefs() = default;
  TKSTAdvFieldDefs(const TKSTAdvFieldDefs&) = delete;
  TKSTAdvFieldDefs& operator=(const TKSTAdvFieldDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // An index outside the list raises platform::EListError.
  TKSTAdvFieldDef& Items(int32_t index) const;
  // A new definition with the defaults above, appended.
  TKSTAdvFieldDef& Add();
  // Removes the first definition of that name; none raises 30349.
  void Delete(std::string_view name);
  TKSTAdvFieldDef* Find(std::string_view name) const;
  void Clear() { items_.clear(); }
  // Clear, then a copy of each source item in order.
  void Assign(const TKSTAdvFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TKSTAdvFieldDef>> items_;
};

// Index option bits (the platform's index option set).
inline constexpr uint8_t kIxPrimary = 1;
inline constexpr uint8_t kIxUnique = 2;
inline constexpr uint8_t kIxDescending = 4;
inline constexpr uint8_t kIxCaseInsensitive = 8;

class TKSTAdvIndexDef {
 public:
  void Assign(const TKSTAdvIndexDef& source) { *this = source; }

  std::string Name;
  std::string Fields;         // column names separated by ";" or ","
  std::string DescFields;     // the descending columns, same separators
  std::string CaseInsFields;  // the case-insensitive columns, same separators
  uint8_t Options = 0;        // kIx* bits
  std::string MaxIndexedLengths;  // one decimal number per column, ";"-separated
  uint8_t Temporary = 0;      // a session's private index
};

class TKSTAdvIndexDefs {
 public:
  // `owner`: the dataset component that made the list; kept, not owned.
  explicit TKSTAdvIndexDefs(platform::TComponent* owner = nullptr) : owner_(owner) {}
  TKSTAdvIndexDefs(const TKSTAdvIndexDefs&) = delete;
  TKSTAdvIndexDefs& operator=(const TKSTAdvIndexDefs&) = delete;

  platform::TComponent* Owner() const { return owner_; }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // An index outside the list raises platform::EListError.
  TKSTAdvIndexDef& Items(int32_t index) const;
  TKSTAdvIndexDef& Add();
  void Clear() { items_.clear(); }
  // Clear, then a copy of each source item in order. With `skip_temporary`
  // an item flagged Temporary, or whose name contains "TEMPORARY" in any
  // letter case, is left out.
  void Assign(const TKSTAdvIndexDefs& source, bool skip_temporary);

 private:
  platform::TComponent* owner_;
  std::vector<std::unique_ptr<TKSTAdvIndexDef>> items_;
};

}  // namespace kst
