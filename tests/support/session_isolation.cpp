#include "tests/support/session_isolation.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace test_support {
namespace {

// Plain storage: it is set before the dynamic initialisation of this file's other objects.
char g_runtimeDir[64];

// How a program finds the user's display, compositor, window manager, bus or desktop, and the
// demo's own choices of window system and output, which a test sets where it means them.
const char* const SESSION_VARIABLES[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "SWAYSOCK", "I3SOCK",
    "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
    "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "XDG_SESSION_ID",
    "DESKTOP_SESSION", "GNOME_SETUP_DISPLAY", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
    "XCURSOR_THEME", "XCURSOR_SIZE", "XCURSOR_PATH", "XMODIFIERS", "GTK_MODULES",
    "SESSION_MANAGER", "QUORVANE_PLATFORM", "QUORVANE_OUTPUT"};

} // namespace

void isolateFromDesktopSession() {
    if (std::getenv(ISOLATED_MARKER))
        return;
    for (const char* name : SESSION_VARIABLES)
        unsetenv(name);
    char dir[] = "/tmp/quorvane-session-XXXXXX";
    static_assert(sizeof dir <= sizeof g_runtimeDir);
    if (mkdtemp(dir)) {
        chmod(dir, 0700);
        std::strcpy(g_runtimeDir, dir);
        setenv("XDG_RUNTIME_DIR", dir, 1);
        // A bus socket where no bus listens: no autolaunch, and an immediate "no such file".
        setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + dir + "/bus").c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus", 1);
    }
    setenv(ISOLATED_MARKER, "1", 1);
}

std::string privateRuntimeDirectory() { return g_runtimeDir; }

void removePrivateRuntimeDirectory() {
    if (!g_runtimeDir[0])
        return;
    std::error_code ignored;
    std::filesystem::remove_all(g_runtimeDir, ignored);
    g_runtimeDir[0] = '\0';
}

} // namespace test_support
