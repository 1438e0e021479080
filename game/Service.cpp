#include "game/Service.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <string>
#include <vector>

#include "game/EventGuard.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "platform/ui/QtText.h"

namespace game {

namespace {
QPushButton* NewButton(QWidget* parent, const char* text, int x, int y, int w) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setGeometry(x, y, w, 25);
  return button;
}
}  // namespace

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
  bsSkinDBGrid1 = new QTableView(players);
  bsSkinDBGrid1->setGeometry(8, 8, 616, 400);
  bsSkinDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  bsSkinDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  bsSkinDBGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  model1 = new platform::TDataSetTableModel(this);
  model1->SetReadOnly(true);
  model1->SetDataSource(&DataSource1);
  bsSkinDBGrid1->setModel(model1);
  DataSource1.SetDataSet(&tLogIn->DataSet());
  bsSkinPageControl1->addTab(players, QString::fromUtf8("Játékosok karbantartása"));

  auto* groups = new QWidget;
  auto* table_label = new QLabel(QString::fromUtf8("Tábla:"), groups);
  table_label->setGeometry(8, 12, 40, 20);
  scbTable = new QComboBox(groups);
  scbTable->setGeometry(52, 8, 200, 24);
  sdbgTable = new QTableView(groups);
  sdbgTable->setGeometry(8, 40, 400, 368);
  model2 = new platform::TDataSetTableModel(this);
  model2->SetDataSource(&DataSource2);
  sdbgTable->setModel(model2);
  DataSource2.SetDataSet(&tTableItems->DataSet());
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
  seTableName = new QLineEdit(new_group);
  seTableName->setMaxLength(13);
  seTableName->setGeometry(272, 30, 200, 24);
  bsSkinButton1 = NewButton(new_group, "Csoport másolása", 272, 70, 200);
  bsSkinButton2 = NewButton(new_group, "Csoport törlése", 272, 100, 200);
  bsSkinButton3 = NewButton(new_group, "Csoport átnevezése", 272, 130, 200);
  bsSkinButton4 = NewButton(new_group, "Adatbázis Javítás", 272, 160, 200);
  bsSkinPageControl1->addTab(new_group, QString::fromUtf8("Új csoport"));
  bsSkinPageControl1->setCurrentIndex(1);
}

TfrmService::~TfrmService() {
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

void TfrmService::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunHandler([this] { FormClose(); });
}

}  // namespace game
