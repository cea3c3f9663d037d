// X servers for tests. Every test binary gets its own Xvfb (1920 x 1080, 24 bits), started
// before static initialisation of the demo's objects, with DISPLAY pointing at it; tests that
// need other screens or a window manager start further servers with XServer.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class XServer {
public:
    // Starts Xvfb with one screen of width x height x 24 and, when asked, openbox on it.
    // withGlx false starts the server without the GLX extension (for start-up failures).
    XServer(int width, int height, bool withWindowManager = false, bool withGlx = true);
    // A screen of another depth (8: colour cells) and further Xvfb arguments ("-cc 3": the
    // default visual's class; "-fp built-ins": no fonts but the server's own), no window manager.
    XServer(int width, int height, int depth, const std::vector<std::string>& arguments);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return m_xvfb > 0; }
    bool hasWindowManager() const { return m_windowManager > 0; }
    const std::string& display() const { return m_display; } // ":N"
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Kills the server process (for tests of a lost connection).
    void kill();

private:
    void start(const std::string& screen, bool withWindowManager, bool withGlx,
               const std::vector<std::string>& arguments);

    pid_t m_xvfb = -1;
    pid_t m_windowManager = -1;
    std::string m_display;
    int m_width;
    int m_height;
};

// Waits until the window manager on `display` answers a request through its event loop: it sets
// _NET_FRAME_EXTENTS on an unmapped window that asks for them. openbox announces itself on the
// root before that loop runs, and an event that arrives in between (a client's MapRequest) stays
// unhandled until a later one wakes it. False when no answer came in timeoutMs.
bool windowManagerAnswers(const std::string& display, int timeoutMs);

// The display number an X server started with "-displayfd <fd>" writes to the pipe `fd` reads,
// waiting at most timeoutMs; -1 when it wrote none (it failed, or the time ran out). Closes `fd`.
int readDisplayNumber(int fd, int timeoutMs);

// The binary's own server, already running when any test (or static constructor) runs.
XServer& defaultServer();

} // namespace test_support
