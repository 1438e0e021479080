// `RunHandler`: runs an event handler as the message loop does: an exception
// that leaves the handler is shown by the application's exception display
// (the window interface's ShowException) and the program goes on. Every
// handler the game connects to a widget runs through it, so no exception
// ever crosses the window toolkit's frames.
#pragma once

#include <exception>
#include <utility>

#include "platform/rtl/WindowInterface.h"

namespace game {

template <class Handler>
void RunHandler(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    platform::Windows().ShowException(error);
  }
}

}  // namespace game
