// USER32 windows over the back-end table: the window records, when WM_SIZE, WM_MOVE and
// WM_ACTIVATE are sent, full screen and minimising as Win32 has them, device-context handles,
// capture and TranslateMessage.
#include "platform/linux/backend.h"
#include "platform/linux/core/dc_internal.h"
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/user32_shared.h"
#include "platform/linux/core/user32_window_internal.h"

#include <algorithm>
#include <string>
#include <vector>

using platform_testing::Fault;

namespace user32 {
namespace {

struct Window {
    bool isDesktop = false;
    WNDPROC proc = nullptr;
    const char* className = nullptr; // points into the class registry
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect = {}; // client area in screen coordinates; the window system draws any frame
    bool visible = false;
    bool iconic = false;
    bool active = false;
    bool topmost = false;
    bool fullScreen = false;
    bool destroying = false;
    bool shownBefore = false; // the first show sends WM_SIZE and WM_MOVE
    backend::Surface* surface = nullptr;
    HDC__* dc = nullptr; // CS_OWNDC context, created by the first GetDC
};

struct Journal {
    // The characters of recent key presses: TranslateMessage has only the MSG.
    struct Press {
        DWORD time;
        uint32_t scanCode;
        uint32_t character;
        bool used;
    };
    Press presses[32] = {};
    unsigned next = 0;
};

struct Windows {
    std::vector<Window*> windows;
    std::vector<HDC__*> desktopDCs;
    Window desktop;
    Window* active = nullptr;
    Window* capture = nullptr;
    Journal journal;
    // Records of windows destroyed after the connection broke: the loss is noticed inside some
    // back-end call, possibly below code that still holds the record, so the memory stays.
    bool connectionLost = false;
    std::vector<Window*> graveyard;
};

Windows& state() {
    static Windows* s = [] {
        auto* created = new Windows; // outlives every exit handler that may still ask
        created->desktop.isDesktop = true;
        created->windows.reserve(8);
        return created;
    }();
    return *s;
}

const backend::Backend* table() {
    return backend::current();
}

HWND handleOf(Window* w) {
    return reinterpret_cast<HWND>(w);
}

Window* recordOf(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    for (Window* w : state().windows)
        if (handleOf(w) == hWnd)
            return w;
    return nullptr;
}

bool isDesktop(HWND hWnd) {
    return hWnd && hWnd == handleOf(&state().desktop);
}

LRESULT sendTo(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!w || !w->proc)
        return 0;
    return w->proc(handleOf(w), msg, wParam, lParam);
}

int clientWidth(const Window* w) {
    return w->rect.right - w->rect.left;
}
int clientHeight(const Window* w) {
    return w->rect.bottom - w->rect.top;
}

bool screenSize(int* width, int* height) {
    const backend::Backend* b = table();
    return b && b->screenSize(width, height);
}

backend::SurfaceStyle styleOf(const Window* w) {
    backend::SurfaceStyle s;
    s.caption = (w->style & WS_CAPTION) == WS_CAPTION;
    s.closeBox = (w->style & WS_SYSMENU) != 0;
    s.minimizeBox = (w->style & WS_MINIMIZEBOX) != 0;
    s.resizable = (w->style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0;
    s.maximizeBox = (w->style & WS_MAXIMIZEBOX) != 0;
    s.sizingBorder = (w->style & WS_THICKFRAME) != 0;
    s.border = (w->style & (WS_BORDER | WS_THICKFRAME)) != 0;
    s.popup = (w->style & WS_POPUP) && !(w->style & WS_CAPTION);
    s.topmost = w->topmost;
    return s;
}

// A new client rectangle, told to the window procedure as Win32 does before the placing call
// returns.
void place(Window* w, int x, int y, int width, int height) {
    const bool moved = x != w->rect.left || y != w->rect.top;
    const bool sized = width != clientWidth(w) || height != clientHeight(w);
    w->rect = {x, y, x + width, y + height};
    HWND hWnd = handleOf(w);
    if (sized && !w->iconic)
        sendTo(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (moved && recordOf(hWnd) && !w->iconic)
        sendTo(w, WM_MOVE, 0, MAKELPARAM(x, y));
}

void forgetCapture(Window* w) {
    Windows& s = state();
    if (s.capture != w)
        return;
    s.capture = nullptr;
    if (const backend::Backend* b = table())
        b->capturePointer(w->surface, false);
}

void activate(Window* w, bool on) {
    if (w->active == on)
        return;
    w->active = on;
    Windows& s = state();
    if (on)
        s.active = w;
    else if (s.active == w)
        s.active = nullptr;
    // The high word says whether the window is minimised.
    sendTo(w, WM_ACTIVATE, MAKEWPARAM(on ? WA_ACTIVE : WA_INACTIVE, w->iconic ? 1 : 0), 0);
}

// Win32 tells a window its size and place when it is first shown, whatever placing calls came
// before.
void tellFirstPlacement(Window* w) {
    if (w->shownBefore)
        return;
    w->shownBefore = true;
    HWND hWnd = handleOf(w);
    sendTo(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth(w), clientHeight(w)));
    if (recordOf(hWnd))
        sendTo(w, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
}

void showNormal(Window* w, bool activateIt) {
    const backend::Backend* b = table();
    HWND hWnd = handleOf(w);
    w->visible = true;
    // The back end reports the size the window system gave (onResized), the restore of a
    // minimised window (onMinimized) and the activation (onActivated) when the window system
    // says so, before it returns or later.
    b->show(w->surface, activateIt);
    if (recordOf(hWnd))
        tellFirstPlacement(w);
}

void hide(Window* w) {
    const bool wasActive = w->active;
    w->visible = false;
    w->iconic = false;
    table()->hide(w->surface);
    if (wasActive)
        activate(w, false);
}

void destroyAll() {
    // The connection is gone: the procedures still hear WM_DESTROY, and the program leaves its
    // loop. A window already being destroyed finishes where it is.
    std::vector<Window*> windows = state().windows;
    for (Window* w : windows)
        if (recordOf(handleOf(w)) && !w->destroying)
            DestroyWindow(handleOf(w));
}

HDC newDesktopDC() {
    if (seams::faultActive(Fault::GetDCExDesktop) || !table())
        return nullptr;
    auto* dc = new HDC__;
    dc->kind = HDC__::Kind::Desktop;
    dc->window = handleOf(&state().desktop);
    state().desktopDCs.push_back(dc);
    return dc;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The shared part's view of the records
// ---------------------------------------------------------------------------------------------
HWND__* findWindow(HWND hWnd) {
    return reinterpret_cast<HWND__*>(recordOf(hWnd));
}

LRESULT send(HWND__* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    return sendTo(reinterpret_cast<Window*>(w), msg, wParam, lParam);
}

bool classInUse(const WindowClass* windowClass) {
    for (const Window* w : state().windows)
        if (w->className == windowClass->name.c_str())
            return true;
    return false;
}

backend::Surface* surfaceOfWindow(HWND hWnd) {
    Window* w = recordOf(hWnd);
    return w ? w->surface : nullptr;
}

int windowCount() {
    return static_cast<int>(state().windows.size());
}

bool isDesktopWindow(HWND hWnd) {
    return isDesktop(hWnd);
}

void shutdownWindows() {
    Windows& s = state();
    // A procedure may make another window while it hears WM_DESTROY; bounded all the same.
    for (int round = 0; round < 16 && !s.windows.empty(); ++round) {
        const std::vector<Window*> windows = s.windows;
        for (Window* w : windows)
            if (recordOf(handleOf(w)) && !w->destroying)
                DestroyWindow(handleOf(w));
    }
    for (HDC__* dc : s.desktopDCs) {
        gdi::releaseSelections(dc);
        delete dc;
    }
    s.desktopDCs.clear();
    for (Window* w : s.graveyard)
        delete w;
    s.graveyard.clear();
    s.connectionLost = false;
    s.active = nullptr;
    s.capture = nullptr;
    s.journal = Journal{};
}

void rememberKey(const backend::KeyEvent& event) {
    if (!event.down)
        return;
    Journal& j = state().journal;
    Journal::Press& p = j.presses[j.next];
    j.next = (j.next + 1) % (sizeof j.presses / sizeof j.presses[0]);
    p = {event.time, event.scanCode & 0xFF, event.character, true};
}

} // namespace user32

// ---------------------------------------------------------------------------------------------
// The back end's callbacks
// ---------------------------------------------------------------------------------------------
namespace backend {

void onResized(HWND window, int width, int height) {
    if (user32::Window* w = user32::recordOf(window))
        user32::place(w, w->rect.left, w->rect.top, width, height);
}

void onMoved(HWND window, int x, int y) {
    if (user32::Window* w = user32::recordOf(window))
        user32::place(w, x, y, user32::clientWidth(w), user32::clientHeight(w));
}

void onActivated(HWND window, bool active) {
    if (user32::Window* w = user32::recordOf(window))
        if (w->visible || !active)
            user32::activate(w, active);
}

void onMinimized(HWND window, bool minimized) {
    user32::Window* w = user32::recordOf(window);
    if (!w || w->iconic == minimized)
        return;
    w->iconic = minimized;
    if (minimized) {
        user32::sendTo(w, WM_SIZE, SIZE_MINIMIZED, 0);
        if (user32::recordOf(window))
            user32::activate(w, false);
    } else {
        user32::sendTo(w, WM_SIZE, SIZE_RESTORED,
                       MAKELPARAM(user32::clientWidth(w), user32::clientHeight(w)));
    }
}

void onCloseRequest(HWND window) {
    if (user32::Window* w = user32::recordOf(window))
        user32::sendTo(w, WM_CLOSE, 0, 0);
}

void onPlaced(HWND window, int x, int y, int width, int height) {
    if (user32::Window* w = user32::recordOf(window))
        user32::place(w, x, y, width, height);
}

void onFullScreenLeft(HWND window) {
    if (user32::Window* w = user32::recordOf(window))
        w->fullScreen = false;
}

void onDisplayChanged(int width, int height) {
    // A copy: a window procedure may destroy windows.
    const std::vector<user32::Window*> windows = user32::state().windows;
    for (user32::Window* w : windows)
        if (user32::recordOf(user32::handleOf(w)))
            user32::sendTo(w, WM_DISPLAYCHANGE, 32, MAKELPARAM(width, height));
}

void onConnectionLost() {
    user32::state().connectionLost = true;
    user32::destroyAll();
}

} // namespace backend

using namespace user32;

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU, HINSTANCE, LPVOID) {
    if (seams::faultActive(Fault::CreateWindowEx))
        return nullptr;
    const WindowClass* c = findClass(className);
    const backend::Backend* b = table();
    if (!c || !b)
        return nullptr;
    width = std::max(width, 0);
    height = std::max(height, 0);
    auto* w = new Window;
    w->proc = c->info.lpfnWndProc;
    w->className = c->name.c_str();
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    w->rect = {x, y, x + width, y + height};
    Window* owner = recordOf(parent);
    w->surface = b->createSurface(handleOf(w), w->rect, styleOf(w), windowName ? windowName : "",
                                  owner ? owner->surface : nullptr);
    if (!w->surface) {
        delete w;
        return nullptr;
    }
    state().windows.push_back(w);

    HWND hWnd = handleOf(w);
    // Win32 aborts the creation when WM_NCCREATE answers FALSE or WM_CREATE answers -1.
    if (sendTo(w, WM_NCCREATE, 0, 0) == 0 || !recordOf(hWnd)) {
        DestroyWindow(hWnd);
        return nullptr;
    }
    if (sendTo(w, WM_CREATE, 0, 0) == -1 || !recordOf(hWnd)) {
        DestroyWindow(hWnd);
        return nullptr;
    }
    if (width > 0 || height > 0)
        sendTo(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (recordOf(hWnd))
        sendTo(w, WM_MOVE, 0, MAKELPARAM(x, y));
    if (recordOf(hWnd) && (style & WS_VISIBLE))
        ShowWindow(hWnd, SW_SHOW);
    return recordOf(hWnd) ? hWnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    Window* w = recordOf(hWnd);
    if (!w)
        return FALSE;
    if (w->destroying)
        return TRUE;
    w->destroying = true;
    forgetCapture(w);
    Windows& s = state();
    if (w->active) {
        w->active = false;
        if (s.active == w)
            s.active = nullptr;
    }
    sendTo(w, WM_DESTROY, 0, 0);
    sendTo(w, WM_NCDESTROY, 0, 0);
    wgl::forgetSurface(w->surface);
    table()->destroySurface(w->surface);
    s.windows.erase(std::find(s.windows.begin(), s.windows.end(), w));
    if (s.active == w)
        s.active = nullptr;
    dropMessagesOf(hWnd);
    gdi::releaseSelections(w->dc);
    delete w->dc;
    w->dc = nullptr;
    if (s.connectionLost)
        s.graveyard.push_back(w);
    else
        delete w;
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return isDesktop(hWnd) || recordOf(hWnd) ? TRUE : FALSE;
}

// Icons and cursors are the window system's business here: a non-null token is all the class
// record needs.
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR name) {
    return name ? reinterpret_cast<HICON>(const_cast<char*>(name)) : nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
    return name ? reinterpret_cast<HCURSOR>(const_cast<char*>(name)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Placement and styles
// ---------------------------------------------------------------------------------------------
BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    return TRUE;
}

// The surface is the client area and the window system's frame lies outside everything the
// records account for, so the outer rectangle of a client rectangle is the rectangle itself.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) {
    return rect ? TRUE : FALSE;
}

int WINAPI GetSystemMetrics(int index) {
    int width = 0, height = 0;
    if ((index != SM_CXSCREEN && index != SM_CYSCREEN) || !screenSize(&width, &height))
        return 0;
    return index == SM_CXSCREEN ? width : height;
}

BOOL WINAPI MoveWindow(HWND hWnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    if (isDesktop(hWnd)) {
        int width = 0, height = 0;
        if (!screenSize(&width, &height))
            return FALSE;
        return SetRect(rect, 0, 0, width, height);
    }
    Window* w = recordOf(hWnd);
    if (!w)
        return FALSE;
    // A minimised window has no client area; the record keeps the one it gets back.
    if (w->iconic)
        return SetRect(rect, 0, 0, 0, 0);
    return SetRect(rect, 0, 0, clientWidth(w), clientHeight(w));
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT rect) {
    if (!rect)
        return FALSE;
    if (isDesktop(hWnd))
        return GetClientRect(hWnd, rect);
    Window* w = recordOf(hWnd);
    if (!w)
        return FALSE;
    *rect = w->rect;
    return TRUE;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int index) {
    Window* w = recordOf(hWnd);
    if (!w)
        return 0;
    if (index == GWL_STYLE) {
        DWORD style = w->style;
        if (w->visible)
            style |= WS_VISIBLE;
        if (w->iconic)
            style |= WS_MINIMIZE;
        return static_cast<LONG>(style);
    }
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(w->exStyle | (w->topmost ? WS_EX_TOPMOST : 0));
    return 0;
}

LONG WINAPI SetWindowLongA(HWND hWnd, int index, LONG value) {
    Window* w = recordOf(hWnd);
    if (!w || (index != GWL_STYLE && index != GWL_EXSTYLE))
        return 0;
    LONG previous = GetWindowLongA(hWnd, index);
    // Stored only: like Win32, a frame change takes effect with SWP_FRAMECHANGED.
    if (index == GWL_STYLE)
        w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE);
    else
        w->exStyle = static_cast<DWORD>(value) & ~WS_EX_TOPMOST;
    return previous;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Window* w = recordOf(hWnd);
    const backend::Backend* b = table();
    if (!w || !b)
        return FALSE;
    const int newX = (flags & SWP_NOMOVE) ? w->rect.left : x;
    const int newY = (flags & SWP_NOMOVE) ? w->rect.top : y;
    const int newWidth = (flags & SWP_NOSIZE) ? clientWidth(w) : std::max(cx, 0);
    const int newHeight = (flags & SWP_NOSIZE) ? clientHeight(w) : std::max(cy, 0);
    const bool geometryChanges = w->rect.left != newX || w->rect.top != newY ||
                                 clientWidth(w) != newWidth || clientHeight(w) != newHeight;
    const bool zOrder = !(flags & SWP_NOZORDER);
    bool topmost = w->topmost;
    if (zOrder && insertAfter == HWND_TOPMOST)
        topmost = true;
    else if (zOrder && insertAfter == HWND_NOTOPMOST)
        topmost = false;

    // Full screen as Win32 programs ask for it: a top-most popup covering the screen.
    int screenWidth = 0, screenHeight = 0;
    screenSize(&screenWidth, &screenHeight);
    const bool fullScreen = (w->style & WS_POPUP) && !(w->style & WS_CAPTION) && topmost &&
                            newX == 0 && newY == 0 && newWidth == screenWidth &&
                            newHeight == screenHeight;
    if (flags & SWP_FRAMECHANGED) {
        backend::SurfaceStyle style = styleOf(w);
        style.topmost = topmost;
        b->setStyle(w->surface, style);
    }
    if (topmost != w->topmost) {
        w->topmost = topmost;
        b->setTopmost(w->surface, topmost);
    }
    HWND handle = hWnd;
    if (fullScreen != w->fullScreen) {
        w->fullScreen = fullScreen;
        // The window system's answer arrives through onResized/onMoved before this returns.
        b->setFullScreen(w->surface, fullScreen);
        if (!recordOf(handle))
            return TRUE;
    }
    if (geometryChanges && !fullScreen)
        b->place(w->surface, newX, newY, newWidth, newHeight);
    if (recordOf(handle) && zOrder && insertAfter != HWND_BOTTOM && insertAfter != HWND_NOTOPMOST)
        b->raise(w->surface);
    if (!recordOf(handle))
        return TRUE;
    if (geometryChanges)
        place(w, newX, newY, newWidth, newHeight);
    if (!recordOf(handle))
        return TRUE;
    if (flags & SWP_SHOWWINDOW) {
        if (!w->visible)
            showNormal(w, !(flags & SWP_NOACTIVATE));
    } else if (flags & SWP_HIDEWINDOW) {
        if (w->visible)
            hide(w);
    }
    return TRUE;
}

BOOL WINAPI ShowWindow(HWND hWnd, int cmdShow) {
    Window* w = recordOf(hWnd);
    if (!w)
        return FALSE;
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    switch (cmdShow) {
    case SW_HIDE:
        if (w->visible)
            hide(w);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        // Minimised once the window system says so (onMinimized); one that never says leaves
        // everything as it was.
        if (w->iconic)
            break; // e.g. a nested ShowWindow from the deactivation this sends
        w->shownBefore = true;
        w->visible = true;
        table()->minimize(w->surface);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        if (!w->visible || w->iconic)
            showNormal(w, false);
        break;
    default: // SW_SHOWNORMAL, SW_SHOW, SW_SHOWDEFAULT, SW_RESTORE, SW_SHOWMAXIMIZED
        // Shown again, an inactive window asks for the activation once more.
        if (!w->visible || w->iconic || !w->active)
            showNormal(w, true);
        else if (!w->shownBefore)
            tellFirstPlacement(w);
        break;
    }
    return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    return recordOf(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    Window* w = recordOf(hWnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    Window* w = recordOf(hWnd);
    return w && w->iconic ? TRUE : FALSE;
}

HWND WINAPI GetForegroundWindow(void) {
    Window* active = state().active;
    return active ? handleOf(active) : nullptr;
}

HWND WINAPI GetDesktopWindow(void) {
    return handleOf(&state().desktop);
}

// ---------------------------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------------------------
HDC WINAPI GetDC(HWND hWnd) {
    if (!hWnd || isDesktop(hWnd))
        return newDesktopDC();
    Window* w = recordOf(hWnd);
    if (!w || seams::faultActive(Fault::GetDC))
        return nullptr;
    if (!w->dc) {
        w->dc = new HDC__;
        w->dc->kind = HDC__::Kind::Window;
        w->dc->window = hWnd;
    }
    return w->dc;
}

HDC WINAPI GetDCEx(HWND hWnd, HANDLE, DWORD) {
    return GetDC(hWnd);
}

int WINAPI ReleaseDC(HWND, HDC hdc) {
    if (!hdc)
        return 0;
    auto& list = state().desktopDCs;
    auto found = std::find(list.begin(), list.end(), hdc);
    if (found != list.end()) {
        list.erase(found);
        gdi::releaseSelections(hdc);
        delete hdc;
        return 1;
    }
    for (Window* w : state().windows)
        if (w->dc == hdc)
            return 1; // CS_OWNDC: the window keeps its context until it is destroyed
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Keyboard characters and the mouse
// ---------------------------------------------------------------------------------------------
BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    const uint32_t scanCode = (static_cast<DWORD>(msg->lParam) >> 16) & 0xFF;
    const Journal& j = state().journal;
    const unsigned size = sizeof j.presses / sizeof j.presses[0];
    uint32_t character = 0;
    for (unsigned i = 1; i <= size; ++i) {
        const Journal::Press& p = j.presses[(j.next + size - i) % size];
        if (p.used && p.scanCode == scanCode && p.time == msg->time) {
            character = p.character;
            break;
        }
    }
    if (!character)
        return FALSE;
    // Through Unicode to the ANSI code page, where a character it lacks arrives as '?'.
    const UINT charMessage = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    post(msg->hwnd, charMessage, gdi::ansiOf(character), msg->lParam, msg->time, msg->pt);
    return TRUE;
}

HWND WINAPI SetCapture(HWND hWnd) {
    Windows& s = state();
    Window* previous = s.capture;
    Window* w = recordOf(hWnd);
    if (!w)
        return previous ? handleOf(previous) : nullptr;
    table()->capturePointer(w->surface, true);
    s.capture = w;
    if (previous && previous != w)
        sendTo(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return previous ? handleOf(previous) : nullptr;
}

BOOL WINAPI ReleaseCapture(void) {
    Windows& s = state();
    Window* previous = s.capture;
    if (!previous)
        return TRUE;
    s.capture = nullptr;
    table()->capturePointer(previous->surface, false);
    sendTo(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture(void) {
    Window* capture = state().capture;
    return capture ? handleOf(capture) : nullptr;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT point) {
    if (!point)
        return FALSE;
    if (isDesktop(hWnd))
        return TRUE;
    Window* w = recordOf(hWnd);
    if (!w)
        return FALSE;
    *point = table()->clientToScreen(w->surface, *point);
    return TRUE;
}
