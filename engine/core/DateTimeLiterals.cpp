#include "engine/core/DateTimeLiterals.h"

#include <cstddef>

namespace kst {

bool ReadDigitField(std::string_view text, int& pos, int digits, int& value) {
  const int len = static_cast<int>(text.size());
  int count = 0;
  int v = 0;
  while (pos <= len && text[pos - 1] >= '0' && text[pos - 1] <= '9') {
    // Only a run of the expected length is valid, so a longer one need not
    // be accumulated (and cannot overflow).
    if (count < digits) v = v * 10 + (text[pos - 1] - '0');
    ++count;
    ++pos;
  }
  ++pos;  // past the separator, or past the end
  if (count != digits) return false;
  value = v;
  return true;
}

namespace {

// Reads fields of the given digit counts in order; true when all are valid
// and the text ends within one character after the last digit.
template <size_t N>
bool ReadFields(std::string_view text, const int (&digits)[N], int (&values)[N]) {
  int pos = 1;
  for (size_t i = 0; i < N; ++i)
    if (!ReadDigitField(text, pos, digits[i], values[i])) return false;
  return pos > static_cast<int>(text.size());
}

}  // namespace

bool ParseDateLiteral(std::string_view text, platform::TDateTime& result) {
  int v[3];
  if (!ReadFields(text, {4, 2, 2}, v)) return false;
  result = platform::EncodeDate(v[0], v[1], v[2]);
  return true;
}

bool ParseTimeLiteral(std::string_view text, platform::TDateTime& result) {
  int v[3];
  if (!ReadFields(text, {2, 2, 2}, v)) return false;
  result = platform::EncodeTime(v[0], v[1], v[2], 0);
  return true;
}

bool ParseDateTimeLiteral(std::string_view text, platform::TDateTime& result) {
  int v[6];
  if (!ReadFields(text, {4, 2, 2, 2, 2, 2}, v)) return false;
  // Composed so that the time counts forward from midnight also before
  // 1899-12-30 (a plain sum would land on the wrong day there).
  result = platform::EncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], 0);
  return true;
}

}  // namespace kst
