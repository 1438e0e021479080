// `NewFileDialog`: the program's file dialog for choosing a file to open or
// to write, the stand-in for the platform's open and save dialogs.
//
// It is always Qt's own dialog, never the desktop's, whose language and look
// the program does not choose. It opens in the detail view, and writes the
// size, type and date columns in the application's default locale
// (QLocale::setDefault): Qt's file model writes sizes and dates in the
// system's locale, which on a machine without the program's language
// installed is not the program's. It comes up wide enough for every column's
// title and a date to show whole, and for the places list to show its names.
//
// Qt's texts (titles of columns, buttons, labels) come from the translators
// the application installed.
#pragma once

#include <QFileDialog>
#include <QString>
#include <memory>

namespace platform {

// `save` false: an existing file to open; true: a file to write, an existing
// one or a new name, without Qt's own replace question (the caller asks its
// own). `filter` is Qt's filter text ("Jpeg (*.jpg)"). The dialog starts in
// the current folder; run it with exec() and read selectedFiles().
std::unique_ptr<QFileDialog> NewFileDialog(QWidget* parent, const QString& title, const QString& filter, bool save);

}  // namespace platform
