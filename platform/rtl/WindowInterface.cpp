/*
 * Holds the silent defaults of TWindowInterface and the process-wide choice of which interface
 * answers. Windows() reads an atomic pointer and falls back to a function-local base instance
 * whose virtuals are the defaults defined here. SetWindowInterface swaps that pointer and hands
 * back the previous one. The default CreateWaitWindow returns a window that only records progress
 * and whether it finished.
 */
#include "platform/rtl/WindowInterface.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace platform {

namespace {

// The wait window of a program without windows: it keeps the progress the
// caller reports and nothing else.
class TSilentWaitWindow final : public TWaitWindow {
 public:
  void Start(std::string_view) override { finished_ = false; }
  // Out-of-range percents are pinned, e.g. 150 reads back as 100 and -5 as 0.
  void SetProgress(int32_t percent) override { progress_ = std::clamp(percent, 0, 100); }
  int32_t Progress() const override { return progress_; }
  void ShowNow() override {}
  // Never aborted, so a caller's step loop always runs to its end.
  bool Aborted() const override { return false; }
  void Finish() override { finished_ = true; }
  bool Finished() const override { return finished_; }

 private:
  int32_t progress_ = 0;
  bool finished_ = false;
};

TWindowInterface& SilentWindows() {
  static TWindowInterface silent;
  return silent;
}

std::atomic<TWindowInterface*> g_installed{nullptr};

}  // namespace

void TWindowInterface::ProcessMessages() {}

void TWindowInterface::ShowException(const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
}

TModalResult TWindowInterface::MessageDlg(std::string_view, TMsgDlgType, TMsgDlgButtons buttons) {
  // The order of checks sets the answer: {mbYes, mbNo, mbCancel} gives mrNo, {mbOK, mbCancel}
  // gives mrOk, and {mbYes} alone gives mrNone.
  if (HasButton(buttons, mbNo)) return mrNo;
  if (HasButton(buttons, mbOK)) return mrOk;
  if (HasButton(buttons, mbCancel)) return mrCancel;
  return mrNone;
}

bool TWindowInterface::ExecutePassword(std::string_view, std::string&) { return false; }

std::unique_ptr<TWaitWindow> TWindowInterface::CreateWaitWindow() {
  return std::make_unique<TSilentWaitWindow>();
}

TWindowInterface& Windows() {
  // Acquire pairs with the exchange in SetWindowInterface, so an interface installed there is seen
  // fully built here.
  TWindowInterface* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SilentWindows();
}

TWindowInterface* SetWindowInterface(TWindowInterface* windows) {
  return g_installed.exchange(windows, std::memory_order_acq_rel);
}

}  // namespace platform
