// The seam between the Win32 core (core/) and the window-system back ends (x11/, wayland/, null/):
// the table of entry points a back end fills, the callbacks through which it reports to the core,
// what the core offers back ends besides, and the choice of a back end at start. The Win32
// semantics (window records, the message queue, the WM_SIZE/WM_ACTIVATE rules, GDI, WGL's
// pixel-format ranking) exist once, in the core; a back end talks to its window system and, of
// the core, only to what this file declares. No window-system type appears here.
#pragma once

#include "platform/win32.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace backend {

enum class Kind { X11, Wayland, Null };

// A back end's own record of one window's surface (an X window, a wl_surface with its toplevel).
struct Surface;
// A back end's GL context (a GLXContext, an EGLContext).
struct GlContext;

// What the window's styles ask of the window system.
struct SurfaceStyle {
    bool caption = false;      // WS_CAPTION: a title bar
    bool closeBox = false;     // WS_SYSMENU
    bool minimizeBox = false;  // WS_MINIMIZEBOX
    bool resizable = false;    // WS_THICKFRAME or WS_MAXIMIZEBOX
    bool maximizeBox = false;  // WS_MAXIMIZEBOX alone (X11's frame hints name it apart)
    bool sizingBorder = false; // WS_THICKFRAME alone: the user may resize
    bool border = false;       // WS_BORDER or WS_THICKFRAME: an uncaptioned window's edge
    bool popup = false;        // WS_POPUP without a caption: no decorations at all
    bool topmost = false;      // WS_EX_TOPMOST
    bool dialog = false;       // the error box: transient for its owner, modal
};

// A frame-buffer configuration as the shared pixel-format ranking sees it. Back ends list their
// configurations in these terms; pixel format i is the back end's configuration i - 1.
struct ConfigDescription {
    int red = 0, green = 0, blue = 0, alpha = 0;
    int depth = 0, stencil = 0, accum = 0, aux = 0, samples = 0;
    bool doubleBuffer = false;
    bool stereo = false;
    bool caveat = false;        // slow or non-conformant
    bool windowCapable = false; // can draw into this back end's window surfaces, RGBA
};

// Input as the shared part turns it into messages.
struct KeyEvent {
    uint32_t virtualKey = 0; // VK_*, 0 for keys without one
    uint32_t scanCode = 0;   // the hardware code, as lParam bits 16-23 carry it
    uint32_t character = 0;  // Unicode the press types with the modifiers held (0: none)
    bool down = false;
    bool repeat = false;   // a key-down while the key was down already (auto-repeat)
    bool alt = false;      // ALT held (lParam bit 29)
    bool control = false;  // CTRL held: CTRL+ALT is AltGr, ordinary keys rather than system keys
    bool extended = false; // an extended key (lParam bit 24): keypad Enter, the right ALT, ...
    DWORD time = 0;        // milliseconds, the window system's clock
    POINT screen = {};     // the pointer, screen coordinates (the MSG's pt)
};
struct MouseEvent {
    UINT message = 0;   // WM_MOUSEMOVE, WM_[LMR]BUTTON(DOWN|UP), WM_MOUSEWHEEL
    int x = 0, y = 0;   // client pixels; outside the client area while the pointer is captured
    WPARAM flags = 0;   // MK_LBUTTON, MK_MBUTTON, MK_RBUTTON, MK_SHIFT, MK_CONTROL after the event
    int wheelDelta = 0; // WM_MOUSEWHEEL: +120 per notch away from the user
    DWORD time = 0;
    POINT screen = {}; // the pointer, screen coordinates
};

// The error box's surface: the shared part lays the box out and draws it with its FreeType GDI
// into a 32-bit top-down DIB; the back end shows those pixels and delivers the box's input.
struct BoxInput {
    void* context = nullptr;
    void (*key)(void* context, uint32_t virtualKey, bool down) = nullptr;
    void (*button)(void* context, int x, int y, bool down) = nullptr; // left button, box pixels
    void (*motion)(void* context, int x, int y, bool leftDown) = nullptr;
    void (*close)(void* context) = nullptr; // the window system's close
};

// The window system's own font, for the error box's text where GDI has no face at all (fontconfig
// knows no fonts): measured, and drawn into the box's 32-bit top-down pixels at a cell's top-left.
struct BoxFont {
    int ascent = 0, descent = 0;
    void* context = nullptr;
    int (*width)(void* context, const char* text, int length) = nullptr;
    void (*draw)(void* context, void* pixels, int width, int height, int stride, int x, int y,
                 const char* text, int length, COLORREF color) = nullptr;
};

// The entry points of one back end, filled by field name (each back end's makeTable). Every
// pointer is set (no null checks on the frame path), except boxFont where the window system has
// no fonts of its own: the choice refuses a table that leaves another unset (unsetEntry below).
struct Backend {
    Kind kind;
    const char* name; // "x11", "wayland", "null": as QUORVANE_PLATFORM names it

    // Surfaces. Positions are Win32 screen coordinates (the primary monitor's top-left corner at
    // 0,0), sizes are client pixels. Each call that changes the geometry waits, bounded, for the
    // window system's answer and reports it through onResized/onMoved before it returns.
    Surface* (*createSurface)(HWND window, const RECT& client, const SurfaceStyle& style,
                              const char* title, Surface* owner);
    void (*destroySurface)(Surface* surface);
    bool (*show)(Surface* surface, bool activate); // mapped and configured
    void (*hide)(Surface* surface);
    bool (*place)(Surface* surface, int x, int y, int width, int height);
    void (*setTitle)(Surface* surface, const char* title);
    void (*setStyle)(Surface* surface, const SurfaceStyle& style);
    // HWND_TOPMOST/HWND_NOTOPMOST: kept above other windows or not (SetWindowPos, before any full
    // screen change of the same call).
    void (*setTopmost)(Surface* surface, bool on);
    // SetWindowPos's z-order change to the top (not HWND_BOTTOM or HWND_NOTOPMOST).
    void (*raise)(Surface* surface);
    // Full screen on the primary output (on), back to the windowed rectangle (off); the answer
    // arrives through onResized/onMoved.
    bool (*setFullScreen)(Surface* surface, bool on);
    // Asks to minimize; the shared part assumes nothing until onMinimized says so.
    void (*minimize)(Surface* surface);
    void (*requestFocus)(Surface* surface);
    // SetCapture/ReleaseCapture: moves and the release reach the window outside it too.
    void (*capturePointer)(Surface* surface, bool on);
    POINT (*clientToScreen)(Surface* surface, POINT client);

    // Events (PeekMessageA): turns what the window system has sent into messages through the
    // callbacks, never waiting. It may stop once an event queued a message, leaving the rest for
    // the next call (X11 stops after the first such event); or take everything readable at once
    // (Wayland dispatches all that arrived, and the key repeats that are due).
    void (*pump)();
    // Blocks until the window system has sent something, flushing first (WaitMessage): what came
    // is turned into messages here (Wayland dispatches it) or by the next pump (X11). False when
    // nothing can come any more (no connection, or it was lost).
    bool (*wait)();

    // Screen: the primary output's size in physical pixels, the resolution (LOGPIXELSY).
    bool (*screenSize)(int* width, int* height);
    int (*dpi)();

    // The error box: a surface of its own (a child of owner's when given), its pixels shown as
    // they are (BGRA, top-down, stride bytes per row), its input handed to `input`.
    Surface* (*createBoxSurface)(Surface* owner, const char* caption, int width, int height,
                                 const BoxInput& input);
    void (*presentPixels)(Surface* surface, const void* pixels, int width, int height, int stride);

    // OpenGL. Configurations listed once (the shared part ranks them for ChoosePixelFormat and
    // the window's visual); a surface takes one configuration before its first context.
    int (*configCount)();
    bool (*describeConfig)(int index, ConfigDescription* out); // index 0 .. configCount() - 1
    // The configurations ChoosePixelFormat ranks for `pfd` on this surface, ascending, into *out:
    // every one that can serve the request there, and perhaps others (the ranking checks each).
    // A back end whose window system narrows the list cheaply does so (GLX pre-selects inside the
    // driver, and only the window's visual serves it); with `excluding` set it may also leave out
    // the configurations having any of those extras (wgl::EXTRA_* below).
    void (*configCandidates)(Surface* surface, const PIXELFORMATDESCRIPTOR& pfd, unsigned excluding,
                             std::vector<int>* out);
    bool (*setSurfaceConfig)(Surface* surface, int index);
    GlContext* (*createContext)(Surface* surface, int index); // legacy (compatibility) context
    void (*deleteContext)(GlContext* context);
    bool (*makeCurrent)(Surface* surface, GlContext* context); // both null: release
    bool (*swapBuffers)(Surface* surface);
    bool (*swapInterval)(Surface* surface, int interval); // false: not available
    bool (*hasSwapInterval)();              // whether wglSwapIntervalEXT is offered at all
    void* (*procAddress)(const char* name); // the driver's answer; the shared part guards it
    const char* (*extensions)();            // the window-system GL extension string

    // The error box's text where GDI has no face: a font of about pixelHeight pixels from the
    // window system (false when it has none). Null in a back end without fonts of its own.
    bool (*boxFont)(int pixelHeight, BoxFont* out);
};

// The back end in use, chosen on the first call (never by a global constructor: GDI asks for
// the desktop while the program's statics are built). QUORVANE_PLATFORM=x11|wayland|null forces
// one; otherwise Wayland when WAYLAND_DISPLAY is set and a compositor answers, then X11 when
// DISPLAY is set (the null back end, no window system, only when forced or by the tests).
// Null when none could connect: that was said on standard error once, and the Win32 calls fail
// as they do without a display.
const Backend* current();

// Forgets the choice (the layer's shutdown, once no window or context of the back end is left):
// the back ends forget what they hold for the layer, and the next current() chooses again.
void forgetChoice();

// The first entry point (by its field's name) a table leaves null, or null when every one is set.
const char* unsetEntry(const Backend& b);

// True once the choice fell on `kind` (makes the choice if none was made yet).
bool chosen(Kind kind);

// Why a back end could not be used, for the one message that names them all.
struct Failure {
    char reason[160] = {};
};

// A back end's factory: the back end connected, or null with *failure saying why. Factories of
// back ends left out of the build are not in the table at all (their failure reads "not built").
using Factory = const Backend* (*)(Failure* failure);

// Callbacks from a back end into the shared part, on the thread that pumps.
void onResized(HWND window, int width, int height); // client size in pixels
void onMoved(HWND window, int x, int y);            // client origin, screen coordinates
// Both at once (a window system that reports them together): WM_SIZE, then WM_MOVE.
void onPlaced(HWND window, int x, int y, int width, int height);
// The window system ended full screen by itself (i3 does when the focus goes): a later request
// for it asks again. The size it gives instead comes through onResized/onPlaced.
void onFullScreenLeft(HWND window);
// The primary screen's size changed (a mode change, or another monitor became the primary): the
// top-level windows hear WM_DISPLAYCHANGE with the new size, as GetSystemMetrics now gives it.
void onDisplayChanged(int width, int height);
void onActivated(HWND window, bool active);    // real activation, keyboard focus with it
void onMinimized(HWND window, bool minimized); // only when the window system says so
void onCloseRequest(HWND window);              // the title bar's close: WM_CLOSE
void onKey(HWND window, const KeyEvent& event);
void onMouse(HWND window, const MouseEvent& event);
void onConnectionLost(); // said on standard error already; the windows get WM_DESTROY

} // namespace backend

// ---------------------------------------------------------------------------------------------
// What the core offers the back ends besides the callbacks. Implemented in core/, in the module
// the namespace names; a back end needs nothing else of the core.
// ---------------------------------------------------------------------------------------------

namespace user32 {

// Virtual-key codes of keysyms (core/keyboard.cpp; X keysyms and xkbcommon's are the same
// numbers): the VK_* code of a keysym, 0 for keys the layer does not name.
WPARAM virtualKeyOfKeysym(uint32_t keysym);
// The keys a PC keyboard sends with the E0 prefix, which Win32 marks extended (lParam bit 24):
// the keypad's Enter and divide, the right ALT and CTRL, the arrows and the six keys above them
// (not their keypad twins), Num Lock and Print Screen.
bool isExtendedKeysym(uint32_t keysym);
// Left or right ALT (or Meta, which some layouts put there): WM_SYSKEYDOWN while held.
bool isAltKeysym(uint32_t keysym);

// How many messages are posted (WM_QUIT counted as one): a pump compares it before and after an
// event to stop at the first event that queued something (core/user32_messages.cpp).
size_t queuedMessages();

// The back end's surface of a window of the shared records; null for other handles
// (core/user32_window.cpp).
backend::Surface* surfaceOfWindow(HWND hWnd);

} // namespace user32

namespace gdi {

// Starts setting up fontconfig and FreeType, and realizing the font the program asks for while it
// starts, on a thread of their own; once per process, when the display first opens (the X
// resources give the desktop's resolution). The font calls wait for it where they need it
// (core/gdi32_font_freetype.cpp).
void startFontPreparation(const char* resources);
// The same for a back end that knows GetDeviceCaps's resolution itself.
void startFontPreparationAtDpi(int dpi);
// The "Xft.dpi" entry of an X resource string, rounded to whole dots per inch; 0 when the
// string sets none (or an unusable value).
int parseXftDpi(const char* resources);

} // namespace gdi

namespace posix {

// Lets the calling thread run on every processor of the process while it lives, then puts its
// pin back (core/kernel32_posix.cpp). Mesa's llvmpipe sizes its rasterizer pool from the affinity
// of the thread that starts the driver, and the threads it starts inherit the creating thread's
// affinity: without this scope around every driver call that may start threads, a pinned thread
// would leave the driver a single processor. Scopes nest; a thread without a pin makes no system
// call here.
class DriverAffinityScope {
  public:
    DriverAffinityScope();
    ~DriverAffinityScope();
    DriverAffinityScope(const DriverAffinityScope&) = delete;
    DriverAffinityScope& operator=(const DriverAffinityScope&) = delete;

  private:
    bool m_widened = false;
};

} // namespace posix

namespace wgl {

// The pixel-format ranking's terms, for a back end that narrows or orders its configurations
// itself (core/pixel_format.cpp). Smaller is better, compared in order; the last element is the
// configuration's index, so that equal candidates keep the driver's order.
using Cost = std::array<int, 6>;

// What a configuration may have beyond colour and depth, each a cost when nobody asked for it.
enum : unsigned {
    EXTRA_ALPHA = 1,
    EXTRA_STENCIL = 2,
    EXTRA_ACCUM = 4,
    EXTRA_AUX = 8,
    EXTRA_SAMPLES = 16,
    EXTRA_STEREO = 32,
};

// The EXTRA_* bits that cost for this descriptor (null: for a window's visual).
unsigned unaskedExtras(const PIXELFORMATDESCRIPTOR* pfd);
// How many of the configuration's extras the descriptor did not ask for.
int unaskedExtraCount(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR* pfd);

// The ranking of the configuration OpenGL windows are made with: double-buffered 8-bit RGB with
// at least 16 depth bits; then the back end's preferred kind (X11: a 24-bit TrueColor visual),
// no caveat, no extras, the smallest depth buffer.
bool windowConfigCost(const backend::ConfigDescription& c, bool preferredKind, int index,
                      Cost* cost);

} // namespace wgl
