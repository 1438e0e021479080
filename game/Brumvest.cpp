#include "game/Brumvest.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <utility>

#include "game/AboutUs.h"
#include "game/EventGuard.h"
#include "game/GameMessages.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "platform/rtl/Random.h"
#include "platform/ui/QtText.h"

namespace game {

namespace {

platform::TPictureView* NewPicture(QWidget* parent, int x, int y, bool visible) {
  auto* view = new platform::TPictureView(parent);
  view->setGeometry(x, y, kPictureWidth, kPictureHeight);
  view->setVisible(visible);
  return view;
}

// The question mark that covers the target ("Kerdojel").
QImage QuestionMark() {
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_ARGB32);
  image.fill(QColor(245, 240, 225));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 70, 40), 3));
  p.drawRoundedRect(QRectF(2, 2, kPictureWidth - 4, kPictureHeight - 4), 10, 10);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(120);
  p.setFont(font);
  p.setPen(QColor(200, 60, 40));
  p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("?"));
  return image;
}

// The cross over a wrong candidate ("X").
QImage Cross() {
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(220, 20, 20, 220), 14, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(15, 30, kPictureWidth - 15, kPictureHeight - 30);
  p.drawLine(kPictureWidth - 15, 30, 15, kPictureHeight - 30);
  return image;
}

// The two-row boards of levels 7 to 13: (x, top) of the target, then of
// distractors 1 to level; each row is centred on the upper panel.
struct Place {
  int x, top;
};
constexpr Place kTwoRows[7][14] = {
    {{621, 203}, {489, 3}, {223, 3}, {621, 3}, {355, 203}, {489, 203}, {223, 203}, {355, 3}},
    {{554, 3}, {422, 3}, {290, 3}, {158, 3}, {686, 3}, {355, 203}, {489, 203}, {223, 203}, {621, 203}},
    {{422, 203}, {422, 3}, {554, 3}, {158, 3}, {686, 3}, {290, 203}, {290, 3}, {554, 203}, {158, 203}, {686, 203}},
    {{355, 3}, {489, 3}, {223, 3}, {621, 3}, {91, 3}, {753, 3}, {290, 203}, {422, 203}, {554, 203}, {158, 203},
     {686, 203}},
    {{355, 203}, {489, 3}, {223, 3}, {621, 3}, {91, 3}, {753, 3}, {355, 3}, {489, 203}, {223, 203}, {621, 203},
     {91, 203}, {753, 203}},
    {{290, 3}, {422, 3}, {554, 3}, {158, 3}, {686, 3}, {26, 3}, {818, 3}, {355, 203}, {489, 203}, {223, 203},
     {621, 203}, {91, 203}, {753, 203}},
    {{26, 203}, {422, 3}, {554, 3}, {158, 3}, {686, 3}, {26, 3}, {818, 3}, {290, 203}, {422, 203}, {554, 203},
     {158, 203}, {686, 203}, {290, 3}, {818, 203}},
};
constexpr int kOneRowTop = 103;
constexpr int32_t kLastLevel = 14;
constexpr int32_t kPointsPerRound = 1000;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

QTimer* NewTimer(QObject* parent) {
  auto* timer = new QTimer(parent);
  timer->setInterval(1000);
  return timer;
}

}  // namespace

TfrmGame::TfrmGame() {
  setWindowTitle(QString::fromUtf8("Brumvest játék"));
  setObjectName(QStringLiteral("frmGame"));
  setFixedSize(986, 663);

  bsspKepek = new QFrame(this);
  bsspKepek->setObjectName(QStringLiteral("bsspKepek"));
  bsspKepek->resize(981, 622);
  bsspFelso = new QFrame(bsspKepek);
  bsspFelso->setObjectName(QStringLiteral("bsspFelso"));
  bsspFelso->setGeometry(3, 3, 975, 401);
  seImWin = NewPicture(bsspFelso, 422, 103, false);
  for (size_t k = 0; k < seImFelso.size(); ++k) seImFelso[k] = NewPicture(bsspFelso, 0, 3, false);
  bspivKerdes = NewPicture(bsspFelso, 422, 103, false);
  bspivKerdes->SetPicture(QuestionMark());

  bsspKepAlso = new QFrame(bsspKepek);
  bsspKepAlso->setObjectName(QStringLiteral("bsspKepAlso"));
  bsspKepAlso->setGeometry(281, 418, 419, 201);
  seImAlso1 = NewPicture(bsspKepAlso, 5, 3, false);
  seImAlso2 = NewPicture(bsspKepAlso, 144, 3, false);
  seImAlso3 = NewPicture(bsspKepAlso, 283, 3, false);
  bspivNem1 = NewPicture(bsspKepAlso, 5, 3, false);
  bspivNem2 = NewPicture(bsspKepAlso, 283, 3, false);
  bspivNem1->SetPicture(Cross());
  bspivNem2->SetPicture(Cross());
  for (QWidget* cross : {static_cast<QWidget*>(bspivNem1), static_cast<QWidget*>(bspivNem2)})
    cross->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* status = new QFrame(this);
  status->setObjectName(QStringLiteral("StatusBar"));
  status->setGeometry(0, 663 - 22, 986, 22);
  auto* row = new QHBoxLayout(status);
  row->setContentsMargins(4, 0, 4, 0);
  bssspPont = new QLabel(QStringLiteral("Pont: 0"), status);
  bssspLevel = new QLabel(QStringLiteral("Szint: 0/14"), status);
  bssspIdo = new QLabel(QString::fromUtf8("Idő: 00:00:00"), status);
  bssspInfo = new QLabel(QStringLiteral("Vandrix"), status);
  for (QLabel* panel : {bssspPont, bssspLevel, bssspIdo, bssspInfo}) {
    panel->setFrameShape(QFrame::StyledPanel);
    row->addWidget(panel, panel == bssspInfo ? 0 : 1);
  }

  bssspInfo->setCursor(Qt::PointingHandCursor);
  bssspInfo->installEventFilter(this);

  tStart = NewTimer(this);
  tWaitAfterrAnswer = NewTimer(this);
  tIdo = NewTimer(this);
  ALWavePlayer1 = std::make_unique<platform::TWavePlayer>(true);
  ALWavePlayer2 = std::make_unique<platform::TWavePlayer>(false);

  connect(tStart, &QTimer::timeout, this, [this] { RunHandler([this] { tStartTimer(); }); });
  connect(tWaitAfterrAnswer, &QTimer::timeout, this, [this] { RunHandler([this] { tWaitAfterrAnswerTimer(); }); });
  connect(tIdo, &QTimer::timeout, this, [this] { RunHandler([this] { tIdoTimer(); }); });
  seImAlso1->OnClick = [this] { RunHandler([this] { AnswerClick(1); }); };
  seImAlso2->OnClick = [this] { RunHandler([this] { AnswerClick(2); }); };
  seImAlso3->OnClick = [this] { RunHandler([this] { AnswerClick(3); }); };
  FormResize();
}

void TfrmGame::SetTimerInterval(int milliseconds) {
  for (QTimer* timer : {tStart, tWaitAfterrAnswer, tIdo}) timer->setInterval(milliseconds);
}

void TfrmGame::ShowStatus() {
  bssspPont->setText(QStringLiteral("Pont: %1").arg(FPoints));
  bssspLevel->setText(QStringLiteral("Szint: %1/14").arg(FLevel));
}

void TfrmGame::NewGame() {
  FPoints = 0;
  FLevel = 0;
  FAnswerEnabled = false;
  bssspIdo->setText(Utf8("Idő: 00:00:00"));
  ShowStatus();
  tWaitAfterrAnswer->stop();
  tStart->start();
  bspivKerdes->hide();
  bspivNem1->hide();
  bspivNem2->hide();
  ArrangeBoard(0);
  ALWavePlayer1->SetFileName(Sound("jatek_soundwav.wav"));
  ALWavePlayer1->SetEnabled(true);
  StartClock();
}

void TfrmGame::tStartTimer() {
  seImWin->hide();
  bspivKerdes->show();
  seImAlso1->show();
  seImAlso2->show();
  seImAlso3->show();
  FAnswerEnabled = true;
  tStart->stop();
}

void TfrmGame::AnswerClick(int candidate) {
  if (!FAnswerEnabled || frmLogIn == nullptr) return;
  FAnswerEnabled = false;
  ShowCrosses();
  bspivKerdes->hide();
  if (frmLogIn->FCandidateRec[static_cast<size_t>(candidate - 1)] == frmLogIn->FTargetRec) {
    RightAnswer();
  } else {
    WrongAnswer();
  }
}

void TfrmGame::tWaitAfterrAnswerTimer() {
  tWaitAfterrAnswer->stop();
  bspivNem1->hide();
  bspivNem2->hide();
  if (frmLogIn != nullptr) {
    // The draw reads the group anew and can fail: a damaged page, or a group
    // that another copy of the game cut below a round's sixteen pictures.
    // With the pause's timer stopped nothing would lead on from the old
    // board, so the game ends here as a lost game ends, its points kept,
    // once the error has been shown.
    std::exception_ptr failure;
    try {
      frmLogIn->DrawRoundPictures();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      StopClock();
      ALWavePlayer1->SetEnabled(false);
      ALWavePlayer2->SetEnabled(false);
      RunHandler([&failure] { std::rethrow_exception(failure); });
      FinishGame();
      return;
    }
  }
  ArrangeBoard(FLevel);
  tStart->start();
}

void TfrmGame::tIdoTimer() {
  if (++FSeconds == 60) {
    FSeconds = 0;
    if (++FMinutes == 60) {
      FMinutes = 0;
      ++FHours;  // no upper bound: the hours grow to three digits and more
    }
  }
  FTimeText = QStringLiteral("%1:%2:%3")
                  .arg(FHours, 2, 10, QLatin1Char('0'))
                  .arg(FMinutes, 2, 10, QLatin1Char('0'))
                  .arg(FSeconds, 2, 10, QLatin1Char('0'))
                  .toStdString();
  bssspIdo->setText(Utf8("Idő: ") + QString::fromStdString(FTimeText));
}

void TfrmGame::bssspInfoClick() {
  if (FAboutUs == nullptr) return;
  FAboutUs->show();
  FAboutUs->raise();
}

void TfrmGame::StartClock() {
  FTimeText = "00:00:00";
  FHours = FMinutes = FSeconds = 0;
  tIdo->start();
}

void TfrmGame::ShowCrosses() {
  if (frmLogIn == nullptr) return;
  const int lefts[3] = {seImAlso1->x(), seImAlso2->x(), seImAlso3->x()};
  int target = 0;
  for (int k = 0; k < 3; ++k)
    if (frmLogIn->FCandidateRec[static_cast<size_t>(k)] == frmLogIn->FTargetRec) target = k;
  // The crosses go onto the two candidates that are not the target.
  const int first = target == 0 ? 1 : 0;
  const int second = target == 2 ? 1 : 2;
  bspivNem1->move(lefts[first], bspivNem1->y());
  bspivNem2->move(lefts[second], bspivNem2->y());
  bspivNem1->show();
  bspivNem2->show();
  bspivNem1->raise();
  bspivNem2->raise();
}

void TfrmGame::ComputeSlots(int32_t level) {
  const int panel = bsspFelso->width();  // 975
  const int step = kPictureWidth + 2;
  const int count = level + 1;
  FSlotLeft.fill(0);
  // Outwards from the centre: the inner pair (even count), or the centre
  // picture between its neighbours (odd count, the left one first), then a
  // pair further out each step.
  size_t slot = 0;
  int left, right;
  if (count % 2 == 1) {
    const int centre = (panel - kPictureWidth) / 2;
    if (count == 1) {
      FSlotLeft[0] = centre;
      return;
    }
    FSlotLeft[slot++] = centre - step;
    FSlotLeft[slot++] = centre;
    FSlotLeft[slot++] = centre + step;
    left = centre - 2 * step;
    right = centre + 2 * step;
  } else {
    left = panel / 2 - kPictureWidth - 2;
    right = panel / 2 + 2;
  }
  while (static_cast<int>(slot) < count) {
    FSlotLeft[slot++] = left;
    FSlotLeft[slot++] = right;
    left -= step;
    right += step;
  }
}

void TfrmGame::ShuffleTargetSlot(int32_t count) {
  const int32_t r = platform::Random(count);
  if (r != 0) std::swap(FSlotLeft[0], FSlotLeft[static_cast<size_t>(r)]);
}

void TfrmGame::ArrangeBoard(int32_t level) {
  ComputeSlots(level);
  if (level == 0) {
    seImWin->move(FSlotLeft[0], kOneRowTop);
    bspivKerdes->move(FSlotLeft[0], kOneRowTop);
    return;
  }
  if (level <= 6) {
    ShuffleTargetSlot(level + 1);
    seImWin->move(FSlotLeft[0], kOneRowTop);
    bspivKerdes->move(FSlotLeft[0], kOneRowTop);
    for (int32_t k = 1; k <= level; ++k) {
      platform::TPictureView* view = seImFelso[static_cast<size_t>(k - 1)];
      view->move(FSlotLeft[static_cast<size_t>(k)], kOneRowTop);
      view->show();
    }
    return;
  }
  const Place* places = kTwoRows[level - 7];
  seImWin->move(places[0].x, places[0].top);
  bspivKerdes->move(places[0].x, places[0].top);
  for (int32_t k = 1; k <= level; ++k) {
    platform::TPictureView* view = seImFelso[static_cast<size_t>(k - 1)];
    view->move(places[k].x, places[k].top);
    view->show();
  }
}

void TfrmGame::RightAnswer() {
  FPoints += kPointsPerRound;
  ++FLevel;
  ShowStatus();
  if (FLevel < kLastLevel) {
    ALWavePlayer2->SetFileName(Sound("NYERT.wav"));
    ALWavePlayer2->SetEnabled(true);
    tWaitAfterrAnswer->start();
    return;
  }
  StopClock();
  ALWavePlayer2->SetFileName(Sound("BAJNOK.wav"));
  ALWavePlayer2->SetEnabled(true);
  EndGame(Utf8("Brumvest üzenet:\nNyertél! Te vagy a bajnok!\nNév: "));
}

void TfrmGame::WrongAnswer() {
  StopClock();
  ALWavePlayer2->SetFileName(Sound("VESZT.wav"));
  ALWavePlayer2->SetEnabled(true);
  EndGame(Utf8("Brumvest üzenet:\nVesztettél!\nNév: "));
}

void TfrmGame::EndGame(const QString& message) {
  const std::string name = frmLogIn != nullptr ? frmLogIn->FPlayerName : std::string();
  ShowGameMessage(message + platform::ToQString(name) + QStringLiteral("\nPont: %1").arg(FPoints), this);
  FinishGame();
}

void TfrmGame::FinishGame() {
  // A failed write must not leave the sound playing on a dead board: it is
  // reported, and the game ends as always.
  try {
    WriteScoreRow();
  } catch (const std::exception& error) {
    ShowGameMessage(Utf8("Brumvest üzenet:\n") + platform::ToQString(error.what()), this);
  }
  ALWavePlayer1->SetEnabled(false);
  ALWavePlayer2->SetEnabled(false);
  tStart->stop();
  tWaitAfterrAnswer->stop();
  hide();
  if (frmLogIn != nullptr) frmLogIn->show();
}

void TfrmGame::WriteScoreRow() {
  if (frmLogIn == nullptr || frmLogIn->FPlayerName.empty()) return;  // a guest's game is not stored
  std::unique_ptr<TGameQuery> query = frmLogIn->dbBrumvestData.NewQuery();
  query->SetSQL({"INSERT INTO LogInNames (LogInName, Pont, Time)", "VALUES (:LogInName, :Pont, :Time)"});
  query->ParamByName("LogInName").SetAsString(frmLogIn->FPlayerName);
  query->ParamByName("Pont").SetAsInteger(FPoints);
  query->ParamByName("Time").SetAsString(FTimeText);
  query->ExecSQL();
}

TfrmGame::~TfrmGame() = default;

void TfrmGame::FormResize() {
  // Integer division truncating towards zero, as the layout was made.
  bsspKepek->move((width() - bsspKepek->width()) / 2, (height() - bsspKepek->height()) / 2 - 13);
}

void TfrmGame::StopClock() { tIdo->stop(); }

void TfrmGame::FormClose() {
  FAnswerEnabled = false;
  hide();
  if (frmLogIn != nullptr) frmLogIn->bsSkinButton2->setEnabled(false);
  ALWavePlayer1->SetEnabled(false);
  ALWavePlayer2->SetEnabled(false);
  tStart->stop();
  tWaitAfterrAnswer->stop();
  if (frmLogIn != nullptr) {
    frmLogIn->show();
    frmLogIn->bsscbJatekChange();
  }
  StopClock();
}

void TfrmGame::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window is only hidden; it lives as long as the program
  RunHandler([this] { FormClose(); });
}

void TfrmGame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

bool TfrmGame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bssspInfo && event->type() == QEvent::MouseButtonPress) {
    RunHandler([this] { bssspInfoClick(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace game
