// Input as a user gives it: mouse clicks and key presses sent to the real
// widgets, through the application's event delivery, so that a widget that
// is greyed out or hidden ignores them as it would ignore the user.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <string>

namespace kst::test {

// A left click at `at` (the widget's centre when null) of `widget`.
inline void ClickAt(QWidget& widget, QPoint at = QPoint(-1, -1)) {
  if (at == QPoint(-1, -1)) at = widget.rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
  }
}

// A click on the cell of `row`, `column` of `view`.
inline void ClickCell(QAbstractItemView& view, int row, int column) {
  ClickAt(*view.viewport(), view.visualRect(view.model()->index(row, column)).center());
}

// A click on the tab `index` of `tabs`.
inline void ClickTab(QTabWidget& tabs, int index) {
  QTabBar& bar = *tabs.findChild<QTabBar*>();
  ClickAt(bar, bar.tabRect(index).center());
}

// One key pressed and released on `widget`, with the text it types.
inline void PressKey(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(&widget, &release);
}

// Types `text` (letters, digits, blanks and '_') into `widget` key by key.
inline void TypeText(QWidget& widget, const QString& text) {
  for (QChar c : text) {
    int key = Qt::Key_unknown;
    const QChar upper = c.toUpper();
    if (upper >= QLatin1Char('A') && upper <= QLatin1Char('Z')) key = Qt::Key_A + (upper.unicode() - 'A');
    if (c.isDigit()) key = Qt::Key_0 + c.digitValue();
    if (c == QLatin1Char('_')) key = Qt::Key_Underscore;
    if (c == QLatin1Char(' ')) key = Qt::Key_Space;
    PressKey(widget, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
  }
}

// Chooses `text` in a closed combo box with the arrow keys, as a user who
// steps through the list does; false when the list has no such item.
inline bool ChooseWithKeys(QComboBox& combo, const QString& text) {
  const int wanted = combo.findText(text);
  if (wanted < 0) return false;
  for (int guard = combo.count() + 1; combo.currentIndex() != wanted && guard > 0; --guard)
    PressKey(combo, combo.currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
  return combo.currentIndex() == wanted;
}

// The names of the buttons inside `widget` that can be pressed now, in their
// order, separated by blanks.
inline std::string EnabledButtons(QWidget& widget) {
  std::string names;
  for (QPushButton* button : widget.findChildren<QPushButton*>()) {
    if (!button->isEnabled()) continue;
    if (!names.empty()) names += ' ';
    names += button->objectName().toStdString();
  }
  return names;
}

}  // namespace kst::test
