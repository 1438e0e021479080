// `TfrmGame`: the game window: the board with the target, the distractors
// and the question mark, the three candidates below it with the crosses,
// the status panels, the three one-second timers and the two wave players.
//
// The pictures of a round are put into the controls by the login window's
// round draw. Closing the window ends the game and brings back the login
// window.
#pragma once

#include <QWidget>
#include <array>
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

  void FormResize();
  void FormClose();
  void StopClock();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace game
