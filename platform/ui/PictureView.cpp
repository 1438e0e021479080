/*
 * Shows a stored image fitted to the control. SetPicture keeps the original in picture_, and
 * UpdatePixmap builds the shown pixmap from it again on every resize, so repeated resizing always
 * scales the original rather than an already scaled copy. Left clicks call OnClick when it is set.
 */
#include "platform/ui/PictureView.h"

#include <QMouseEvent>
#include <QPixmap>

namespace platform {

TPictureView::TPictureView(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setScaledContents(false);
}

void TPictureView::SetPicture(const QImage& image) {
  picture_ = image;
  UpdatePixmap();
}

// The image keeps its aspect ratio and is centred. For example, a 200×100 image in a 100×100
// control shows as 100×50. An image already the control's size is used unscaled.
void TPictureView::UpdatePixmap() {
  if (picture_.isNull()) {
    clear();
    return;
  }
  setPixmap(QPixmap::fromImage(picture_.size() == size()
                                   ? picture_
                                   : picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TPictureView::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && OnClick) OnClick();
}

void TPictureView::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdatePixmap();
}

}  // namespace platform
