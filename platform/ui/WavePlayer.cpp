#include "platform/ui/WavePlayer.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace platform {

namespace {

TWaveListener* g_listener = nullptr;

constexpr int kRate = 44100;
constexpr Uint8 kChannels = 2;
constexpr SDL_AudioFormat kFormat = AUDIO_S16SYS;
constexpr Uint16 kDeviceSamples = 1024;  // about 23 ms a buffer

}  // namespace

TWaveListener* SetWaveListener(TWaveListener* listener) {
  TWaveListener* previous = g_listener;
  g_listener = listener;
  return previous;
}

// One channel: a file in the device's form and how far it has played. The
// device's thread reads it while it is on the mixer's list; the UI thread
// changes it only off the list.
struct TWavePlayer::State {
  std::vector<uint8_t> samples;
  bool looping = false;
  std::atomic<size_t> position{0};
  std::atomic<int64_t> played{0};
  std::atomic<bool> finished{false};

  // Adds up to `len` bytes of the channel into `stream`.
  void MixInto(Uint8* stream, size_t len) {
    size_t at = position.load(std::memory_order_relaxed);
    size_t out = 0;
    while (out < len && !samples.empty()) {
      if (at >= samples.size()) {
        if (!looping) break;
        at = 0;
      }
      const size_t n = std::min(len - out, samples.size() - at);
      SDL_MixAudioFormat(stream + out, samples.data() + at, kFormat, static_cast<Uint32>(n), SDL_MIX_MAXVOLUME);
      out += n;
      at += n;
    }
    position.store(at, std::memory_order_relaxed);
    played.fetch_add(static_cast<int64_t>(out), std::memory_order_relaxed);
    if (!looping && at >= samples.size()) finished.store(true, std::memory_order_release);
  }
};

namespace {

// Tells the listener, and the process's standard error once in its life,
// that no output device could be opened.
void ReportNoDevice(const std::string& reason) {
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr, "No audio device, the sounds are off: %s\n", reason.c_str());
  }
  if (g_listener != nullptr) g_listener->NoDevice(reason);
}

// The process's output device and the channels on it. UI thread, except
// Fill, which runs on the device's thread under the device's lock.
class Mixer {
 public:
  static Mixer& Instance() {
    static Mixer mixer;
    return mixer;
  }

  void AddPlayer() { ++players_; }
  void RemovePlayer() {
    if (--players_ != 0) return;
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
    missing_ = false;  // the next players look again
  }

  // No device: the players are silent until the last of them goes. Said
  // once for them all.
  void NoDevice(const std::string& reason) {
    if (missing_) return;
    missing_ = true;
    ReportNoDevice(reason);
  }

  // False when no device can be opened.
  bool Add(TWavePlayer::State* channel) {
    if (device_ == 0 && (missing_ || !Open())) return false;
    SDL_LockAudioDevice(device_);
    channels_.push_back(channel);
    SDL_UnlockAudioDevice(device_);
    return true;
  }
  void Remove(TWavePlayer::State* channel) {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
    SDL_UnlockAudioDevice(device_);
  }

 private:
  bool Open() {
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = kFormat;
    wanted.channels = kChannels;
    wanted.samples = kDeviceSamples;
    wanted.callback = &Mixer::Fill;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    {
      QuietAlsa quiet;
      // No changes allowed: the library converts to the hardware's form.
      device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    }
    if (device_ == 0) {
      NoDevice(SDL_GetError());
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  // ALSA prints every step of a failed open on standard error (eight lines
  // on a machine without a sound card); while the open runs its messages go
  // nowhere, and the one line of ReportNoDevice says what matters. The
  // library is the one the audio library loaded, if it did: nothing is
  // loaded here.
  class QuietAlsa {
   public:
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    QuietAlsa() {
      library_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
      if (library_ == nullptr) return;
      set_ = reinterpret_cast<SetHandler>(dlsym(library_, "snd_lib_error_set_handler"));
      if (set_ != nullptr) set_(&Silent);
    }
    ~QuietAlsa() {
      if (set_ != nullptr) set_(nullptr);  // ALSA's own handler again
      if (library_ != nullptr) dlclose(library_);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

   private:
    static void Silent(const char*, int, const char*, int, const char*, ...) {}
    void* library_ = nullptr;
    SetHandler set_ = nullptr;
  };

  static void Fill(void* userdata, Uint8* stream, int len) {
    auto* mixer = static_cast<Mixer*>(userdata);
    std::memset(stream, 0, static_cast<size_t>(len));  // signed 16-bit silence
    for (TWavePlayer::State* channel : mixer->channels_) channel->MixInto(stream, static_cast<size_t>(len));
  }

  int players_ = 0;
  SDL_AudioDeviceID device_ = 0;
  bool missing_ = false;  // an open failed: no device until the last player goes
  std::vector<TWavePlayer::State*> channels_;
};

// The whole file, read through the file-system seam (the name is an ANSI
// name, which the seam gives the system in its own form); empty when it
// cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& file_name) {
  TFileHandle file;
  int64_t size = 0;
  size_t done = 0;
  std::vector<uint8_t> bytes;
  if (file.Open(file_name, TFileAccess::kRead, TFileShare::kReadWrite) != kErrorSuccess ||
      file.GetSize(&size) != kErrorSuccess)
    return {};
  bytes.resize(static_cast<size_t>(size));
  if (file.ReadAt(bytes.data(), bytes.size(), 0, &done) != kErrorSuccess) return {};
  bytes.resize(done);
  return bytes;
}

// The file in the device's form; empty when it cannot be read as a WAV file.
std::vector<uint8_t> LoadConverted(const std::string& file_name) {
  const std::vector<uint8_t> file = ReadWholeFile(file_name);
  if (file.empty()) return {};
  SDL_AudioSpec spec{};
  Uint8* raw = nullptr;
  Uint32 length = 0;
  // The library reads the bytes from memory and closes its reader itself.
  SDL_RWops* reader = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  if (reader == nullptr || SDL_LoadWAV_RW(reader, 1, &spec, &raw, &length) == nullptr) return {};
  SDL_AudioCVT cvt{};
  std::vector<uint8_t> out;
  const int built = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, kFormat, kChannels, kRate);
  if (built == 0) {
    out.assign(raw, raw + length);
  } else if (built > 0) {
    std::vector<uint8_t> work(static_cast<size_t>(length) * static_cast<size_t>(cvt.len_mult));
    std::memcpy(work.data(), raw, length);
    cvt.buf = work.data();
    cvt.len = static_cast<int>(length);
    if (SDL_ConvertAudio(&cvt) == 0) {
      work.resize(static_cast<size_t>(cvt.len_cvt));
      out = std::move(work);
    }
  }
  SDL_FreeWAV(raw);
  // Whole frames only, so that a loop never shifts the channels.
  out.resize(out.size() / (2 * kChannels) * (2 * kChannels));
  return out;
}

}  // namespace

TWavePlayer::TWavePlayer(bool looping) : looping_(looping) {
  // The library must not take over the process's signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  audio_ready_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (audio_ready_) {
    Mixer::Instance().AddPlayer();
  } else {
    ReportNoDevice(SDL_GetError());
  }
}

TWavePlayer::~TWavePlayer() {
  Stop();
  if (audio_ready_) {
    Mixer::Instance().RemovePlayer();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void TWavePlayer::SetFileName(std::string file_name) {
  file_name_ = std::move(file_name);
  if (enabled_) Start();
}

void TWavePlayer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    Start();
  } else {
    Stop();
    if (g_listener != nullptr) g_listener->Stopped(*this);
  }
}

bool TWavePlayer::Playing() const { return state_ && !state_->finished.load(std::memory_order_acquire); }

int64_t TWavePlayer::Length() const { return state_ ? static_cast<int64_t>(state_->samples.size()) : 0; }

int64_t TWavePlayer::BytesPlayed() const { return state_ ? state_->played.load(std::memory_order_relaxed) : 0; }

void TWavePlayer::Start() {
  Stop();
  if (g_listener != nullptr) g_listener->Started(*this, file_name_);
  if (!audio_ready_ || file_name_.empty()) return;
  auto state = std::make_unique<State>();
  state->samples = LoadConverted(file_name_);
  state->looping = looping_;
  if (state->samples.empty()) return;  // silent
  if (!Mixer::Instance().Add(state.get())) return;  // no device: silent
  state_ = std::move(state);
}

void TWavePlayer::Stop() {
  if (!state_) return;
  Mixer::Instance().Remove(state_.get());
  state_.reset();
}

}  // namespace platform
