/*
 * Brings up an X server, window manager or Wayland compositor for a test, and takes it down again.
 * The constructor checks the needed programs, creates a runtime directory and follows one of three
 * start paths, which launch processes and poll until a window manager answers over X. Problems are
 * stored as text instead of thrown, so a caller looks at the missing tool and the failure before
 * using the object. The process group id is shared state: launching sets it, a poll that finds the
 * leader dead resets it to -1, and the destructor signals it only when positive. Running programs
 * and taking screenshots rely on the display and socket names found during the start.
 */
#include "tests/support/desktop.h"

#include "tests/support/shell.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

using namespace std::chrono_literals;

bool installed(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    // Empty PATH entries are skipped, although a shell would read them as the current directory.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The constructor checks these in order and reports the first one absent. Sway has a headless back
// end of its own and so needs no Xvfb.
std::vector<std::string> toolsOf(DesktopKind kind) {
    switch (kind) {
    case DesktopKind::Bare:
        return {"Xvfb"};
    case DesktopKind::Openbox:
        return {"Xvfb", "openbox", "wmctrl"};
    case DesktopKind::I3:
        return {"Xvfb", "i3", "i3-msg"};
    case DesktopKind::Mutter:
        return {"Xvfb", "mutter", "dbus-run-session", "wmctrl"};
    case DesktopKind::KWin:
        return {"Xvfb", "kwin_x11", "dbus-run-session", "wmctrl"};
    case DesktopKind::Weston:
        return {"Xvfb", "weston", "Xwayland"};
    case DesktopKind::Sway:
        return {"sway", "swaymsg", "grim", "wtype", "Xwayland", "xhost", "setpriv"};
    }
    return {};
}

// Presence alone counts: even an empty value turns it on.
bool verbose() {
    return getenv("QUORVANE_TEST_VERBOSE") != nullptr;
}

// On failure *text is left as it was, so callers that poll start from an empty string.
bool readFile(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// _NET_SUPPORTING_WM_CHECK on the root, pointing at a window that points at itself.
bool windowManagerUp(const std::string& display) {
    // A failed connection just means "not yet": the polling callers try again with a new
    // connection.
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    // Yields 0 when the property is absent, has another type or does not hold exactly one window.
    // Xlib returns 32-bit items as an array of long, hence the cast to unsigned long even where
    // long has 64 bits.
    auto windowProperty = [d](Window w) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            found = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return found;
    };
    // The window named on the root may already be gone, and reading from it then raises BadWindow,
    // on which Xlib's default handler ends the process. The handler applies to the whole process,
    // not to this connection.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window check = windowProperty(DefaultRootWindow(d));
    bool up = check && windowProperty(check) == check;
    XCloseDisplay(d);
    return up;
}

} // namespace

const char* desktopName(DesktopKind kind) {
    switch (kind) {
    case DesktopKind::Bare:
        return "Bare";
    case DesktopKind::Openbox:
        return "Openbox";
    case DesktopKind::I3:
        return "I3";
    case DesktopKind::Mutter:
        return "Mutter";
    case DesktopKind::KWin:
        return "KWin";
    case DesktopKind::Weston:
        return "Weston";
    case DesktopKind::Sway:
        return "Sway";
    }
    return "?";
}

// A missing tool returns before anything is created, which leaves the destructor nothing to clean
// up.
Desktop::Desktop(DesktopKind kind, int width, int height) : m_kind(kind) {
    for (const std::string& tool : toolsOf(kind))
        if (!installed(tool)) {
            m_missing = tool;
            return;
        }
    // mkdtemp writes the final name over the X characters, so this must be a writable array. The
    // directory is created with access for its owner only.
    char dir[] = "/tmp/quorvane-desktop-XXXXXX";
    if (!mkdtemp(dir)) {
        m_failure = "no runtime directory";
        return;
    }
    m_runtimeDir = dir;
    switch (kind) {
    case DesktopKind::Weston:
        startWeston(width, height);
        break;
    case DesktopKind::Sway:
        startSway(width, height);
        break;
    default:
        startX11(width, height);
        break;
    }
}

Desktop::~Desktop() {
    // The test matters: with m_group at -1, the negated value would be 1 and the signal would go
    // to process 1.
    if (m_group > 0) {
        ::kill(-m_group, SIGTERM);
        int status;
        bool ended = false;
        // Gives the leader up to 300 x 10 ms = 3 s to end by itself before the group is killed.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(m_group, &status, WNOHANG) == m_group;
            if (!ended)
                std::this_thread::sleep_for(10ms);
        }
        ::kill(-m_group, SIGKILL); // what the leader left behind (dbus-daemon, XWayland)
        // SIGKILL cannot be ignored, so this blocking wait is short; it collects the leader so
        // that no zombie remains.
        if (!ended)
            waitpid(m_group, &status, 0);
    }
    // The server goes after its clients and before the directory is removed. For sway it is null
    // and this does nothing.
    m_server.reset();
    if (!m_runtimeDir.empty()) {
        // The error_code overload keeps a file that cannot be removed from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_runtimeDir, ignored);
    }
}

// Starts the window manager or compositor as the leader of a process group of its own, with
// only the environment given (PATH kept).
bool Desktop::startProcess(std::vector<std::string> argv, std::vector<std::string> environment) {
    const char* path = getenv("PATH");
    environment.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    // A home inside the runtime directory keeps the user's own settings out of the test, and
    // whatever is written there disappears with the directory.
    environment.push_back("HOME=" + m_runtimeDir);
    environment.push_back("XDG_RUNTIME_DIR=" + m_runtimeDir);
    const pid_t pid =
        spawnGroupLeader(argv, environment, verbose() ? ProcessOutput::Inherit : ProcessOutput::Log,
                         m_runtimeDir + "/log");
    if (pid < 0) {
        m_failure = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // Success means only that the process was launched; the callers wait for it to become usable.
    m_group = pid;
    return true;
}

// Call it only after startProcess has succeeded, since an m_group of -1 is read here as an early
// end.
bool Desktop::waitForWindowManager(const std::string& display, int timeoutMs) {
    bool up = waitUntil(
        [&] {
            int status;
            // A match means the leader has ended and has now been reaped, so its id must not be
            // signalled or waited for again. Returning true merely stops the polling.
            if (m_group > 0 && waitpid(m_group, &status, WNOHANG) == m_group) {
                m_group = -1;
                return true;
            }
            return windowManagerUp(display);
        },
        milliseconds(timeoutMs), 25ms);
    // Tested before the result, because up is also true when the process died.
    if (m_group < 0) {
        std::string log;
        readFile(m_runtimeDir + "/log", &log);
        m_failure = std::string(desktopName(m_kind)) + " ended at start:\n" + log;
        return false;
    }
    if (!up)
        m_failure = std::string(desktopName(m_kind)) + " did not come up";
    return up;
}

void Desktop::startX11(int width, int height) {
    m_server = std::make_unique<XServer>(width, height, m_kind == DesktopKind::Openbox);
    if (!m_server->running()) {
        m_failure = "Xvfb did not start";
        return;
    }
    m_display = m_userDisplay = m_server->display();
    if (m_kind == DesktopKind::Bare)
        return;
    // No process is started here for openbox: the XServer object was asked for it, m_group stays
    // -1, and one check without polling decides.
    if (m_kind == DesktopKind::Openbox) {
        if (!m_server->hasWindowManager() || !windowManagerUp(m_display))
            m_failure = "openbox did not come up";
        return;
    }
    const std::string display = "DISPLAY=" + m_display;
    bool started = false;
    if (m_kind == DesktopKind::I3) {
        const std::string config = m_runtimeDir + "/i3.config";
        // i3 recognises the first line as the mark of its current config format. The temporary
        // stream closes at the end of the statement, so the file is complete before i3 starts.
        std::ofstream(config) << "# i3 config file (v4)\nfocus_follows_mouse no\n";
        started = startProcess({"i3", "-c", config}, {display});
    } else if (m_kind == DesktopKind::Mutter) {
        // The environment names no session bus, so dbus-run-session supplies a private one and
        // becomes the group leader in place of mutter.
        started = startProcess(
            {"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"}, {display});
    } else if (m_kind == DesktopKind::KWin) {
        started = startProcess({"dbus-run-session", "--", "kwin_x11", "--replace"},
                               {display, "QT_QPA_PLATFORM=xcb", "KDE_DEBUG=0"});
    }
    if (started)
        waitForWindowManager(m_display, 30000);
}

// Weston's headless back end has no seat, so no window there could ever have the keyboard focus
// (and the program, never active, would never draw); its X11 back end in an Xvfb of its own has
// the Xvfb's keyboard and mouse as its seat, which XTest drives as a user's.
void Desktop::startWeston(int width, int height) {
    m_server = std::make_unique<XServer>(width, height);
    if (!m_server->running()) {
        m_failure = "Xvfb did not start";
        return;
    }
    m_userDisplay = m_server->display();
    // A fixed name cannot clash between tests, because the socket lies in this object's own
    // runtime directory.
    m_waylandSocket = "wayland-quorvane";
    const std::string log = m_runtimeDir + "/weston.log";
    if (!startProcess({"weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland",
                       "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                       "--socket=" + m_waylandSocket, "--log=" + log},
                      {"DISPLAY=" + m_userDisplay}))
        return;
    // "xserver listening on display :N" once XWayland's sockets are up.
    std::string display;
    waitUntil(
        [&] {
            std::string text;
            size_t at;
            if (readFile(log, &text) &&
                (at = text.find("listening on display ")) != std::string::npos) {
                // From "listening on display :1" followed by a newline, this cuts out ":1".
                size_t start = at + std::strlen("listening on display ");
                display = text.substr(start, text.find_first_of("\n ", start) - start);
            }
            return !display.empty();
        },
        30s, 25ms);
    if (display.empty()) {
        std::string text;
        readFile(log, &text);
        m_failure = "weston did not start XWayland:\n" + text;
        return;
    }
    m_display = display;
    // XWayland starts on the first connection, and weston's window manager with it.
    waitForWindowManager(m_display, 30000);
}

// sway refuses to run as root: it runs as nobody in a runtime directory of nobody's, and lets
// root's clients into its XWayland (xhost, run by sway as nobody).
void Desktop::startSway(int width, int height) {
    passwd* nobody = getpwnam("nobody");
    if (!nobody || chown(m_runtimeDir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        m_failure = "cannot hand the runtime directory to nobody";
        return;
    }
    const std::string config = m_runtimeDir + "/sway.config";
    {
        std::ofstream out(config);
        // xhost runs first, so root is already admitted when the display name appears. Writing to
        // display.new and renaming it means the poll below never reads a half-written file.
        out << "xwayland force\n"
            << "output HEADLESS-1 resolution " << width << "x" << height << "\n"
            << "exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo \"$DISPLAY\" > "
               "\"$XDG_RUNTIME_DIR/display.new\" && mv \"$XDG_RUNTIME_DIR/display.new\" "
               "\"$XDG_RUNTIME_DIR/display\"'\n";
    }
    // The file belongs to the user running the test and sway reads it as nobody, so it must be
    // readable whatever the umask.
    chmod(config.c_str(), 0644);
    if (!startProcess(
            {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c",
             config},
            {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"}))
        return;
    std::string display;
    bool up = waitUntil(
        [&] {
            int status;
            if (m_group > 0 && waitpid(m_group, &status, WNOHANG) == m_group) {
                m_group = -1;
                return true;
            }
            if (!readFile(m_runtimeDir + "/display", &display))
                return false;
            // echo ends the name with a newline, which XOpenDisplay would not accept: ":0\n"
            // becomes ":0".
            while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
                display.pop_back();
            return !display.empty() && windowManagerUp(display);
        },
        30s, 25ms);
    if (m_group < 0 || !up) {
        std::string log;
        readFile(m_runtimeDir + "/log", &log);
        m_failure = "sway did not come up:\n" + log;
        return;
    }
    m_display = display;
    // sway picks its socket names itself, so they are looked up in the directory once it is
    // running.
    if (DIR* dir = opendir(m_runtimeDir.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "sway-ipc.", 9) == 0)
                m_swaySocket = m_runtimeDir + "/" + entry->d_name;
        closedir(dir);
    }
    if (DIR* dir = opendir(m_runtimeDir.c_str())) {
        // Takes "wayland-1" and passes over "wayland-1.lock". The bare name is enough, as
        // WAYLAND_DISPLAY is resolved against XDG_RUNTIME_DIR, while SWAYSOCK needs the full path.
        while (dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "wayland-", 8) == 0 &&
                !std::strstr(entry->d_name, ".lock"))
                m_waylandSocket = entry->d_name;
        closedir(dir);
    }
    if (m_swaySocket.empty() || m_waylandSocket.empty())
        m_failure = "sway's sockets are missing";
}

// The output is all of standard output followed by all of standard error, not in the order
// printed. The time limit is 10 s.
int Desktop::run(std::vector<std::string> argv, std::string* output) const {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"XDG_RUNTIME_DIR", m_runtimeDir}};
    if (!m_waylandSocket.empty())
        environment.emplace_back("WAYLAND_DISPLAY", m_waylandSocket);
    if (!m_swaySocket.empty())
        environment.emplace_back("SWAYSOCK", m_swaySocket);
    ChildProcess child(std::move(argv), m_display, environment);
    bool ended = child.wait(10s);
    if (output)
        *output = child.standardOutput() + child.standardError();
    return ended ? child.exitCode() : -1;
}

Image Desktop::screenshot() const {
    // On weston this reads the outer Xvfb, whose screen holds the compositor's window.
    if (m_kind != DesktopKind::Sway) {
        XClient screen(m_userDisplay);
        return screen.connected() ? screen.screenshot() : Image{};
    }
    // grim writes a binary PPM ("P6 <width> <height> 255", then RGB rows) on request.
    const std::string path = m_runtimeDir + "/screen.ppm";
    Image image;
    if (run({"grim", "-t", "ppm", path}) != 0)
        return image;
    image = readPpm(path);
    // Removed so that a later call cannot pick up an old picture.
    std::remove(path.c_str());
    return image;
}

} // namespace test_support
