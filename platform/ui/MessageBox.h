// `ShowCustomMessage`: the skin pack's custom message dialog: a caption, a
// text, a picture beside it and the OK button only. It runs modally on the
// UI thread and returns when OK (or Esc, or the close box) ends it.
//
// `ShowCustomQuestion`: the same dialog with buttons of the caller's own
// texts (a program's language), in order: the first is the default button,
// the last answers Esc and the close box. It answers the index of the button
// that ended it.
//
// A test installs a hook with SetMessageHook: it is called with each box once
// the box's modal loop runs, and is expected to read what it needs and end
// the box (a click on a button, or a reject), as a user would.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

namespace platform {

void ShowCustomMessage(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image);

int ShowCustomQuestion(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image,
                       const QStringList& buttons);

using TMessageHook = std::function<void(QMessageBox& box)>;
// Installs `hook` (an empty one removes it) and answers the one before.
TMessageHook SetMessageHook(TMessageHook hook);

}  // namespace platform
