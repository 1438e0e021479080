// `TFAboutUs`: the small About box with the product name, the customer and
// the program's version; a click on it hides it.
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

  void AboutClick();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace game
