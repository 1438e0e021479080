// `EDatabaseError`: the dataset model's error, and the texts it raises.
//
// A message about a named component reads "%s: %s" (the component's name, the
// text); for a component without a name it is the text alone. Every text the
// dataset model raises is one of the constants below, so that callers and
// tests name it instead of repeating it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace platform {

class TComponent;

PLATFORM_DECLARE_EXCEPTION(EDatabaseError, Exception);

[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args,
                                   const TComponent* component = nullptr);

namespace dbtext {
inline constexpr std::string_view kFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view kFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view kRecordNotFound = "Record not found";
inline constexpr std::string_view kCircularDataLink = "Circular datalinks are not allowed";
inline constexpr std::string_view kFieldNameMissing = "Field name missing";
inline constexpr std::string_view kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view kDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr std::string_view kIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view kNoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view kFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr std::string_view kFieldRangeError =
    "%g is not a valid value for field '%s'. The allowed range is %g to %g";
inline constexpr std::string_view kInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr std::string_view kInvalidFloatValue =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view kInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view kDataSetMissing = "Field '%s' has no dataset";
inline constexpr std::string_view kUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr std::string_view kParameterNotFound = "Parameter '%s' not found";
inline constexpr std::string_view kFieldIndexError = "Field index out of range";
inline constexpr std::string_view kMissingTableName = "Missing TableName property";
inline constexpr std::string_view kIndexFieldAccess = "Cannot access index field '%s'";
}  // namespace dbtext

}  // namespace platform
