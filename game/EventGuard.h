// `RunHandler`: runs an event handler as the message loop does: an exception
// that leaves the handler is shown by the application's exception display
// (the window interface's ShowException) and the program goes on. Every
// handler the game connects to a widget runs through it, and so do the
// application's event delivery and the program's entry, so no exception
// ever crosses the window toolkit's frames or ends the program unseen.
//
// A thrown value that is not a standard exception (an int, a text, a type of
// some library) is shown as a platform exception with an empty message, as
// the run-time library of the original turned such values into one.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/rtl/Exception.h"
#include "platform/rtl/WindowInterface.h"

namespace game {

template <class Handler>
void RunHandler(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    platform::Windows().ShowException(error);
  } catch (...) {
    // The end of the line for a value nothing else knows: it is shown, not
    // passed on, because passing it on through the toolkit ends the program.
    platform::Windows().ShowException(platform::Exception(std::string()));
  }
}

}  // namespace game
