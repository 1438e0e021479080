// Native error codes raised by the access layer (engine/access): the
// advanced definitions and the converters between the three forms of a
// table's structure.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Advanced field definitions.
inline constexpr TKSTError kErrAdvFieldNotFound{30349, "Field '%s' not found"};

// Building an engine index definition from names.
inline constexpr TKSTError kErrInvalidIndexName{20048, "Invalid index name '%s'"};
inline constexpr TKSTError kErrNoIndexFields{20049, "Cannot find index field '%s'"};
inline constexpr TKSTError kErrAdvIndexFieldNotFound{20050, "Cannot find index field '%s'"};

// Folding constraints into advanced field definitions.
inline constexpr TKSTError kErrNotNullFieldNotFound{30032, "Field #%d not found"};
inline constexpr TKSTError kErrCheckFieldNotFound{30031, "Field #%d not found"};
inline constexpr TKSTError kErrConstraintTypeNotImplemented{30039, "Not implemented yet"};

}  // namespace kst
