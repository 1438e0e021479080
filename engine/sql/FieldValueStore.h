// `StoreValueInField`: how INSERT and UPDATE put an engine value into a
// field of the table component they write through: by the field's data
// type, so that the dataset's own conversion and checks apply as for a
// value a program sets.
#pragma once

namespace platform {
class TField;
}

namespace kst {

class TKSTVariant;

// `value` nullptr (an expression that yielded nothing) raises 30359; a null
// value clears the field. Otherwise: integer fields take the value as a
// 32-bit integer, large-integer fields as a 64-bit one; date, time,
// date-time and time-stamp fields as a date, a time or a date-time; BLOB
// and graphic fields its bytes, whole; memo fields its text without the
// terminator; every other field the value as a platform variant.
// Conversion errors of the value or the field pass on.
void StoreValueInField(const TKSTVariant* value, platform::TField& field);

}  // namespace kst
