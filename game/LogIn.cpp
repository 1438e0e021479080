#include "game/LogIn.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>
#include <vector>

#include "game/Brumvest.h"
#include "game/EventGuard.h"
#include "game/GameMessages.h"
#include "game/GameWindows.h"
#include "game/Service.h"
#include "game/Top10.h"
#include "platform/rtl/Random.h"
#include "platform/ui/JpegImage.h"
#include "platform/ui/QtText.h"

namespace game {

namespace {

// A draw of a distinct record gives up after this many tries. With at
// least 16 records the last of 16 distinct ones comes with a chance of
// 1/16 a try, so this bound is never reached while the table holds what
// its record count said; it ends the draw with an error when records went
// missing meanwhile, instead of drawing for ever.
constexpr int kMaxDrawsPerRecord = 100000;

// The refusal of a group with fewer pictures than a round takes.
constexpr const char* kTooFewPictures = "Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// An exception text in the engine's code page.
std::string Cp1250(const char* utf8) { return platform::FromQString(QString::fromUtf8(utf8)); }

QPushButton* NewButton(QWidget* parent, const char* text, int x, int y, int w) {
  auto* button = new QPushButton(Utf8(text), parent);
  button->setGeometry(x, y, w, 28);
  return button;
}

}  // namespace

TfrmLogIn::TfrmLogIn(TGameDatabase& database, TGameSettings settings, std::string program_dir)
    : dbBrumvestData(database),
      tBrumvest(database.NewTable()),
      settings_(std::move(settings)),
      program_dir_(std::move(program_dir)) {
  setWindowTitle(Utf8("Bejelentkezés"));
  setObjectName(QStringLiteral("frmLogIn"));
  setFixedSize(320, 180);

  bsSNLogIn = new QStackedWidget(this);
  bsSNLogIn->setGeometry(0, 0, 320, 180);

  auto* login = new QWidget;
  login->setObjectName(QStringLiteral("LogIn"));
  lbName = new QLabel(Utf8("Név:"), login);
  lbName->setGeometry(24, 28, 60, 24);
  bsSELogInName = new QLineEdit(login);
  bsSELogInName->setGeometry(96, 26, 200, 26);
  bsSELogInName->setMaxLength(13);
  lbJatek = new QLabel(Utf8("Játék:"), login);
  lbJatek->setGeometry(24, 72, 60, 24);
  bsSPELogIn = new QLineEdit(login);
  bsSPELogIn->setGeometry(96, 70, 200, 26);
  bsSPELogIn->setMaxLength(13);
  bsSPELogIn->setEchoMode(QLineEdit::Password);
  bsSPELogIn->hide();
  bsscbJatek = new QComboBox(login);
  bsscbJatek->setGeometry(96, 70, 200, 26);
  bsSkinButton1 = NewButton(login, "Belépés", 96, 122, 120);
  bsSkinButton1->setDefault(true);
  bsSNLogIn->addWidget(login);

  auto* select = new QWidget;
  select->setObjectName(QStringLiteral("Select"));
  bsSkinButton2 = NewButton(select, "Start", 80, 24, 160);
  bsSkinButton3 = NewButton(select, "TOP10", 80, 68, 160);
  bsSkinButton4 = NewButton(select, "Új bejelentkezés", 80, 112, 160);
  bsSNLogIn->addWidget(select);

  connect(bsSELogInName, &QLineEdit::textChanged, this, [this] { RunHandler([this] { bsSELogInNameChange(); }); });
  connect(bsscbJatek, &QComboBox::activated, this, [this] { RunHandler([this] { bsscbJatekChange(); }); });
  connect(bsSkinButton1, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton1Click(); }); });
  connect(bsSkinButton2, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton2Click(); }); });
  connect(bsSkinButton3, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton3Click(); }); });
  connect(bsSkinButton4, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton4Click(); }); });
}

TfrmLogIn::~TfrmLogIn() {
  tBrumvest->DataSet().Close();
  dbBrumvestData.Close();
}

void TfrmLogIn::FormCreate() {
  dbBrumvestData.Close();
  dbBrumvestData.Open(program_dir_ + "/" + DataFileName, settings_.DatabasePassword);
}

void TfrmLogIn::bsSELogInNameChange() {
  const bool service = IsServiceName(platform::FromQString(bsSELogInName->text()));
  bsSPELogIn->setVisible(service);
  bsscbJatek->setVisible(!service);
}

void TfrmLogIn::bsSkinButton1Click() {
  const std::string name = platform::FromQString(bsSELogInName->text());
  if (IsServiceName(name)) {
    if (platform::FromQString(bsSPELogIn->text()) == settings_.ServiceCode) {
      hide();
      if (frmService != nullptr) frmService->show();
    } else {
      ShowGameMessage(Utf8("Brumvest üzenet:\nRossz jelszó!"), this);
    }
    return;
  }
  if (bsscbJatek->currentIndex() == -1) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nVálassz játékot!"), this);
    return;
  }
  if (name.empty()) {
    if (frmGame != nullptr) frmGame->setWindowTitle(Utf8("Brumvest - Név nélküli \"Vendég\" játék"));
    FPlayerName.clear();
  } else {
    if (frmGame != nullptr) frmGame->setWindowTitle(QStringLiteral("Brumvest - ") + platform::ToQString(name));
    FPlayerName = name;
  }
  tBrumvest->DataSet().Open();
  bsSkinButton2->setEnabled(true);
  bsSNLogIn->setCurrentIndex(1);
}

void TfrmLogIn::bsscbJatekChange() {
  tBrumvest->DataSet().Close();
  FRecordCount = 0;
  if (bsscbJatek->currentIndex() == -1) return;
  tBrumvest->SetTableName(platform::FromQString(bsscbJatek->currentText()));
  tBrumvest->DataSet().Open();
  FRecordCount = tBrumvest->DataSet().RecordCount();
  if (!GroupLargeEnough()) {
    // Refused at once: the draw needs sixteen distinct pictures.
    tBrumvest->DataSet().Close();
    bsscbJatek->setCurrentIndex(-1);
    FRecordCount = 0;
    CheckGroupSize();
  }
}

bool TfrmLogIn::IsServiceName(const std::string& name) const {
  // An empty setting opens nothing: an empty name is a guest.
  return !settings_.ServiceName.empty() && name == settings_.ServiceName;
}

std::vector<int32_t> TfrmLogIn::PictureRecords() {
  std::vector<int32_t> records;
  platform::TDataSet& table = tBrumvest->DataSet();
  if (!table.Active()) return records;
  const platform::TField& picture = table.FieldByName("Picture");
  // Record numbers are positions in the table's order, which is what a
  // walk from the first record counts.
  int32_t rec_no = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    ++rec_no;
    if (!picture.IsNull()) records.push_back(rec_no);
  }
  return records;
}

bool TfrmLogIn::GroupLargeEnough() {
  platform::TDataSet& table = tBrumvest->DataSet();
  return table.Active() && FRecordCount >= kMinGroupRecords && table.RecordCount() >= kMinGroupRecords &&
         PictureRecords().size() >= static_cast<size_t>(kMinGroupRecords);
}

bool TfrmLogIn::CheckGroupSize() {
  const bool ok = GroupLargeEnough();
  if (!ok) ShowGameMessage(Utf8(kTooFewPictures), this);
  return ok;
}

void TfrmLogIn::bsSkinButton2Click() {
  if (!CheckGroupSize()) return;
  DrawRoundPictures();
  hide();
  if (frmGame != nullptr) {
    frmGame->show();
    frmGame->NewGame();
  }
}

void TfrmLogIn::bsSkinButton3Click() {
  hide();
  TfrmTop10& top = *frmTop10;
  top.tTop10->DataSet().Close();
  top.tTop10->SetTableName(kScoreTableName);
  top.FIndexName = "ByPont";
  top.dsTop10.SetDataSet(&top.tTop10->DataSet());
  top.tTop10->SetIndexName(top.FIndexName);
  top.tTop10->DataSet().Open();
  top.show();
}

void TfrmLogIn::bsSkinButton4Click() {
  tBrumvest->DataSet().Close();
  bsSNLogIn->setCurrentIndex(0);
  bsSELogInName->clear();
  bsSPELogIn->clear();
  bsSELogInName->setFocus();
}

void TfrmLogIn::DrawRoundPictures() {
  platform::TDataSet& table = tBrumvest->DataSet();
  // Read again for every round: the service panel or another copy of the
  // game may have changed the group since it was chosen.
  const std::vector<int32_t> pictures = PictureRecords();
  if (!table.Active() || FRecordCount < kMinGroupRecords || pictures.size() < static_cast<size_t>(kMinGroupRecords)) {
    throw platform::Exception(Cp1250(kTooFewPictures));
  }
  const platform::TField& picture = table.FieldByName("Picture");
  std::vector<int32_t> taken;
  // Draws a record with a picture that differs from every one taken so far.
  // Only records holding a picture are drawn from; one that lost its picture
  // since the list was read is passed over too.
  auto draw_new = [&]() -> int32_t {
    for (int tries = 0; tries < kMaxDrawsPerRecord; ++tries) {
      table.SetRecNo(pictures[static_cast<size_t>(platform::Random(static_cast<int32_t>(pictures.size())))]);
      const int32_t rec = table.RecNo();
      if (!picture.IsNull() && std::find(taken.begin(), taken.end(), rec) == taken.end()) {
        taken.push_back(rec);
        return rec;
      }
    }
    throw platform::Exception(Cp1250("Brumvest üzenet:\nA csoport képei elfogytak, válassz újra játékot!"));
  };
  // One JPEG image object for the whole draw; a picture that is not a JPEG
  // raises here.
  platform::TJPEGImage jpeg;
  auto load = [&]() -> QImage {
    platform::TField& field = table.FieldByName("Picture");
    std::unique_ptr<platform::TStream> stream = table.CreateBlobStream(field, platform::bmRead);
    jpeg.LoadFromStream(*stream);
    return jpeg.Image();
  };

  // Everything is read first; the window and the board change only when
  // every picture of the round could be read.
  std::array<int32_t, 3> candidates{};
  std::array<QImage, 3> candidate_images;
  for (size_t i = 0; i < 3; ++i) {
    candidates[i] = draw_new();
    candidate_images[i] = load();
  }
  const int32_t target = candidates[static_cast<size_t>(platform::Random(3))];
  table.SetRecNo(target);
  const QImage target_image = load();
  std::array<QImage, 13> distractor_images;
  for (QImage& image : distractor_images) {
    draw_new();
    image = load();
  }

  FCandidateRec = candidates;
  FTargetRec = target;
  if (frmGame == nullptr) return;
  platform::TPictureView* const candidate_views[] = {frmGame->seImAlso1, frmGame->seImAlso2, frmGame->seImAlso3};
  for (size_t i = 0; i < 3; ++i) {
    candidate_views[i]->SetPicture(candidate_images[i]);
    candidate_views[i]->hide();
  }
  frmGame->seImWin->SetPicture(target_image);
  frmGame->seImWin->show();
  for (size_t k = 0; k < distractor_images.size(); ++k) {
    frmGame->seImFelso[k]->SetPicture(distractor_images[k]);
    frmGame->seImFelso[k]->hide();
  }
}

void TfrmLogIn::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closing the main window ends the program.
  QCoreApplication::quit();
}

}  // namespace game
