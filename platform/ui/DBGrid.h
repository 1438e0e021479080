// `TDBGrid`: the data-aware grid: a table view of a TDataSetTableModel whose
// current row is its dataset's active record, both ways, as the component
// packs' grids keep it.
//
// A row the user makes current (a click, the arrow keys) moves the dataset
// there, with its scroll events, before anything else sees the click; a move
// of the dataset (a navigator, code, a delete or a reopening) makes its row
// the grid's current and selected one. So whatever acts on "the current
// record" acts on the row the user sees. Rows the user selected besides the
// current one (multi-selection) stay selected while the current row moves
// inside them; a move the dataset makes on its own selects its row alone.
//
// A failure of the dataset's move (an event handler raising) is shown by the
// application's exception display and the grid shows the record the dataset
// is on.
//
// A cell editor's text is stored (posted) before its editor is closed; the
// post may move the dataset (a new row takes its place in the table's
// order). The grid follows that move only after the editor is closed, so
// that the editor is closed once, by whoever committed it; when a click on
// another row ended the edit, the click moves the dataset to that row and
// the grid shows it.
#pragma once

#include <QTableView>

#include "platform/ui/DataSetTableModel.h"

namespace platform {

class TDBGrid : public QTableView {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  // Shows `model` (not owned; it must outlive the grid or be taken back with
  // nullptr) and follows its dataset. The grid takes the model's
  // OnCurrentChanged.
  void SetDataModel(TDataSetTableModel* model);
  TDataSetTableModel* DataModel() const { return model_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  // Makes the dataset's active record the current, selected row, unless the
  // view's current row is that record already.
  void ShowActiveRecord();
  void RowChosen(int row);
  // Shows the dataset's move that came while an editor was committed.
  void ShowPendingRecord();

  TDataSetTableModel* model_ = nullptr;
  bool showing_ = false;
  // An editor's text is being stored; a move of the dataset meanwhile is
  // shown after the editor is closed.
  bool committing_ = false;
  bool show_pending_ = false;
  // The editor being committed stood on the view's current row.
  bool editing_current_row_ = false;
};

}  // namespace platform
