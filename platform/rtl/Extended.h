// `Extended`: the x87 80-bit floating type of the original.
//
// On x86-64 Linux `long double` is that same format (64-bit mantissa, 15-bit
// exponent) but occupies 16 bytes in memory; stored values, record fields and
// value buffers hold exactly the 10 significant bytes. Reach them only through
// LoadExtended / StoreExtended.
#pragma once

#include <cstring>
#include <limits>

namespace platform {

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64 &&
                  std::numeric_limits<Extended>::max_exponent == 16384,
              "Extended must be the x87 80-bit format");

inline constexpr int kExtendedSize = 10;

inline Extended LoadExtended(const void* p) {
  Extended v = 0;  // the 6 padding bytes stay zero
  std::memcpy(&v, p, kExtendedSize);
  return v;
}

inline void StoreExtended(void* p, Extended v) { std::memcpy(p, &v, kExtendedSize); }

}  // namespace platform
