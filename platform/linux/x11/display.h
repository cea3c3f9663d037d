// The X11 back end's connection: opening it for the back-end choice, its loss, error trapping,
// atoms, the X windows behind the surfaces, and the entry points of the box and of GLX. Only the
// files of x11/ include this (and the tests).
#pragma once

#include "platform/linux/backend.h"
#include "platform/win32.h"

#include <X11/Xlib.h>

namespace x11 {

// The connection to the X server, opened on first use (not by a global constructor) when the
// back-end choice falls on X11. Null when DISPLAY names no reachable server, when another back
// end runs, or after the connection was lost.
Display* display();
// Opens the connection for the back-end choice (once; later calls tell the first's outcome).
// False, with the reason in *failure, when there is none; the X11 line was said already.
bool connect(backend::Failure* failure);
int screen();
Window root();

// True once the connection broke; the layer then stops talking to the server.
bool connectionLost();

// Marks the layer's own reading and handling of the event stream. There Xlib holds the
// connection's socket (no driver call hands it to XCB in between), so requests made after a
// loss are dropped harmlessly: a loss noticed inside is survived, the windows get WM_DESTROY
// and the program leaves its loop. Noticed anywhere else it is not: inside the GL driver, which
// goes on with unchecked XCB replies, or while XCB holds the socket, after which Xlib hands out
// null request buffers. Both crash, so the process ends there with status 1 after the report.
class SurvivableLoss {
  public:
    SurvivableLoss();
    ~SurvivableLoss();
    SurvivableLoss(const SurvivableLoss&) = delete;
    SurvivableLoss& operator=(const SurvivableLoss&) = delete;
};

// Called by the IO-error path after the connection broke: lets the window module end its
// windows (WM_DESTROY) so that the program leaves its loop. Set by the window module.
void setConnectionLostCallback(void (*callback)());

// Every message of the layer goes through here, prefixed with the facility: "X11: ...".
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Traps X protocol errors of the requests made while it lives (matched by request number, so
// an error of an earlier request that arrives meanwhile is not counted). failed() syncs with the
// server and tells whether any request in the scope raised an error. Scopes nest.
class ErrorTrap {
  public:
    // What the end of the scope does about errors that have not arrived yet.
    enum class End {
        Wait, // syncs: every error of the scope's requests is taken inside it
        Drop, // flushes, no round trip: errors of the scope's requests arriving later are dropped
    };
    explicit ErrorTrap(End end = End::Wait);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool failed();
    int errorCode() const { return m_errorCode; }

  private:
    friend int handleXError(Display*, XErrorEvent*);
    ErrorTrap* m_outer;
    Display* m_display;
    unsigned long m_begin; // the number of the scope's first request
    End m_end;
    int m_errorCode = 0;
};

// An atom, interned once per connection and remembered.
Atom atom(const char* name);

// The X window behind a window handle, 0 for none (or for the desktop handle).
Window windowOf(HWND hWnd);
// The X window of one of the back end's surfaces and the visual it was created with; 0 for none.
Window surfaceWindow(backend::Surface* surface);
VisualID surfaceVisual(backend::Surface* surface);
// The visual that OpenGL-capable windows are created with, chosen by the GLX module so that a
// pixel format for the descriptor exists on it. visual is null when there is no GLX: windows
// then use the screen's default visual.
struct VisualChoice {
    Visual* visual = nullptr;
    int depth = 0;
};
VisualChoice glWindowVisual();
// While on, the window visual and ChoosePixelFormat look at every GLX configuration instead of
// those glXChooseFBConfig pre-selects (for tests, which compare the choices). Each switch makes
// glWindowVisual choose again.
void setFullConfigWalk(bool enabled);

// The error box's surface (x11/box.cpp). While one is open, the back end's pump and wait
// take only its events (and pings): the program's own stay queued until it has ended.
backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input);
void presentBoxPixels(backend::Surface* surface, const void* pixels, int width, int height,
                      int stride);
void destroyBoxSurface(backend::Surface* surface);
// The server's own font for the box's text (core fonts: a sans face near the size, else "fixed").
bool boxFont(int pixelHeight, backend::BoxFont* out);
bool boxOpen();
void pumpBox();
bool waitBox();

// The back end's GL entry points (backend::Backend), on GLX (x11/glx.cpp).
int configCount();
bool describeConfig(int index, backend::ConfigDescription* out);
void configCandidates(backend::Surface* surface, const PIXELFORMATDESCRIPTOR& pfd,
                        unsigned excluding, std::vector<int>* out);
bool setSurfaceConfig(backend::Surface* surface, int index);
backend::GlContext* createContext(backend::Surface* surface, int index);
void deleteContext(backend::GlContext* context);
bool makeCurrent(backend::Surface* surface, backend::GlContext* context);
bool swapBuffers(backend::Surface* surface);
bool swapInterval(backend::Surface* surface, int interval);
bool hasSwapInterval();
void* procAddress(const char* name);
const char* extensions();

} // namespace x11
