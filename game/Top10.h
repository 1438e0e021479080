// `TfrmTop10`: the score list: every stored score row in a grid, ordered by
// one of the score table's three indexes; a click on a column title switches
// the order.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "game/GameDatabase.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/DataSetTableModel.h"

namespace game {

// The score table's column titles (UTF-8), in the order of its columns: the
// score list and the service panel's players grid show the same.
inline constexpr std::array<const char*, 4> kScoreColumnTitles = {"Azonosító:", "Játékos Neve:", "Pontszám:",
                                                                  "Idő:"};

class TfrmTop10 : public QWidget {
 public:
  explicit TfrmTop10(TGameDatabase& database);
  ~TfrmTop10() override;

  platform::TDBGrid* bssdbgTop10;
  platform::TDataSetTableModel* model;
  platform::TDataSource dsTop10;
  std::unique_ptr<TGameTable> tTop10;
  std::string FIndexName = "ByPont";

  void FormActivate();
  void bssdbgTop10TitleClick(int column);
  void FormClose();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace game
