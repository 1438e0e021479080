/*
 * Builds and throws the dataset model's error; a component adds its name only when one is given
 * and its name is not empty. DatabaseErrorFmt formats its arguments first, then takes the same
 * path.
 */
#include "platform/db/DatabaseError.h"

#include "platform/rtl/Component.h"

namespace platform {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(Format("%s: %s", {component->Name(), message}));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args,
                      const TComponent* component) {
  DatabaseError(Format(format, args), component);
}

}  // namespace platform
