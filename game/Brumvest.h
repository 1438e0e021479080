// `TfrmGame`: the game window: the board with the target, the distractors
// and the question mark, the three candidates below it with the crosses,
// the status panels, the three one-second timers and the two wave players.
//
// A game is up to fourteen rounds at levels 0 to 13: the board shows the
// target among as many distractors as the level; after the preview the
// target is covered by the question mark and three candidates appear; a
// right answer gives 1000 points and the next level, a wrong one ends the
// game, the fourteenth right answer makes the player champion. A finished
// game of a named player is stored as a score row.
//
// The pictures of a round are put into the controls by the login window's
// round draw. A game starts only through NewGame (the login window's
// Start); the window's activation never restarts it, since the window
// toolkit activates it at other moments too (a message box or the About box
// closing). Closing the window ends the game and brings back the login
// window. A next round whose pictures cannot be drawn (a damaged page, a
// group another copy of the game cut too small) ends the game as a lost
// game ends, its score row stored, once its error has been shown. The
// timers' interval can be shortened, so that a test plays a whole game
// quickly.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/PictureView.h"
#include "platform/ui/WavePlayer.h"

class QFrame;
class QLabel;
class QTimer;

namespace game {

// The picture controls' size.
inline constexpr int kPictureWidth = 130;
inline constexpr int kPictureHeight = 195;

class TfrmGame : public QWidget {
 public:
  TfrmGame();
  ~TfrmGame() override;

  // Board.
  QFrame* bsspKepek;
  QFrame* bsspFelso;
  platform::TPictureView* seImWin;
  std::array<platform::TPictureView*, 13> seImFelso;  // seImFelso1 .. seImFelso13
  platform::TPictureView* bspivKerdes;
  QFrame* bsspKepAlso;
  platform::TPictureView* seImAlso1;
  platform::TPictureView* seImAlso2;
  platform::TPictureView* seImAlso3;
  platform::TPictureView* bspivNem1;
  platform::TPictureView* bspivNem2;
  // Status bar.
  QLabel* bssspPont;
  QLabel* bssspLevel;
  QLabel* bssspIdo;
  QLabel* bssspInfo;
  // Timers, 1000 ms each, stopped at start.
  QTimer* tStart;
  QTimer* tWaitAfterrAnswer;
  QTimer* tIdo;
  // Wave players: the background loop and the answer sounds.
  std::unique_ptr<platform::TWavePlayer> ALWavePlayer1;
  std::unique_ptr<platform::TWavePlayer> ALWavePlayer2;

  // The window's fields.
  std::array<int32_t, 14> FSlotLeft{};
  std::string FTimeText = "00:00:00";
  int32_t FHours = 0;
  int32_t FMinutes = 0;
  int32_t FSeconds = 0;
  int32_t FPoints = 0;
  int32_t FLevel = 0;
  bool FAnswerEnabled = false;

  // The folder of the sound files ("Sound/" under the current folder).
  std::string SoundFolder = "Sound/";

  // The interval of the three timers (1000 ms).
  void SetTimerInterval(int milliseconds);

  // Starts a game at level 0 on the pictures the login window drew.
  void NewGame();

  // Event handlers.
  void tStartTimer();
  void AnswerClick(int candidate);  // 1 to 3
  void tWaitAfterrAnswerTimer();
  void tIdoTimer();
  void bssspInfoClick();
  void FormResize();
  void FormClose();

  void StartClock();
  void StopClock();
  void ShowCrosses();
  void ArrangeBoard(int32_t level);
  void ComputeSlots(int32_t level);
  void ShuffleTargetSlot(int32_t count);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RightAnswer();
  void WrongAnswer();
  // The end of a game: the message, the score row, the sound stopped and
  // the login window back, whatever the score row's write did.
  void EndGame(const QString& message);
  // The end of every game but a closed window's: the score row, the sound
  // stopped, the login window back.
  void FinishGame();
  void WriteScoreRow();
  void ShowStatus();
  std::string Sound(const char* file) const { return SoundFolder + file; }
};

}  // namespace game
