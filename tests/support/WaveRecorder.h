// Records which file each wave player started and when it stopped while it
// lives (platform/ui/WavePlayer.h), with or without an audio device, so that
// tests of windows can say which sound played.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/WavePlayer.h"

namespace kst::test {

class WaveRecorder : public platform::TWaveListener {
 public:
  WaveRecorder() : previous_(platform::SetWaveListener(this)) {}
  ~WaveRecorder() override { platform::SetWaveListener(previous_); }
  WaveRecorder(const WaveRecorder&) = delete;
  WaveRecorder& operator=(const WaveRecorder&) = delete;

  void Started(const platform::TWavePlayer&, const std::string& file) override { Started_.push_back(Base(file)); }
  void Stopped(const platform::TWavePlayer&) override { ++Stops; }

  // The file names (without their folders) started, in order.
  const std::vector<std::string>& Files() const { return Started_; }
  bool Played(const std::string& file) const {
    for (const std::string& f : Started_)
      if (f == file) return true;
    return false;
  }
  int Stops = 0;

 private:
  static std::string Base(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::vector<std::string> Started_;
  platform::TWaveListener* previous_;
};

}  // namespace kst::test
