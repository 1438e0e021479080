// Records every custom message box (platform/ui/MessageBox.h) shown while it
// lives and closes each with OK, as a user would, so that tests of windows
// can check which messages came and in what order.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <string>
#include <vector>

#include "platform/ui/MessageBox.h"
#include "platform/ui/QtText.h"

namespace kst::test {

class MessageRecorder {
 public:
  struct Shown {
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
    std::vector<std::string> buttons;
    bool has_image = false;
  };

  MessageRecorder() {
    previous_ = platform::SetMessageHook([this](QMessageBox& box) {
      Shown s;
      s.caption = box.windowTitle().toStdString();
      s.text = box.text().toStdString();
      for (QAbstractButton* b : box.buttons()) s.buttons.push_back(b->text().toStdString());
      s.has_image = !box.iconPixmap().isNull();
      shown.push_back(std::move(s));
      box.button(QMessageBox::Ok) != nullptr ? box.button(QMessageBox::Ok)->click() : box.reject();
    });
  }
  ~MessageRecorder() { platform::SetMessageHook(std::move(previous_)); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // The texts shown, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Shown& s : shown) texts.push_back(s.text);
    return texts;
  }

  std::vector<Shown> shown;

 private:
  platform::TMessageHook previous_;
};

}  // namespace kst::test
