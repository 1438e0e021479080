// `TPictureView`: a picture control of a fixed size that shows an image
// scaled to fit and reports clicks, the stand-in for the effects pack's and
// the skin pack's image controls.
#pragma once

#include <QImage>
#include <QLabel>
#include <functional>

namespace platform {

class TPictureView : public QLabel {
 public:
  explicit TPictureView(QWidget* parent = nullptr);

  // A null image clears the control.
  void SetPicture(const QImage& image);
  const QImage& Picture() const { return picture_; }

  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdatePixmap();
  QImage picture_;
};

}  // namespace platform
