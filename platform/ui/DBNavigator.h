// `TDBNavigator`: the data-aware navigator: a row of buttons that move
// through and edit the dataset of a data source, as the component packs'
// navigators do.
//
// The buttons, in their fixed order: first, prior, next, last, insert,
// delete, edit, post, cancel, refresh; a navigator shows those it is given.
// Each is named after its action ("First", "Prior", ... "Refresh") and
// enabled only when its action can be done in the dataset's present state,
// following every change of it:
//   first, prior   active and not on the first record;
//   next, last     active and not on the last record;
//   insert         active and modifiable;
//   delete         active, modifiable and not empty;
//   edit           active, modifiable and not editing;
//   post, cancel   active, modifiable and editing or inserting;
//   refresh        active and modifiable.
// Without a data source, or while its dataset is closed, every button is
// greyed out.
//
// A delete asks OnConfirmDelete first (when set; false keeps the record).
// An action that fails is shown by the application's exception display and
// the buttons show the dataset's state as it then is.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/db/DataSource.h"

class QPushButton;

namespace platform {

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
inline constexpr int kNavigateBtnCount = 10;

class TDBNavigator : public QWidget {
 public:
  // Shows `visible` (every button when empty), in the fixed order.
  explicit TDBNavigator(std::initializer_list<TNavigateBtn> visible = {}, QWidget* parent = nullptr);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  // `source` (not owned) must outlive the navigator or be taken back with
  // nullptr.
  void SetDataSource(TDataSource* source);

  // The button of `which`, or nullptr when it is not shown.
  QPushButton* Button(TNavigateBtn which) const;

  // Does what `which` stands for, as a click on it does (also when the
  // button is greyed out: the dataset then refuses as it would refuse code).
  void BtnClick(TNavigateBtn which);

  std::function<bool()> OnConfirmDelete;

 private:
  class Link;
  // Greys out what cannot be done now.
  void UpdateButtons();

  std::unique_ptr<Link> link_;
  std::array<QPushButton*, kNavigateBtnCount> buttons_{};
};

}  // namespace platform
