// `AtExit`: runs a clean-up step when a scope ends, also when an exception
// passes.
//
// Clean-up steps give back locks and commit, so they can fail: a failure
// while the scope ends normally goes to the caller; while another exception
// passes, that first one is the one to report and the step's is dropped.
#pragma once

#include <exception>
#include <utility>

namespace kst {

template <class F>
class AtExit {
 public:
  explicit AtExit(F f) : f_(std::move(f)), exceptions_(std::uncaught_exceptions()) {}
  ~AtExit() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      f_();
      return;
    }
    try {
      f_();
    } catch (...) {
      // The exception already passing is reported.
    }
  }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F f_;
  int exceptions_;
};

}  // namespace kst
