#include "tests/support/wayland_desktop.h"

#include "tests/support/shell.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

bool installed(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string whereIs(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
    return "";
}

bool verbose() {
    return getenv("QUORVANE_TEST_VERBOSE") != nullptr;
}

} // namespace

const char* waylandDesktopName(WaylandDesktopKind kind) {
    return kind == WaylandDesktopKind::Gnome ? "Gnome" : "Kde";
}

WaylandDesktop::WaylandDesktop(WaylandDesktopKind kind, int width, int height, double scale)
    : m_kind(kind), m_width(width), m_height(height), m_scale(scale) {
    const char* compositor = kind == WaylandDesktopKind::Gnome ? "mutter" : "kwin_wayland";
    for (const char* tool : {"Xvfb", "dbus-run-session", compositor})
        if (!installed(tool)) {
            m_missing = tool;
            return;
        }
    char dir[] = "/tmp/quorvane-desktop-XXXXXX";
    if (!mkdtemp(dir)) {
        m_failure = std::string("no runtime directory: ") + std::strerror(errno);
        return;
    }
    m_runtimeDir = dir;
    chmod(dir, 0700);
    m_server = std::make_unique<XServer>(width, height);
    if (!m_server->running()) {
        m_failure = "Xvfb did not start";
        return;
    }
    std::vector<std::string> argv = {"dbus-run-session", "--"};
    std::vector<std::string> environment = {"DISPLAY=" + m_server->display()};
    if (kind == WaylandDesktopKind::Gnome) {
        // mutter's nested back end shows its dummy monitor in one X window; --no-x11: the
        // program under test is a native client, and XWayland would only slow the start. A
        // fractional scale needs GNOME's experimental framebuffer scaling, a setting in the
        // session's own dconf (the bus activates the service).
        std::string settings;
        if (scale != std::floor(scale))
            settings += "gsettings set org.gnome.mutter experimental-features "
                        "\"['scale-monitor-framebuffer']\" && ";
        argv.insert(
            argv.end(),
            {"sh", "-c",
             settings + "exec mutter --wayland --nested --no-x11 --wayland-display " + m_socket});
        char scaleText[32];
        std::snprintf(scaleText, sizeof scaleText, "%g", scale);
        environment.push_back("MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(width) + "x" +
                              std::to_string(height));
        environment.push_back(std::string("MUTTER_DEBUG_DUMMY_MONITOR_SCALES=") + scaleText);
    } else {
        // The installed binary carries file capabilities (CAP_SYS_RESOURCE), which a container
        // cannot grant: exec fails. A copy carries none; it keeps the name, which KWin's own Qt
        // platform plugin insists on.
        const std::string copy = m_runtimeDir + "/kwin_wayland";
        std::error_code error;
        if (!std::filesystem::copy_file(whereIs("kwin_wayland"), copy, error)) {
            m_failure = "cannot copy kwin_wayland: " + error.message();
            return;
        }
        chmod(copy.c_str(), 0755);
        // Its sizes are logical: the X window is width x height physical pixels.
        char scaleText[32];
        std::snprintf(scaleText, sizeof scaleText, "%g", scale);
        argv.insert(argv.end(),
                    {copy, "--x11-display", m_server->display(), "--width",
                     std::to_string(static_cast<int>(std::lround(width / scale))), "--height",
                     std::to_string(static_cast<int>(std::lround(height / scale))), "--scale",
                     scaleText, "--socket", m_socket, "--no-lockscreen"});
        environment.push_back("QT_QPA_PLATFORM=wayland");
    }
    const char* path = getenv("PATH");
    environment.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    environment.push_back("HOME=" + m_runtimeDir);
    environment.push_back("XDG_RUNTIME_DIR=" + m_runtimeDir);
    m_group =
        spawnGroupLeader(argv, environment, verbose() ? ProcessOutput::Inherit : ProcessOutput::Log,
                         m_runtimeDir + "/log");
    if (m_group < 0) {
        m_failure = std::string("fork: ") + std::strerror(errno);
        return;
    }
    waitUntilUp(30000);
}

WaylandDesktop::~WaylandDesktop() {
    stop();
    m_server.reset();
    if (!m_runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtimeDir, ignored);
    }
}

const std::string& WaylandDesktop::xDisplay() const {
    static const std::string none;
    return m_server ? m_server->display() : none;
}

// Until the socket answers with an output of the physical size asked for, or the compositor
// ended.
bool WaylandDesktop::waitUntilUp(int timeoutMs) {
    bool ended = false;
    const bool up = waitUntil(
        [&] {
            int status;
            if (waitpid(m_group, &status, WNOHANG) == m_group) {
                ended = true;
                return true;
            }
            const std::string socket = m_runtimeDir + "/" + m_socket;
            return access(socket.c_str(), F_OK) == 0 &&
                   waylandOutputReady(socket, m_width, m_height, 0);
        },
        milliseconds(timeoutMs), 25ms);
    if (ended)
        m_group = -1;
    if (ended || !up) {
        m_failure = std::string(waylandDesktopName(m_kind)) +
                    (ended ? " ended at start:\n" : " did not come up in time:\n") + log();
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> WaylandDesktop::environment() const {
    return {{"XDG_RUNTIME_DIR", m_runtimeDir}, {"WAYLAND_DISPLAY", m_socket}};
}

std::string WaylandDesktop::log() const {
    std::ifstream in(m_runtimeDir + "/log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

Image WaylandDesktop::screenshot() const {
    if (!m_server)
        return {};
    XClient screen(m_server->display());
    return screen.connected() ? screen.screenshot() : Image{};
}

void WaylandDesktop::kill() {
    if (m_group <= 0)
        return;
    // The whole group: dbus-run-session passes no signal on, and the compositor is its child.
    ::kill(-m_group, SIGKILL);
    int status;
    waitpid(m_group, &status, 0);
    m_group = -1;
}

void WaylandDesktop::stop() {
    if (m_group <= 0)
        return;
    ::kill(-m_group, SIGTERM);
    int status;
    const bool ended =
        waitUntil([&] { return waitpid(m_group, &status, WNOHANG) == m_group; }, 5000ms, 10ms);
    // What the leader left behind (the bus, a compositor slow to end) goes too.
    ::kill(-m_group, SIGKILL);
    if (!ended)
        waitpid(m_group, &status, 0);
    m_group = -1;
}

} // namespace test_support
