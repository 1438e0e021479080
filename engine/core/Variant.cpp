/*
 * Holds one value of a value kind as a raw byte buffer that is either owned (an engine block freed
 * when the value lets it go) or borrowed (a caller's memory, never freed here), with a null flag
 * kept apart so a null still has a kind. Typed setters and getters go through ConvertValueData
 * whenever the given and stored kinds differ, and a setter converts into the value's existing kind
 * rather than changing it. Every conversion yields a new block, which TakeBlock adopts after
 * ReleaseBuffer drops the old buffer. Arithmetic converts the left operand to CommonValueKind's
 * common kind, then Combine applies the operation in that kind. The stream form is a kind byte, a
 * null byte and, for a non-null value, a 4-byte size and the bytes.
 */
#include "engine/core/Variant.h"

#include <cstring>
#include <limits>

#include "engine/core/CommonKind.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/StreamHelpers.h"
#include "engine/core/ValueConvert.h"
#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

using platform::Extended;

// The bytes a text kind needs for its terminator.
int32_t TerminatorSize(uint8_t kind) { return IsWideValueKind(kind) ? 2 : 1; }

// Divide is the fall-through case of every switch below, so any operation that is not Add or
// Multiply takes the division path.
enum class Op { Add, Multiply, Divide };

// Raises the not-numeric error for the operator, with the operator's symbol as its argument;
// noreturn lets Combine end with this call.
[[noreturn]] void NotNumeric(Op op) {
  switch (op) {
    case Op::Add: throw EKSTException(kErrAddNotNumeric, {"+"});
    case Op::Multiply: throw EKSTException(kErrMultiplyNotNumeric, {"*"});
    case Op::Divide: break;
  }
  throw EKSTException(kErrDivideNotNumeric, {"/"});
}

// Add and Multiply wrap, keeping the low bits instead of raising; kinds narrower than 32 bits call
// this with int32_t or uint32_t and WrapCast the result back to their width.
template <class T>
T IntOp(Op op, T a, T b) {
  switch (op) {
    case Op::Add: return platform::WrapAdd(a, b);
    case Op::Multiply: return platform::WrapMul(a, b);
    case Op::Divide: break;
  }
  return platform::IntDiv(a, b);
}

// The floating counterpart of IntOp, computed in Extended; Combine narrows the result back to
// SINGLE, FLOAT or CURRENCY.
Extended FloatOp(Op op, Extended a, Extended b) {
  switch (op) {
    case Op::Add: return platform::FloatAdd(a, b);
    case Op::Multiply: return platform::FloatMul(a, b);
    case Op::Divide: break;
  }
  return platform::FloatDiv(a, b);
}

}  // namespace

// Only an owned buffer is freed; a borrowed one stays with whoever lent it.
TKSTVariant::~TKSTVariant() {
  if (!borrowed_ && data_) {
    void* p = data_;
    MemoryManager().FreeQuietly(p);
  }
}

// Takes the buffer together with its owned or borrowed state and leaves the source a null of no
// kind with no buffer, so the source's destructor frees nothing.
TKSTVariant::TKSTVariant(TKSTVariant&& other) noexcept
    : kind_(other.kind_),
      data_size_(other.data_size_),
      data_(other.data_),
      borrowed_(other.borrowed_),
      null_flag_(other.null_flag_) {
  other.kind_ = vkNone;
  other.data_size_ = 0;
  other.data_ = nullptr;
  other.borrowed_ = false;
  other.null_flag_ = kNullFlagSet;
}

// Frees this value's own owned buffer before taking the other's; a self-move changes nothing.
TKSTVariant& TKSTVariant::operator=(TKSTVariant&& other) noexcept {
  if (this != &other) {
    if (!borrowed_ && data_) {
      void* p = data_;
      MemoryManager().FreeQuietly(p);
    }
    kind_ = other.kind_;
    data_size_ = other.data_size_;
    data_ = other.data_;
    borrowed_ = other.borrowed_;
    null_flag_ = other.null_flag_;
    other.kind_ = vkNone;
    other.data_size_ = 0;
    other.data_ = nullptr;
    other.borrowed_ = false;
    other.null_flag_ = kNullFlagSet;
  }
  return *this;
}

// An owned buffer is freed and a borrowed one only forgotten; the kind and the null flag stay as
// they were, for callers such as Clear and TakeBlock to set.
void TKSTVariant::ReleaseBuffer() {
  if (!borrowed_ && data_) {
    // Forget the buffer first so that an overrun reported by the allocator
    // does not leave the value pointing at freed memory.
    void* p = data_;
    data_ = nullptr;
    data_size_ = 0;
    MemoryManager().FreeAndNillMem(p);
  }
  // These resets also cover a borrowed buffer, which the branch above skips.
  data_ = nullptr;
  data_size_ = 0;
  borrowed_ = false;
}

// Adopts a block as owned and marks the value non-null without touching its kind, so every caller
// sets kind_ afterwards; releasing first means the previous owned buffer is not leaked.
void TKSTVariant::TakeBlock(void* block, int32_t size) {
  ReleaseBuffer();
  data_ = static_cast<uint8_t*>(block);
  data_size_ = size;
  borrowed_ = false;
  null_flag_ = 0;
}

// A null of the given kind, with no buffer behind it.
void TKSTVariant::Clear(uint8_t kind) {
  ReleaseBuffer();
  kind_ = static_cast<ValueKind>(kind);
  null_flag_ = kNullFlagSet;
}

void TKSTVariant::CheckNotNull() const {
  if (IsNull()) throw EKSTException(kErrValueIsNull);
}

// Unlike ConvertTo, an EKSTException from the conversion does not escape: the value becomes a null
// of the new kind. Exceptions of other types still propagate.
void TKSTVariant::SetDataType(uint8_t kind) {
  if (IsNull()) {
    Clear(kind);
    return;
  }
  try {
    ConvertTo(kind);
  } catch (const EKSTException&) {
    // A value that cannot take the new kind becomes a null of that kind.
    Clear(kind);
  }
}

// Nothing happens when the kind is unchanged, even for a borrowed buffer. If ConvertValueData
// throws, TakeBlock has not yet run, so the value keeps its old bytes and kind.
void TKSTVariant::ConvertTo(uint8_t kind, TKSTNarrowing narrowing) {
  if (kind == kind_) return;
  if (IsNull()) {
    Clear(kind);
    return;
  }
  // Always into a new owned block (a MEMO becoming a STRING gains its
  // terminator there, never in a borrowed buffer).
  int32_t size = 0;
  void* block = ConvertValueData(data_, data_size_, kind_, size, kind, narrowing);
  TakeBlock(block, size);
  kind_ = static_cast<ValueKind>(kind);
}

// With copy false the value borrows source's buffer, so that buffer must outlive this value and
// stay unchanged while it does. A null source leaves a null of the source's kind.
void TKSTVariant::Assign(const TKSTVariant& source, bool copy) {
  if (&source == this) return;
  if (source.IsNull()) {
    Clear(source.kind_);
    return;
  }
  // memmove is used because it stays defined even if the two buffers overlap.
  if (copy && !borrowed_ && data_ && data_size_ == source.data_size_) {
    // An owned buffer of the right size takes the bytes as they are: an
    // expression's result keeps one buffer from row to row.
    std::memmove(data_, source.data_, static_cast<size_t>(source.data_size_));
    null_flag_ = 0;
  } else if (copy) {
    // The new block is allocated before the old buffer is released, so a failed allocation leaves
    // the value as it was.
    KSTBlock block(source.data_size_);
    std::memcpy(block.data(), source.data_, static_cast<size_t>(source.data_size_));
    TakeBlock(block.release(), source.data_size_);
  } else {
    ReleaseBuffer();
    data_ = source.data_;
    data_size_ = source.data_size_;
    borrowed_ = true;
    null_flag_ = 0;
  }
  // All three paths end with the source's kind.
  kind_ = source.kind_;
}

// A negative size raises a range error. With copy true, an owned buffer of exactly this size is
// reused. With copy false the buffer is borrowed and must outlive the value; the value never
// writes through it, because SetValue's in-place path needs an owned buffer.
void TKSTVariant::SetBuffer(const void* buffer, int32_t size, bool copy, uint8_t kind) {
  if (size < 0) platform::RaiseRangeError();
  if (size == 0 || buffer == nullptr) {
    Clear(kind);  // nothing to hold: a null of that kind
    return;
  }
  if (copy) {
    if (!borrowed_ && data_ && data_size_ == size) {
      std::memmove(data_, buffer, static_cast<size_t>(size));
    } else {
      KSTBlock block(size);
      std::memcpy(block.data(), buffer, static_cast<size_t>(size));
      TakeBlock(block.release(), size);
    }
  } else {
    ReleaseBuffer();
    data_ = static_cast<uint8_t*>(const_cast<void*>(buffer));  // never written through
    data_size_ = size;
    borrowed_ = true;
  }
  kind_ = static_cast<ValueKind>(kind);
  null_flag_ = 0;
}

// Returns false for a null and for an empty text, which holds nothing but its terminator. A limit
// of -1 means no limit; any other limit below the size raises. For example, STRING "ab" is 3
// bytes: a limit of 2 raises, a limit of 3 copies all three bytes, terminator included.
bool TKSTVariant::ReadBuffer(void* destination, int32_t limit) const {
  if (IsNull()) return false;
  if (IsString() && data_size_ <= TerminatorSize(kind_)) return false;
  if (limit != -1 && limit < data_size_) throw EKSTException(kErrValueBufferSizeExceeded);
  std::memcpy(destination, data_, static_cast<size_t>(data_size_));
  return true;
}

// The length is derived from the buffer size, not found by scanning for a zero: STRING "abc" has
// size 4 and gives 3, WIDESTRING "abc" has size 8 and gives 8/2-1 = 3. A null or non-text value
// gives -1.
int32_t TKSTVariant::GetStringLength() const {
  if (IsNull() || !IsString()) return -1;
  return IsWide() ? data_size_ / 2 - 1 : data_size_ - 1;
}

// For a partial comparison, the other value's text length (-1 when it is null or not text) bounds
// the comparison. With raw false, the null outcomes become ordinary orderings: a left null is
// less, a right null greater, and two nulls equal.
CompareResult TKSTVariant::CompareConverting(const TKSTVariant& other, bool raw, bool case_insensitive,
                                             bool partial) const {
  const int32_t partial_length = partial ? other.GetStringLength() : -1;
  CompareResult r = CompareValueData(data_, other.data_, kind_, kUserDefaultLocale, case_insensitive,
                                     partial_length, other.IsNull(), IsNull(), other.kind_,
                                     data_size_, other.data_size_);
  if (!raw) {
    if (r == crLeftNull) return crLess;
    if (r == crRightNull) return crGreater;
    if (r == crBothNull) return crEqual;
  }
  return r;
}

// ---- typed access -----------------------------------------------------------

void TKSTVariant::SetValue(const void* value, uint8_t kind) {
  // A value given in `kind` is converted into the value's existing kind; only a value of vkNone
  // takes `kind`. Narrowing wraps, so a SMALLINT given INTEGER 70000 (0x11170) keeps its low 16
  // bits, 0x1170 = 4464.
  const int32_t size = GetBaseDataTypeSize(kind, 0);
  // Same kind into an owned buffer of the right size: no allocation.
  if (kind_ == kind && data_ && !borrowed_ && data_size_ == size) {
    std::memcpy(data_, value, static_cast<size_t>(size));
    null_flag_ = 0;
    return;
  }
  // The value is nulled before converting, so a conversion that throws leaves a null of the old
  // kind.
  Clear(kind_);
  if (kind_ == vkNone) kind_ = static_cast<ValueKind>(kind);
  int32_t result_size = 0;
  void* block = ConvertValueData(value, size, kind, result_size, kind_);
  TakeBlock(block, result_size);
}

// `size` counts the terminator; a size no larger than the terminator, such as 1 for an empty
// STRING, leaves the value null. As in SetValue, the text converts into the existing kind.
void TKSTVariant::SetText(const void* text, int32_t size, uint8_t kind) {
  Clear(kind_);
  if (kind_ == vkNone) kind_ = static_cast<ValueKind>(kind);
  if (size <= TerminatorSize(kind)) return;  // an empty text leaves the value null
  int32_t result_size = 0;
  void* block = ConvertValueData(text, size, kind, result_size, kind_);
  TakeBlock(block, result_size);
}

// Only the text before its first zero byte is kept. For "ab\0cd" that is "ab", passed as 3 bytes
// with c_str's terminator.
void TKSTVariant::SetAsString(std::string_view value) {
  // The text ends at its first zero byte, as a zero-terminated text would.
  size_t n = 0;
  while (n < value.size() && value[n] != 0) ++n;
  std::string text(value.substr(0, n));
  SetText(text.c_str(), static_cast<int32_t>(n + 1), vkString);
}

// The size is in bytes, two per UTF-16 unit plus the terminator: "ab" gives (2+1)*2 = 6.
void TKSTVariant::SetAsWideString(std::u16string_view value) {
  size_t n = 0;
  while (n < value.size() && value[n] != 0) ++n;
  std::u16string text(value.substr(0, n));
  SetText(text.c_str(), static_cast<int32_t>((n + 1) * 2), vkWideString);
}

// Each typed setter passes its C++ value in the layout of the named kind; SetValue then converts
// it into the value's own kind.
void TKSTVariant::SetAsShortInt(int8_t value) { SetValue(&value, vkShortInt); }
void TKSTVariant::SetAsSmallInt(int16_t value) { SetValue(&value, vkSmallInt); }
void TKSTVariant::SetAsInteger(int32_t value) { SetValue(&value, vkInteger); }
void TKSTVariant::SetAsLargeint(int64_t value) { SetValue(&value, vkLargeInt); }
void TKSTVariant::SetAsByte(uint8_t value) { SetValue(&value, vkByte); }
void TKSTVariant::SetAsWord(uint16_t value) { SetValue(&value, vkWord); }
void TKSTVariant::SetAsCardinal(uint32_t value) { SetValue(&value, vkCardinal); }
void TKSTVariant::SetAsSingle(float value) { SetValue(&value, vkSingle); }
void TKSTVariant::SetAsDouble(double value) { SetValue(&value, vkFloat); }
// An EXTENDED is stored as kExtendedSize bytes written by StoreExtended, not as a C++ object.
void TKSTVariant::SetAsExtended(Extended value) {
  uint8_t bytes[platform::kExtendedSize];
  platform::StoreExtended(bytes, value);
  SetValue(bytes, vkExtended);
}
void TKSTVariant::SetAsDate(int32_t stored_date) { SetValue(&stored_date, vkDate); }
void TKSTVariant::SetAsTDate(platform::TDateTime value) { SetAsDate(DateTimeToStoredDate(value)); }
void TKSTVariant::SetAsTime(int32_t stored_time) { SetValue(&stored_time, vkTime); }
void TKSTVariant::SetAsTTime(platform::TDateTime value) { SetAsTime(DateTimeToStoredTime(value)); }
// A DATETIME is stored in the form EncodeTo writes, kEncodedLength bytes long.
void TKSTVariant::SetAsDateTime(const TStoredDateTime& value) {
  uint8_t bytes[TStoredDateTime::kEncodedLength];
  value.EncodeTo(bytes);
  SetValue(bytes, vkDateTime);
}
void TKSTVariant::SetAsTDateTime(platform::TDateTime value) { SetAsDateTime(DateTimeToStoredDateTime(value)); }
// LOGICAL is stored as a 16-bit integer: -1 for true, 0 for false.
void TKSTVariant::SetAsBoolean(bool value) {
  int16_t v = value ? -1 : 0;
  SetValue(&v, vkLogical);
}
void TKSTVariant::SetAsCurrency(double value) { SetValue(&value, vkCurrency); }

// A null raises. A different kind is converted into a temporary block that KSTBlock frees on
// return. At most `size` bytes are copied and any rest is zero-filled: a 2-byte result read into 4
// bytes copies 2 and zeroes 2.
void TKSTVariant::GetValue(void* destination, int32_t size, uint8_t kind) const {
  if (IsNull()) throw EKSTException(kErrValueIsNull);
  KSTBlock converted;
  const uint8_t* source = data_;
  int32_t source_size = data_size_;
  if (kind_ != kind) {
    converted.ref() = ConvertValueData(data_, data_size_, kind_, source_size, kind);
    source = converted.data();
  }
  // Never more than the caller's variable holds, whatever the buffer's size.
  const int32_t n = std::min(size, source_size);
  std::memcpy(destination, source, static_cast<size_t>(n));
  if (n < size) std::memset(static_cast<uint8_t*>(destination) + n, 0, static_cast<size_t>(size - n));
}

// A null gives an empty string, the same result as an empty text. A stored STRING is read up to
// its first zero inside the buffer; any other kind is converted, and its last byte, the
// terminator, is dropped, with the length floored at 0.
std::string TKSTVariant::GetAsString() const {
  if (IsNull()) return {};
  if (kind_ == vkString) {
    const char* p = reinterpret_cast<const char*>(data_);
    size_t n = 0;
    while (n < static_cast<size_t>(data_size_) && p[n] != 0) ++n;
    return std::string(p, n);
  }
  int32_t size = 0;
  KSTBlock block;
  block.ref() = ConvertValueData(data_, data_size_, kind_, size, vkString);
  return std::string(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(std::max(size - 1, 0)));
}

// A stored WIDESTRING stops at its first zero unit, while a converted text is taken to its full
// size less the terminator. Units are read with LoadUnaligned, so the buffer needs no two-byte
// alignment.
std::u16string TKSTVariant::GetAsWideString() const {
  if (IsNull()) return {};
  KSTBlock block;
  const uint8_t* p = data_;
  int32_t size = data_size_;
  if (kind_ != vkWideString) {
    block.ref() = ConvertValueData(data_, data_size_, kind_, size, vkWideString);
    p = block.data();
  }
  std::u16string out;
  const size_t chars = static_cast<size_t>(std::max(size / 2 - 1, 0));
  for (size_t i = 0; i < chars; ++i) {
    char16_t c = platform::LoadUnaligned<char16_t>(p + 2 * i);
    if (c == 0 && kind_ == vkWideString) break;  // a stored text ends at its terminator
    out.push_back(c);
  }
  return out;
}

int8_t TKSTVariant::GetAsShortInt() const { return Get<int8_t>(vkShortInt); }
int16_t TKSTVariant::GetAsSmallInt() const { return Get<int16_t>(vkSmallInt); }
int32_t TKSTVariant::GetAsInteger() const { return Get<int32_t>(vkInteger); }
int64_t TKSTVariant::GetAsLargeint() const { return Get<int64_t>(vkLargeInt); }
uint8_t TKSTVariant::GetAsByte() const { return Get<uint8_t>(vkByte); }
uint16_t TKSTVariant::GetAsWord() const { return Get<uint16_t>(vkWord); }
uint32_t TKSTVariant::GetAsCardinal() const { return Get<uint32_t>(vkCardinal); }
float TKSTVariant::GetAsSingle() const { return Get<float>(vkSingle); }
double TKSTVariant::GetAsDouble() const { return Get<double>(vkFloat); }
Extended TKSTVariant::GetAsExtended() const {
  uint8_t bytes[platform::kExtendedSize];
  GetValue(bytes, platform::kExtendedSize, vkExtended);
  return platform::LoadExtended(bytes);
}
int32_t TKSTVariant::GetAsDate() const { return Get<int32_t>(vkDate); }
platform::TDateTime TKSTVariant::GetAsTDate() const { return StoredDatePartToDateTime(GetAsDate()); }
int32_t TKSTVariant::GetAsTime() const { return Get<int32_t>(vkTime); }
platform::TDateTime TKSTVariant::GetAsTTime() const { return StoredTimeToDateTime(GetAsTime()); }
TStoredDateTime TKSTVariant::GetAsDateTime() const {
  uint8_t bytes[TStoredDateTime::kEncodedLength];
  GetValue(bytes, TStoredDateTime::kEncodedLength, vkDateTime);
  return TStoredDateTime::DecodeFrom(bytes);
}
platform::TDateTime TKSTVariant::GetAsTDateTime() const {
  return StoredDateTimeToDateTime(GetAsDateTime());
}
// Any non-zero 16-bit value reads as true, not only -1.
bool TKSTVariant::GetAsBoolean() const { return Get<int16_t>(vkLogical) != 0; }
double TKSTVariant::GetAsCurrency() const { return Get<double>(vkCurrency); }

// ---- platform variants --------------------------------------------------------

void TKSTVariant::SetAsVariant(const platform::Variant& value) {
  // Each platform variant type goes through the matching typed setter, so the value converts into
  // this value's existing kind, if it has one. Empty and null variants make the value null.
  const uint16_t type = value.VarType();
  switch (type) {
    case platform::varEmpty:
    case platform::varNull: SetNull(); return;
    case platform::varSmallint: SetAsSmallInt(static_cast<int16_t>(value.AsInteger())); return;
    case platform::varInteger: SetAsInteger(value.AsInteger()); return;
    case platform::varSingle: SetAsSingle(static_cast<float>(value.AsDouble())); return;
    case platform::varDouble: SetAsDouble(value.AsDouble()); return;
    case platform::varCurrency:
      SetAsCurrency(static_cast<double>(value.AsCurrency().ToDouble()));
      return;
    case platform::varDate: SetAsTDateTime(value.AsDate()); return;
    case platform::varOleStr: SetAsWideString(value.AsWideString()); return;
    case platform::varBoolean: SetAsBoolean(value.AsBoolean()); return;
    case platform::varShortInt: SetAsShortInt(static_cast<int8_t>(value.AsInteger())); return;
    case platform::varByte: SetAsByte(static_cast<uint8_t>(value.AsInteger())); return;
    case platform::varWord: SetAsWord(static_cast<uint16_t>(value.AsInteger())); return;
    case platform::varLongWord: SetAsCardinal(static_cast<uint32_t>(value.AsInt64())); return;
    case platform::varInt64: SetAsLargeint(value.AsInt64()); return;
    default: break;
  }
  // Types in the range 256 to 287 are read as text through AsString; any other unlisted type
  // raises with its number.
  if (type >= 256 && type <= 287) {
    SetAsString(value.AsString());
    return;
  }
  throw EKSTException(kErrSetUnsupportedVariantType, {std::to_string(type)});
}

// A null gives a platform null. All floating kinds and CURRENCY leave as a double, BLOB as a
// string, and DATE, TIME and DATETIME as a platform date; any other kind raises with its name.
platform::Variant TKSTVariant::GetAsVariant() const {
  using platform::Variant;
  if (IsNull()) return Variant::Null();
  switch (kind_) {
    case vkChar:
    case vkString:
    case vkBlob: return Variant::FromString(GetAsString());
    case vkWideChar:
    case vkWideString: return Variant::FromOleStr(GetAsWideString());
    case vkShortInt: return Variant::FromShortInt(GetAsShortInt());
    case vkSmallInt: return Variant::FromSmallint(GetAsSmallInt());
    case vkInteger: return Variant::FromInteger(GetAsInteger());
    case vkLargeInt: return Variant::FromInt64(GetAsLargeint());
    case vkByte: return Variant::FromByte(GetAsByte());
    case vkWord: return Variant::FromWord(GetAsWord());
    case vkCardinal: return Variant::FromLongWord(GetAsCardinal());
    case vkSingle:
    case vkFloat:
    case vkExtended:
    case vkCurrency: return Variant::FromDouble(GetAsDouble());
    case vkDate: return Variant::FromDate(GetAsTDate());
    case vkTime: return Variant::FromDate(GetAsTTime());
    case vkDateTime: return Variant::FromDate(GetAsTDateTime());
    case vkLogical: return Variant::FromBoolean(GetAsBoolean());
    default: break;
  }
  throw EKSTException(kErrGetUnsupportedVariantType, {ValueKindToName(kind_)});
}

// ---- stream form ----------------------------------------------------------

void TKSTVariant::SaveToStream(platform::TStream& stream) const {
  // A null takes 2 bytes: its kind and its flag. A non-null value adds a 4-byte size and the
  // bytes, so INTEGER 5 takes 1+1+4+4 = 10 bytes.
  const uint8_t kind = kind_;
  const uint8_t null_byte = IsNull() ? kNullFlagSet : 0;
  StreamWriteExact(&kind, 1, stream, kErrValueKindWrite);
  StreamWriteExact(&null_byte, 1, stream, kErrValueNullFlagWrite);
  if (null_byte != 0) return;
  uint8_t size[4];
  platform::EncodeInt32(size, data_size_);
  StreamWriteExact(size, 4, stream, kErrValueSizeWrite);
  StreamWriteExact(data_, data_size_, stream, kErrValueDataWrite);
}

void TKSTVariant::LoadFromStream(platform::TStream& stream) {
  // Nulling with no kind first means any read or check that throws leaves a null of vkNone.
  Clear(vkNone);
  uint8_t kind = 0, null_byte = 0;
  StreamReadExact(&kind, 1, stream, kErrValueKindRead);
  StreamReadExact(&null_byte, 1, stream, kErrValueNullFlagRead);
  // A non-null value of vkNone is rejected, because it has no layout to read.
  if (kind > kMaxValueKind || (kind == vkNone && null_byte == 0))
    throw EKSTException(kErrValueKindInvalid, {kind});
  if (null_byte != 0) {
    kind_ = static_cast<ValueKind>(kind);
    return;
  }
  uint8_t size_bytes[4];
  StreamReadExact(size_bytes, 4, stream, kErrValueSizeRead);
  // A size is checked against its kind before anything is allocated. A WIDESTRING of 5 bytes fails
  // the whole-character rule, and an INTEGER must have exactly its fixed size. BLOB, BYTES and
  // VARBYTES accept any non-negative size.
  const int32_t size = platform::DecodeInt32(size_bytes);

  // The stored size must be one the kind can have: a fixed-size kind its
  // own size, a text at least its terminator (whole characters for UTF-16).
  bool valid = size >= 0;
  if (IsStringKind(kind)) {
    valid = size >= TerminatorSize(kind) && (!IsWideValueKind(kind) || size % 2 == 0);
  } else if (!IsBlobValueKind(kind) && kind != vkBytes && kind != vkVarBytes) {
    valid = size == GetBaseDataTypeSize(kind, 0);
  }
  if (!valid)
    throw EKSTException(kErrValueSizeInvalid, {size, ValueKindToName(kind)});
  if (size == 0) {
    kind_ = static_cast<ValueKind>(kind);  // nothing stored: a null of that kind
    return;
  }
  // Do not allocate what the stream cannot hold.
  StreamCheckReadable(stream, size, kErrValueDataRead);
  KSTBlock block(size);
  StreamReadExact(block.data(), size, stream, kErrValueDataRead);
  // The stored terminator must be present: the last byte for a STRING, the last two for a
  // WIDESTRING, so later reads that stop at a zero stay inside the buffer.
  if (IsStringKind(kind)) {
    const uint8_t* end = block.data() + size;
    if (end[-1] != 0 || (IsWideValueKind(kind) && end[-2] != 0))
      throw EKSTException(kErrValueTextUnterminated);
  }
  TakeBlock(block.release(), size);
  kind_ = static_cast<ValueKind>(kind);
}

// ---- arithmetic -------------------------------------------------------------

void TKSTVariant::Negate() {
  // The negation is done in the signed type of the kind's width, and the setter then converts it
  // back into the value's own kind. BYTE 200 becomes -200, which wraps to 56 as int8_t and is
  // stored as BYTE 56. The INTEGER minimum raises an overflow instead of wrapping, LARGEINT and
  // DATE use CheckedNeg, LOGICAL is flipped, and any other kind raises.
  if (IsNull()) return;
  switch (kind_) {
    case vkShortInt:
    case vkByte: {
      const int32_t v = kind_ == vkShortInt ? GetAsShortInt() : GetAsByte();
      SetAsShortInt(platform::WrapCast<int8_t>(-v));
      return;
    }
    case vkSmallInt:
    case vkWord: {
      const int32_t v = kind_ == vkSmallInt ? GetAsSmallInt() : GetAsWord();
      SetAsSmallInt(platform::WrapCast<int16_t>(-v));
      return;
    }
    case vkInteger:
    case vkCardinal: {
      const int64_t v = kind_ == vkInteger ? GetAsInteger() : static_cast<int64_t>(GetAsCardinal());
      if (kind_ == vkInteger && v == std::numeric_limits<int32_t>::min()) platform::RaiseIntOverflow();
      SetAsInteger(platform::WrapCast<int32_t>(-v));
      return;
    }
    case vkLargeInt: SetAsLargeint(platform::CheckedNeg(GetAsLargeint())); return;
    case vkSingle: SetAsSingle(-GetAsSingle()); return;
    case vkFloat: SetAsDouble(-GetAsDouble()); return;
    case vkExtended: SetAsExtended(-GetAsExtended()); return;
    case vkCurrency: SetAsCurrency(-GetAsCurrency()); return;
    case vkDate: SetAsDate(platform::CheckedNeg(GetAsDate())); return;
    case vkLogical: SetAsBoolean(!GetAsBoolean()); return;
    default: break;
  }
  throw EKSTException(kErrNegateNotNumeric, {ValueKindToName(kind_)});
}

namespace {

// The shared body of Add, Multiply and Divide once both operands hold
// values: `self` has been converted to the common kind `k`.
void Combine(TKSTVariant& self, const TKSTVariant& other, Op op) {
  // Texts only concatenate: Multiply or Divide on text raises. Getters called on `other` convert
  // it into self's kind. Narrow integers wrap, so BYTE 200 + 100 gives 300, stored as 44.
  switch (self.Kind()) {
    case vkChar:
    case vkString:
      if (op != Op::Add) NotNumeric(op);
      self.SetAsString(self.GetAsString() + other.GetAsString());
      return;
    case vkWideChar:
    case vkWideString:
      if (op != Op::Add) NotNumeric(op);
      self.SetAsWideString(self.GetAsWideString() + other.GetAsWideString());
      return;
    case vkShortInt: self.SetAsShortInt(platform::WrapCast<int8_t>(IntOp<int32_t>(op, self.GetAsShortInt(), other.GetAsShortInt()))); return;
    case vkSmallInt: self.SetAsSmallInt(platform::WrapCast<int16_t>(IntOp<int32_t>(op, self.GetAsSmallInt(), other.GetAsSmallInt()))); return;
    case vkInteger: self.SetAsInteger(IntOp<int32_t>(op, self.GetAsInteger(), other.GetAsInteger())); return;
    case vkLargeInt: self.SetAsLargeint(IntOp<int64_t>(op, self.GetAsLargeint(), other.GetAsLargeint())); return;
    case vkByte: self.SetAsByte(platform::WrapCast<uint8_t>(IntOp<uint32_t>(op, self.GetAsByte(), other.GetAsByte()))); return;
    case vkWord: self.SetAsWord(platform::WrapCast<uint16_t>(IntOp<uint32_t>(op, self.GetAsWord(), other.GetAsWord()))); return;
    case vkCardinal: self.SetAsCardinal(IntOp<uint32_t>(op, self.GetAsCardinal(), other.GetAsCardinal())); return;
    case vkSingle: self.SetAsSingle(platform::NarrowFloat<float>(FloatOp(op, self.GetAsSingle(), other.GetAsSingle()))); return;
    case vkFloat: self.SetAsDouble(platform::NarrowFloat<double>(FloatOp(op, self.GetAsDouble(), other.GetAsDouble()))); return;
    case vkExtended: self.SetAsExtended(FloatOp(op, self.GetAsExtended(), other.GetAsExtended())); return;
    case vkCurrency: self.SetAsCurrency(platform::NarrowFloat<double>(FloatOp(op, self.GetAsCurrency(), other.GetAsCurrency()))); return;
    case vkDate: self.SetAsDate(IntOp<int32_t>(op, self.GetAsDate(), other.GetAsDate())); return;
    case vkTime: self.SetAsTime(IntOp<int32_t>(op, self.GetAsTime(), other.GetAsTime())); return;
    case vkDateTime: {
      const TStoredDateTime a = self.GetAsDateTime(), b = other.GetAsDateTime();
      // A TIME taken as a DATETIME has no date (NullDate). In a sum it adds
      // no days, as every reader counts it as day 0: DATE + TIME is that
      // date at that time, not the date wrapped by the int32 minimum.
      const auto days = [op](int32_t d) { return op == Op::Add && d == NullDate ? 0 : d; };
      int32_t date = IntOp<int32_t>(op, days(a.Date), days(b.Date));
      // Times of day, also where a date before 1899-12-30 holds its time
      // with the sign of its platform value: 06:00 plus an hour is 07:00.
      int32_t time = IntOp<int32_t>(op, StoredTimeOfDay(a.Time), StoredTimeOfDay(b.Time));
      // A time past the day's end carries whole days into the date.
      if (time > platform::kMSecsPerDay - 1) {
        date = platform::WrapAdd(date, time / platform::kMSecsPerDay);
        time %= platform::kMSecsPerDay;
      }
      self.SetAsDateTime(TStoredDateTime{date, time});
      return;
    }
    // For LOGICAL, each of the three operations gives the OR of the two values.
    case vkLogical: self.SetAsBoolean(self.GetAsBoolean() || other.GetAsBoolean()); return;
    default: break;
  }
  NotNumeric(op);
}

// A null operand gives null, except in text addition: text plus NULL keeps the text, and NULL plus
// text takes a copy of the right operand, with its kind.
void Arithmetic(TKSTVariant& self, const TKSTVariant& other, Op op) {
  if (other.IsNull()) {
    if (!(op == Op::Add && self.IsString())) self.SetNull();  // text + NULL = text
    return;
  }
  if (self.IsNull()) {
    if (op == Op::Add && self.IsString()) self.Assign(other, true);  // NULL + text = text
    return;
  }
  // Only the left operand is converted, with wrapping narrowing; the result keeps the common kind.
  self.ConvertTo(CommonValueKind(self.Kind(), other.Kind(), TKSTCombineMode::Arithmetic));
  Combine(self, other, op);
}

}  // namespace

void TKSTVariant::Add(const TKSTVariant& other) { Arithmetic(*this, other, Op::Add); }
void TKSTVariant::Multiply(const TKSTVariant& other) { Arithmetic(*this, other, Op::Multiply); }

// An EKSTException is caught first, so it is rethrown as it is. Any other platform::Exception from
// the division becomes kErrDivision carrying its message.
void TKSTVariant::Divide(const TKSTVariant& other) {
  try {
    Arithmetic(*this, other, Op::Divide);
  } catch (const EKSTException&) {
    throw;
  } catch (const platform::Exception& e) {
    throw EKSTException(kErrDivision, {e.Message()});
  }
}

// Reports whether the value would survive conversion into `kind`, working on a copy so the value
// itself is never touched. A null, or a value already of that kind, counts as exact. Any
// platform::Exception raised on the way gives false.
bool ConvertsExactly(const TKSTVariant& value, uint8_t kind) {
  if (value.IsNull() || value.Kind() == kind) return true;
  try {
    TKSTVariant converted(vkNone);
    converted.Assign(value, true);
    converted.ConvertTo(kind);
    if (converted.IsNull()) return false;
    // Numbers compare by value: a wrapped number comes back unchanged
    // (-1 as CARDINAL is 4294967295, and that as INTEGER -1 again), and a
    // comparison of the two kinds may itself work in one of them. An
    // EXTENDED holds every number of every numeric kind exactly.
    if (IsNumericValueKind(value.Kind()) && IsNumericValueKind(kind))
      return converted.GetAsExtended() == value.GetAsExtended();
    // Non-numeric kinds must survive the round trip: the converted copy, turned back into the
    // original kind, must compare equal to the original.
    TKSTVariant back(vkNone);
    back.Assign(converted, true);
    back.ConvertTo(value.Kind());
    return back.Compare(value, true, false, false) == crEqual;
  } catch (const platform::Exception&) {
    return false;
  }
}

}  // namespace kst
