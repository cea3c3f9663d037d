// The X connection, the layer's error sink and X error trapping.
#include "platform/linux/x11/display.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace x11 {
namespace {

struct Connection {
    bool opened = false; // an attempt was made
    bool lost = false;
    Display* display = nullptr;
    std::unordered_map<std::string, Atom> atoms;
    void (*lostCallback)() = nullptr;
};

Connection& connection() {
    static Connection* c = new Connection; // never destroyed: used up to the last exit handler
    return *c;
}

ErrorTrap* g_innermostTrap = nullptr;
int g_survivableDepth = 0;

#if QUORVANE_HAVE_IO_ERROR_EXIT_HANDLER
int handleIOError(Display*) {
    // Returning lets the exit handler below run; that one must not return into Xlib's exit().
    return 0;
}

void handleIOErrorExit(Display*, void*) {
    Connection& c = connection();
    if (c.lost)
        return;
    c.lost = true;
    reportError("Connection to the X server lost");
    if (g_survivableDepth == 0) {
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (c.lostCallback)
        c.lostCallback();
}
#else
// libX11 before 1.7 has no exit handler: Xlib ends the process as soon as this returns, and
// running the program's exit code with the connection half torn down is not safe. The loss is
// reported and the process ends here with status 1, wherever the loss was noticed.
int handleIOError(Display*) {
    Connection& c = connection();
    c.lost = true;
    reportError("Connection to the X server lost");
    std::fflush(stderr);
    std::_Exit(1);
}
#endif

// Why no connection could be made, said once: without it the program ends with status 1 and
// nothing to tell the user what was wrong. The back-end choice repeats the reason in its summary.
void reportNoDisplay(backend::Failure* failure) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        reportError("No X display: DISPLAY is not set");
        std::snprintf(failure->reason, sizeof failure->reason, "DISPLAY is not set");
    } else {
        reportError("Cannot open display \"%s\"", name);
        std::snprintf(failure->reason, sizeof failure->reason, "cannot open display \"%s\"", name);
    }
}

// Requests of ended ErrorTrap::End::Drop scopes, [begin, end), whose errors may still arrive.
struct DroppedRange {
    Display* display;
    unsigned long begin, end;
};
std::vector<DroppedRange> g_dropped;

bool isDropped(Display* d, unsigned long serial) {
    for (const DroppedRange& r : g_dropped)
        if (r.display == d && serial >= r.begin && serial < r.end)
            return true;
    return false;
}

// Errors come in request order: once Xlib has read anything of a later request, every error of
// a range has arrived.
void forgetArrivedRanges(Display* d) {
    const unsigned long read = LastKnownRequestProcessed(d);
    g_dropped.erase(std::remove_if(g_dropped.begin(), g_dropped.end(),
                                   [d, read](const DroppedRange& r) {
                                       return r.display == d && r.end <= read;
                                   }),
                    g_dropped.end());
}

} // namespace

int handleXError(Display* display, XErrorEvent* event) {
    if (isDropped(display, event->serial))
        return 0;
    for (ErrorTrap* trap = g_innermostTrap; trap; trap = trap->m_outer) {
        if (trap->m_display == display && event->serial >= trap->m_begin) {
            if (trap->m_errorCode == 0)
                trap->m_errorCode = event->error_code;
            return 0;
        }
    }
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    reportError("X error %d (%s), request %d.%d", event->error_code, text, event->request_code,
                event->minor_code);
    return 0;
}

Display* display() {
    Connection& c = connection();
    // Opened by the back-end choice (openBackend) when it falls on X11; never opened when it
    // falls elsewhere.
    return c.lost ? nullptr : c.display;
}

bool connect(backend::Failure* failure) {
    Connection& c = connection();
    if (!c.opened) {
        c.opened = true;
        // Writing to a connection the server has closed raises SIGPIPE, whose default action
        // would end the process before Xlib can report the loss to us.
        struct sigaction action = {};
        if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
            action.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &action, nullptr);
        }
        XSetErrorHandler(handleXError);
        XSetIOErrorHandler(handleIOError);
        c.display = XOpenDisplay(nullptr);
        if (c.display) {
#if QUORVANE_HAVE_IO_ERROR_EXIT_HANDLER
            XSetIOErrorExitHandler(c.display, handleIOErrorExit, nullptr);
#endif
            gdi::startFontPreparation(XResourceManagerString(c.display));
        } else {
            reportNoDisplay(failure);
        }
    }
    return c.display != nullptr;
}

int screen() {
    Display* d = display();
    return d ? DefaultScreen(d) : 0;
}

Window root() {
    Display* d = display();
    return d ? RootWindow(d, DefaultScreen(d)) : 0;
}

bool connectionLost() {
    return connection().lost;
}

SurvivableLoss::SurvivableLoss() {
    ++g_survivableDepth;
}

SurvivableLoss::~SurvivableLoss() {
    --g_survivableDepth;
}

void setConnectionLostCallback(void (*callback)()) {
    connection().lostCallback = callback;
}

void reportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "X11: %s\n", text);
}

namespace {

// Request number that was next when the traps last synced: while it is still next, nothing went
// out through Xlib since, every error of earlier requests has been dispatched already and
// another sync would be a round trip for nothing (start-up opens a few dozen traps).
unsigned long g_syncedBefore = 0;
Display* g_syncedDisplay = nullptr;

void sync(Display* d) {
    if (d == g_syncedDisplay && NextRequest(d) == g_syncedBefore)
        return;
    // The last request sent had its reply read: Xlib dispatched every earlier error before it.
    if (LastKnownRequestProcessed(d) + 1 == NextRequest(d)) {
        g_syncedDisplay = d;
        g_syncedBefore = NextRequest(d);
        return;
    }
    XSync(d, False);
    g_syncedDisplay = d;
    g_syncedBefore = NextRequest(d);
}

} // namespace

// Errors of earlier requests are not ours, and they are told apart by request number: no sync.
// XNextRequest, not the macro: it counts the requests the driver sent through XCB too.
ErrorTrap::ErrorTrap(End end)
    : m_outer(g_innermostTrap), m_display(display()),
      m_begin(m_display ? XNextRequest(m_display) : 0), m_end(end) {
    g_innermostTrap = this;
}

ErrorTrap::~ErrorTrap() {
    if (Display* d = display()) {
        if (m_end == End::Wait || d != m_display) {
            sync(d);
        } else if (XNextRequest(d) != m_begin) {
            forgetArrivedRanges(d);
            if (g_dropped.size() < 64) {
                g_dropped.push_back(DroppedRange{d, m_begin, XNextRequest(d)});
                XFlush(d); // sent when the call returns, as with the sync
            } else {
                sync(d); // a bound for a program that never reads: the scope's errors come in
            }
        }
    }
    g_innermostTrap = m_outer;
}

bool ErrorTrap::failed() {
    if (Display* d = display())
        sync(d);
    else
        return true;
    return m_errorCode != 0;
}

Atom atom(const char* name) {
    Display* d = display();
    if (!d)
        return None;
    Connection& c = connection();
    if (c.atoms.empty()) {
        // One round trip for every atom the layer asks for, instead of one each.
        static const char* const known[] = {
            "UTF8_STRING",
            "WM_DELETE_WINDOW",
            "WM_PROTOCOLS",
            "WM_STATE",
            "_MOTIF_WM_HINTS",
            "_NET_ACTIVE_WINDOW",
            "_NET_STARTUP_ID",
            "_NET_STARTUP_INFO",
            "_NET_STARTUP_INFO_BEGIN",
            "_NET_SUPPORTED",
            "_NET_SUPPORTING_WM_CHECK",
            "_NET_WM_BYPASS_COMPOSITOR",
            "_NET_WM_ICON",
            "_NET_WM_NAME",
            "_NET_WM_PID",
            "_NET_WM_PING",
            "_NET_WM_STATE",
            "_NET_WM_STATE_ABOVE",
            "_NET_WM_STATE_FULLSCREEN",
            "_NET_WM_STATE_HIDDEN",
            "_NET_WM_STATE_MODAL",
            "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_DIALOG",
            "_NET_WM_WINDOW_TYPE_NORMAL",
            "_QUORVANE_TIMESTAMP",
        };
        constexpr int count = static_cast<int>(sizeof known / sizeof known[0]);
        Atom atoms[count] = {};
        XInternAtoms(d, const_cast<char**>(known), count, False, atoms);
        for (int i = 0; i < count; ++i)
            if (atoms[i] != None)
                c.atoms.emplace(known[i], atoms[i]);
    }
    auto found = c.atoms.find(name);
    if (found != c.atoms.end())
        return found->second;
    Atom a = XInternAtom(d, name, False);
    c.atoms.emplace(name, a);
    return a;
}

} // namespace x11
