// `TKSTConstraintDef`, its four kinds and the list `TKSTConstraintDefs`: a
// table's constraints.
//
// A constraint carries its type (0 PRIMARY KEY, 2 UNIQUE, 3 NOT NULL,
// 4 CHECK; 1 is never used) and three references {name, object id}. The
// third, the target, names the constrained object: the field for NOT NULL
// and CHECK, the index for PRIMARY KEY and UNIQUE. The first two are stored
// and copied; every writer leaves them empty (empty name, id 0).
//
// Stored forms, after the common part (MetaObjectDefs.h); write / read codes
// in the tables of ConstraintDefs.cpp:
//   NOT NULL, CHECK    ids 1-3 (int32 each), then names 1-3 byte-counted
//                      (SchemaStream.h: byte L + 1, byte L, L characters);
//                      CHECK then MinValue and MaxValue in the value form
//   UNIQUE, PRIMARY    ids 1-3 (int32 each), names 1-3 int32-counted, int32
//                      column count, then per column: int32 field id and the
//                      int32-counted field name
// The byte-counted form cannot express a 255-character name (L + 1 would be
// 0), so NOT NULL and CHECK refuse reference names of more than 254
// characters when they are set.
//
// The list is stored as an int32 count (10158 / 10159), then per constraint
// its type byte (10219 / 10220) and its stored form. Loading adds each
// constraint before it loads, so a failed load keeps the partly read one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Variant.h"
#include "engine/storage/schema/MetaObjectDefs.h"

namespace kst {

enum TKSTConstraintType : uint8_t {
  ctPrimary = 0,
  ctUnique = 2,
  ctNotNull = 3,
  ctCheck = 4,
};

struct TKSTConstraintReference {
  std::string Name;
  int32_t ObjectID = 0;
};

class TKSTConstraintDef : public TKSTMetaObjectDef {
 public:
  static constexpr int kReferenceCount = 3;
  static constexpr int kTarget = 2;

  uint8_t ConstraintType() const { return constraint_type_; }

  // `index` 0 to 2. A name longer than the kind's stored form can hold is
  // cut at 255 characters (UNIQUE, PRIMARY KEY) or refused (NOT NULL, CHECK:
  // more than 254 raises kErrConstraintReferenceNameTooLong).
  const TKSTConstraintReference& Reference(int index) const;
  void SetReference(int index, std::string_view name, int32_t object_id);
  const TKSTConstraintReference& ConstraintTarget() const { return references_[kTarget]; }
  void SetConstraintTarget(std::string_view name, int32_t object_id) {
    SetReference(kTarget, name, object_id);
  }

  // The common part and the references; the kinds add their own parts. The
  // type is the class's own and is not copied.
  virtual void Assign(const TKSTConstraintDef& source);

 protected:
  explicit TKSTConstraintDef(uint8_t constraint_type) : constraint_type_(constraint_type) {}
  virtual size_t MaxReferenceNameLength() const { return 255; }

  const uint8_t constraint_type_;
  TKSTConstraintReference references_[kReferenceCount];
};

class TKSTConstraintDefNotNull : public TKSTConstraintDef {
 public:
  TKSTConstraintDefNotNull() : TKSTConstraintDef(ctNotNull) {}
  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

 protected:
  size_t MaxReferenceNameLength() const override { return 254; }
};

class TKSTConstraintDefCheck : public TKSTConstraintDef {
 public:
  TKSTConstraintDefCheck() : TKSTConstraintDef(ctCheck) {}
  void Assign(const TKSTConstraintDef& source) override;
  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

  TKSTVariant MinValue{vkNone};  // a null bound is not tested
  TKSTVariant MaxValue{vkNone};

 protected:
  size_t MaxReferenceNameLength() const override { return 254; }
};

class TKSTUniqueColumn {
 public:
  const std::string& FieldName() const { return field_name_; }
  // At most 255 characters; a longer name is cut there.
  void SetFieldName(std::string_view name);

  int32_t FieldObjectID = 0;

 private:
  std::string field_name_;
};

class TKSTConstraintDefUnique : public TKSTConstraintDef {
 public:
  TKSTConstraintDefUnique() : TKSTConstraintDef(ctUnique) {}
  void Assign(const TKSTConstraintDef& source) override;
  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

  std::vector<TKSTUniqueColumn> UniqueColumns;

 protected:
  explicit TKSTConstraintDefUnique(uint8_t constraint_type) : TKSTConstraintDef(constraint_type) {}
};

// The unique constraint under its own type.
class TKSTConstraintDefPrimary : public TKSTConstraintDefUnique {
 public:
  TKSTConstraintDefPrimary() : TKSTConstraintDefUnique(ctPrimary) {}
};

class TKSTConstraintDefs : public TKSTMetaObjectDefsOf<TKSTConstraintDef> {
 public:
  TKSTConstraintDef* GetConstraintDef(int32_t index) const { return GetItem(index); }

  TKSTConstraintDefPrimary* AddPrimary();
  TKSTConstraintDefUnique* AddUnique();
  TKSTConstraintDefNotNull* AddNotNull();
  TKSTConstraintDefCheck* AddCheck();

  // Clear, then a copy of each source constraint of its own kind (a type
  // other than 0, 2, 3, 4 raises 30035 "Not implemented yet"). Names may
  // repeat.
  void Assign(const TKSTConstraintDefs& source);

  void SaveToStream(platform::TStream& stream) const override;
  // A type byte other than 0, 2, 3, 4 raises 30316 "Unknown Constraint Type:
  // '%d'".
  void LoadFromStream(platform::TStream& stream) override;

 protected:
  const char* ClassName() const override { return "TKSTConstraintDefs"; }
};

// A new, empty constraint of `constraint_type`, or null for a type that
// names none.
std::unique_ptr<TKSTConstraintDef> NewConstraintDef(uint8_t constraint_type);

}  // namespace kst
