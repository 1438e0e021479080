#include "platform/ui/Edit.h"

#include <QValidator>

namespace platform {

// Refuses a typed change that makes the text longer than the limit, unless
// the text already was longer (then only shortening passes).
class TEdit::Limit : public QValidator {
 public:
  explicit Limit(TEdit& edit) : QValidator(&edit), edit_(edit) {}

  State validate(QString& input, int&) const override {
    if (edit_.setting_ || edit_.max_length_ <= 0) return Acceptable;
    if (input.size() <= edit_.max_length_ || input.size() < edit_.shown_length_) return Acceptable;
    return Invalid;
  }

 private:
  TEdit& edit_;
};

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // Every change that stands, typed or set, is seen here after validation.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { shown_length_ = text.size(); });
  setValidator(new Limit(*this));
}

void TEdit::setText(const QString& text) {
  setting_ = true;
  QLineEdit::setText(text);
  setting_ = false;
}

}  // namespace platform
