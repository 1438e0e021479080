// `EnsureRuntimeDir`: gives Qt a private runtime folder when the process has
// none, so that a program started outside a desktop session (under Xvfb,
// from a service, over ssh) starts as quietly as one started inside it.
//
// A desktop session sets XDG_RUNTIME_DIR to a folder only its user may
// enter; without it Qt warns on standard error and makes one of its own.
// This makes the folder itself, as the session would: "runtime-<uid>" in the
// temporary folder (TMPDIR, else /tmp), owned by the user with mode 0700,
// and sets XDG_RUNTIME_DIR to it. A folder of that name that is the user's
// own is taken (its mode set to 0700); one that is not (another user's, a
// link, a file) is left alone and a new private folder with a unique name
// is made instead.
//
// Call it before the QApplication is made: Qt reads the variable while it
// starts. A variable already set is left as it is. Answers the folder, or
// an empty string when none could be made (Qt then warns and goes on).
#pragma once

#include <string>

namespace platform {

std::string EnsureRuntimeDir();

}  // namespace platform
