// `TfrmService`: the service panel: the players' score rows, the picture
// groups with their pictures, and the group maintenance (copy, delete,
// rename, database repair). It also keeps the group lists of the whole
// program: its own two and the login window's group combo.
#pragma once

#include <QWidget>
#include <memory>

#include "game/GameDatabase.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DataSetTableModel.h"
#include "platform/ui/PictureView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableView;

namespace game {

// The score table: never listed among the picture groups.
inline constexpr const char* kScoreTableName = "LogInNames";

class TfrmService : public QWidget {
 public:
  explicit TfrmService(TGameDatabase& database);
  ~TfrmService() override;

  QTabWidget* bsSkinPageControl1;
  // Players tab.
  QTableView* bsSkinDBGrid1;
  platform::TDataSetTableModel* model1;
  platform::TDataSource DataSource1;
  // Groups tab.
  QComboBox* scbTable;
  QTableView* sdbgTable;
  platform::TDataSetTableModel* model2;
  platform::TDataSource DataSource2;
  platform::TPictureView* iPicture;
  QPushButton* sbPicLoad;
  QPushButton* sbPicSave;
  // New-group tab.
  QListWidget* slvTables;
  QLineEdit* seTableName;
  QPushButton* bsSkinButton1;  // "Csoport másolása"
  QPushButton* bsSkinButton2;  // "Csoport törlése"
  QPushButton* bsSkinButton3;  // "Csoport átnevezése"
  QPushButton* bsSkinButton4;  // "Adatbázis Javítás"

  TGameDatabase& dbBrumvestData;
  std::unique_ptr<TGameTable> tLogIn;
  std::unique_ptr<TGameTable> tTableItems;
  std::unique_ptr<TGameTable> tCopyTable;

  void FormCreate();
  // Refills the panel's group lists and the login window's group combo
  // with every table of the database but the score table.
  void FillGroupLists();
  void FormClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace game
