// Records the messages Qt writes to standard error (its warnings about
// misuse, such as an item view asked to close an editor it does not hold)
// while it lives, so that a test can show that driving a window made Qt
// complain of nothing. Only one may live at a time; the handler before it
// comes back when it goes.
#pragma once

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace kst::test {

class QtMessageLog {
 public:
  QtMessageLog() {
    current_ = this;
    previous_ = qInstallMessageHandler(&Record);
  }
  ~QtMessageLog() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QtMessageLog(const QtMessageLog&) = delete;
  QtMessageLog& operator=(const QtMessageLog&) = delete;

  // The messages, in order, that hold `part`.
  std::vector<std::string> Containing(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& message : messages)
      if (message.find(part) != std::string::npos) found.push_back(message);
    return found;
  }

  std::vector<std::string> messages;

 private:
  static void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (current_ != nullptr) current_->messages.push_back(text.toStdString());
  }

  static inline QtMessageLog* current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace kst::test
