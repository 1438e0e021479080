/*
 * Checks that TGameSettings::Load layers its sources: built-in defaults when the directory has no
 * BrumvestGame.ini, that file's [Settings] values over them, and BRUMVEST_ environment variables
 * over both. Keys that a source leaves out keep the lower layer's value.
 */
#include "game/GameSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/support/TempDir.h"

namespace game {
namespace {

// Sets an environment variable, overwriting any value, and unsets it on destruction; the name
// pointer is kept, so it must outlive the object, as the literals here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(GameSettings, DefaultsThenTheFileBesideTheProgramThenTheEnvironment) {
  kst::test::PrivateTempDir dir;
  const TGameSettings defaults = TGameSettings::Load(dir.path());
  EXPECT_EQ(defaults.DatabasePassword, "kobalto");
  EXPECT_EQ(defaults.ServiceName, "kobalto");
  EXPECT_EQ(defaults.ServiceCode, "kobalto");

  // The quoted value is read without its quotes.
  std::ofstream(dir.path() + "/BrumvestGame.ini") << "[Settings]\nServiceCode=titok\nDatabasePassword=\"jelsz\xC3\xB3\"\n";
  const TGameSettings from_file = TGameSettings::Load(dir.path());
  EXPECT_EQ(from_file.ServiceCode, "titok");
  EXPECT_EQ(from_file.DatabasePassword, "jelsz\xF3") << "kept in cp1250";
  EXPECT_EQ(from_file.ServiceName, "kobalto");

  ScopedEnv code("BRUMVEST_SERVICE_CODE", "kornyezet");
  ScopedEnv name("BRUMVEST_SERVICE_NAME", "szerviz");
  const TGameSettings from_env = TGameSettings::Load(dir.path());
  EXPECT_EQ(from_env.ServiceCode, "kornyezet");
  EXPECT_EQ(from_env.ServiceName, "szerviz");
  EXPECT_EQ(from_env.DatabasePassword, "jelsz\xF3");
}

}  // namespace
}  // namespace game
