// `ShowCustomMessage`: the skin pack's custom message dialog: a caption, a
// text, a picture beside it and the OK button only. It runs modally on the
// UI thread and returns when OK (or Esc, or the close box) ends it.
//
// A test installs a hook with SetMessageHook: it is called with each box once
// the box's modal loop runs, and is expected to read what it needs and end
// the box (a click on OK), as a user would.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace platform {

void ShowCustomMessage(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image);

using TMessageHook = std::function<void(QMessageBox& box)>;
// Installs `hook` (an empty one removes it) and answers the one before.
TMessageHook SetMessageHook(TMessageHook hook);

}  // namespace platform
