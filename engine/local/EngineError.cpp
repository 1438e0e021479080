/*
 * Maps the cursor result codes -1 to -13 to fixed texts and builds an engine error's message from
 * the code and that text, with the caller's text used only for -8.
 */
#include "engine/local/EngineError.h"

#include <array>

namespace kst {

namespace {

// Indexed by -code - 1; -8 takes the caller's text.
constexpr std::array<std::string_view, 13> kTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by other process",
    "Error deleting record - record was modified by other process",
    "Error updating record - record was deleted by other process",
    "Error deleting record - record was deleted by other process",
    "",
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

// `given` matters only for -8; every other code takes its text from the table, whatever the caller
// passed.
std::string TextOf(int32_t code, std::string_view given) {
  if (code == -8) return std::string(given);
  return std::string(EngineErrorText(code));
}

}  // namespace

std::string_view EngineErrorText(int32_t result_code) {
  // Zero, positive codes and codes below -13 have no entry and give an empty view. For example, -4
  // maps to index 3, "Error updating record - record was modified by other process".
  if (result_code > -1 || result_code < -13) return {};
  return kTexts[static_cast<size_t>(-result_code - 1)];
}

// TextOf runs twice because the base message is built before the members. For example, -12 gives
// "Kestrel Engine Error # -12 Record is locked", while code 0 leaves a trailing blank.
EKSTEngineError::EKSTEngineError(int32_t result_code, std::string_view text)
    : platform::EDatabaseError("Kestrel Engine Error # " + std::to_string(result_code) + " " +
                               TextOf(result_code, text)),
      result_code_(result_code),
      engine_text_(TextOf(result_code, text)) {}

}  // namespace kst
