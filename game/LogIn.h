// `TfrmLogIn`: the login window, the application's main window.
//
// A player types a name (none for a guest game) and chooses a picture group;
// the service user types the access name, then the access code, to reach the
// service panel. The second page starts a game, opens the score list or goes
// back to a new login. The window owns the game's database and the table of
// the chosen group, and draws the pictures of each round into the game
// window (DrawRoundPictures).
//
// A group needs at least 16 pictures for a round (three candidates and
// thirteen distractors from sixteen distinct records): a smaller group is
// refused with a message when it is chosen and again at Start. A record
// whose picture is null (a repair may leave one so) holds no picture: it
// does not count toward the sixteen and is never drawn.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/GameDatabase.h"
#include "game/GameSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace game {

// The data file, relative to the program's folder.
inline constexpr const char* DataFileName = "Data/BrumvestData.kst";
// The fewest pictures of a group that give a round.
inline constexpr int32_t kMinGroupRecords = 16;

class TfrmLogIn : public QWidget {
 public:
  // `database` must outlive the window; `program_dir` is the folder of the
  // program file, where "Data" lies, as an ANSI name (platform::ProgramFolder).
  TfrmLogIn(TGameDatabase& database, TGameSettings settings, std::string program_dir);
  ~TfrmLogIn() override;

  // Controls. Notebook page 0 "LogIn", page 1 "Select".
  QStackedWidget* bsSNLogIn;
  QLabel* lbName;
  QLineEdit* bsSELogInName;
  QLineEdit* bsSPELogIn;
  QLabel* lbJatek;
  QComboBox* bsscbJatek;
  QPushButton* bsSkinButton1;  // "Belépés"
  QPushButton* bsSkinButton2;  // "Start"
  QPushButton* bsSkinButton3;  // "TOP10"
  QPushButton* bsSkinButton4;  // "Új bejelentkezés"

  TGameDatabase& dbBrumvestData;
  std::unique_ptr<TGameTable> tBrumvest;

  // The window's fields.
  std::array<int32_t, 3> FCandidateRec{0, 0, 0};
  int32_t FTargetRec = 0;
  int32_t FRecordCount = 0;
  std::string FPlayerName;  // cp1250; empty for a guest

  // Creation: opens the database file beside the program.
  void FormCreate();

  // Event handlers.
  void bsSELogInNameChange();
  void bsSkinButton1Click();
  void bsscbJatekChange();
  void bsSkinButton2Click();
  void bsSkinButton3Click();
  void bsSkinButton4Click();

  // The draw of one round into the game window's picture controls, from
  // the records that hold a picture. Raises when the group has too few
  // pictures or a picture cannot be read; then nothing of the former round
  // is changed.
  void DrawRoundPictures();

  // The record numbers of the chosen group whose picture is not null, in
  // their order; none when the group is closed. Moves the table.
  std::vector<int32_t> PictureRecords();

  const TGameSettings& Settings() const { return settings_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The typed name is the service access name (compared exactly).
  bool IsServiceName(const std::string& name) const;
  // Shows the message and answers false for a group with too few pictures
  // for a round.
  bool CheckGroupSize();
  // The group has enough records and pictures for a round.
  bool GroupLargeEnough();

  TGameSettings settings_;
  std::string program_dir_;
};

}  // namespace game
