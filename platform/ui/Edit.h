// `TEdit`: a one-line text edit whose maximum length limits what the user
// types, as an edit's MaxLength does on the original platform: typing stops
// at the limit and a paste that would pass it is refused, while a text the
// program puts in with setText (a proposed name, a log) shows whole however
// long it is. The user can shorten such a text but not lengthen it.
//
// Qt's own maximum length would cut the program's texts at the limit, so
// the limit is kept by a validator of the edit's own instead, and Qt's stays
// unlimited. setText hides QLineEdit's: set the text through a TEdit (not
// through a QLineEdit pointer or a signal connected to QLineEdit::setText),
// or an over-long text set by the program leaves the next keystroke
// unchecked.
#pragma once

#include <QLineEdit>

namespace platform {

class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* parent = nullptr);

  // 0: no limit.
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int max_length) { max_length_ = max_length; }

  void setText(const QString& text);

 private:
  class Limit;

  int max_length_ = 0;
  // The length of the text as it stands, before a change being validated.
  qsizetype shown_length_ = 0;
  bool setting_ = false;  // setText runs: the text is the program's
};

}  // namespace platform
