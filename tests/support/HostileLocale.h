// A process locale whose numbers are written "1.234,5" (comma decimal point,
// point thousands separator), switched on for the life of the object.
//
// A GUI toolkit calls setlocale(LC_ALL, "") from LANG at start-up, so the C
// library's number formatting and parsing may follow the user's locale. Text
// the engine stores or compares must not: tests run conversions inside this
// scope to show that. The locale is compiled once per process into a
// temporary folder with localedef (LOCPATH points there); Available() is
// false when that is not possible on this machine, and the test skips.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kst::test {

class HostileLocale {
 public:
  HostileLocale() {
    if (!Build()) return;
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous ? previous : "C";
    active_ = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
  }
  ~HostileLocale() {
    if (active_) std::setlocale(LC_ALL, previous_.c_str());
  }
  HostileLocale(const HostileLocale&) = delete;
  HostileLocale& operator=(const HostileLocale&) = delete;

  bool Available() const { return active_; }

 private:
  static bool Build() {
    static const bool built = [] {
      char dir[] = "/tmp/kst-locale-XXXXXX";
      if (mkdtemp(dir) == nullptr) return false;
      const std::string source = std::string(dir) + "/comma";
      if (FILE* f = std::fopen(source.c_str(), "w")) {
        std::fputs(
            "LC_NUMERIC\n"
            "decimal_point \"<U002C>\"\n"
            "thousands_sep \"<U002E>\"\n"
            "grouping 3\n"
            "END LC_NUMERIC\n",
            f);
        std::fclose(f);
      } else {
        return false;
      }
      const std::string command = "localedef -c -i " + source + " -f UTF-8 " + dir +
                                  "/comma.UTF-8 >/dev/null 2>&1";
      if (std::system(command.c_str()) == -1) return false;
      setenv("LOCPATH", dir, 1);
      return true;
    }();
    return built;
  }

  std::string previous_;
  bool active_ = false;
};

}  // namespace kst::test
