// `TWindowInterface`: everything the engine shows or asks through a window.
//
// The engine never includes a window toolkit. Where it must pump messages
// during long work, show the application's exception display, ask a question
// in a message box, prompt for a database password or show its wait window,
// it calls the interface installed here. Until a program installs one, the
// silent default answers as a program without windows would: no password,
// No to every question (OK where No is not offered), nothing is shown and a
// wait window is never aborted. platform/ui supplies the Qt implementation,
// which the game installs at start-up; tests install a scripted one.
//
// The interface is installed once, on the UI thread, before the engine is
// used; every call comes from that thread.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The message box kinds and buttons, with the ordinals of the platform the
// engine was written for.
enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint8_t {
  mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp
};

// A set of TMsgDlgBtn: bit n is button n.
using TMsgDlgButtons = uint16_t;
constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
  TMsgDlgButtons set = 0;
  for (TMsgDlgBtn b : buttons) set = static_cast<TMsgDlgButtons>(set | (1u << b));
  return set;
}
constexpr bool HasButton(TMsgDlgButtons set, TMsgDlgBtn b) { return (set >> b) & 1u; }

enum TModalResult : int32_t {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
  mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10
};

// The engine's wait window for one long operation (repair, table copy,
// import, restructure). The caller owns it and drives it:
//   SetProgress(0); Start(message);
//   per step: SetProgress(percent); ProcessMessages(); continue = !Aborted();
//   Finish();
// Start does not show the window: it appears half a second later, and only
// when the operation is then at most half done and not finished, so a short
// operation never flashes a window. A caller may also show it at once.
// Finish stops everything the window started; destroying a window that was
// not finished finishes it first.
class TWaitWindow {
 public:
  virtual ~TWaitWindow() = default;

  // Shows `message`, clears Aborted and arms the half-second show rule.
  virtual void Start(std::string_view message) = 0;
  // Percent done, 0 to 100; values outside are clamped.
  virtual void SetProgress(int32_t percent) = 0;
  virtual int32_t Progress() const = 0;
  // Makes the window visible now, whatever the show rule says.
  virtual void ShowNow() = 0;
  // The user asked to abort since the last Start.
  virtual bool Aborted() const = 0;
  // Hides the window for good and gives back what it took over.
  virtual void Finish() = 0;
  virtual bool Finished() const = 0;
};

class TWindowInterface {
 public:
  virtual ~TWindowInterface() = default;

  // Dispatches pending window messages (clicks, timers) during long work.
  virtual void ProcessMessages();
  // The application's display of an exception that reached the message loop.
  // The silent default writes the message to the standard error stream.
  virtual void ShowException(const std::exception& error);
  // A message box with `text` (cp1250) and the given buttons; answers the
  // button pressed. The silent default presses No when it is offered, else
  // OK, else Cancel, else answers mrNone.
  virtual TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons);
  // Prompts for a database password, showing `name` above the edit. True
  // when the user confirmed: `password` then holds the typed text (an empty
  // one too); false leaves `password` as it was. The silent default answers
  // false.
  virtual bool ExecutePassword(std::string_view name, std::string& password);
  // A new wait window. The silent default's is never shown and never aborted.
  virtual std::unique_ptr<TWaitWindow> CreateWaitWindow();
};

// The installed interface, or the silent default when none is.
TWindowInterface& Windows();
// Installs `windows` (not owned; it must outlive its installation) and
// answers the one installed before; nullptr returns to the silent default.
TWindowInterface* SetWindowInterface(TWindowInterface* windows);

}  // namespace platform
