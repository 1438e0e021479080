#include "game/Top10.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <algorithm>

#include "game/EventGuard.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"

namespace game {

TfrmTop10::TfrmTop10(TGameDatabase& database) : tTop10(database.NewTable()) {
  setWindowTitle(QStringLiteral("Top 10"));
  setObjectName(QStringLiteral("frmTop10"));
  setFixedSize(351, 276);
  tTop10->SetTableName("LogInNames");
  tTop10->SetReadOnly(true);

  bssdbgTop10 = new platform::TDBGrid(this);
  bssdbgTop10->setGeometry(0, 0, 332, 276);
  bssdbgTop10->setSelectionBehavior(QAbstractItemView::SelectRows);
  bssdbgTop10->setSelectionMode(QAbstractItemView::SingleSelection);
  bssdbgTop10->setEditTriggers(QAbstractItemView::NoEditTriggers);
  bssdbgTop10->setShowGrid(true);
  model = new platform::TDataSetTableModel(this);
  model->SetReadOnly(true);
  model->SetDataSource(&dsTop10);
  bssdbgTop10->SetDataModel(model);
  connect(bssdbgTop10->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunHandler([&] { bssdbgTop10TitleClick(column); }); });
}

TfrmTop10::~TfrmTop10() {
  bssdbgTop10->SetDataModel(nullptr);
  model->SetDataSource(nullptr);
  dsTop10.SetDataSet(nullptr);
}

void TfrmTop10::FormActivate() {
  static const int kWidths[] = {70, 113, 67, 67};
  // Each title carries its bold font itself: a font set on the header would
  // give way to the application's style sheet.
  QFont bold = bssdbgTop10->horizontalHeader()->font();
  bold.setBold(true);
  for (int i = 0; i < 4; ++i) {
    model->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(kScoreColumnTitles[static_cast<size_t>(i)]));
    model->setHeaderData(i, Qt::Horizontal, bold, Qt::FontRole);
  }
  if (model->columnCount() < 4) return;
  // The widths were chosen for a narrower font than this machine may have: a
  // bold title that needs more takes it from the name column, which has room
  // to spare, so every title shows whole and the grid keeps its width.
  int widths[4] = {kWidths[0], kWidths[1], kWidths[2], kWidths[3]};
  QHeaderView& header = *bssdbgTop10->horizontalHeader();
  for (int i : {0, 2, 3}) {
    const int more = std::min(header.sectionSizeHint(i) - widths[i], widths[1] - header.sectionSizeHint(1));
    if (more > 0) {
      widths[i] += more;
      widths[1] -= more;
    }
  }
  for (int i = 0; i < 4; ++i) bssdbgTop10->setColumnWidth(i, widths[i]);
}

void TfrmTop10::bssdbgTop10TitleClick(int column) {
  static const char* const kIndexes[] = {"ByID", "ByName", "ByPont"};
  if (column < 0 || column > 2) return;
  tTop10->SetIndexName(kIndexes[column]);
}

void TfrmTop10::FormClose() {
  hide();
  if (frmLogIn != nullptr) frmLogIn->show();
}

void TfrmTop10::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  RunHandler([this] { FormActivate(); });
}

void TfrmTop10::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunHandler([this] { FormClose(); });
}

}  // namespace game
