#include "game/GameWindows.h"

#include "game/AboutUs.h"
#include "game/Brumvest.h"
#include "game/EventGuard.h"
#include "game/LogIn.h"
#include "game/Service.h"
#include "game/Top10.h"

namespace game {

TfrmLogIn* frmLogIn = nullptr;
TfrmGame* frmGame = nullptr;
TfrmService* frmService = nullptr;
TfrmTop10* frmTop10 = nullptr;
TFAboutUs* FAboutUs = nullptr;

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
