#include "platform/ui/DataSetTableModel.h"

#include "platform/ui/QtText.h"

namespace platform {

// The window is small, so a change of the dataset repaints every row. Only a
// change of the rows' or columns' number resets the model: a reset drops what
// the views hold (the selection, the row a click was pressed on, an open cell
// editor), so a move or an edit inside the same rows must not cause one.
class TDataSetTableModel::Link : public TDataLink {
 public:
  explicit Link(TDataSetTableModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.Refresh(); }
  void DataSetChanged() override { model_.Update(); }
  void DataSetScrolled(int) override { model_.Update(); }
  void LayoutChanged() override { model_.Refresh(); }
  void RecordChanged(TField*) override { model_.Update(); }
  void EditingChanged() override { model_.Update(); }

 private:
  TDataSetTableModel& model_;
};

namespace {
// Keeps the link's active record where it was, also when a read raises.
class ActiveRecordScope {
 public:
  ActiveRecordScope(TDataLink& link, int row) : link_(link), saved_(link.ActiveRecord()) {
    link_.SetActiveRecord(row);
  }
  ~ActiveRecordScope() { link_.SetActiveRecord(saved_); }
  ActiveRecordScope(const ActiveRecordScope&) = delete;
  ActiveRecordScope& operator=(const ActiveRecordScope&) = delete;

 private:
  TDataLink& link_;
  int saved_;
};

// BLOB and memo fields show a marker, as data-aware grids do: "(BLOB)", or
// "(blob)" when the field is null.
bool IsBlob(const TField& field) { return dynamic_cast<const TBlobField*>(&field) != nullptr; }
}  // namespace

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {
  link_->SetBufferCount(row_limit_);
}

TDataSetTableModel::~TDataSetTableModel() { link_->SetDataSource(nullptr); }

TDataSource* TDataSetTableModel::DataSource() const { return link_->DataSource(); }

void TDataSetTableModel::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  Refresh();
}

void TDataSetTableModel::SetRowLimit(int limit) {
  row_limit_ = limit < 1 ? 1 : limit;
  link_->SetBufferCount(row_limit_);
  Refresh();
}

void TDataSetTableModel::Refresh() {
  beginResetModel();
  endResetModel();
  shown_rows_ = rowCount();
  shown_columns_ = columnCount();
  if (OnCurrentChanged) OnCurrentChanged();
}

void TDataSetTableModel::Update() {
  if (rowCount() != shown_rows_ || columnCount() != shown_columns_) {
    Refresh();
    return;
  }
  if (shown_rows_ > 0 && shown_columns_ > 0) {
    emit dataChanged(index(0, 0), index(shown_rows_ - 1, shown_columns_ - 1));
  }
  if (OnCurrentChanged) OnCurrentChanged();
}

TField* TDataSetTableModel::FieldAt(int column) const {
  TDataSet* ds = link_->DataSet();
  if (ds == nullptr || !link_->Active() || column < 0 || column >= ds->FieldCount()) return nullptr;
  return ds->Fields()[column];
}

int TDataSetTableModel::CurrentRow() const {
  if (!link_->Active() || link_->DataSet()->IsEmpty()) return -1;
  return link_->ActiveRecord();
}

void TDataSetTableModel::SetCurrentRow(int row) {
  const int current = CurrentRow();
  if (current < 0 || row < 0 || row >= rowCount() || row == current) return;
  link_->DataSet()->MoveBy(row - current);
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !link_->Active() || link_->DataSet()->IsEmpty()) return 0;
  return link_->RecordCount();
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !link_->Active()) return 0;
  return link_->DataSet()->FieldCount();
}

QString TDataSetTableModel::CellText(int row, int column) const {
  TField* field = FieldAt(column);
  if (field == nullptr) return {};
  ActiveRecordScope scope(*link_, row);
  if (IsBlob(*field)) return field->IsNull() ? QStringLiteral("(blob)") : QStringLiteral("(BLOB)");
  return ToQString(field->AsString());
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return CellText(index.row(), index.column());
  return {};
}

bool TDataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  SetCurrentRow(index.row());
  TField* field = FieldAt(index.column());
  if (!link_->Edit()) return false;
  TDataSet& ds = *link_->DataSet();
  try {
    field->SetAsString(FromQString(value.toString()));
    ds.Post();
  } catch (...) {
    ds.Cancel();
    throw;
  }
  return true;
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::FontRole && orientation == Qt::Horizontal) {
    if (auto it = title_fonts_.find(section); it != title_fonts_.end()) return *it;
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (auto it = titles_.find(section); it != titles_.end()) return *it;
  TField* field = FieldAt(section);
  return field != nullptr ? ToQString(field->DisplayName()) : QVariant();
}

bool TDataSetTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                       int role) {
  if (orientation != Qt::Horizontal) return false;
  if (role == Qt::FontRole) {
    title_fonts_[section] = value.value<QFont>();
  } else if (role == Qt::EditRole || role == Qt::DisplayRole) {
    titles_[section] = value.toString();
  } else {
    return false;
  }
  emit headerDataChanged(orientation, section, section);
  return true;
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TField* field = FieldAt(index.column());
  if (!read_only_ && field != nullptr && !field->ReadOnly() && !IsBlob(*field) && link_->DataSet()->CanModify())
    f |= Qt::ItemIsEditable;
  return f;
}

}  // namespace platform
