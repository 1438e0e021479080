#include "platform/ui/DBGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <cstring>

#include "platform/rtl/Exception.h"
#include "tests/support/MemDataSet.h"
#include "tests/support/QtMessageLog.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace platform {
namespace {

using kst::test::MemDataSet;

// A grid on five score rows, shown as a window.
class GridOnRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.AddColumn("ID", ftInteger);
    ds_.AddColumn("LogInName", ftString, 13);
    int32_t id = 0;
    for (const char* name : {"Anna", "Bela", "Cili", "Dani", "Eva"}) {
      ++id;
      ds_.AddRow({MemDataSet::Bytes(&id, 4), MemDataSet::Bytes(name, std::strlen(name) + 1)});
    }
    source_.SetDataSet(&ds_);
    model_.SetDataSource(&source_);
    grid_.SetDataModel(&model_);
    grid_.setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_.resize(300, 240);
    ds_.Open();
    grid_.show();
    kst::test::RunEventsFor(10);
  }
  void TearDown() override { grid_.SetDataModel(nullptr); }

  void Mouse(QEvent::Type type, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPoint at = grid_.visualRect(model_.index(row, 1)).center();
    QMouseEvent event(type, QPointF(at), grid_.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(grid_.viewport(), &event);
  }
  void Click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, row, modifiers);
    Mouse(QEvent::MouseButtonRelease, row, modifiers);
  }
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& i : grid_.selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::string Name() { return ds_.FieldByName("LogInName").AsString(); }

  QApplication& app_ = kst::test::TestApp();  // before any widget
  MemDataSet ds_;
  TDataSource source_;
  TDataSetTableModel model_;
  TDBGrid grid_;
};

TEST_F(GridOnRows, AClickedRowIsTheDataSetsRecordAndTheDataSetsMovesAreShown) {
  EXPECT_EQ(grid_.currentIndex().row(), 0);
  EXPECT_EQ(SelectedRows(), std::vector<int>{0});
  int scrolls = 0;
  ds_.AfterScroll = [&](TDataSet&) { ++scrolls; };
  Click(3);
  EXPECT_EQ(Name(), "Dani");
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(SelectedRows(), std::vector<int>{3});

  struct Move {
    const char* what;
    std::function<void()> move;
    int row;
  };
  const Move moves[] = {
      {"Prior", [&] { ds_.Prior(); }, 2},   {"Last", [&] { ds_.Last(); }, 4},
      {"First", [&] { ds_.First(); }, 0},   {"MoveBy", [&] { ds_.MoveBy(2); }, 2},
      {"Delete", [&] { ds_.Delete(); }, 2},  // Cili went: Dani is shown in her row
  };
  for (const Move& m : moves) {
    m.move();
    EXPECT_EQ(grid_.currentIndex().row(), m.row) << m.what;
    EXPECT_EQ(SelectedRows(), std::vector<int>{m.row}) << m.what;
  }
  EXPECT_EQ(Name(), "Dani");
  ds_.Close();
  EXPECT_TRUE(SelectedRows().empty());
  ds_.Open();
  EXPECT_EQ(SelectedRows(), std::vector<int>{0});
}

TEST_F(GridOnRows, ADoubleClickOnAnotherRowEditsThatRow) {
  Mouse(QEvent::MouseButtonPress, 2);
  Mouse(QEvent::MouseButtonRelease, 2);
  Mouse(QEvent::MouseButtonDblClick, 2);
  Mouse(QEvent::MouseButtonRelease, 2);
  auto* editor = grid_.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the double click opened the cell's editor";
  ASSERT_TRUE(editor->isVisible());
  editor->setText(QStringLiteral("Cecil"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(editor, &enter);
  kst::test::RunEventsFor(10);  // the editor commits through a posted call
  EXPECT_EQ(Name(), "Cecil");
  EXPECT_EQ(ds_.RecNo(), 3);
  EXPECT_EQ(ds_.State(), dsBrowse);
}

// A post that moves the dataset (a new row taking its place in the table's
// order) while the cell's editor is being stored: the grid follows the move
// once the editor is closed, so the editor is closed once and Qt has
// nothing to complain of.
TEST_F(GridOnRows, AnEditWhosePostMovesTheDataSetClosesItsEditorOnceAndShowsTheNewRow) {
  kst::test::QtMessageLog qt;
  ds_.AfterPost = [](TDataSet& ds) { ds.Last(); };
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    Click(row);
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(&grid_, &f2);
    QPointer<QLineEdit> editor;
    for (QLineEdit* e : grid_.viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    ASSERT_NE(editor, nullptr) << "F2 opened the cell's editor";
    editor->setText(QStringLiteral("Uj%1").arg(row));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &enter);
    kst::test::RunEventsFor(10);  // the editor commits through a posted call
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(ds_.RecNo(), 5) << "the post moved the dataset";
    EXPECT_EQ(grid_.currentIndex().row(), 4) << "the grid shows where it went";
    EXPECT_EQ(SelectedRows(), std::vector<int>{4});
    EXPECT_TRUE(editor.isNull() || !editor->isVisible()) << "the editor is closed";
    EXPECT_EQ(model_.index(row, 1).data().toString(), QStringLiteral("Uj%1").arg(row));
  }
  EXPECT_TRUE(qt.messages.empty()) << qt.messages.front();
}

// An edit left by a click on another row is stored, and the clicked row is
// the one shown and the dataset's, also when the post moves the dataset.
TEST_F(GridOnRows, AnEditLeftByAClickOnAnotherRowIsStoredAndTheClickedRowShown) {
  kst::test::QtMessageLog qt;
  for (bool post_moves : {false, true}) {
    SCOPED_TRACE(post_moves);
    if (post_moves) ds_.AfterPost = [](TDataSet& ds) { ds.Last(); };
    Click(1);
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(&grid_, &f2);
    QPointer<QLineEdit> editor;
    for (QLineEdit* e : grid_.viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    ASSERT_NE(editor, nullptr);
    editor->setText(post_moves ? QStringLiteral("Bodri") : QStringLiteral("Bence"));
    Click(3);
    kst::test::RunEventsFor(10);
    EXPECT_EQ(model_.index(1, 1).data().toString(), post_moves ? QStringLiteral("Bodri") : QStringLiteral("Bence"));
    EXPECT_EQ(ds_.State(), dsBrowse);
    EXPECT_EQ(ds_.RecNo(), 4) << "the clicked row's record";
    EXPECT_EQ(grid_.currentIndex().row(), ds_.RecNo() - 1) << "the grid shows the dataset's record";
    EXPECT_EQ(SelectedRows(), std::vector<int>{ds_.RecNo() - 1});
  }
  EXPECT_TRUE(qt.messages.empty()) << qt.messages.front();
}

TEST_F(GridOnRows, RowsAddedWithControlStaySelectedAsTheRecordMoves) {
  grid_.setSelectionMode(QAbstractItemView::ExtendedSelection);
  Click(1);
  Click(3, Qt::ControlModifier);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 3}));
  EXPECT_EQ(Name(), "Dani");
  ds_.Next();  // a move of the dataset's own selects its row alone
  EXPECT_EQ(SelectedRows(), std::vector<int>{4});
}

TEST_F(GridOnRows, AMoveTheDataSetRefusesIsShownAndTheGridStaysOnItsRecord) {
  kst::test::ScriptedWindows scripted;
  kst::test::ScopedWindows scoped(scripted);
  ds_.BeforeScroll = [](TDataSet&) { throw Exception("Not now"); };
  Click(4);
  EXPECT_EQ(scripted.Exceptions, std::vector<std::string>{"Not now"});
  EXPECT_EQ(Name(), "Anna");
  EXPECT_EQ(SelectedRows(), std::vector<int>{0});
}

}  // namespace
}  // namespace platform
