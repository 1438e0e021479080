// `TKSTFieldDef` and the list `TKSTFieldDefs`: a table's columns and the
// record layout computed from them.
//
// Record layout, for n fields in list order:
//   ceil(n / 8) null-flag bytes    field i is null when bit i is set (bit
//                                  i mod 8 of byte i div 8, least significant
//                                  first; BufferBits.h)
//   the fields, in list order      each MemoryFieldSize bytes in a record
//                                  buffer, StoredFieldSize bytes in a stored
//                                  record
// A BLOB-kind field (value kinds 18-20) keeps 10 bytes in a record buffer
// but only its 6-byte BLOB reference in a stored record; every other field
// takes GetBaseDataTypeSize(BaseType, DeclaredSize) bytes in both.
//
// Stored form of a field definition, after the common part
// (MetaObjectDefs.h); write code / read code:
//   BaseType                   byte   10170 / 10187
//   AdvancedType               byte   10171 / 10188
//   DeclaredSize               int32  10172 / 10189
//   only for BLOB-kind base types (18, 19, 20):
//     BlobCompressionAlgorithm byte   10175 / 10192
//     BlobCompressionMode      byte   10176 / 10193
//     BlobBlockSize            int32  10177 / 10194
//   AutoincIncrement           int64  30412 / 30407
//   AutoincInitialValue        int64  30413 / 30408
//   AutoincMinValue            int64  30414 / 30409
//   AutoincMaxValue            int64  30415 / 30410
//   AutoincCycled              byte   30416 / 30411
//   DefaultValue               the value's own stream form (Variant.h)
// Sizes, offsets and FieldNo are derived or set by the cursor, never stored.
// The list is stored as an int32 count (10158 / 10159) and each definition.
//
// Column defaults: a default whose text is an expression (CURRENT_DATE, say)
// is compiled into DefaultExpression by CompileDefault and evaluated when a
// new record takes its defaults. Parsing and evaluating belong to the
// expression layer, which installs its TKSTDefaultExpressionService at
// start-up. Until one is installed every DefaultExpression stays null, and
// the field manager refuses a text default that it would have to convert
// into a field of another kind (it may be an expression it cannot read).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/core/Variant.h"
#include "engine/storage/schema/MetaObjectDefs.h"
#include "engine/streams/EngineStream.h"

namespace kst {

class TKSTExpression;

// Frees a compiled default through the function of the layer that made it.
struct TKSTExpressionDeleter {
  void (*Free)(TKSTExpression*) = nullptr;
  void operator()(TKSTExpression* expression) const {
    if (Free != nullptr) Free(expression);
  }
};
using TKSTDefaultExpressionPtr = std::unique_ptr<TKSTExpression, TKSTExpressionDeleter>;

// What the expression layer does for column defaults. Both calls may raise.
class TKSTDefaultExpressionService {
 public:
  virtual ~TKSTDefaultExpressionService() = default;
  // The compiled expression for a column default, or null when the default
  // is a plain value (not an expression text).
  virtual TKSTDefaultExpressionPtr Compile(const TKSTVariant& value) = 0;
  // The expression's current value.
  virtual void Evaluate(TKSTExpression& expression, TKSTVariant& result) = 0;
};

// Installs the process-wide service (nullptr removes it); done once at
// start-up by the expression layer. The service must outlive its use.
void InstallDefaultExpressionService(TKSTDefaultExpressionService* service);
TKSTDefaultExpressionService* DefaultExpressionService();

class TKSTFieldDef : public TKSTMetaObjectDef {
 public:
  static constexpr int32_t kStoredBlobReferenceSize = 6;

  // AdvancedType = `field_kind`, BaseType = its value kind, DeclaredSize =
  // `declared_size`, then CalcSizes. A field kind outside the type table
  // raises 30007 "Unsupported data type '%s'" and changes nothing.
  void SetDataType(uint8_t field_kind, int32_t declared_size);
  // MemoryFieldSize and StoredFieldSize from BaseType and DeclaredSize.
  void CalcSizes();
  // Frees DefaultExpression and compiles it again from DefaultValue.
  void CompileDefault();
  // The text a new record's BLOB or memo field starts with: the default
  // expression's value, or the stored default text where there is no
  // expression or its value cannot be computed. Empty: no default.
  std::string BlobDefaultText() const;

  // Everything but FieldNo; the default is copied and compiled again.
  void Assign(const TKSTFieldDef& source);
  void SaveToStream(platform::TStream& stream) const override;
  // Reads the stored form, then compiles the default and computes the sizes.
  // A type byte that is no value kind (kErrFieldBaseTypeInvalid) or a
  // declared size that no record could hold (kErrFieldDeclaredSizeInvalid)
  // is refused.
  void LoadFromStream(platform::TStream& stream) override;

  uint8_t BaseType = 0;       // ValueKind
  uint8_t AdvancedType = 0;   // FieldKind
  int32_t DeclaredSize = 0;   // characters for text, bytes for BYTES / VARBYTES
  int32_t StoredFieldSize = 0;
  int32_t MemoryFieldSize = 0;
  int32_t StoredOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNo = 0;        // physical position = null bit; set by the cursor
  TKSTVariant DefaultValue{vkNone};  // null: no default
  TKSTDefaultExpressionPtr DefaultExpression;
  uint8_t BlobCompressionAlgorithm = 0;  // 0 none, 1 zlib, 2 bzip2, 3 PPMd
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = TKSTStream::kDefaultBlockSize;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  uint8_t AutoincCycled = 0;
};

class TKSTFieldDefs : public TKSTMetaObjectDefsOf<TKSTFieldDef> {
 public:
  TKSTFieldDef* InternalAddCreated() override;
  TKSTFieldDef* AddFieldDef() { return InternalAddCreated(); }
  TKSTFieldDef* FindFieldDef(std::string_view name) const { return FindByName(name); }
  TKSTFieldDef* GetFieldDef(int32_t index) const { return GetItem(index); }

  // Clear, then a copy of each source field; 10424 on a repeated name.
  void Assign(const TKSTFieldDefs& source) { AssignFrom<TKSTFieldDef>(source); }

  // ceil(n / 8): the null-flag bytes that open every record.
  int32_t NullFlagBytes() const { return (GetCount() + 7) / 8; }
  // Null-flag bytes plus every field's memory / stored size. The sums raise
  // platform::EIntOverflow beyond 32 bits.
  int32_t GetRecordBufferSize() const;
  int32_t GetStoredRecordSize() const;
  // Sets every field's MemoryOffset and StoredOffset by the layout above.
  void CalculateOffsets();

  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

 protected:
  const char* ClassName() const override { return "TKSTFieldDefs"; }
};

}  // namespace kst
