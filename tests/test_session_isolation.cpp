// The tests keep out of the machine's own desktop session (tests/support/session_isolation.h):
// what a test starts finds no session bus of the machine's, cannot autolaunch one, and sees the
// binary's own display and runtime directory instead of the user's.
#include "tests/support/session_isolation.h"
#include "tests/support/shell.h"
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using test_support::runCommand;

TEST(SessionIsolation, NoSessionBusIsReachedOrStarted) {
    ASSERT_EQ(0, runCommand("command -v dbus-send").status) << "dbus-send is not installed";
    // A bus call as any library would make it; with no address set libdbus would autolaunch a
    // bus on this binary's display (dbus-x11), which would then outlive the test.
    const test_support::CommandResult call =
        runCommand("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                   "/org/freedesktop/DBus org.freedesktop.DBus.GetId");
    EXPECT_NE(0, call.status) << "a program the tests start reached a session bus: " << call.output;
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(nullptr, address) << "no bus named: libdbus autolaunches one";
    EXPECT_EQ("unix:path=" + test_support::privateRuntimeDirectory() + "/bus",
              std::string(address));
}

TEST(SessionIsolation, ProgramsSeeTheBinarysOwnDisplayAndRuntimeDirectory) {
    const test_support::CommandResult env = runCommand(
        "printf '%s|%s|%s|%s' \"$DISPLAY\" \"${WAYLAND_DISPLAY-unset}\" \"$XDG_RUNTIME_DIR\" "
        "\"${XDG_CURRENT_DESKTOP-unset}\"");
    const std::string runtime = test_support::privateRuntimeDirectory();
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(test_support::defaultServer().display() + "|unset|" + runtime + "|unset", env.output)
        << "DISPLAY|WAYLAND_DISPLAY|XDG_RUNTIME_DIR|XDG_CURRENT_DESKTOP as a started program sees "
           "them";
    struct stat info = {};
    ASSERT_EQ(0, stat(runtime.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777) << "the runtime directory is not private";
    EXPECT_EQ(getuid(), info.st_uid);
}

} // namespace
