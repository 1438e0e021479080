#include "platform/ui/FileDialog.h"

#include <QDateTime>
#include <QEvent>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace platform {

namespace {

// The columns of Qt's file model.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// Writes the size and date columns in the default locale; everything else
// is the file model's own.
class LocaleFileModel : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files != nullptr && role == Qt::DisplayRole && index.isValid()) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == kSizeColumn && !files->isDir(source))
        return QLocale().formattedDataSize(files->size(source));
      if (index.column() == kDateColumn) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Widens the columns of the detail view to their titles and to the longest
// size and date a row may show.
void WidenColumns(QTreeView& view) {
  QHeaderView& header = *view.header();
  const QFontMetrics metrics(view.font());
  const int margin = 2 * view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 8;
  const QLocale locale;
  const QString samples[] = {
      QString(), locale.formattedDataSize(1023 * 1024 + 1000), QString(),
      locale.toString(QDateTime(QDate(2000, 12, 28), QTime(22, 58, 58)), QLocale::ShortFormat)};
  for (int column = 1; column < header.count() && column < 4; ++column) {
    const int wanted = std::max({header.sectionSize(column), header.sectionSizeHint(column),
                                 metrics.horizontalAdvance(samples[column]) + margin});
    header.resizeSection(column, wanted);
  }
}

// Once the dialog is laid out for its first showing, it grows by what the
// columns and the places list lack. The widths are known only then, and
// Qt restores the column widths the user left last time, so a fixed size
// could cut them again.
class FitOnShow : public QObject {
 public:
  FitOnShow(QFileDialog& dialog, QTreeView& view) : QObject(&dialog), dialog_(dialog), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show && !fitted_) {
      fitted_ = true;
      Fit();
    }
    return false;
  }

 private:
  void Fit() {
    const QHeaderView& header = *view_.header();
    int columns = 0;
    for (int i = 0; i < header.count(); ++i)
      if (!header.isSectionHidden(i)) columns += header.sectionSize(i);
    int grow = std::max(0, columns - view_.viewport()->width());
    auto* places = dialog_.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog_.findChild<QSplitter*>(QStringLiteral("splitter"));
    if (places != nullptr && splitter != nullptr && splitter->count() == 2) {
      const int lack = std::max(0, places->sizeHintForColumn(0) + 2 * places->frameWidth() + 4 - places->width());
      if (lack > 0) {
        QList<int> sizes = splitter->sizes();
        sizes[0] += lack;
        splitter->setSizes(sizes);
        grow += lack;
      }
    }
    if (grow == 0) return;
    int width = dialog_.width() + grow;
    if (const QScreen* screen = dialog_.screen()) width = std::min(width, screen->availableGeometry().width());
    dialog_.resize(width, dialog_.height());
  }

  QFileDialog& dialog_;
  QTreeView& view_;
  bool fitted_ = false;
};

}  // namespace

std::unique_ptr<QFileDialog> NewFileDialog(QWidget* parent, const QString& title, const QString& filter, bool save) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, QString(), filter);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setProxyModel(new LocaleFileModel(dialog.get()));
  dialog->setViewMode(QFileDialog::Detail);
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    WidenColumns(*view);
    dialog->installEventFilter(new FitOnShow(*dialog, *view));
  }
  return dialog;
}

}  // namespace platform
