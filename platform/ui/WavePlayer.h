// `TWavePlayer`: plays one WAV file on an audio output of its own.
//
// A player plays its file while it is enabled: enabling it starts the file,
// disabling it stops it, and giving an enabled player a file (the same one
// again too) starts that file from its beginning. A looping player repeats
// its file until it is disabled; the other plays it once and then stays
// enabled and silent.
//
// Each player is a channel of its own on the process's one output device of
// the audio library (SDL2, 44.1 kHz 16-bit stereo): every file is converted
// to that form when it starts and the channels are mixed in software, so
// two players sound at once on any driver. The device opens with the first
// file started and closes with the last player. Sound is never an error:
// with no audio device, or a file that is missing or not a WAV file, the
// player is silent and behaves otherwise the same.
//
// A missing device is looked for once: when the first file starts and no
// device opens, the players stay silent without asking the audio library
// again until the last player is gone, and the process says so once, in one
// line on its standard error (the library's own diagnostics of the attempt
// are kept off it).
//
// `TWaveListener` hears which file each player started and when it stopped,
// device or not, and each time no device could be opened; tests install a
// recording one. UI thread only; the device reads the samples on a thread of
// the audio library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class TWavePlayer;

class TWaveListener {
 public:
  virtual ~TWaveListener() = default;
  virtual void Started(const TWavePlayer& player, const std::string& file) = 0;
  virtual void Stopped(const TWavePlayer& player) = 0;
  // No output device could be opened; `reason` is the audio library's.
  virtual void NoDevice(const std::string& reason) { (void)reason; }
};

// Installs `listener` (not owned; nullptr for none) and answers the one before.
TWaveListener* SetWaveListener(TWaveListener* listener);

class TWavePlayer {
 public:
  explicit TWavePlayer(bool looping);
  ~TWavePlayer();
  TWavePlayer(const TWavePlayer&) = delete;
  TWavePlayer& operator=(const TWavePlayer&) = delete;

  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string file_name);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Looping() const { return looping_; }

  // A device is open on the current file and has not reached its end.
  bool Playing() const;
  // Bytes of the current file in the device's form, and how many of them
  // the device has taken so far (counted across loops).
  int64_t Length() const;
  int64_t BytesPlayed() const;
  // False when the audio library could not be started: every file is silent.
  bool AudioAvailable() const { return audio_ready_; }

  struct State;  // shared with the device's thread

 private:
  void Start();
  void Stop();

  const bool looping_;
  bool audio_ready_ = false;
  bool enabled_ = false;
  std::string file_name_;
  std::unique_ptr<State> state_;  // on the device while it plays
};

}  // namespace platform
