#include "engine/sql/algebra/AOUnion.h"

#include <algorithm>

#include "engine/core/CommonKind.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

// The fields an input shows, in order, under the names it shows them: its
// select list when it has one, else every field of its table.
struct ShownField {
  int32_t field;
  std::string name;
};

std::vector<ShownField> ShownFields(TKSTAO& input) {
  std::vector<ShownField> shown;
  if (input.VisibleCount() > 0) {
    for (int32_t k = 0; k < input.VisibleCount(); ++k) {
      const TKSTFieldLink& c = input.Column(input.GetOutputFieldNo(k));
      shown.push_back({c.SourceColumn, c.DisplayName.empty() ? c.Name : c.DisplayName});
    }
    return shown;
  }
  TKSTOperatorTable& table = *input.ResultTable;
  for (int32_t i = 0; i < table.FieldCount(); ++i) shown.push_back({i, table.FieldDef(i).Name});
  return shown;
}

const char* SetKindName(uint8_t kind) {
  return kind == skIntersect ? "INTERSECT" : kind == skExcept ? "EXCEPT" : "UNION";
}

int32_t ShownByName(const std::vector<ShownField>& shown, std::string_view name) {
  for (size_t i = 0; i < shown.size(); ++i)
    if (platform::AnsiSameText(shown[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

// Whether every value of `field` of the executed input `table` is a value of
// `kind` too (Right's numbers under Left's kind).
bool EveryValueIsOfKind(TKSTOperatorTable& table, int32_t field, uint8_t kind) {
  TKSTVariant value;
  for (table.First(); !table.Eof(); table.Next()) {
    table.ReadField(field, value);
    if (!ConvertsExactly(value, kind)) return false;
  }
  return true;
}

// The kind of a UNION's column: Left's, which gives the column its type, as
// long as Right's numbers are numbers of that kind too. A number that it
// cannot hold (-8 under EXTRACT's WORD, 100000 under SMALLINT, 1.5 under
// INTEGER) would be stored as another number; the column then takes a kind
// that holds both inputs' numbers instead.
uint8_t UnionColumnKind(const TKSTOperatorFieldDef& left, TKSTOperatorTable& right_table, int32_t right_field) {
  const uint8_t lk = FieldKindToValueKind(left.DataType);
  const uint8_t rk = FieldKindToValueKind(right_table.FieldDef(right_field).DataType);
  const ValueKind wide = WideningValueKind(lk, rk);
  if (wide == vkNone || wide == lk || EveryValueIsOfKind(right_table, right_field, lk)) return left.DataType;
  return ValueKindToFieldKind(wide);
}

}  // namespace

TKSTAOUnion::TKSTAOUnion(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, uint8_t set_kind,
                         TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor, bool corresponding,
                         bool distinct, const TKSTFields* corresponding_fields)
    : TKSTAO(std::move(left), std::move(right), "", ""), SetKind(set_kind), DistinctRows(distinct) {
  if (SetKind > skExcept) throw EKSTException(kErrUnionKind, {static_cast<int32_t>(SetKind)});
  LeftChild->Execute(false, outer_context, outer_cursor);
  RightChild->Execute(false, outer_context, outer_cursor);
  TKSTOperatorTable& lt = *LeftChild->ResultTable;
  TKSTOperatorTable& rt = *RightChild->ResultTable;
  const std::vector<ShownField> ls = ShownFields(*LeftChild);
  const std::vector<ShownField> rs = ShownFields(*RightChild);
  std::vector<std::string> shown_names;  // the left name of each pair
  auto pair = [&](int32_t i, int32_t j) {
    LeftColumns.push_back(ls[static_cast<size_t>(i)].field);
    RightColumns.push_back(rs[static_cast<size_t>(j)].field);
    shown_names.push_back(ls[static_cast<size_t>(i)].name);
  };
  if (corresponding_fields == nullptr) {
    for (int32_t i = 0; i < static_cast<int32_t>(ls.size()); ++i) {
      const int32_t j = corresponding ? ShownByName(rs, ls[static_cast<size_t>(i)].name)
                                      : (i < static_cast<int32_t>(rs.size()) ? i : -1);
      if (j >= 0) pair(i, j);
    }
  } else {
    if (corresponding_fields->empty()) throw EKSTException(kErrUnionEmptyByList, {0});
    for (const TKSTSelectListItem& f : *corresponding_fields) {
      const int32_t i = ShownByName(ls, f.FieldName);
      const int32_t j = ShownByName(rs, f.FieldName);
      if (i >= 0 && j >= 0) pair(i, j);
    }
  }
  // A BLOB (or bytes, GUID) column has no order to merge or to keep rows
  // distinct by: UNION ALL, which compares nothing, carries it through;
  // the other forms refuse it rather than lose it.
  if (SetKind != skUnion || DistinctRows) {
    for (size_t k = 0; k < LeftColumns.size(); ++k) {
      for (const TKSTOperatorFieldDef& f : {lt.FieldDef(LeftColumns[k]), rt.FieldDef(RightColumns[k])})
        if (!IsConvertibleFieldKind(f.DataType))
          throw EKSTException(kErrUnionUncomparable,
                              {std::string(SetKindName(SetKind)), FieldKindToName(f.DataType), shown_names[k]});
    }
  }
  if (LeftColumns.size() != RightColumns.size())
    throw EKSTException(kErrUnionListLengths,
                        {static_cast<int32_t>(LeftColumns.size()), static_cast<int32_t>(RightColumns.size())});
  if (LeftColumns.empty()) throw EKSTException(kErrUnionNoPairs, {0});

  std::vector<std::string> left_names, right_names;
  for (size_t k = 0; k < LeftColumns.size(); ++k) {
    const TKSTOperatorFieldDef lf = lt.FieldDef(LeftColumns[k]);
    const TKSTOperatorFieldDef rf = rt.FieldDef(RightColumns[k]);
    TKSTFieldLink c;
    c.Name = shown_names[k];
    c.DisplayName = shown_names[k];
    // INTERSECT and EXCEPT give Left's rows only.
    c.DataType = SetKind == skUnion ? UnionColumnKind(lf, rt, RightColumns[k]) : lf.DataType;
    c.Size = std::max(lf.Size, rf.Size);
    c.Precision = lf.Precision;
    c.BlobCompressionAlgorithm = lf.BlobCompressionAlgorithm;
    c.BlobCompressionMode = lf.BlobCompressionMode;
    c.BlobBlockSize = lf.BlobBlockSize;
    c.Hidden = false;
    c.SourceDataSet = &lt;
    c.SourceColumn = LeftColumns[k];
    Columns.push_back(std::move(c));
    left_names.push_back(lf.Name);
    right_names.push_back(rf.Name);
  }
  // Two inputs with columns of one name (a self-union by CORRESPONDING BY)
  // still need distinct result fields.
  MakeNamesDistinct();
  for (TKSTFieldLink& c : Columns) c.DisplayName = c.Name;
  if (SetKind != skUnion) {
    LeftChild->SetOrderBy(JoinNames(left_names), "", "");
    RightChild->SetOrderBy(JoinNames(right_names), "", "");
  }
  if (DistinctRows) {
    std::vector<std::string> names;
    for (const TKSTFieldLink& c : Columns) names.push_back(c.Name);
    SetDistinct(JoinNames(names));
  }
  Materialized = false;
}

void TKSTAOUnion::TakeFrom(bool left) {
  FromLeft = left;
  TKSTOperatorTable* table = left ? LeftChild->ResultTable.get() : RightChild->ResultTable.get();
  const std::vector<int32_t>& fields = left ? LeftColumns : RightColumns;
  for (size_t k = 0; k < Columns.size(); ++k) {
    Columns[k].SourceDataSet = table;
    Columns[k].SourceColumn = fields[k];
  }
}

int TKSTAOUnion::CompareRows() {
  TKSTOperatorTable& lt = *LeftChild->ResultTable;
  TKSTOperatorTable& rt = *RightChild->ResultTable;
  for (size_t k = 0; k < LeftColumns.size(); ++k) {
    lt.ReadField(LeftColumns[k], left_value_);
    rt.ReadField(RightColumns[k], right_value_);
    CompareResult r;
    try {
      r = left_value_.Compare(right_value_, false, false, false);
    } catch (const EKSTException& e) {
      throw EKSTException(kErrUnionCompare,
                          {lt.FieldDef(LeftColumns[k]).Name, rt.FieldDef(RightColumns[k]).Name, std::string(e.what())});
    }
    if (r == crLess) return -1;
    if (r == crGreater) return 1;
  }
  return 0;
}

void TKSTAOUnion::InternalFirst() {
  LeftChild->First();
  RightChild->First();
  EofFlag = false;
  pending_ = kNone;
  TakeFrom(true);
  Step();
}

void TKSTAOUnion::InternalNext() {
  if (SetKind == skUnion) {
    (FromLeft ? LeftChild : RightChild)->Next();
    Step();
    return;
  }
  Step();
}

void TKSTAOUnion::Step() {
  TKSTAO& l = *LeftChild;
  TKSTAO& r = *RightChild;
  if (SetKind == skUnion) {
    // Left rows, then right rows; DISTINCT (without ALL) drops the repeats.
    if (FromLeft && l.Eof()) TakeFrom(false);
    EofFlag = !FromLeft && r.Eof();
    return;
  }
  if (pending_ == kAdvanceLeft) l.Next();
  if (pending_ == kAdvanceBoth) {
    l.Next();
    r.Next();
  }
  pending_ = kNone;
  for (;;) {
    if (l.Eof()) {
      EofFlag = true;
      return;
    }
    if (r.Eof()) {
      if (SetKind == skIntersect) {
        EofFlag = true;
        return;
      }
      pending_ = kAdvanceLeft;  // EXCEPT: every left row that is left
      return;
    }
    const int c = CompareRows();
    if (c > 0) {
      r.Next();
      continue;
    }
    if (SetKind == skIntersect) {
      if (c < 0) {
        l.Next();
        continue;
      }
      pending_ = kAdvanceBoth;  // one right copy pairs one left copy
      return;
    }
    if (c < 0) {
      pending_ = kAdvanceLeft;
      return;
    }
    // EXCEPT drops the equal left row; without ALL every equal left row
    // goes, with ALL one per right copy.
    l.Next();
    if (!DistinctRows) r.Next();
  }
}

}  // namespace kst
