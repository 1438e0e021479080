// Records every custom message box and question (platform/ui/MessageBox.h)
// shown while it lives and ends each as a user would, so that tests of
// windows can check which messages came and in what order: with the button
// whose text is next in Answers, else with OK, else as Esc does.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>
#include <deque>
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
      if (!Answers.empty()) {
        const QString answer = QString::fromStdString(Answers.front());
        Answers.pop_front();
        for (QAbstractButton* b : box.buttons()) {
          if (b->text() == answer) return b->click();
        }
        ADD_FAILURE() << "no button " << answer.toStdString() << " in " << box.text().toStdString();
      }
      if (box.button(QMessageBox::Ok) != nullptr) return box.button(QMessageBox::Ok)->click();
      if (box.escapeButton() != nullptr) return box.escapeButton()->click();
      box.reject();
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
  // The texts (UTF-8) of the buttons to press, one per box, in order.
  std::deque<std::string> Answers;

 private:
  platform::TMessageHook previous_;
};

}  // namespace kst::test
