/*
 * Tests TWavePlayer with WAV tones written on the fly: playing once or in a loop, starting again
 * when given a file, and staying silent but enabled when the file or the audio device is missing.
 * A RecordingListener installed through ScopedListener records each Started and Stopped as text,
 * so tests compare the exact order of events. Cases that need another audio driver run in a child
 * process started through KST_CHILD_MAIN, where the driver variable is set without touching the
 * test process. WaveChild hands the child to whichever body claims its KST_CHILD_OP.
 */
#include "platform/ui/WavePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/WaveFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

// Records what each player was asked to play, as the game's tests do.
class RecordingListener : public TWaveListener {
 public:
  std::vector<std::string> Events;
  void Started(const TWavePlayer&, const std::string& file) override { Events.push_back("start " + file); }
  void Stopped(const TWavePlayer&) override { Events.push_back("stop"); }
};

class ScopedListener {
 public:
  // SetWaveListener's result is the listener it replaced; the destructor puts that one back when
  // the scope ends.
  explicit ScopedListener(TWaveListener& l) : previous_(SetWaveListener(&l)) {}
  ~ScopedListener() { SetWaveListener(previous_); }

 private:
  TWaveListener* previous_;
};

// A tone of `ms` milliseconds, 16-bit mono at 8000 Hz (16 bytes a millisecond).
std::string WriteTone(const std::string& dir, const std::string& name, int ms) {
  // There are 8 samples a millisecond at 8000 Hz, so 60 ms gives 480 samples, which is 960 bytes
  // of data.
  std::vector<int16_t> samples(static_cast<size_t>(8 * ms));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.3));
  const std::vector<uint8_t> bytes = EncodePcmWave(samples, 1, 8000);
  const std::string path = dir + "/" + name;
  // The temporary ofstream is closed at the end of the statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class WavePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests play on the library's dummy device unless told otherwise.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
  // Members are built in order, so listener_ exists before scoped_ installs it, and scoped_ is
  // destroyed first, putting back the previous listener before listener_ goes.
  kst::test::PrivateTempDir dir_;
  RecordingListener listener_;
  ScopedListener scoped_{listener_};
};

TEST_F(WavePlayerTest, AnEnabledPlayerPlaysItsFileOnceAndStaysEnabled) {
  const std::string tone = WriteTone(dir_.path(), "short.wav", 60);
  // The argument false makes the player play once rather than loop.
  TWavePlayer player(false);
  ASSERT_TRUE(player.AudioAvailable());
  player.SetFileName(tone);
  EXPECT_FALSE(player.Playing()) << "a disabled player is silent";
  EXPECT_TRUE(listener_.Events.empty());

  player.SetEnabled(true);
  EXPECT_EQ(listener_.Events, std::vector<std::string>{"start " + tone});
  // Playing turns false once the whole file has played.
  ASSERT_TRUE(WaitFor([&] { return !player.Playing(); })) << "the file ended";
  EXPECT_GT(player.Length(), 0);
  EXPECT_EQ(player.BytesPlayed(), player.Length()) << "played whole, once";
  EXPECT_TRUE(player.Enabled());
}

// The player takes its file's name in the code page, as the game gives it
// (the game's folder may be "Játék"): the file on disk has the UTF-8 name.
TEST_F(WavePlayerTest, AFileWhoseFolderAndNameHoldHungarianLettersPlays) {
  std::filesystem::create_directories(dir_.path() + "/Játék őű/Sound");
  WriteTone(dir_.path() + "/Játék őű/Sound", "győzelem.wav", 60);
  TWavePlayer player(false);
  ASSERT_TRUE(player.AudioAvailable());
  const std::string ansi = dir_.path() + "/J\xE1t\xE9k \xF5\xFB/Sound/gy\xF5zelem.wav";
  player.SetFileName(ansi);
  player.SetEnabled(true);
  // The listener is given the name exactly as it was passed to SetFileName.
  EXPECT_EQ(listener_.Events, std::vector<std::string>{"start " + ansi});
  EXPECT_GT(player.Length(), 0) << "the file was read";
  ASSERT_TRUE(WaitFor([&] { return !player.Playing(); })) << "the file ended";
  EXPECT_EQ(player.BytesPlayed(), player.Length());
}

TEST_F(WavePlayerTest, ALoopingPlayerRepeatsUntilDisabled) {
  const std::string tone = WriteTone(dir_.path(), "loop.wav", 20);
  TWavePlayer player(true);
  player.SetFileName(tone);
  player.SetEnabled(true);
  // More than three lengths played proves the loop wrapped at least three times.
  ASSERT_TRUE(WaitFor([&] { return player.BytesPlayed() > 3 * player.Length(); })) << "played past its end";
  EXPECT_TRUE(player.Playing());
  player.SetEnabled(false);
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(listener_.Events, (std::vector<std::string>{"start " + tone, "stop"}));
}

// A file given while enabled starts at once, the same name given again starts again, and a name
// given while disabled starts nothing. The expected events are start a, start b, start b, stop.
TEST_F(WavePlayerTest, AFileGivenToAnEnabledPlayerStartsAtOnceAndTheSameFileStartsAgain) {
  const std::string a = WriteTone(dir_.path(), "a.wav", 400);
  const std::string b = WriteTone(dir_.path(), "b.wav", 400);
  TWavePlayer player(false);
  player.SetFileName(a);
  player.SetEnabled(true);
  player.SetFileName(b);
  player.SetFileName(b);
  EXPECT_TRUE(player.Playing());
  player.SetEnabled(false);
  player.SetFileName(a);  // disabled: nothing starts
  EXPECT_EQ(listener_.Events, (std::vector<std::string>{"start " + a, "start " + b, "start " + b, "stop"}));
}

TEST_F(WavePlayerTest, TwoPlayersSoundAtOnce) {
  const std::string loop = WriteTone(dir_.path(), "bg.wav", 300);
  const std::string hit = WriteTone(dir_.path(), "hit.wav", 300);
  TWavePlayer background(true);
  TWavePlayer answers(false);
  background.SetFileName(loop);
  answers.SetFileName(hit);
  background.SetEnabled(true);
  answers.SetEnabled(true);
  EXPECT_TRUE(background.Playing());
  EXPECT_TRUE(answers.Playing());
  EXPECT_TRUE(WaitFor([&] { return background.BytesPlayed() > 0 && answers.BytesPlayed() > 0; }));
}

TEST_F(WavePlayerTest, AMissingOrForeignFileIsSilentNotAnError) {
  const std::string not_wave = dir_.path() + "/text.wav";
  std::ofstream(not_wave) << "not a wave file";
  // A missing file, a file that is not a wave, and an empty name all leave the player enabled,
  // silent and without an exception.
  for (const std::string& file : {dir_.path() + "/missing.wav", not_wave, std::string()}) {
    TWavePlayer player(false);
    player.SetFileName(file);
    EXPECT_NO_THROW(player.SetEnabled(true)) << file;
    EXPECT_FALSE(player.Playing()) << file;
    EXPECT_TRUE(player.Enabled()) << file;
  }
}

// A process whose audio library finds no device at all.
int NoDeviceChild() {
  // Any other operation returns kNotMyChildOp, so WaveChild goes on to the next body.
  if (kst::test::ChildVar("KST_CHILD_OP") != "wave-no-device") return kst::test::kNotMyChildOp;
  // Overwrite 1 replaces the dummy driver from the environment, and a driver name that does not
  // exist leaves no audio at all.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TWavePlayer player(true);
  // Each failing check returns its own code, so the parent's exit status shows which check failed.
  if (player.AudioAvailable()) return 2;
  player.SetFileName(kst::test::ChildVar("KST_CHILD_FILE"));
  player.SetEnabled(true);
  if (player.Playing() || !player.Enabled()) return 3;
  player.SetEnabled(false);
  return 0;
}

TEST_F(WavePlayerTest, WithoutAnyAudioDeviceEveryPlayerIsSilent) {
  const std::string tone = WriteTone(dir_.path(), "tone.wav", 50);
  EXPECT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "wave-no-device"}, {"KST_CHILD_FILE", tone}}), 0);
}

// A process whose audio library starts but finds no sound card: ALSA with a
// configuration that has no default device, as on a machine without one.
// The game's two players play the background and two answer sounds.
class NoDeviceCounter : public TWaveListener {
 public:
  int no_device = 0;
  int started = 0;
  void Started(const TWavePlayer&, const std::string&) override { ++started; }
  void Stopped(const TWavePlayer&) override {}
  void NoDevice(const std::string&) override { ++no_device; }
};

int NoCardChild() {
  if (kst::test::ChildVar("KST_CHILD_OP") != "wave-no-card") return kst::test::kNotMyChildOp;
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  // The configuration file comes from the parent and declares no devices.
  setenv("ALSA_CONFIG_PATH", kst::test::ChildVar("KST_CHILD_ALSA_CONFIG").c_str(), 1);
  const std::string file = kst::test::ChildVar("KST_CHILD_FILE");
  NoDeviceCounter counter;
  SetWaveListener(&counter);
  {
    TWavePlayer background(true);
    TWavePlayer answers(false);
    if (!background.AudioAvailable()) return 2;
    background.SetFileName(file);
    background.SetEnabled(true);
    answers.SetFileName(file);
    answers.SetEnabled(true);
    // The same file is given again to the enabled answers player: three starts in all, one for
    // background and two for answers.
    answers.SetFileName(file);
    if (background.Playing() || answers.Playing()) return 3;
    background.SetEnabled(false);
    answers.SetEnabled(false);
  }
  SetWaveListener(nullptr);
  if (counter.started != 3) return 4;
  // When NoDevice was not reported exactly once, 10 plus the count is returned; for example, 12
  // means it was reported twice.
  return counter.no_device == 1 ? 0 : 10 + counter.no_device;
}

int WaveChild() {
  const int result = NoDeviceChild();
  // The no-card body runs only when the no-device body did not claim the operation.
  return result != kst::test::kNotMyChildOp ? result : NoCardChild();
}
KST_CHILD_MAIN(WaveChild);

TEST_F(WavePlayerTest, WithoutASoundCardTheDeviceIsLookedForOnceAndThatIsSaidInOneLine) {
  const std::string tone = WriteTone(dir_.path(), "tone.wav", 50);
  const std::string config = dir_.path() + "/asound.conf";
  std::ofstream(config) << "# no devices\n";
  const std::string errors = dir_.path() + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 of the child is opened onto stderr.txt, so everything the child writes to
  // standard error is captured.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const bool spawned = kst::test::SpawnSelf(
      {{"KST_CHILD_OP", "wave-no-card"}, {"KST_CHILD_FILE", tone}, {"KST_CHILD_ALSA_CONFIG", config}}, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_TRUE(spawned);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + n: the device was looked for n times";
  std::ifstream in(errors);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly one line is allowed; on failure the message shows the first and last lines.
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string() : lines[0] + " ... " + lines.back());
  EXPECT_EQ(lines[0].rfind("No audio device, the sounds are off: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace platform
