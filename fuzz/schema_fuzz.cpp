// Fuzz target: a table's stored schema (field, index and constraint lists)
// loaded from arbitrary bytes. The first byte picks the list (0 fields,
// 1 indexes, 2 constraints, 3 all three in that order, as a table's metadata
// holds them); the rest is the stream. A damaged form is refused with one of
// the lists' read codes or one of their checks of a damaged form; a form that
// loads writes a form that loads back to itself, and its record layout and
// index lookup hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/ConstraintDefs.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/Exception.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every read code of the three stored forms and of the values inside them,
// and the checks of a damaged form.
const std::set<int32_t>& ReadCodes() {
  using namespace kst;
  static const std::set<int32_t> codes = [] {
    std::set<int32_t> c;
    for (const TKSTError* e : {
             // lists, common part, stored-form checks
             &kErrDefListCountRead, &kErrDefNameLengthRead, &kErrDefNameRead, &kErrDefObjectIDRead,
             &kErrStoredCountInvalid, &kErrStoredNameSizeInvalid, &kErrStoredNameLengthMismatch,
             // field
             &kErrFieldBaseTypeRead, &kErrFieldAdvancedTypeRead, &kErrFieldDeclaredSizeRead,
             &kErrFieldBlobAlgorithmRead, &kErrFieldBlobModeRead, &kErrFieldBlobBlockSizeRead,
             &kErrFieldAutoincIncrementRead, &kErrFieldAutoincInitialValueRead,
             &kErrFieldAutoincMinValueRead, &kErrFieldAutoincMaxValueRead,
             &kErrFieldAutoincCycledRead, &kErrFieldBaseTypeInvalid, &kErrFieldDeclaredSizeInvalid,
             // values
             &kErrValueKindRead, &kErrValueNullFlagRead, &kErrValueSizeRead, &kErrValueDataRead,
             &kErrValueKindInvalid, &kErrValueSizeInvalid, &kErrValueTextUnterminated,
             // index and its columns
             &kErrIndexKindRead, &kErrIndexUniqueRead, &kErrIndexPrimaryRead,
             &kErrIndexColumnCountRead, &kErrIndexRootPageRead, &kErrIndexColumnNameLengthRead,
             &kErrIndexColumnNameRead, &kErrIndexColumnDescendingRead, &kErrIndexColumnCaseRead,
             &kErrIndexColumnMaxLengthRead,
             // constraint type
             &kErrConstraintTypeRead, &kErrConstraintLoadUnknownType,
             // NOT NULL
             &kErrNotNullRefId1Read, &kErrNotNullRefId2Read, &kErrNotNullRefId3Read,
             &kErrNotNullRefName1CountRead, &kErrNotNullRefName1Read, &kErrNotNullRefName2CountRead,
             &kErrNotNullRefName2Read, &kErrNotNullRefName3CountRead, &kErrNotNullRefName3Read,
             // CHECK
             &kErrCheckRefId1Read, &kErrCheckRefId2Read, &kErrCheckRefId3Read,
             &kErrCheckRefName1CountRead, &kErrCheckRefName1Read, &kErrCheckRefName2CountRead,
             &kErrCheckRefName2Read, &kErrCheckRefName3CountRead, &kErrCheckRefName3Read,
             // UNIQUE
             &kErrUniqueRefId1Read, &kErrUniqueRefId2Read, &kErrUniqueRefId3Read,
             &kErrUniqueRefName1CountRead, &kErrUniqueRefName1Read, &kErrUniqueRefName2CountRead,
             &kErrUniqueRefName2Read, &kErrUniqueRefName3CountRead, &kErrUniqueRefName3Read,
             &kErrUniqueColumnCountRead, &kErrUniqueColumnIDRead, &kErrUniqueColumnNameCountRead,
             &kErrUniqueColumnNameRead})
      c.insert(e->code);
    return c;
  }();
  return codes;
}

struct Schema {
  kst::TKSTFieldDefs fields;
  kst::TKSTIndexDefs indexes;
  kst::TKSTConstraintDefs constraints;

  void Load(int which, platform::TStream& s) {
    if (which == 0 || which == 3) fields.LoadFromStream(s);
    if (which == 1 || which == 3) indexes.LoadFromStream(s);
    if (which == 2 || which == 3) constraints.LoadFromStream(s);
  }
  std::vector<uint8_t> Save(int which) const {
    kst::TKSTMemoryStream s;
    if (which == 0 || which == 3) fields.SaveToStream(s);
    if (which == 1 || which == 3) indexes.SaveToStream(s);
    if (which == 2 || which == 3) constraints.SaveToStream(s);
    if (s.GetSize() == 0) return {};
    return {s.Memory(), s.Memory() + s.GetSize()};
  }
};

void CheckLayout(kst::TKSTFieldDefs& fields) {
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const kst::TKSTFieldDef& f = *fields.GetFieldDef(i);
    Check(f.StoredFieldSize <= f.MemoryFieldSize && f.StoredFieldSize > 0);
  }
  try {
    fields.CalculateOffsets();
    const int32_t buffer = fields.GetRecordBufferSize();
    int32_t end = fields.NullFlagBytes();
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      Check(fields.GetFieldDef(i)->MemoryOffset == end);
      end += fields.GetFieldDef(i)->MemoryFieldSize;
    }
    Check(end == buffer);
    Check(fields.GetStoredRecordSize() <= buffer);
  } catch (const platform::EIntOverflow&) {
    // Declared sizes each fit, their sum need not: refused as an overflow.
  }
}

void CheckIndexLookup(const kst::TKSTIndexDefs& indexes, const kst::TKSTFieldDefs& fields) {
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const kst::TKSTIndexDef& index = *indexes.GetItem(i);
    Check(index.IsTemporary == 0);
    std::vector<std::string> names, any;
    for (int32_t k = 0; k < index.GetColumnCount(); ++k) {
      names.push_back(index.GetColumn(k).ColumnFieldName());
      any.emplace_back();
    }
    // An index always matches its own columns, so the answer is the id of
    // this index or of an earlier one.
    const int32_t found = indexes.FindIndexForFields(&names, &any, fields, 0, &any);
    bool earlier = false;
    for (int32_t j = 0; j <= i && !earlier; ++j) earlier = indexes.GetItem(j)->ObjectID == found;
    Check(earlier);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const int which = data[0] % 4;
  kst::TKSTMemoryStream in;
  if (size > 1) in.Write(data + 1, static_cast<int32_t>(size - 1));
  in.SetPosition(0);

  Schema schema;
  try {
    schema.Load(which, in);
  } catch (const kst::EKSTException& e) {
    Check(ReadCodes().count(e.NativeErrorCode()) == 1);
    Check(schema.fields.GetCount() <= schema.fields.LoadedCount);
    Check(schema.indexes.GetCount() <= schema.indexes.LoadedCount);
    return 0;
  }

  // What was written loads back to exactly itself.
  const std::vector<uint8_t> saved = schema.Save(which);
  kst::TKSTMemoryStream again;
  if (!saved.empty()) again.Write(saved.data(), static_cast<int32_t>(saved.size()));
  again.SetPosition(0);
  Schema reloaded;
  reloaded.Load(which, again);
  Check(again.GetPosition() == again.GetSize());
  Check(reloaded.Save(which) == saved);

  CheckLayout(schema.fields);
  CheckIndexLookup(schema.indexes, schema.fields);
  return 0;
}
