// The component layer's exception for a cursor's result codes: every code's
// message, the caller's text for a constraint violation, nothing for 0.
#include "engine/access/EngineError.h"

#include <gtest/gtest.h>

#include <string>

namespace kst {
namespace {

TEST(EngineErrorTest, EveryResultCodeHasItsMessage) {
  const struct {
    int32_t code;
    const char* message;
  } cases[] = {
      {-1, "Kestrel Engine Error # -1 Error adding record"},
      {-2, "Kestrel Engine Error # -2 Error updating record"},
      {-3, "Kestrel Engine Error # -3 Error deleting record"},
      {-4, "Kestrel Engine Error # -4 Error updating record - record was modified by other process"},
      {-5, "Kestrel Engine Error # -5 Error deleting record - record was modified by other process"},
      {-6, "Kestrel Engine Error # -6 Error updating record - record was deleted by other process"},
      {-7, "Kestrel Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-8, "Kestrel Engine Error # -8 Field 'Pont' must be positive"},
      {-9, "Kestrel Engine Error # -9 Cannot update record in temporary mode"},
      {-10, "Kestrel Engine Error # -10 Cannot delete record in temporary mode"},
      {-11, "Kestrel Engine Error # -11 Cannot cancel operation in temporary mode"},
      {-12, "Kestrel Engine Error # -12 Record is locked"},
      {-13, "Kestrel Engine Error # -13 Table is locked"},
      {-14, "Kestrel Engine Error # -14 "},
      {7, "Kestrel Engine Error # 7 "},
  };
  for (const auto& c : cases) {
    try {
      CheckEngineResult(c.code, "Field 'Pont' must be positive");
      ADD_FAILURE() << "no error for " << c.code;
    } catch (const platform::EDatabaseError& e) {  // the dataset model's error catches it
      EXPECT_EQ(std::string(e.what()), c.message);
      const auto* engine = dynamic_cast<const EKSTEngineError*>(&e);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->ResultCode(), c.code);
    }
  }
}

TEST(EngineErrorTest, SuccessRaisesNothingAndOnlyMinusEightTakesTheCallersText) {
  EXPECT_NO_THROW(CheckEngineResult(0, "ignored"));
  EXPECT_EQ(EKSTEngineError(-12, "ignored").EngineText(), "Record is locked");
  EXPECT_EQ(EKSTEngineError(-8, "").EngineText(), "");
  EXPECT_THROW(RaiseEngineError(-13), EKSTEngineError);
}

}  // namespace
}  // namespace kst
