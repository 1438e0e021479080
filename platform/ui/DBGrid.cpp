#include "platform/ui/DBGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>
#include <exception>

#include "platform/rtl/WindowInterface.h"

namespace platform {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {}

TDBGrid::~TDBGrid() {
  if (model_ != nullptr) model_->OnCurrentChanged = nullptr;
}

void TDBGrid::SetDataModel(TDataSetTableModel* model) {
  if (model_ != nullptr) model_->OnCurrentChanged = nullptr;
  model_ = model;
  setModel(model);
  if (model == nullptr) return;
  model->OnCurrentChanged = [this] { ShowActiveRecord(); };
  // The selection model is made by setModel, so connect after it.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!showing_ && current.isValid()) RowChosen(current.row());
          });
  ShowActiveRecord();
}

void TDBGrid::RowChosen(int row) {
  try {
    model_->SetCurrentRow(row);
  } catch (const std::exception& error) {
    Windows().ShowException(error);
  }
}

void TDBGrid::ShowActiveRecord() {
  if (model_ == nullptr || selectionModel() == nullptr) return;
  if (committing_) {
    // Moving the current row now would make the view close the editor
    // being committed, and whoever committed it (its delegate after Enter,
    // the view after a click on another row) would then close it a second
    // time, or find the current row taken from under the click. The
    // editor's close shows the dataset's record when the edit ended where
    // it stood; otherwise the event loop's next turn does, once the click
    // has chosen its row.
    if (!show_pending_) QTimer::singleShot(0, this, [this] { ShowPendingRecord(); });
    show_pending_ = true;
    return;
  }
  const int row = model_->CurrentRow();
  // On the row already: the view itself put it there, with the selection
  // the user made (a click adds or toggles rows after moving the current).
  if (row == currentIndex().row()) return;
  showing_ = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    while (column < model_->columnCount() - 1 && isColumnHidden(column)) ++column;
    const QModelIndex index = model_->index(row, column);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  }
  showing_ = false;
}

// A click or a key may have asked for a row the dataset did not go to (it
// refused, or stopped at its end): once the view has made its selection,
// the dataset's record is shown again.
void TDBGrid::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  ShowActiveRecord();
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
  QTableView::mouseMoveEvent(event);
  ShowActiveRecord();
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  QTableView::keyPressEvent(event);
  ShowActiveRecord();
}

void TDBGrid::commitData(QWidget* editor) {
  const bool outer = !committing_;
  // The editor is on the current row unless a click on another row made
  // that row current and so ended the edit.
  if (outer)
    editing_current_row_ = editor != nullptr && indexAt(editor->geometry().center()).row() == currentIndex().row();
  committing_ = true;
  try {
    QTableView::commitData(editor);
  } catch (...) {
    if (outer) committing_ = false;
    throw;
  }
  if (outer) committing_ = false;
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  // Ended where it stood (Enter, Tab, focus going elsewhere): the record the
  // post moved to is shown at once. Ended by a click on another row: the
  // click moves the dataset when the view has made that row current.
  if (editing_current_row_) ShowPendingRecord();
}

void TDBGrid::ShowPendingRecord() {
  if (!show_pending_ || committing_) return;
  show_pending_ = false;
  ShowActiveRecord();
}

}  // namespace platform
