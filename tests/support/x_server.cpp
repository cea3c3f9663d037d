/*
 * Starts and stops Xvfb servers, each with an optional openbox, and keeps one of them for the
 * whole test binary. XServer::start forks Xvfb through spawn, learns from a pipe which display
 * number it took, and waits until a connection opens; only then is a window manager spawned and
 * waited for. kill ends both processes and may be called repeatedly. A global object with an early
 * init priority creates the default server before ordinary static objects are constructed.
 */
#include "tests/support/x_server.h"

#include "tests/support/session_isolation.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

// The test process may already have threads (the GL driver's), so everything the child needs is
// prepared before fork and the child makes only async-signal-safe calls.
pid_t spawn(const char* const argv[], const char* display, int keepFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!display || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (display)
        env.push_back(std::string("DISPLAY=") + display);
    // The pointers refer to the strings in env, so they are taken only once env has stopped
    // growing: a reallocation would move short strings along with their characters.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    bool quiet = !getenv("QUORVANE_TEST_VERBOSE");
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // kill() signals the negative pid, which reaches the child only because it leads a group
        // of its own here.
        setpgid(0, 0);
        // Do not outlive a test binary that crashed or was killed by its timeout.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call never triggers the signal, and the child has
        // been adopted by then, so a changed parent pid is checked for here.
        if (getppid() != parent)
            _exit(127);
        dup2(devnull, 0);
        dup2(devnull, 1);
        if (quiet)
            dup2(devnull, 2);
        // The pipe was opened with O_CLOEXEC; clearing the flag in the child lets Xvfb inherit
        // this one descriptor.
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    close(devnull);
    return pid;
}

bool waitForServer(const std::string& display) {
    for (int i = 0; i < 200; ++i) {
        if (Display* d = XOpenDisplay(display.c_str())) {
            XCloseDisplay(d);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool windowManagerRunning(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    // With only_if_exists True the atom is None while no client has ever named it, and then the
    // property cannot exist either.
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            found = count > 0;
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return found;
}

} // namespace

bool windowManagerAnswers(const std::string& display, int timeoutMs) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    // Selected before the first request goes out, so the reply's PropertyNotify cannot be missed.
    XSelectInput(d, probe, PropertyChangeMask);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asked again until it answers: a request that arrives before the loop stays unread too.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XFlush(d);
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        // Waits at most 50 ms for a reply before the request is sent again.
        poll(&p, 1, 50);
        XEvent event;
        while (!answered && XCheckTypedWindowEvent(d, probe, PropertyNotify, &event))
            answered = event.xproperty.atom == extents;
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return answered;
}

int readDisplayNumber(int fd, int timeoutMs) {
    // Reads stop one byte short of the zeroed buffer, so atoi finds a terminator. "99\n" arrives
    // as three bytes and gives 99; the newline ends the loop without waiting for end of file.
    char buffer[32] = {};
    size_t used = 0;
    while (used < sizeof buffer - 1) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
        if (std::memchr(buffer, '\n', used))
            break;
    }
    close(fd);
    return used > 0 ? std::atoi(buffer) : -1;
}

XServer::XServer(int width, int height, bool withWindowManager, bool withGlx)
    : m_width(width), m_height(height) {
    start(std::to_string(width) + "x" + std::to_string(height) + "x24", withWindowManager, withGlx,
          {});
}

XServer::XServer(int width, int height, int depth, const std::vector<std::string>& arguments)
    : m_width(width), m_height(height) {
    start(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
          false, true, arguments);
}

void XServer::start(const std::string& screen, bool withWindowManager, bool withGlx,
                    const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The child keeps the descriptor under the same number, so the parent's number can go on the
    // command line.
    std::string fd = std::to_string(fds[1]);
    // Without auto-repeat ("-r"): on a loaded machine a tapped key can stay down longer than
    // the repeat delay between the test's press and release, and a repeated ALT+ENTER switches
    // twice. A test of repeating turns it on for itself.
    std::vector<const char*> argv = {"Xvfb",      "-displayfd", fd.c_str(), "-screen", "0",
                                     screen.c_str(), "-nolisten", "tcp",     "-noreset", "-r",
                                     withGlx ? "+extension" : "-extension", "GLX"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid_t pid = spawn(argv.data(), nullptr, fds[1]);
    // If the parent still held the write end, a server that exits without writing would not give
    // end of file, and the read would wait for the timeout instead.
    close(fds[1]);
    int number = readDisplayNumber(fds[0], 30000);
    if (pid <= 0 || number < 0) {
        std::fprintf(stderr, "test support: Xvfb did not start (is it installed?)\n");
        return;
    }
    m_xvfb = pid;
    m_display = ":" + std::to_string(number);
    if (!waitForServer(m_display)) {
        kill();
        return;
    }
    if (withWindowManager) {
        const char* wm[] = {"openbox", "--sm-disable", nullptr};
        m_windowManager = spawn(wm, m_display.c_str(), -1);
        for (int i = 0; i < 200 && !windowManagerRunning(m_display); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        windowManagerAnswers(m_display, 10000);
    }
}

XServer::~XServer() { kill(); }

void XServer::kill() {
    for (pid_t* pid : {&m_windowManager, &m_xvfb}) {
        // -1 marks no process: without this check it would be negated to 1, the pid of init. The
        // reset below also lets the destructor run after an explicit kill().
        if (*pid > 0) {
            ::kill(-*pid, SIGTERM);
            int status;
            waitpid(*pid, &status, 0);
            *pid = -1;
        }
    }
}

XServer& defaultServer() {
    // Leaked on purpose: the demo's static objects may still talk to it during exit.
    static XServer* server = [] {
        auto* s = new XServer(1920, 1080);
        if (s->running())
            setenv("DISPLAY", s->display().c_str(), 1);
        return s;
    }();
    return *server;
}

namespace {
// Runs before the demo's static objects (the font asks for the desktop's DPI when constructed).
struct StartDefaultServer {
    // The isolation comes first because spawn copies the environment as it stands when the server
    // starts.
    StartDefaultServer() {
        isolateFromDesktopSession();
        defaultServer();
    }
    // defaultServer()'s object is never deleted, so its destructor cannot stop Xvfb; that is done
    // by hand here.
    ~StartDefaultServer() {
        defaultServer().kill();
        removePrivateRuntimeDirectory();
    }
};
// 101 is the lowest priority number open to programs, and lower numbers are constructed earlier
// and destroyed later.
__attribute__((init_priority(101))) StartDefaultServer g_startDefaultServer;
} // namespace

} // namespace test_support
