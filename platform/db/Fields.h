// `TField` and its classes, one per field type the engine maps to, and
// `TFields`, a dataset's list of fields.
//
// A field is a component (its owner frees it) bound to one dataset; it keeps
// no value of its own. Reading a value asks the dataset for the field's data in
// the native form of FieldData.h (`GetData`), writing hands the dataset such a
// buffer (`SetData`), and the dataset decides which record buffer that is. A
// field is null when the dataset answers false, and `IsNull` asks with a nil
// buffer so that nothing is copied.
//
// Value accessors convert as the platform's fields did: a null reads as "", 0,
// false or a null variant; an empty text written clears the field; a text that
// does not convert raises "'%s' is not a valid ... value for field '%s'"; a
// number outside the field's range (its type's, or MinValue..MaxValue when
// either is set) raises the range error; an accessor a class does not support
// raises "Cannot access field '%s' as type %s". Errors are EDatabaseError
// without a component name.
//
// Validation: the dataset calls `Validate` with the new native value before it
// stores it; OnValidate may inspect the value through the field's accessors
// (they read the buffer being validated) and refuse it by raising.
//
// Calculated fields (FieldKind fkCalculated) have no column: the dataset keeps
// their values in its calculated-field area at `Offset`, one not-null byte
// followed by DataSize bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/FieldData.h"
#include "platform/db/FieldType.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

namespace platform {

class TDataSet;
class TFieldDef;
class TStream;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;

  ~TField() override;

  TDataSet* DataSet() const { return dataset_; }
  // The dataset must be closed (old and new); the name must be new there.
  void SetDataSet(TDataSet* dataset);
  const std::string& FieldName() const { return field_name_.Text(); }
  // The name's case-blind key (AnsiTextKey), for lookups by name.
  const std::string& FieldNameKey() const { return field_name_.Key(); }
  void SetFieldName(std::string name);
  const std::string& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  // DisplayLabel, or FieldName when there is none.
  const std::string& DisplayName() const;

  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  // Bytes of the native form (FieldData.h).
  virtual int32_t DataSize() const { return NativeFieldDataSize(data_type_, size_); }
  // 1-based column number given when the dataset binds its fields; -1 for a
  // field without a column (calculated), 0 before binding.
  int32_t FieldNo() const { return field_no_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == fkCalculated; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  int32_t Offset() const { return offset_; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool IsIndexField() const;
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // The dataset's data for this field; false when null. Native false asks for
  // the non-native (TDateTime) form of date and time fields.
  bool GetData(void* buffer, bool native = true) const;
  void SetData(const void* buffer, bool native = true);
  virtual bool IsNull() const { return !GetData(nullptr); }
  virtual void Clear() { SetData(nullptr); }
  // Runs OnValidate with `buffer` as the value being set.
  void Validate(const void* buffer);
  // Runs OnChange (the dataset calls it after a value changed).
  void Change();

  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual std::u16string AsWideString() const;
  virtual void SetAsWideString(std::u16string_view value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual Variant AsVariant() const;
  // Null and Empty clear the field; other values go to the class's setter.
  void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  // The platform's field assignment: the source's value, or clear for null.
  virtual void Assign(const TField& source);

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  TField(TComponent* owner, TFieldType type, int32_t size);

  virtual void SetVarValue(const Variant& value);
  [[noreturn]] void AccessError(std::string_view type_name) const;
  [[noreturn]] void RangeError(double value, double min, double max) const;
  // Reads the native form into `buffer` (DataSize bytes); false when null.
  bool ReadNative(void* buffer) const;
  void CheckInactive() const;

 private:
  friend class TDataSet;
  friend TField* CreateFieldForDef(const TFieldDef& def, TComponent* owner, TDataSet* dataset);

  TDataSet* dataset_ = nullptr;
  TCaseBlindName field_name_;
  std::string display_label_;
  TFieldType data_type_;
  int32_t size_;
  int32_t field_no_ = 0;
  int32_t offset_ = 0;
  TFieldKind field_kind_ = fkData;
  bool required_ = false;
  bool read_only_ = false;
  bool modified_ = false;
  const void* validate_buffer_ = nullptr;
  bool validating_ = false;
};

// ftString and ftFixedChar: cp1250 text of at most Size bytes; longer text is
// cut to Size bytes.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType type = ftString, int32_t size = 20);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  Variant AsVariant() const override;
};

// ftGuid: the text form "{8-4-4-4-12}", Size 38.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
};

// ftWideString: UTF-16 text of at most Size code units.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* owner, int32_t size = 20);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(std::u16string_view value) override;
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;
};

// ftSmallint, ftWord, ftInteger and ftAutoInc: 16- or 32-bit integers.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType type = ftInteger);
  int32_t MinValue() const { return min_value_; }
  void SetMinValue(int32_t v) { min_value_ = v; }
  int32_t MaxValue() const { return max_value_; }
  void SetMaxValue(int32_t v) { max_value_ = v; }

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;

 private:
  int32_t min_value_ = 0;
  int32_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};

// ftLargeint: 64-bit integers; AsInteger keeps the low 32 bits.
class TLargeintField : public TField {
 public:
  explicit TLargeintField(TComponent* owner);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override { return static_cast<int32_t>(AsLargeInt()); }
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;
};

// ftFloat and ftCurrency: doubles (a currency field holds the amount).
class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType type = ftFloat);
  double MinValue() const { return min_value_; }
  void SetMinValue(double v) { min_value_ = v; }
  double MaxValue() const { return max_value_; }
  void SetMaxValue(double v) { max_value_ = v; }

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override { SetAsFloat(static_cast<double>(value.ToDouble())); }
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;

 private:
  double min_value_ = 0;
  double max_value_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};

// ftBoolean: text "True" / "False"; a written text may be any leading part of
// either, letter case ignored.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;
};

// ftDate, ftTime and ftDateTime: TDateTime values (non-native access).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType type = ftDateTime);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  Variant AsVariant() const override;

 protected:
  void SetVarValue(const Variant& value) override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// ftTimeStamp: read and written as TSQLTimeStamp (non-native access, so a
// dataset that keeps another form converts it in DataConvert).
class TSQLTimeStampField : public TDateTimeField {
 public:
  explicit TSQLTimeStampField(TComponent* owner);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
};

// ftBytes and ftVarBytes: the bytes as a byte string.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType type = ftBytes, int32_t size = 16);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner, int32_t size = 16) : TBytesField(owner, ftVarBytes, size) {}
};

// ftBlob, ftMemo, ftFmtMemo and ftGraphic: the content goes through the
// dataset's BLOB stream. Writing opens it in write mode (which empties the
// BLOB); a field whose BLOB was written in the current edit is Modified and
// null exactly when its BLOB is empty.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob);
  int32_t DataSize() const override { return 0; }
  bool IsNull() const override;
  void Clear() override;
  int64_t BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void Assign(const TField& source) override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner, TFieldType type = ftMemo) : TBlobField(owner, type) {}
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// A new field of the class that serves the definition's type, with its
// name, size and required flag, owned by `owner` and bound to `dataset`.
// A type without a class raises "Field '%s' is of an unknown type".
TField* CreateFieldForDef(const TFieldDef& def, TComponent* owner, TDataSet* dataset);

// A dataset's fields in order. The list does not own them.
class TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(fields_.size()); }
  TField* operator[](int index) const { return fields_.at(static_cast<size_t>(index)); }
  int IndexOf(const TField* field) const;
  // nullptr when no field has that name (letter case ignored).
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found" naming the dataset.
  TField& FieldByName(std::string_view name) const;
  // The field with that FieldNo, or nullptr.
  TField* FieldByNumber(int32_t field_no) const;

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);

  TDataSet* dataset_;
  std::vector<TField*> fields_;
};

}  // namespace platform
