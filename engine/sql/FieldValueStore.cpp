/*
 * Puts an engine value into a platform field by choosing the setter that matches the field's data
 * type, so the field's own conversion and checks apply; a missing value raises, and a null value
 * empties the field.
 */
#include "engine/sql/FieldValueStore.h"

#include <string>

#include "engine/core/Variant.h"
#include "engine/sql/SQLErrors.h"
#include "platform/db/Fields.h"

namespace kst {

void StoreValueInField(const TKSTVariant* value, platform::TField& field) {
  // A missing pointer is an error, while a null value is a real value that clears the field.
  if (value == nullptr) throw EKSTException(kErrStoreValueMissing);
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case platform::ftSmallint:
    case platform::ftInteger:
    case platform::ftWord:
    case platform::ftAutoInc:
      field.SetAsInteger(value->GetAsInteger());
      return;
    case platform::ftLargeint:
      field.SetAsLargeInt(value->GetAsLargeint());
      return;
    case platform::ftDate:
      field.SetAsDateTime(value->GetAsTDate());
      return;
    case platform::ftTime:
      field.SetAsDateTime(value->GetAsTTime());
      return;
    case platform::ftDateTime:
    case platform::ftTimeStamp:
      field.SetAsDateTime(value->GetAsTDateTime());
      return;
    case platform::ftBlob:
    case platform::ftGraphic:
      // Every byte is kept, zero bytes included, because the length comes from DataSize and not
      // from a terminator.
      field.SetAsString(std::string(reinterpret_cast<const char*>(value->Data()), static_cast<size_t>(value->DataSize())));
      return;
    case platform::ftMemo:
    case platform::ftFmtMemo: {
      // A text value's bytes end with its terminator, which is no part of
      // the memo.
      size_t size = static_cast<size_t>(value->DataSize());
      const char* bytes = reinterpret_cast<const char*>(value->Data());
      // A text "ab" held as 3 bytes (a, b, 0) gives size 2, while an empty buffer (size 0) skips
      // the byte check.
      if (size > 0 && bytes[size - 1] == '\0') --size;
      field.SetAsString(std::string(bytes, size));
      return;
    }
    default:
      // Any data type not listed here relies on the platform variant conversion of the field.
      field.SetAsVariant(value->GetAsVariant());
      return;
  }
}

}  // namespace kst
