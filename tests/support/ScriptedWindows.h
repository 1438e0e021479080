// A window interface that answers from a script and records what it was
// asked, so tests can drive the engine's prompts, questions and wait windows
// without a display. Install it for a scope with ScopedWindows.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/WindowInterface.h"

namespace kst::test {

class ScriptedWindows : public platform::TWindowInterface {
 public:
  // One entry per expected password prompt: a text confirms with that text,
  // nullopt cancels. An unscripted prompt cancels.
  std::deque<std::optional<std::string>> Passwords;
  // One answer per expected message box; an unscripted one answers as the
  // silent default does.
  std::deque<platform::TModalResult> Answers;
  // Wait windows created from now on report Aborted once their progress
  // reaches this percent.
  std::optional<int32_t> AbortAtProgress;
  // Runs at every ProcessMessages, as the application's timers and clicks
  // would while the engine pumps messages; nothing when empty.
  std::function<void()> OnProcessMessages;

  // What was asked, in order.
  std::vector<std::string> PasswordNames;
  std::vector<std::string> Messages;
  std::vector<std::string> Exceptions;
  int ProcessMessagesCalls = 0;

  // The wait windows handed out; each keeps its record after its owner
  // freed it.
  struct WaitRecord {
    std::vector<std::string> Starts;
    std::vector<int32_t> Progress;
    bool Shown = false;
    bool Finished = false;
  };
  std::vector<std::shared_ptr<WaitRecord>> WaitWindows;

  void ProcessMessages() override {
    ++ProcessMessagesCalls;
    if (OnProcessMessages) OnProcessMessages();
  }
  void ShowException(const std::exception& error) override { Exceptions.emplace_back(error.what()); }

  platform::TModalResult MessageDlg(std::string_view text, platform::TMsgDlgType type,
                                    platform::TMsgDlgButtons buttons) override {
    Messages.emplace_back(text);
    if (Answers.empty()) return TWindowInterface::MessageDlg(text, type, buttons);
    const platform::TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  bool ExecutePassword(std::string_view name, std::string& password) override {
    PasswordNames.emplace_back(name);
    if (Passwords.empty()) return false;
    std::optional<std::string> entry = std::move(Passwords.front());
    Passwords.pop_front();
    if (!entry) return false;
    password = std::move(*entry);
    return true;
  }

  std::unique_ptr<platform::TWaitWindow> CreateWaitWindow() override {
    auto record = std::make_shared<WaitRecord>();
    WaitWindows.push_back(record);
    return std::make_unique<Wait>(record, AbortAtProgress);
  }

 private:
  class Wait final : public platform::TWaitWindow {
   public:
    Wait(std::shared_ptr<WaitRecord> record, std::optional<int32_t> abort_at)
        : record_(std::move(record)), abort_at_(abort_at) {}
    ~Wait() override {
      if (!record_->Finished) Finish();
    }
    void Start(std::string_view message) override {
      record_->Starts.emplace_back(message);
      record_->Finished = false;
      aborted_ = false;
    }
    void SetProgress(int32_t percent) override {
      progress_ = std::clamp(percent, 0, 100);
      record_->Progress.push_back(progress_);
      if (abort_at_ && progress_ >= *abort_at_) aborted_ = true;
    }
    int32_t Progress() const override { return progress_; }
    void ShowNow() override { record_->Shown = true; }
    bool Aborted() const override { return aborted_; }
    void Finish() override { record_->Finished = true; }
    bool Finished() const override { return record_->Finished; }

   private:
    std::shared_ptr<WaitRecord> record_;
    std::optional<int32_t> abort_at_;
    int32_t progress_ = 0;
    bool aborted_ = false;
  };
};

// Installs a window interface for the life of the object and puts the one
// before it back afterwards.
class ScopedWindows {
 public:
  explicit ScopedWindows(platform::TWindowInterface& windows)
      : previous_(platform::SetWindowInterface(&windows)) {}
  ~ScopedWindows() { platform::SetWindowInterface(previous_); }
  ScopedWindows(const ScopedWindows&) = delete;
  ScopedWindows& operator=(const ScopedWindows&) = delete;

 private:
  platform::TWindowInterface* previous_;
};

}  // namespace kst::test
