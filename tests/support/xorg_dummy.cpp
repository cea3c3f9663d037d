/*
 * Runs a real Xorg server on the dummy driver and arranges its outputs as several monitors. The
 * constructor checks the prerequisites, writes a private configuration, starts the server, reads
 * its display number from a pipe and applies the first layout. applyLayout creates missing modes
 * through addModes, hands the whole arrangement to one xrandr call and polls layoutIsCurrent until
 * the server reports it. m_monitors holds the layout asked for, which startWindowManager applies
 * again once mutter is up.
 */
#include "tests/support/xorg_dummy.h"

#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Its own process group, so that a window manager's helpers (dbus-run-session's bus) go with
// it. Everything the child needs is prepared before fork: the test process has threads.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    const bool quiet = !getenv("QUORVANE_TEST_VERBOSE");
    return spawnGroupLeader(argv, env, quiet ? ProcessOutput::Discard : ProcessOutput::Inherit, {},
                            keepFd);
}

// Ends the process group and reaps its leader, then sets the caller's pid to -1, so a second stop
// of the same variable does nothing.
void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    // Xorg takes a moment to restore what it set up; a hung one is killed.
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(10))) {
        ::kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// Runs a command to its end; true when it exited 0.
bool run(const std::vector<std::string>& argv, const std::string& display) {
    ChildProcess child(argv, display);
    if (!child.wait(seconds(20))) {
        child.kill();
        return false;
    }
    if (child.exitCode() != 0 && getenv("QUORVANE_TEST_VERBOSE"))
        std::fprintf(stderr, "test support: %s failed: %s\n", argv[0].c_str(),
                     child.standardError().c_str());
    return child.exitCode() == 0;
}

// Works on a connection the caller keeps open, so that repeated polling does not reconnect each
// time. One item of the property is enough to tell.
bool windowManagerRunning(Display* d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        found = count > 0;
        XFree(data);
    }
    return found;
}

// The Virtual size leaves room for monitors side by side: 1280x720 next to 1920x1080 spans
// 3200x1080 of 4096x2160. The ServerFlags keep the machine's own input devices from being added
// automatically.
const char* const CONFIG = R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 2160
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
)";

} // namespace

DummyXorg::DummyXorg(std::vector<Monitor> monitors) {
    if (geteuid() != 0) {
        m_skipReason = "Xorg with the dummy driver needs root";
        return;
    }
    if (access(DRIVER, R_OK) != 0) {
        m_skipReason = "the dummy video driver is not installed (xserver-xorg-video-dummy)";
        return;
    }
    char directory[] = "/tmp/quorvane-xorg-XXXXXX";
    if (!mkdtemp(directory)) {
        m_skipReason = "no temporary directory";
        return;
    }
    m_directory = directory;
    // Stays empty: passed as -configdir, it takes the place of the usual directory of
    // configuration snippets.
    mkdir((m_directory + "/conf.d").c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Xorg reads it.
    std::ofstream(m_directory + "/xorg.conf") << CONFIG;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    m_server = spawn({"Xorg", "-config", m_directory + "/xorg.conf", "-configdir",
                      m_directory + "/conf.d", "-logfile", m_directory + "/Xorg.log", "-noreset",
                      "-nolisten", "tcp", "-novtswitch", "-sharevts", "-displayfd", fd},
                     "", fds[1]);
    close(fds[1]);
    const int number = readDisplayNumber(fds[0], 30000);
    if (m_server <= 0 || number < 0) {
        m_skipReason = "Xorg did not start; see " + m_directory + "/Xorg.log";
        stop(m_server);
        return;
    }
    m_display = ":" + std::to_string(number);
    if (!applyLayout(monitors)) {
        m_skipReason = "xrandr could not lay out the dummy outputs";
        stop(m_server);
    }
}

DummyXorg::~DummyXorg() {
    stop(m_windowManager);
    stop(m_server);
    // rmdir removes only empty directories, so the files go first, then conf.d, then the directory
    // itself.
    if (!m_directory.empty()) {
        for (const char* name : {"/xorg.conf", "/Xorg.log", "/Xorg.log.old"})
            unlink((m_directory + name).c_str());
        rmdir((m_directory + "/conf.d").c_str());
        rmdir(m_directory.c_str());
    }
}

// Falls back to the first monitor when none is marked primary. The list must not be empty: front()
// on an empty vector is undefined.
const DummyXorg::Monitor& DummyXorg::primary() const {
    for (const Monitor& m : m_monitors)
        if (m.primary)
            return m;
    return m_monitors.front();
}

namespace {

std::string modeName(const DummyXorg::Monitor& m) {
    return "q" + std::to_string(m.width) + "x" + std::to_string(m.height);
}

} // namespace

// Can be called repeatedly: m_modes and m_added record what was already done, and only new modes
// or pairs reach xrandr.
bool DummyXorg::addModes(const std::vector<Monitor>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        // A mode of the size with plausible timings: the dummy driver accepts any.
        const std::string mode = modeName(m);
        const std::string output = "DUMMY" + std::to_string(i);
        if (std::find(m_modes.begin(), m_modes.end(), mode) == m_modes.end()) {
            // For 1280x720 the totals are 1440 and 750, and 1440 * 750 * 60 / 1e6 gives a pixel
            // clock of "64.80" MHz for 60 Hz. The sync pulse then runs from 1328 to 1360 across
            // and from 723 to 728 down.
            const int hTotal = m.width + 160, vTotal = m.height + 30;
            char clock[32];
            std::snprintf(clock, sizeof clock, "%.2f", hTotal * double(vTotal) * 60 / 1e6);
            if (!run({"xrandr", "--newmode", mode, clock, std::to_string(m.width),
                      std::to_string(m.width + 48), std::to_string(m.width + 80),
                      std::to_string(hTotal), std::to_string(m.height),
                      std::to_string(m.height + 3), std::to_string(m.height + 8),
                      std::to_string(vTotal), "-hsync", "+vsync"},
                     m_display))
                return false;
            m_modes.push_back(mode);
        }
        // Monitors of equal size share one mode, but each output needs it added separately, hence
        // a second record by output, such as "DUMMY1 q1920x1080".
        const std::string pair = output + " " + mode;
        if (std::find(m_added.begin(), m_added.end(), pair) == m_added.end()) {
            // Adding a mode an output already has fails harmlessly.
            run({"xrandr", "--addmode", output, mode}, m_display);
            m_added.push_back(pair);
        }
    }
    return true;
}

bool DummyXorg::applyLayout(const std::vector<Monitor>& monitors) {
    if (!addModes(monitors))
        return false;
    // Stored before xrandr runs, because layoutIsCurrent compares the server with this member.
    // When called with m_monitors itself, the assignment changes nothing.
    m_monitors = monitors;
    std::vector<std::string> layout = {"xrandr"};
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        layout.insert(layout.end(), {"--output", "DUMMY" + std::to_string(i), "--mode", modeName(m),
                                     "--pos", std::to_string(m.x) + "x" + std::to_string(m.y)});
        // xrandr applies --primary to the output named last, so it has to be pushed inside the
        // loop, before the next --output.
        if (m.primary)
            layout.push_back("--primary");
    }
    if (!run(layout, m_display))
        return false;
    return waitUntil([&] { return layoutIsCurrent(); }, seconds(10), milliseconds(50));
}

bool DummyXorg::layoutIsCurrent() const {
    Display* d = XOpenDisplay(m_display.c_str());
    if (!d)
        return false;
    int count = 0;
    // True asks for active monitors only. Their order may differ from m_monitors, so equal counts
    // are required and each reported monitor is looked up by position, size and primary flag.
    XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    bool same = list && count == static_cast<int>(m_monitors.size());
    for (int i = 0; same && i < count; ++i) {
        bool found = false;
        for (const Monitor& m : m_monitors)
            found = found || (list[i].x == m.x && list[i].y == m.y && list[i].width == m.width &&
                              list[i].height == m.height && (list[i].primary != 0) == m.primary);
        same = found;
    }
    if (list)
        XRRFreeMonitors(list);
    XCloseDisplay(d);
    return same;
}

bool DummyXorg::startWindowManager(WindowManager windowManager) {
    // Bare has nothing to start, so the result is just whether the server runs.
    if (!running() || windowManager == WindowManager::Bare)
        return running();
    std::vector<std::string> argv;
    if (windowManager == WindowManager::Openbox)
        argv = {"openbox", "--sm-disable"};
    else
        argv = {"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"};
    m_windowManager = spawn(argv, m_display, -1);
    Display* d = XOpenDisplay(m_display.c_str());
    const bool up =
        d && waitUntil([&] { return windowManagerRunning(d); }, seconds(30), milliseconds(50));
    if (d)
        XCloseDisplay(d);
    // The server keeps running in this case, and the spawned process is left for the destructor to
    // stop.
    if (!up) {
        m_skipReason = std::string(argv[0]) + " did not start";
        return false;
    }
    if (windowManager == WindowManager::Openbox)
        windowManagerAnswers(m_display, 10000);
    // The modes and pairs were recorded when this layout was first applied, so the call adds none
    // while mutter runs and only positions the outputs again.
    if (windowManager == WindowManager::Mutter && !applyLayout(m_monitors)) {
        m_skipReason = "the layout did not hold under mutter";
        return false;
    }
    return true;
}

} // namespace test_support
