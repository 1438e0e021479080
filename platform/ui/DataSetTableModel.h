// `TDataSetTableModel`: a Qt table model that shows the records of a data
// source as a data-aware grid does: one column per field of the dataset, one
// row per record of the link's window around the active record.
//
// The window holds up to RowLimit records (default 1000), so the small tables
// of the game (score rows, picture groups) show whole. Rows are read without
// moving the dataset (the link's active record is switched for the read and
// put back), so no scroll events fire while a view paints. Moving the current
// row moves the dataset (MoveBy), with its scroll events.
//
// Column titles are the fields' display names unless the view set its own
// (setHeaderData); a title's font can be set the same way (Qt::FontRole),
// which a header draws with whatever style sheet the application has. Editing a cell puts the dataset into edit mode, sets the
// field's text and posts at once; read-only models and read-only fields
// refuse edits, and a BLOB field shows as "(BLOB)" and cannot be edited here.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <memory>

#include "platform/db/DataSource.h"

namespace platform {

class TDataSetTableModel : public QAbstractTableModel {
 public:
  explicit TDataSetTableModel(QObject* parent = nullptr);
  ~TDataSetTableModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  int RowLimit() const { return row_limit_; }
  void SetRowLimit(int limit);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  // The field shown in `column`, or nullptr.
  TField* FieldAt(int column) const;
  // The row of the dataset's active record (-1 when inactive or empty).
  int CurrentRow() const;
  // Moves the dataset to the record shown in `row`.
  void SetCurrentRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Fired after the dataset moved to another record or changed its records
  // (TDBGrid follows it).
  std::function<void()> OnCurrentChanged;

 private:
  class Link;
  // Tells the views everything changed (a reset).
  void Refresh();
  // Tells the views the cells changed, or resets when the rows or columns
  // are not the ones they were told of.
  void Update();
  // Reads `column` of `row` with the link's active record switched there.
  QString CellText(int row, int column) const;

  std::unique_ptr<Link> link_;
  int row_limit_ = 1000;
  // The rows and columns the views were last told of.
  int shown_rows_ = 0;
  int shown_columns_ = 0;
  bool read_only_ = false;
  QHash<int, QString> titles_;
  QHash<int, QFont> title_fonts_;
};

}  // namespace platform
