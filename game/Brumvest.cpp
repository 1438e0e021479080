#include "game/Brumvest.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "game/EventGuard.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"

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

  tStart = NewTimer(this);
  tWaitAfterrAnswer = NewTimer(this);
  tIdo = NewTimer(this);
  ALWavePlayer1 = std::make_unique<platform::TWavePlayer>(true);
  ALWavePlayer2 = std::make_unique<platform::TWavePlayer>(false);
  FormResize();
}

TfrmGame::~TfrmGame() = default;

void TfrmGame::FormResize() {
  // Integer division truncating towards zero, as the layout was made.
  bsspKepek->move((width() - bsspKepek->width()) / 2, (height() - bsspKepek->height()) / 2 - 13);
}

void TfrmGame::StopClock() { tIdo->stop(); }

void TfrmGame::FormClose() {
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

}  // namespace game
