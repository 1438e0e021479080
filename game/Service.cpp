#include "game/Service.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableView>
#include <string>
#include <vector>

#include "game/EventGuard.h"
#include "game/GameMessages.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "game/Top10.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/Edit.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/JpegImage.h"
#include "platform/ui/QtText.h"

namespace game {

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

QPushButton* NewButton(QWidget* parent, const char* text, int x, int y, int w) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setGeometry(x, y, w, 25);
  return button;
}

TFileDialogHook& FileDialogHook() {
  static TFileDialogHook hook;
  return hook;
}

QString AskFileName(QWidget* parent, bool save) {
  if (FileDialogHook()) return FileDialogHook()(save);
  // The replace question is the panel's own, in the game's language.
  const std::unique_ptr<QFileDialog> dialog = platform::NewFileDialog(
      parent, save ? QStringLiteral("Save file") : QStringLiteral("Open file"), QStringLiteral("Jpeg (*.jpg)"), save);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
  return dialog->selectedFiles().front();
}

// A navigator on `source` with the `visible` buttons, with hints in the
// game's language; deleting asks first, in the game's own words.
platform::TDBNavigator* NewNavigator(QWidget* parent, platform::TDataSource& source,
                                     std::initializer_list<platform::TNavigateBtn> visible, int x, int y) {
  using platform::TNavigateBtn;
  auto* navigator = new platform::TDBNavigator(visible, parent);
  navigator->setGeometry(x, y, 400, 28);
  const std::pair<TNavigateBtn, const char*> hints[] = {
      {TNavigateBtn::nbFirst, "Első sor"},          {TNavigateBtn::nbPrior, "Előző sor"},
      {TNavigateBtn::nbNext, "Következő sor"},      {TNavigateBtn::nbLast, "Utolsó sor"},
      {TNavigateBtn::nbInsert, "Új sor"},           {TNavigateBtn::nbDelete, "Sor törlése"},
      {TNavigateBtn::nbEdit, "Sor szerkesztése"},   {TNavigateBtn::nbPost, "Módosítás mentése"},
      {TNavigateBtn::nbCancel, "Módosítás elvetése"}, {TNavigateBtn::nbRefresh, "Adatok frissítése"},
  };
  for (const auto& [which, hint] : hints)
    if (QPushButton* button = navigator->Button(which)) button->setToolTip(Utf8(hint));
  navigator->OnConfirmDelete = [navigator] {
    return AskGameQuestion(Utf8("Brumvest üzenet:\nTörlöd a kijelölt sort?"), TGameQuestion::kOkCancel,
                           navigator->window());
  };
  navigator->SetDataSource(&source);
  return navigator;
}

}  // namespace

TFileDialogHook SetFileDialogHook(TFileDialogHook hook) {
  TFileDialogHook previous = std::move(FileDialogHook());
  FileDialogHook() = std::move(hook);
  return previous;
}

TfrmService::TfrmService(TGameDatabase& database)
    : dbBrumvestData(database),
      tLogIn(database.NewTable()),
      tTableItems(database.NewTable()),
      tCopyTable(database.NewTable()) {
  setWindowTitle(QStringLiteral("Szerviz panel"));
  setObjectName(QStringLiteral("frmService"));
  setFixedSize(640, 480);
  bsSkinPageControl1 = new QTabWidget(this);
  bsSkinPageControl1->setGeometry(0, 0, 640, 480);

  auto* players = new QWidget;
  bsSkinDBGrid1 = new platform::TDBGrid(players);
  bsSkinDBGrid1->setGeometry(8, 8, 616, 400);
  bsSkinDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  bsSkinDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  bsSkinDBGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  model1 = new platform::TDataSetTableModel(this);
  model1->SetReadOnly(true);
  model1->SetDataSource(&DataSource1);
  DataSource1.SetDataSet(&tLogIn->DataSet());
  bsSkinDBGrid1->SetDataModel(model1);
  for (size_t i = 0; i < kScoreColumnTitles.size(); ++i)
    model1->setHeaderData(static_cast<int>(i), Qt::Horizontal, Utf8(kScoreColumnTitles[i]));
  using platform::TNavigateBtn;
  bsSkinDBNavigator1 = NewNavigator(players, DataSource1,
                                    {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext,
                                     TNavigateBtn::nbLast, TNavigateBtn::nbDelete, TNavigateBtn::nbPost,
                                     TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh},
                                    8, 414);
  bsSkinPageControl1->addTab(players, QString::fromUtf8("Játékosok karbantartása"));

  auto* groups = new QWidget;
  auto* table_label = new QLabel(QString::fromUtf8("Tábla:"), groups);
  table_label->setGeometry(8, 12, 40, 20);
  scbTable = new QComboBox(groups);
  scbTable->setGeometry(52, 8, 200, 24);
  sdbgTable = new platform::TDBGrid(groups);
  sdbgTable->setGeometry(8, 40, 400, 368);
  model2 = new platform::TDataSetTableModel(this);
  model2->SetDataSource(&DataSource2);
  sdbgTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  sdbgTable->setSelectionMode(QAbstractItemView::SingleSelection);
  DataSource2.SetDataSet(&tTableItems->DataSet());
  sdbgTable->SetDataModel(model2);
  // A group's columns: its identifier, the picture's name and the picture.
  const char* const group_titles[] = {"Azonosító:", "Név:", "Kép:"};
  for (int i = 0; i < 3; ++i) model2->setHeaderData(i, Qt::Horizontal, Utf8(group_titles[i]));
  bsSkinDBNavigator2 = NewNavigator(groups, DataSource2, {}, 8, 414);
  iPicture = new platform::TPictureView(groups);
  iPicture->setGeometry(440, 40, 130, 195);
  iPicture->hide();
  sbPicLoad = NewButton(groups, "Load", 440, 250, 60);
  sbPicSave = NewButton(groups, "Save", 510, 250, 60);
  bsSkinPageControl1->addTab(groups, QString::fromUtf8("Csoportok karbantartása"));

  auto* new_group = new QWidget;
  slvTables = new QListWidget(new_group);
  slvTables->setGeometry(8, 8, 250, 400);
  auto* name_label = new QLabel(QString::fromUtf8("Új csoport neve:"), new_group);
  name_label->setGeometry(272, 8, 200, 20);
  seTableName = new platform::TEdit(new_group);
  seTableName->SetMaxLength(13);
  seTableName->setGeometry(272, 30, 200, 24);
  bsSkinButton1 = NewButton(new_group, "Csoport másolása", 272, 70, 200);
  bsSkinButton2 = NewButton(new_group, "Csoport törlése", 272, 100, 200);
  bsSkinButton3 = NewButton(new_group, "Csoport átnevezése", 272, 130, 200);
  bsSkinButton4 = NewButton(new_group, "Adatbázis Javítás", 272, 160, 200);
  bsSkinPageControl1->addTab(new_group, QString::fromUtf8("Új csoport"));
  bsSkinPageControl1->setCurrentIndex(1);

  connect(bsSkinPageControl1, &QTabWidget::currentChanged, this, [this](int index) { TabShown(index); });
  connect(scbTable, &QComboBox::activated, this, [this] { RunHandler([this] { scbTableChange(); }); });
  connect(slvTables, &QListWidget::itemSelectionChanged, this, [this] { RunHandler([this] { slvTablesChange(); }); });
  connect(sbPicLoad, &QPushButton::clicked, this, [this] { RunHandler([this] { sbPicLoadClick(); }); });
  connect(sbPicSave, &QPushButton::clicked, this, [this] { RunHandler([this] { sbPicSaveClick(); }); });
  connect(bsSkinButton1, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton1Click(); }); });
  connect(bsSkinButton2, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton2Click(); }); });
  connect(bsSkinButton3, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton3Click(); }); });
  connect(bsSkinButton4, &QPushButton::clicked, this, [this] { RunHandler([this] { bsSkinButton4Click(); }); });
  tTableItems->DataSet().AfterScroll = [this](platform::TDataSet&) { RunHandler([this] { tTableItemsAfterScroll(); }); };
  sbPicLoad->setEnabled(false);
  sbPicSave->setEnabled(false);
}

void TfrmService::TabShown(int index) {
  RunHandler([this, index] {
    if (index == 0) bsSkinTabSheet1Show();
    if (index == 1) bsSkinTabSheet2Show();
    if (index == 2) bsSkinTabSheet3Show();
  });
}

void TfrmService::bsSkinTabSheet1Show() {
  platform::TDataSet& ds = tLogIn->DataSet();
  ds.Close();
  tLogIn->SetTableName(kScoreTableName);
  ds.Open();
}

void TfrmService::bsSkinTabSheet2Show() {
  if (scbTable->currentIndex() == -1) {
    sbPicLoad->setEnabled(false);
    sbPicSave->setEnabled(false);
  }
}

void TfrmService::bsSkinTabSheet3Show() {
  tTableItems->DataSet().Close();
  scbTable->setCurrentIndex(-1);
  // The preview goes with the grid it belongs to.
  iPicture->hide();
  iPicture->SetPicture(QImage());
  FillGroupLists();
}

void TfrmService::scbTableChange() {
  platform::TDataSet& ds = tTableItems->DataSet();
  ds.Close();
  iPicture->hide();
  iPicture->SetPicture(QImage());
  sbPicSave->setEnabled(false);
  if (scbTable->currentIndex() == -1) return;
  tTableItems->SetTableName(platform::FromQString(scbTable->currentText()));
  // Opening scrolls to the first row, whose picture the preview and "Save"
  // then follow; an empty group has no row and nothing to save.
  ds.Open();
  if (model2->columnCount() > 0 && model2->FieldAt(0) != nullptr) model2->FieldAt(0)->SetReadOnly(true);
  sdbgTable->setColumnWidth(1, 163);
  sdbgTable->setColumnHidden(2, true);
  sbPicLoad->setEnabled(true);
}

bool TfrmService::CurrentRowHasPicture() {
  platform::TDataSet& ds = tTableItems->DataSet();
  return ds.Active() && !ds.IsEmpty() && !ds.FieldByName("Picture").IsNull();
}

void TfrmService::tTableItemsAfterScroll() {
  // The preview shows the current row's picture or none: never the row
  // before's, also when this row's picture cannot be read (whose error is
  // shown as every engine and picture error is).
  iPicture->hide();
  iPicture->SetPicture(QImage());
  const bool has_picture = CurrentRowHasPicture();
  sbPicSave->setEnabled(has_picture);
  if (!has_picture) return;
  platform::TDataSet& ds = tTableItems->DataSet();
  std::unique_ptr<platform::TStream> stream = ds.CreateBlobStream(ds.FieldByName("Picture"), platform::bmRead);
  platform::TJPEGImage jpeg;
  jpeg.LoadFromStream(*stream);
  iPicture->SetPicture(jpeg.Image());
  iPicture->show();
}

void TfrmService::sbPicLoadClick() {
  const QString name = AskFileName(this, false);
  if (name.isEmpty()) return;
  std::string path;
  if (!platform::FromQStringExact(name, &path)) {
    ShowGameMessage(UnnamableFileMessage(name), this);
    return;
  }
  // The whole file is read and decoded before the record changes: a file
  // that is not a JPEG picture is refused and nothing is stored.
  std::vector<uint8_t> bytes;
  {
    platform::TFileHandle file;
    int64_t size = 0;
    size_t done = 0;
    uint32_t error = file.Open(path, platform::TFileAccess::kRead, platform::TFileShare::kReadWrite);
    if (error == 0) error = file.GetSize(&size);
    if (error == 0) {
      bytes.resize(static_cast<size_t>(size));
      error = file.ReadAt(bytes.data(), bytes.size(), 0, &done);
      if (error == 0 && done != bytes.size()) bytes.resize(done);
    }
    if (error != 0) {
      ShowGameMessage(Utf8("Brumvest üzenet:\nA fájl nem olvasható: ") + name, this);
      return;
    }
  }
  try {
    platform::DecodeJpeg(bytes);
  } catch (const platform::EJPEG&) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nA fájl nem JPEG kép: ") + name, this);
    return;
  }
  platform::TDataSet& ds = tTableItems->DataSet();
  try {
    ds.Edit();
    {
      std::unique_ptr<platform::TStream> blob = ds.CreateBlobStream(ds.FieldByName("Picture"), platform::bmWrite);
      blob->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    ds.Post();
  } catch (const std::exception& error) {
    // The edit is undone first, then the engine's error is shown.
    if (ds.State() == platform::dsEdit || ds.State() == platform::dsInsert) ds.Cancel();
    ShowGameMessage(Utf8("Brumvest üzenet:\n") + platform::ToQString(error.what()), this);
    return;
  }
  tTableItemsAfterScroll();
}

void TfrmService::sbPicSaveClick() {
  // A row without a picture has nothing to save: no file is asked for or
  // written.
  if (!CurrentRowHasPicture()) return;
  const QString name = AskFileName(this, true);
  if (name.isEmpty()) return;
  std::string path;
  if (!platform::FromQStringExact(name, &path)) {
    ShowGameMessage(UnnamableFileMessage(name), this);
    return;
  }
  if (platform::FileExists(path) &&
      !AskGameQuestion(Utf8("Brumvest üzenet:\nA fájl már létezik. Felülírod?\n") + name, TGameQuestion::kYesNo, this))
    return;
  platform::TDataSet& ds = tTableItems->DataSet();
  std::unique_ptr<platform::TStream> blob = ds.CreateBlobStream(ds.FieldByName("Picture"), platform::bmRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(blob->GetSize() - blob->GetPosition()));
  if (!bytes.empty()) blob->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  platform::TFileHandle file;
  uint32_t error = file.Create(path, platform::TFileAccess::kWrite, platform::TFileShare::kExclusive);
  if (error == 0) error = file.SetSize(0);
  if (error == 0) error = file.WriteAt(bytes.data(), bytes.size(), 0);
  if (error == 0) error = file.Close();
  if (error != 0) ShowGameMessage(Utf8("Brumvest üzenet:\nA fájl nem írható: ") + name, this);
}

QString TfrmService::SelectedGroup() const {
  const QList<QListWidgetItem*> selected = slvTables->selectedItems();
  return selected.isEmpty() ? QString() : selected.front()->text();
}

void TfrmService::slvTablesChange() {
  const QString group = SelectedGroup();
  if (!group.isEmpty()) seTableName->setText(group + QStringLiteral("_copy"));
}

void TfrmService::bsSkinButton1Click() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nVálaszd ki a listából, hogy melyik táblát akarod másolni!"), this);
    return;
  }
  if (!NewGroupNameAccepted()) return;
  dbBrumvestData.CopyTable(platform::FromQString(group), platform::FromQString(seTableName->text()));
  FillGroupLists();
}

void TfrmService::bsSkinButton2Click() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nVálaszd ki a listából, hogy melyik táblát akarod törölni!"), this);
    return;
  }
  const bool confirm = frmLogIn != nullptr && frmLogIn->Settings().ConfirmGroupDelete;
  if (confirm && !AskGameQuestion(Utf8("Brumvest üzenet:\nTörlöd a csoportot? ") + group, TGameQuestion::kYesNo, this))
    return;
  dbBrumvestData.DeleteTable(platform::FromQString(group));
  FillGroupLists();
}

void TfrmService::bsSkinButton3Click() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nVálaszd ki a listából, hogy melyik táblát akarod átnevezni!"), this);
    return;
  }
  if (!NewGroupNameAccepted()) return;
  dbBrumvestData.RenameTable(platform::FromQString(group), platform::FromQString(seTableName->text()));
  FillGroupLists();
}

void TfrmService::bsSkinButton4Click() {
  // Closing the database closes every table on it; they stay closed until
  // their windows open them again. A repair that fails (another program
  // holds the file) leaves the file as it was and the database open; the
  // operator reads the outcome in the name field either way: the log, or
  // else the engine's own words for why the repair could not run.
  std::string log;
  try {
    dbBrumvestData.RepairDatabase(log);
  } catch (const std::exception& e) {
    if (log.empty()) log = e.what();
    if (log.empty()) log = "Unknown error";
  }
  FRepairText = platform::ToQString(log);
  seTableName->setText(FRepairText);
}

bool TfrmService::NewGroupNameAccepted() {
  // The name field also shows the repair's outcome (a log of several lines,
  // or the engine's reason why the repair could not run), which stays there
  // for the operator to read. Neither that text nor any other of more than
  // one line names a group: the lists of the panel and the login window
  // would show it as a group to play. The engine itself refuses an empty or
  // taken name.
  const QString name = seTableName->text();
  if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nA csoport neve nem lehet több soros: írd be az új csoport nevét!"), this);
    return false;
  }
  if (!FRepairText.isEmpty() && name == FRepairText) {
    ShowGameMessage(Utf8("Brumvest üzenet:\nA mezőben a javítás eredménye áll: írd be az új csoport nevét!"), this);
    return false;
  }
  return true;
}

TfrmService::~TfrmService() {
  bsSkinDBNavigator1->SetDataSource(nullptr);
  bsSkinDBNavigator2->SetDataSource(nullptr);
  bsSkinDBGrid1->SetDataModel(nullptr);
  sdbgTable->SetDataModel(nullptr);
  model1->SetDataSource(nullptr);
  model2->SetDataSource(nullptr);
  DataSource1.SetDataSet(nullptr);
  DataSource2.SetDataSet(nullptr);
}

void TfrmService::FormCreate() { FillGroupLists(); }

void TfrmService::FillGroupLists() {
  slvTables->clear();
  scbTable->clear();
  QComboBox* login_groups = frmLogIn != nullptr ? frmLogIn->bsscbJatek : nullptr;
  if (login_groups != nullptr) login_groups->clear();
  std::vector<std::string> names;
  dbBrumvestData.GetTableNames(names);
  for (const std::string& name : names) {
    if (name == kScoreTableName) continue;  // exactly: another letter case is a group
    const QString text = platform::ToQString(name);
    slvTables->addItem(text);
    scbTable->addItem(text);
    if (login_groups != nullptr) login_groups->addItem(text);
  }
  scbTable->setCurrentIndex(-1);
  if (login_groups != nullptr) login_groups->setCurrentIndex(-1);
}

void TfrmService::FormClose() {
  hide();
  if (frmLogIn != nullptr) {
    frmLogIn->bsSELogInName->clear();
    frmLogIn->bsSPELogIn->clear();
    frmLogIn->show();
  }
}

// The tab on show is shown again with the panel, as a page is: the players
// tab then reads the score rows written meanwhile (games played while the
// panel was closed). A window restored from the task bar is not shown anew.
void TfrmService::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) TabShown(bsSkinPageControl1->currentIndex());
}

void TfrmService::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunHandler([this] { FormClose(); });
}

}  // namespace game
