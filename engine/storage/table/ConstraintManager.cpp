#include "engine/storage/table/ConstraintManager.h"

#include <string>
#include <string_view>

#include "engine/core/BufferBits.h"
#include "engine/core/UniqueName.h"
#include "engine/core/ValueCompare.h"
#include "engine/core/Variant.h"
#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Random.h"

namespace kst {

TKSTConstraintDefUnique* CreateIndexConstraint(const TKSTIndexDef& index, TKSTConstraintDefs& definitions) {
  TKSTConstraintDefUnique* c = nullptr;
  std::string name;
  if (index.IsPrimary != 0) {
    c = definitions.AddPrimary();
    name = "C_PK";
  } else if (index.IsUnique != 0) {
    c = definitions.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  c->SetConstraintTarget(index.Name(), index.ObjectID);
  for (int32_t i = 0; i < index.GetColumnCount(); ++i) {
    TKSTUniqueColumn column;
    column.SetFieldName(index.GetColumn(i).ColumnFieldName());
    c->UniqueColumns.push_back(std::move(column));
    name += "$" + index.GetColumn(i).ColumnFieldName();
  }
  c->SetName(name);  // cut at 255 characters
  return c;
}

namespace {

[[noreturn]] void RaiseDuplicateKey(const TKSTConstraintDef& c) {
  throw EKSTException(c.ConstraintType() == ctPrimary ? kErrPrimaryDuplicate : kErrUniqueDuplicate, {c.Name()});
}

}  // namespace

bool TKSTBaseConstraintManager::CheckConstraints(TKSTSessionID session, const uint8_t* record, bool raise,
                                                 const TKSTRecordID& record_id, bool is_insert,
                                                 const uint8_t* old_record, const BlobReader& read_blob) {
  const TKSTFieldDefs& fields = table_->FieldManager()->FieldDefs();
  auto violated = [&](const TKSTError& error, std::initializer_list<platform::FormatArg> args) {
    if (raise) throw EKSTException(error, args);
    return false;
  };
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) {
    const TKSTConstraintDef& c = *constraint_defs_.GetConstraintDef(i);
    switch (c.ConstraintType()) {
      case ctPrimary:
      case ctUnique: {
        const auto& u = static_cast<const TKSTConstraintDefUnique&>(c);
        if (c.ConstraintType() == ctPrimary) {
          bool all_null = true;
          std::string names;
          for (const TKSTUniqueColumn& column : u.UniqueColumns) {
            const int32_t n = fields.IndexOfID(column.FieldObjectID);
            if (n < 0) throw EKSTException(kErrPrimaryField, {column.FieldObjectID});
            if (!GetBufferBit(n, record)) all_null = false;
            if (!names.empty()) names += ",";
            names += fields.GetFieldDef(n)->Name();
          }
          if (all_null) return violated(kErrPrimaryNull, {c.Name(), names});
        }
        if (table_->IsDuplicateKey(session, c.ConstraintTarget().ObjectID, record_id, is_insert, old_record,
                                   record)) {
          if (raise) RaiseDuplicateKey(c);
          return false;
        }
        break;
      }
      case ctNotNull: {
        const int32_t n = fields.IndexOfID(c.ConstraintTarget().ObjectID);
        if (n < 0) throw EKSTException(kErrNotNullField, {c.ConstraintTarget().ObjectID});
        if (GetBufferBit(n, record)) return violated(kErrNotNullViolated, {c.Name(), fields.GetFieldDef(n)->Name()});
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TKSTConstraintDefCheck&>(c);
        const int32_t n = fields.IndexOfID(c.ConstraintTarget().ObjectID);
        if (n < 0) throw EKSTException(kErrCheckField, {c.ConstraintTarget().ObjectID});
        if (GetBufferBit(n, record)) break;
        const TKSTFieldDef& f = *fields.GetFieldDef(n);
        TKSTVariant value{f.BaseType};
        if (IsBlobValueKind(f.BaseType)) {
          // The record holds only the value's place, never to be compared.
          if (!read_blob) break;
          const std::string bytes = read_blob(n);
          if (f.BaseType == vkBlob) {
            value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, vkBlob);
          } else {
            // A memo compares as its text.
            value.Clear(vkNone);
            value.SetAsString(bytes);
          }
        } else {
          // The field's bytes, borrowed, in the field's own kind.
          value.SetBuffer(record + f.MemoryOffset, f.MemoryFieldSize, false, f.BaseType);
        }
        auto bound_compare = [&](const TKSTVariant& bound) { return bound.Compare(value, false, false, false); };
        if (!check.MinValue.IsNull() && bound_compare(check.MinValue) == crGreater)
          return violated(kErrCheckBelowMin, {c.Name(), f.Name(), check.MinValue.GetAsString()});
        if (!check.MaxValue.IsNull() && bound_compare(check.MaxValue) == crLess)
          return violated(kErrCheckAboveMax, {c.Name(), f.Name(), check.MaxValue.GetAsString()});
        break;
      }
      default:
        throw EKSTException(kErrCheckConstraintType);
    }
  }
  return true;
}

void TKSTBaseConstraintManager::ResolveConstraint(TKSTConstraintDef& definition) {
  const TKSTFieldDefs& fields = table_->FieldManager()->FieldDefs();
  switch (definition.ConstraintType()) {
    case ctPrimary:
    case ctUnique: {
      const bool primary = definition.ConstraintType() == ctPrimary;
      const TKSTIndexDef* index =
          table_->IndexManager()->IndexDefs().FindIndexDef(definition.ConstraintTarget().Name);
      if (index == nullptr)
        throw EKSTException(primary ? kErrResolvePrimaryIndex : kErrResolveUniqueIndex,
                            {definition.ConstraintTarget().Name});
      definition.SetConstraintTarget(definition.ConstraintTarget().Name, index->ObjectID);
      for (TKSTUniqueColumn& column : static_cast<TKSTConstraintDefUnique&>(definition).UniqueColumns) {
        const TKSTFieldDef* f = fields.FindFieldDef(column.FieldName());
        if (f == nullptr)
          throw EKSTException(primary ? kErrResolvePrimaryField : kErrResolveUniqueField, {column.FieldName()});
        column.FieldObjectID = f->ObjectID;
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      const TKSTFieldDef* f = fields.FindFieldDef(definition.ConstraintTarget().Name);
      if (f == nullptr) throw EKSTException(kErrResolveField, {definition.ConstraintTarget().Name});
      definition.SetConstraintTarget(definition.ConstraintTarget().Name, f->ObjectID);
      break;
    }
    default:
      throw EKSTException(kErrResolveConstraintType);
  }
}

void TKSTBaseConstraintManager::ResolveConstraints() {
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) ResolveConstraint(*constraint_defs_.GetConstraintDef(i));
}

namespace {

// A generated constraint name: the kind's prefix, "$", the table's name,
// "$", the field's name, and digits when that name was taken.
constexpr std::string_view kNotNullPrefix = "$C_NotNull";
constexpr std::string_view kCheckPrefix = "$C_Check";

}  // namespace

std::string TKSTBaseConstraintManager::UniqueName(const std::string& base) const {
  std::string candidate = base;
  while (constraint_defs_.IndexOfName(candidate) >= 0) candidate = base + std::to_string(platform::Random(65535));
  return candidate;
}

void TKSTBaseConstraintManager::NameConstraints() {
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) {
    TKSTConstraintDef& c = *constraint_defs_.GetConstraintDef(i);
    if (!c.Name().empty()) continue;
    std::string base;
    if (c.ConstraintType() == ctNotNull) base = kNotNullPrefix;
    else if (c.ConstraintType() == ctCheck) base = kCheckPrefix;
    else throw EKSTException(kErrNameConstraintType);
    base += "$" + c.Reference(1).Name + "$" + c.ConstraintTarget().Name;
    c.SetName(UniqueName(base));
  }
}

void TKSTBaseConstraintManager::AdoptBuildConstraints(std::string_view table) {
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) {
    TKSTConstraintDef& c = *constraint_defs_.GetConstraintDef(i);
    const std::string build = c.Reference(1).Name;
    const std::string target = RestructureBuildTarget(build);
    if (target.empty() || !platform::AnsiSameText(target, table)) continue;
    c.SetReference(1, target, c.Reference(1).ObjectID);
    for (const std::string_view prefix : {kNotNullPrefix, kCheckPrefix}) {
      const std::string head = std::string(prefix) + "$" + build + "$";
      if (!c.Name().starts_with(head)) continue;
      // The field's part (and any digits) stays as it was.
      const std::string rest = c.Name().substr(head.size());
      c.SetName(UniqueName(std::string(prefix) + "$" + target + "$" + rest));
    }
  }
}

void TKSTBaseConstraintManager::AddIndexConstraint(const TKSTIndexDef& definition) {
  TKSTConstraintDefUnique* c = CreateIndexConstraint(definition, constraint_defs_);
  if (c == nullptr) return;
  c->ObjectID = table_->NextObjectID();
  ResolveConstraint(*c);
}

void TKSTBaseConstraintManager::CheckIndexConstraint(TKSTSessionID session, int32_t index_id) {
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) {
    const TKSTConstraintDef& c = *constraint_defs_.GetConstraintDef(i);
    if ((c.ConstraintType() == ctPrimary || c.ConstraintType() == ctUnique) &&
        c.ConstraintTarget().ObjectID == index_id && table_->IndexManager()->GetIndex(index_id)->HasEqualKeys(session))
      RaiseDuplicateKey(c);
  }
}

void TKSTBaseConstraintManager::DeleteIndexConstraint(int32_t index_id) {
  for (int32_t i = 0; i < constraint_defs_.GetCount(); ++i) {
    const TKSTConstraintDef& c = *constraint_defs_.GetConstraintDef(i);
    if ((c.ConstraintType() == ctPrimary || c.ConstraintType() == ctUnique) &&
        c.ConstraintTarget().ObjectID == index_id) {
      constraint_defs_.Delete(i);
      return;
    }
  }
}

}  // namespace kst
