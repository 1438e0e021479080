// `TFAboutUs`: the small About box with the product name, the customer, the
// program's version and the maker's two links. It is shaped (rounded),
// semi-transparent and stays on top; it is shown without a modal loop from
// the game window, so the game goes on behind it, and a click on it hides
// it without touching the game.
#pragma once

#include <QWidget>

class QLabel;

namespace game {

class TFAboutUs : public QWidget {
 public:
  TFAboutUs();

  QLabel* Label1;  // product name
  QLabel* Label2;  // credit
  QLabel* Label5;  // customer
  QLabel* Label6;  // "Version:"
  QLabel* Label7;  // version
  QLabel* Label3;  // the maker's web address
  QLabel* Label4;  // the maker's e-mail address

  // Places the box and shows the program's version.
  void FormActivate();
  void AboutClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace game
