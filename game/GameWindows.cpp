/*
 * Owns the game's five windows and publishes each through its global pointer as soon as it exists.
 * The service panel's creation handler fills the login window's group list through frmLogIn, so
 * the login window is created and published before it. The destructor destroys the windows in
 * reverse order of creation.
 */
#include "game/GameWindows.h"

#include <QCoreApplication>

#include "game/AboutUs.h"
#include "game/Brumvest.h"
#include "game/EventGuard.h"
#include "game/GameMessages.h"
#include "game/LogIn.h"
#include "game/Service.h"
#include "game/Top10.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace game {

TfrmLogIn* frmLogIn = nullptr;
TfrmGame* frmGame = nullptr;
TfrmService* frmService = nullptr;
TfrmTop10* frmTop10 = nullptr;
TFAboutUs* FAboutUs = nullptr;

bool GameProgramFolder(std::string* folder) {
  const uint32_t error = platform::ProgramFolder(folder);
  if (error == platform::kErrorSuccess) return true;
  // The engine-form name is unavailable here, so the message shows Qt's own spelling of the
  // folder.
  const QString shown = QCoreApplication::applicationDirPath();
  ShowGameMessage(error == platform::kErrorNoUnicodeTranslation
                      ? QString::fromUtf8("Brumvest üzenet:\nA program mappájának nevében olyan betű van, amelyet a "
                                          "program nem tud kezelni, ezért nem indul el: ") +
                            shown
                      : QString::fromUtf8("Brumvest üzenet:\nA program mappája nem állapítható meg: ") + shown);
  return false;
}

TGameWindows::TGameWindows(TGameDatabase& database, const TGameSettings& settings, const std::string& program_dir) {
  login_ = std::make_unique<TfrmLogIn>(database, settings, program_dir);
  frmLogIn = login_.get();
  RunHandler([this] { login_->FormCreate(); });
  game_ = std::make_unique<TfrmGame>();
  frmGame = game_.get();
  service_ = std::make_unique<TfrmService>(database);
  frmService = service_.get();
  RunHandler([this] { service_->FormCreate(); });
  top10_ = std::make_unique<TfrmTop10>(database);
  frmTop10 = top10_.get();
  about_ = std::make_unique<TFAboutUs>();
  FAboutUs = about_.get();
}

TGameWindows::~TGameWindows() {
  // The windows go before the database they use; the login window, which
  // holds the group table, last.
  FAboutUs = nullptr;
  about_.reset();
  frmTop10 = nullptr;
  top10_.reset();
  frmService = nullptr;
  service_.reset();
  frmGame = nullptr;
  game_.reset();
  frmLogIn = nullptr;
  login_.reset();
}

}  // namespace game
