// Keeps a test binary out of the machine's own desktop session. Before anything else runs, the
// variables through which a program finds a display, a compositor, a session bus or the user's
// desktop are cleared, XDG_RUNTIME_DIR becomes a private directory of the binary's own, and the
// session bus is named explicitly as a socket in it that nobody serves: libdbus and GDBus then
// fail at once instead of autolaunching a dbus-daemon (dbus-launch --autolaunch) that would
// outlive the test. Sessions that need a bus (mutter, KWin) start their own (dbus-run-session).
#pragma once

#include <string>

namespace test_support {

// Does the above once per process tree: a test binary started by an isolated one (a child run
// of the same binary, in the environment its parent chose for it) keeps what it was given.
void isolateFromDesktopSession();

// The private runtime directory made by isolateFromDesktopSession(), removed at exit; empty
// in a child that kept its parent's environment.
std::string privateRuntimeDirectory();

// Removes the private runtime directory (at the end of the process).
void removePrivateRuntimeDirectory();

// Set in an isolated process: its children keep the environment they are given.
const char* const ISOLATED_MARKER = "QUORVANE_TEST_ISOLATED";

} // namespace test_support
