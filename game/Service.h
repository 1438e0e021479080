// `TfrmService`: the service panel: the players' score rows, the picture
// groups with their pictures, and the group maintenance (copy, delete,
// rename, database repair). It also keeps the group lists of the whole
// program: its own two and the login window's group combo.
//
// The preview shows the current row's picture, or none when the row has no
// picture or it cannot be read. "Load" stores a file's bytes only when they
// are a JPEG picture; "Save" is offered only on a row that holds a picture
// and writes it to a new file or, once confirmed, over an existing one.
// Deleting a group asks first when the ConfirmGroupDelete setting says so
// (by default it does not). The repair leaves its outcome in the new-group
// name field; copy and rename take neither that text nor any name of more
// than one line as a group's name.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "game/GameDatabase.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/Edit.h"
#include "platform/ui/DataSetTableModel.h"
#include "platform/ui/PictureView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace game {

// Asks for a file name: `save` false for an existing file to open, true for
// a file to write (an existing one or a new name). An empty answer cancels.
// Tests install their own in place of the file dialogs.
using TFileDialogHook = std::function<QString(bool save)>;
TFileDialogHook SetFileDialogHook(TFileDialogHook hook);

// The score table: never listed among the picture groups.
inline constexpr const char* kScoreTableName = "LogInNames";

class TfrmService : public QWidget {
 public:
  explicit TfrmService(TGameDatabase& database);
  ~TfrmService() override;

  QTabWidget* bsSkinPageControl1;
  // Players tab.
  platform::TDBGrid* bsSkinDBGrid1;
  // The navigator: first, prior, next, last, delete, post, cancel, refresh.
  platform::TDBNavigator* bsSkinDBNavigator1;
  platform::TDataSetTableModel* model1;
  platform::TDataSource DataSource1;
  // Groups tab.
  QComboBox* scbTable;
  platform::TDBGrid* sdbgTable;
  // The navigator with every button: rows are added, edited and deleted.
  platform::TDBNavigator* bsSkinDBNavigator2;
  platform::TDataSetTableModel* model2;
  platform::TDataSource DataSource2;
  platform::TPictureView* iPicture;
  QPushButton* sbPicLoad;
  QPushButton* sbPicSave;
  // New-group tab.
  QListWidget* slvTables;
  // At most 13 characters typed; a proposed name or a log shows whole.
  platform::TEdit* seTableName;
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

  // Event handlers.
  void bsSkinTabSheet1Show();
  void bsSkinTabSheet2Show();
  void bsSkinTabSheet3Show();
  void scbTableChange();
  void tTableItemsAfterScroll();
  void sbPicLoadClick();
  void sbPicSaveClick();
  void slvTablesChange();
  void bsSkinButton1Click();
  void bsSkinButton2Click();
  void bsSkinButton3Click();
  void bsSkinButton4Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The selected group of the list view, or empty.
  QString SelectedGroup() const;
  // The current row of the group's grid holds a picture (its field is not
  // null; an emptied picture reads as null).
  bool CurrentRowHasPicture();
  // The name field's text may name a new group (copy, rename); shows why
  // not otherwise.
  bool NewGroupNameAccepted();
  void TabShown(int index);

  // What the last repair left in the name field.
  QString FRepairText;
};

}  // namespace game
