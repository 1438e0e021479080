// The game on a private copy of the demo database through the engine's
// components: the database and the game's windows made on demand, the
// engine's windows and messages scripted, and the login window at hand.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Engine.h"
#include "game/EngineGameDatabase.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "tests/game/DemoDatabase.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace game::test {

class DemoGameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DemoFolder(); }
  void SetUp() override { kst::test::TestApp(); }
  void TearDown() override {
    windows_.reset();
    database_.reset();
  }

  // Opens the database and the game's windows; the login window is shown.
  void StartGame(const TGameSettings& settings = TGameSettings::Defaults()) {
    database_ = std::make_unique<TEngineGameDatabase>();
    windows_ = std::make_unique<TGameWindows>(*database_, settings, copy_.Folder());
    frmLogIn->show();
  }
  TfrmLogIn& L() { return *frmLogIn; }
  // Leaves the record `id` of `group` without a picture, as a repair that
  // could not copy it leaves it (the field NULL). The game must be started.
  void ClearPicture(const std::string& group, int id) {
    auto query = database_->NewQuery();
    query->SetSQL({"UPDATE " + group + " SET Picture = NULL", "WHERE ID = " + std::to_string(id)});
    query->ExecSQL();
  }
  // The groups the login window offers, sorted.
  std::vector<std::string> LoginGroups() {
    std::vector<std::string> items;
    for (int i = 0; i < L().bsscbJatek->count(); ++i) items.push_back(L().bsscbJatek->itemText(i).toStdString());
    std::sort(items.begin(), items.end());
    return items;
  }

  DemoCopy copy_;
  kst::test::ScriptedWindows scripted_;
  kst::test::ScopedWindows scoped_{scripted_};
  kst::test::MessageRecorder messages_;
  kst::TKSTEngine engine_;
  std::unique_ptr<TEngineGameDatabase> database_;
  std::unique_ptr<TGameWindows> windows_;
};

}  // namespace game::test
