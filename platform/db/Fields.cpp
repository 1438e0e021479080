/*
 * Implements the field objects that read and write one column of a dataset's current record. Each
 * typed setter turns its value into the native form and hands it through SetData to the dataset's
 * SetFieldData; reads come back through GetData and GetFieldData. The base TField raises an access
 * error for each type a subclass does not override, and derives wide strings, currency and
 * variants from the string and float accessors. BLOB fields work on streams from the dataset's
 * CreateBlobStream. CreateFieldForDef builds and attaches a field from a definition, and TFields
 * is the dataset's name-searchable list of attached fields.
 */
#include "platform/db/Fields.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/db/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/FieldDefs.h"
#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/DateTimeText.h"

namespace platform {

// ---------------------------------------------------------------- TField

TField::TField(TComponent* owner, TFieldType type, int32_t size)
    : TComponent(owner), data_type_(type), size_(size) {}

// Takes the field out of its dataset's list, so the list never keeps a pointer to a destroyed
// field.
TField::~TField() {
  if (dataset_ != nullptr) dataset_->fields_.Remove(this);
}

void TField::CheckInactive() const {
  if (dataset_ != nullptr) dataset_->CheckInactive();
}

void TField::SetDataSet(TDataSet* dataset) {
  // Reattaching to the same dataset does nothing, which also keeps the duplicate-name check below
  // from finding this very field.
  if (dataset == dataset_) return;
  // Both the old and the new dataset must be closed.
  CheckInactive();
  if (dataset != nullptr) {
    dataset->CheckInactive();
    if (FieldName().empty()) DatabaseError(dbtext::kFieldNameMissing, dataset);
    if (dataset->FindField(FieldName()) != nullptr)
      DatabaseErrorFmt(dbtext::kDuplicateFieldName, {FieldName()}, dataset);
  }
  // All checks run before the field leaves its old list, so a raise leaves it attached where it
  // was and dataset_ unchanged.
  if (dataset_ != nullptr) dataset_->fields_.Remove(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->fields_.Add(this);
}

void TField::SetFieldName(std::string name) {
  CheckInactive();
  // A rename that only changes letter case is let through, since the lookup would otherwise find
  // this same field. Renaming 'id' to 'ID' passes, while renaming to another field's name raises.
  if (dataset_ != nullptr && !AnsiSameText(name, FieldName()) && dataset_->FindField(name) != nullptr)
    DatabaseErrorFmt(dbtext::kDuplicateFieldName, {name}, dataset_);
  field_name_ = std::move(name);
}

const std::string& TField::DisplayName() const {
  return display_label_.empty() ? FieldName() : display_label_;
}

// Size here, like the kind below, may change only while the dataset is closed; CheckInactive
// raises otherwise.
void TField::SetSize(int32_t size) {
  CheckInactive();
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  CheckInactive();
  field_kind_ = kind;
}

bool TField::IsIndexField() const {
  // Only fkData fields are put to the dataset; other kinds are never index fields.
  return dataset_ != nullptr && field_kind_ == fkData && dataset_->GetIsIndexField(*this);
}

// A nullptr buffer asks only whether the value is not null. With native set, the buffer receives
// the raw native form; otherwise the value passes through the dataset's DataConvert.
bool TField::GetData(void* buffer, bool native) const {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbtext::kDataSetMissing, {DisplayName()});
  if (validating_) {
    // OnValidate reads the value being set, not the stored one.
    if (validate_buffer_ == nullptr) return false;
    if (buffer != nullptr) {
      // Native reads copy exactly DataSize bytes, and non-native reads convert the same buffer
      // through DataConvert.
      if (native) std::memcpy(buffer, validate_buffer_, static_cast<size_t>(DataSize()));
      else dataset_->DataConvert(const_cast<TField&>(*this), validate_buffer_, buffer, false);
    }
    return true;
  }
  // const_cast adapts a const read to the dataset's interface, which takes a non-const field.
  return dataset_->GetFieldData(const_cast<TField&>(*this), buffer, native);
}

void TField::SetData(const void* buffer, bool native) {
  if (dataset_ == nullptr) DatabaseErrorFmt(dbtext::kDataSetMissing, {DisplayName()});
  // Each typed setter ends here, handing its native buffer to the dataset.
  dataset_->SetFieldData(*this, buffer, native);
}

bool TField::ReadNative(void* buffer) const { return GetData(buffer, true); }

// OnValidate may raise to refuse the value. The flag is reset on that path too, so later reads see
// the stored record again and not the refused buffer.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validate_buffer_ = buffer;
  validating_ = true;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    throw;
  }
  validating_ = false;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Both error helpers raise through DatabaseErrorFmt, which never returns, so the base accessors
// below need no return value.
void TField::AccessError(std::string_view type_name) const {
  DatabaseErrorFmt(dbtext::kFieldAccessError, {DisplayName(), type_name});
}

void TField::RangeError(double value, double min, double max) const {
  DatabaseErrorFmt(dbtext::kFieldRangeError, {value, DisplayName(), min, max});
}

// The base class supports no type: each accessor that a subclass does not override raises the
// access error with that type's name.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(std::string_view) { AccessError("String"); }
// Wide text is cp1250 text converted, and currency is derived from AsFloat, so a subclass that
// overrides only the string or float accessors gets these too.
std::u16string TField::AsWideString() const { return Cp1250ToUtf16(AsString()); }
void TField::SetAsWideString(std::u16string_view value) { SetAsString(Utf16ToCp1250(value)); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("Largeint"); }
void TField::SetAsLargeInt(int64_t) { AccessError("Largeint"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
Currency TField::AsCurrency() const { return Currency::FromDouble(AsFloat()); }
void TField::SetAsCurrency(Currency value) { SetAsFloat(static_cast<double>(value.ToDouble())); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
Variant TField::AsVariant() const { AccessError("Variant"); }

// Null and empty variants clear the field. Anything else goes through SetVarValue, which
// subclasses override to keep the variant's type instead of this string default.
void TField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) Clear();
  else SetVarValue(value);
}

void TField::SetVarValue(const Variant& value) { SetAsString(value.AsString()); }

// Copies by value through a variant, so the target's own conversions and range checks apply.
void TField::Assign(const TField& source) {
  if (source.IsNull()) Clear();
  else SetAsVariant(source.AsVariant());
}

// ---------------------------------------------------------------- strings

TStringField::TStringField(TComponent* owner, TFieldType type, int32_t size)
    : TField(owner, type, size) {}

std::string TStringField::AsString() const {
  // The buffer is one byte larger than DataSize and zero-filled, and strnlen stops at Size. A null
  // value gives an empty string.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!ReadNative(buf.data())) return {};
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size())));
}

void TStringField::SetAsString(std::string_view value) {
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  // Longer text is cut to Size characters: with Size 5, 'abcdefg' stores 'abcde'. The rest of the
  // zeroed buffer stays zero.
  size_t n = std::min(value.size(), static_cast<size_t>(std::max(Size(), 0)));
  std::memcpy(buf.data(), value.data(), n);
  SetData(buf.data());
}

int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  // Empty text reads as 0; any other text must parse, or StrToInt raises.
  return s.empty() ? 0 : StrToInt(s);
}
void TStringField::SetAsInteger(int32_t value) { SetAsString(IntToStr(value)); }
int64_t TStringField::AsLargeInt() const {
  std::string s = AsString();
  return s.empty() ? 0 : StrToInt64(s);
}
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(IntToStr(value)); }
double TStringField::AsFloat() const {
  std::string s = AsString();
  return s.empty() ? 0 : static_cast<double>(StrToFloat(s));
}
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
bool TStringField::AsBoolean() const {
  std::string s = AsString();
  // Only the first character counts: text starting with T, t, Y or y is true, and anything else,
  // empty included, is false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
// Writes 'T' or 'F', which AsBoolean above reads back.
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }
TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  return s.empty() ? 0 : StrToDateTime(s);
}
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }
Variant TStringField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromString(AsString());
}

// A GUID field is a string field of fixed Size 38.
TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid, 38) {}

TWideStringField::TWideStringField(TComponent* owner, int32_t size)
    : TField(owner, ftWideString, size) {}

std::u16string TWideStringField::AsWideString() const {
  // There is room for Size UTF-16 units plus a terminator. The scan stops at the first zero or
  // after Size units.
  size_t units = static_cast<size_t>(std::max(Size(), 0)) + 1;
  std::vector<char16_t> buf(units, u'\0');
  if (!ReadNative(buf.data())) return {};
  size_t n = 0;
  while (n + 1 < units && buf[n] != u'\0') ++n;
  return std::u16string(buf.data(), n);
}

void TWideStringField::SetAsWideString(std::u16string_view value) {
  size_t units = static_cast<size_t>(std::max(Size(), 0)) + 1;
  std::vector<char16_t> buf(units, u'\0');
  size_t n = std::min(value.size(), units - 1);
  // The value is cut to Size units; memcpy counts bytes, hence n * 2.
  std::memcpy(buf.data(), value.data(), n * 2);
  SetData(buf.data());
}

std::string TWideStringField::AsString() const { return Utf16ToCp1250(AsWideString()); }
void TWideStringField::SetAsString(std::string_view value) { SetAsWideString(Cp1250ToUtf16(value)); }
Variant TWideStringField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromOleStr(AsWideString());
}
void TWideStringField::SetVarValue(const Variant& value) { SetAsWideString(value.AsWideString()); }

// ---------------------------------------------------------------- integers

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

int32_t TIntegerField::AsInteger() const {
  // The zeroed 4-byte buffer fits each integer type here. ftSmallint and ftWord read only the
  // first 2 bytes, signed or unsigned: bytes FF FF read as -1 for ftSmallint and 65535 for ftWord.
  uint8_t buf[4] = {};
  if (!ReadNative(buf)) return 0;
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, buf, 2);
      return v;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buf, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, buf, 4);
      return v;
    }
  }
}

void TIntegerField::SetAsInteger(int32_t value) {
  int64_t lo, hi;
  // A custom range applies when min_value_ or max_value_ is non-zero; with both zero the type's
  // own range is used. An ftSmallint with no custom range given 40000 raises with limits -32768
  // and 32767. With limits 1 and 10, the value 0 raises.
  if (min_value_ != 0 || max_value_ != 0) {
    lo = min_value_;
    hi = max_value_;
  } else if (DataType() == ftSmallint) {
    lo = INT16_MIN;
    hi = INT16_MAX;
  } else if (DataType() == ftWord) {
    lo = 0;
    hi = UINT16_MAX;
  } else {
    lo = INT32_MIN;
    hi = INT32_MAX;
  }
  if (value < lo || value > hi)
    RangeError(value, static_cast<double>(lo), static_cast<double>(hi));
  uint8_t buf[4] = {};
  if (DataType() == ftSmallint || DataType() == ftWord) {
    // Two-byte types store the low 16 bits. For ftSmallint, -1 becomes FFFF, which AsInteger reads
    // back as -1.
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(buf, &v, 2);
  } else {
    std::memcpy(buf, &value, 4);
  }
  SetData(buf);
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // The int32 check comes first so the narrowing cast below cannot wrap; SetAsInteger then applies
  // the type's or the custom range.
  if (value < INT32_MIN || value > INT32_MAX)
    RangeError(static_cast<double>(value), INT32_MIN, INT32_MAX);
  SetAsInteger(static_cast<int32_t>(value));
}

void TIntegerField::SetAsFloat(double value) {
  // The bounds reach half a unit past int32, so values that round into range pass, and the negated
  // form sends NaN to the error. A rounded result still outside int32 raises in SetAsLargeInt.
  if (!(value >= static_cast<double>(INT32_MIN) - 0.5 && value <= static_cast<double>(INT32_MAX) + 0.5))
    RangeError(value, INT32_MIN, INT32_MAX);
  SetAsLargeInt(Round(value));
}

std::string TIntegerField::AsString() const { return IsNull() ? std::string() : IntToStr(AsInteger()); }

void TIntegerField::SetAsString(std::string_view value) {
  // Empty text makes the field null rather than 0. Other text must be a valid integer: '12a'
  // raises the invalid integer value error.
  if (value.empty()) {
    Clear();
    return;
  }
  int32_t v;
  if (!TryStrToInt(value, v)) DatabaseErrorFmt(dbtext::kInvalidIntegerValue, {value, DisplayName()});
  SetAsInteger(v);
}

Variant TIntegerField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  // The variant keeps the field's width: smallint, word or integer.
  switch (DataType()) {
    case ftSmallint: return Variant::FromSmallint(static_cast<int16_t>(AsInteger()));
    case ftWord: return Variant::FromWord(static_cast<uint16_t>(AsInteger()));
    default: return Variant::FromInteger(AsInteger());
  }
}

// Going through SetAsLargeInt keeps the int32 and range checks for wide variant values.
void TIntegerField::SetVarValue(const Variant& value) { SetAsLargeInt(value.AsInt64()); }

TLargeintField::TLargeintField(TComponent* owner) : TField(owner, ftLargeint, 0) {}

int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  return ReadNative(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) { SetData(&value); }

void TLargeintField::SetAsFloat(double value) {
  // The range is [-2^63, 2^63). The lower bound is itself an int64 and the upper one is not, hence
  // the strict comparison. NaN fails both tests and raises.
  if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18))
    RangeError(value, -9.2233720368547758e18, 9.2233720368547758e18);
  SetAsLargeInt(Round(value));
}

std::string TLargeintField::AsString() const { return IsNull() ? std::string() : IntToStr(AsLargeInt()); }

void TLargeintField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!TryStrToInt64(value, v)) DatabaseErrorFmt(dbtext::kInvalidIntegerValue, {value, DisplayName()});
  SetAsLargeInt(v);
}

Variant TLargeintField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromInt64(AsLargeInt());
}

void TLargeintField::SetVarValue(const Variant& value) { SetAsLargeInt(value.AsInt64()); }

// ---------------------------------------------------------------- floats

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

double TFloatField::AsFloat() const {
  double v = 0;
  return ReadNative(&v) ? v : 0;
}

void TFloatField::SetAsFloat(double value) {
  // The custom range applies only when one of the limits is non-zero: with 0 and 100, the value
  // 150 raises.
  if ((min_value_ != 0 || max_value_ != 0) && (value < min_value_ || value > max_value_))
    RangeError(value, min_value_, max_value_);
  SetData(&value);
}

int32_t TFloatField::AsInteger() const {
  double v = AsFloat();
  // This uses the same half-unit margin as TIntegerField::SetAsFloat, so 2147483647.4 passes and
  // rounds to 2147483647.
  if (!(v >= static_cast<double>(INT32_MIN) - 0.5 && v <= static_cast<double>(INT32_MAX) + 0.5))
    RangeError(v, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(Round(v));
}

int64_t TFloatField::AsLargeInt() const { return Round(AsFloat()); }
Currency TFloatField::AsCurrency() const { return Currency::FromDouble(AsFloat()); }

std::string TFloatField::AsString() const { return IsNull() ? std::string() : FloatToStr(AsFloat()); }

void TFloatField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  Extended v;
  if (!TryStrToFloat(value, v)) DatabaseErrorFmt(dbtext::kInvalidFloatValue, {value, DisplayName()});
  SetAsFloat(static_cast<double>(v));
}

Variant TFloatField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  // A currency field gives a currency variant, and other float fields give a double.
  if (DataType() == ftCurrency) return Variant::FromCurrency(AsCurrency());
  return Variant::FromDouble(AsFloat());
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloat(value.AsDouble()); }

// ---------------------------------------------------------------- Boolean

namespace {
constexpr std::string_view kTrueText = "True";
constexpr std::string_view kFalseText = "False";
}  // namespace

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean, 0) {}

bool TBooleanField::AsBoolean() const {
  int16_t v = 0;
  // Any non-zero int16 reads as true; a null value reads as false.
  return ReadNative(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  // True is stored as -1.
  int16_t v = value ? -1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return std::string(AsBoolean() ? kTrueText : kFalseText);
}

void TBooleanField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // Text matches when it is a case-blind prefix of 'True' or 'False': 'f', 'FAL' and 'false' set
  // false and 't' sets true, while 'yes' or 'Trues' raise. False is tried first, but no non-empty
  // text is a prefix of both words.
  auto prefix_of = [&](std::string_view word) {
    return value.size() <= word.size() && AnsiSameText(word.substr(0, value.size()), value);
  };
  if (prefix_of(kFalseText)) SetAsBoolean(false);
  else if (prefix_of(kTrueText)) SetAsBoolean(true);
  else DatabaseErrorFmt(dbtext::kInvalidBoolValue, {value, DisplayName()});
}

Variant TBooleanField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromBoolean(AsBoolean());
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBoolean(value.AsBoolean()); }

// ---------------------------------------------------------------- dates

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

TDateTime TDateTimeField::AsDateTime() const {
  TDateTime v = 0;
  // Reads non-natively, so the dataset's DataConvert turns the stored form into a TDateTime; a
  // null value reads as 0.
  return GetData(&v, false) ? v : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { SetData(&value, false); }

std::string TDateTimeField::AsString() const {
  if (IsNull()) return {};
  // Formats by kind: date only, time only, or both for ftDateTime and any other type such as
  // ftTimeStamp.
  switch (DataType()) {
    case ftDate: return DateToStr(AsDateTime());
    case ftTime: return TimeToStr(AsDateTime());
    default: return DateTimeToStr(AsDateTime());
  }
}

void TDateTimeField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate: SetAsDateTime(StrToDate(value)); break;
    case ftTime: SetAsDateTime(StrToTime(value)); break;
    default: SetAsDateTime(StrToDateTime(value)); break;
  }
}

Variant TDateTimeField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromDate(AsDateTime());
}

void TDateTimeField::SetVarValue(const Variant& value) { SetAsDateTime(value.AsDate()); }

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TDateTimeField(owner, ftTimeStamp) {}

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
  TSQLTimeStamp v;
  // Reads through the non-native path into the stamp; a null value gives a default-constructed
  // stamp.
  return GetData(&v, false) ? v : TSQLTimeStamp{};
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) { SetData(&value, false); }

TDateTime TSQLTimeStampField::AsDateTime() const {
  // A null value reads as 0 without converting the stamp.
  return IsNull() ? 0 : SQLTimeStampToDateTime(AsSQLTimeStamp());
}

void TSQLTimeStampField::SetAsDateTime(TDateTime value) {
  SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(value));
}

// ---------------------------------------------------------------- bytes

TBytesField::TBytesField(TComponent* owner, TFieldType type, int32_t size) : TField(owner, type, size) {}

std::string TBytesField::AsString() const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!ReadNative(buf.data())) return {};
  // ftBytes returns all DataSize bytes, zeros included. ftVarBytes reads the uint16 length prefix
  // and returns at most Size bytes after it: with Size 10 and length 3, bytes 2 to 4 of the
  // buffer.
  if (DataType() == ftBytes) return buf;
  uint16_t len;
  std::memcpy(&len, buf.data(), 2);
  return buf.substr(2, std::min<size_t>(len, static_cast<size_t>(Size())));
}

void TBytesField::SetAsString(std::string_view value) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  // Input longer than Size is cut; for ftVarBytes the kept length goes into the 2-byte prefix.
  size_t n = std::min(value.size(), static_cast<size_t>(std::max(Size(), 0)));
  if (DataType() == ftBytes) {
    std::memcpy(buf.data(), value.data(), n);
  } else {
    uint16_t len = static_cast<uint16_t>(n);
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, value.data(), n);
  }
  SetData(buf.data());
}

Variant TBytesField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromString(AsString());
}

// ---------------------------------------------------------------- BLOBs

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

namespace {

// Each BLOB operation opens a fresh stream from the dataset and drops it when done. A missing
// dataset raises, and so does a dataset that returns no stream.
std::unique_ptr<TStream> OpenBlob(const TBlobField& field, TBlobStreamMode mode) {
  if (field.DataSet() == nullptr) DatabaseErrorFmt(dbtext::kDataSetMissing, {field.DisplayName()});
  std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(const_cast<TBlobField&>(field), mode);
  if (stream == nullptr) DatabaseErrorFmt(dbtext::kFieldAccessError, {field.DisplayName(), "BLOB"});
  return stream;
}

}  // namespace

bool TBlobField::IsNull() const {
  // When Modified() is set, null means an empty stream; otherwise the record's null test decides.
  if (Modified()) return BlobSize() == 0;
  return TField::IsNull();
}

// Opens the BLOB for writing and lets the stream go without writing anything.
void TBlobField::Clear() { OpenBlob(*this, bmWrite); }

// Opens a read stream just to ask its size, so each call creates a stream.
int64_t TBlobField::BlobSize() const { return OpenBlob(*this, bmRead)->GetSize(); }

void TBlobField::LoadFromStream(TStream& stream) {
  std::unique_ptr<TStream> blob = OpenBlob(*this, bmWrite);
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  std::unique_ptr<TStream> blob = OpenBlob(*this, bmRead);
  // Copies into the target only when the BLOB is not empty.
  if (blob->GetSize() > 0) stream.CopyFrom(*blob, 0);
}

std::string TBlobField::AsString() const {
  std::unique_ptr<TStream> blob = OpenBlob(*this, bmRead);
  int64_t size = blob->GetSize();
  std::string text(static_cast<size_t>(size), '\0');
  // Rewinds before reading, then reads the whole content in one call with its size passed as
  // int32.
  blob->SetPosition(0);
  if (size > 0) blob->ReadBuffer(text.data(), static_cast<int32_t>(size));
  return text;
}

void TBlobField::SetAsString(std::string_view value) {
  std::unique_ptr<TStream> blob = OpenBlob(*this, bmWrite);
  // Empty text writes nothing, which leaves the same state as Clear.
  if (!value.empty()) blob->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

Variant TBlobField::AsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromString(AsString());
}

void TBlobField::Assign(const TField& source) {
  // A copy from one BLOB to another goes stream to stream. The target is opened for writing even
  // when the source is empty, so an empty source acts like Clear. Other field kinds fall back to
  // the variant copy.
  if (const auto* blob = dynamic_cast<const TBlobField*>(&source)) {
    std::unique_ptr<TStream> from = OpenBlob(*blob, bmRead);
    std::unique_ptr<TStream> to = OpenBlob(*this, bmWrite);
    if (from->GetSize() > 0) to->CopyFrom(*from, 0);
    return;
  }
  TField::Assign(source);
}

// ---------------------------------------------------------------- creation

TField* CreateFieldForDef(const TFieldDef& def, TComponent* owner, TDataSet* dataset) {
  TField* field;
  // Picks the field class by type. A type without a class raises the unknown-type error, which
  // never returns, so field is always set after the switch.
  switch (def.DataType()) {
    case ftString:
    case ftFixedChar: field = new TStringField(owner, def.DataType(), def.Size()); break;
    case ftGuid: field = new TGuidField(owner); break;
    case ftWideString: field = new TWideStringField(owner, def.Size()); break;
    case ftSmallint: field = new TSmallintField(owner); break;
    case ftInteger: field = new TIntegerField(owner); break;
    case ftWord: field = new TWordField(owner); break;
    case ftAutoInc: field = new TAutoIncField(owner); break;
    case ftLargeint: field = new TLargeintField(owner); break;
    case ftFloat: field = new TFloatField(owner); break;
    case ftCurrency: field = new TCurrencyField(owner); break;
    case ftBoolean: field = new TBooleanField(owner); break;
    case ftDate: field = new TDateField(owner); break;
    case ftTime: field = new TTimeField(owner); break;
    case ftDateTime: field = new TDateTimeField(owner); break;
    case ftTimeStamp: field = new TSQLTimeStampField(owner); break;
    case ftBytes: field = new TBytesField(owner, ftBytes, def.Size()); break;
    case ftVarBytes: field = new TVarBytesField(owner, def.Size()); break;
    case ftBlob: field = new TBlobField(owner); break;
    case ftMemo:
    case ftFmtMemo: field = new TMemoField(owner, def.DataType()); break;
    case ftGraphic: field = new TGraphicField(owner); break;
    default: DatabaseErrorFmt(dbtext::kUnknownFieldType, {def.Name()}, dataset);
  }
  try {
    // Name and Required are set directly, skipping the setters; the name checks happen once, in
    // SetDataSet.
    field->field_name_ = def.Name();
    field->required_ = def.Required();
    field->SetDataSet(dataset);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// ---------------------------------------------------------------- TFields

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(fields_.begin(), fields_.end(), field);
  return it == fields_.end() ? -1 : static_cast<int>(it - fields_.begin());
}

TField* TFields::FindField(std::string_view name) const {
  if (fields_.empty()) return nullptr;
  // The key of the wanted name is built once and matched against each field's stored key, so 'ID'
  // finds a field named 'id'.
  const std::string key = AnsiTextKey(name);
  for (TField* f : fields_)
    if (f->FieldNameKey() == key) return f;
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(dbtext::kFieldNotFound, {name}, dataset_);
  return *f;
}

TField* TFields::FieldByNumber(int32_t field_no) const {
  // Searches by each field's FieldNo, not by position; no match gives nullptr.
  for (TField* f : fields_)
    if (f->FieldNo() == field_no) return f;
  return nullptr;
}

// Appends with no checks, since SetDataSet has already refused empty and duplicate names.
void TFields::Add(TField* field) { fields_.push_back(field); }

void TFields::Remove(TField* field) {
  auto it = std::find(fields_.begin(), fields_.end(), field);
  // Removing a field that is not in the list does nothing.
  if (it != fields_.end()) fields_.erase(it);
}

}  // namespace platform
