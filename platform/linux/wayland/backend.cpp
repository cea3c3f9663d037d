// The Wayland back end's entry in the back-end table: the shared window records, WGL and the
// message box drive its surfaces (wayland/window.cpp) and EGL (wayland/egl.cpp); the seat's
// input (wayland/input.cpp) and the compositor's configures reach the records through the
// back-end callbacks.
#include "platform/linux/backend.h"
#include "platform/linux/wayland/wayland.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wayland {
namespace {

// The compositor gone is the session gone: nothing the program does can be shown any more, and
// ending with its own status would report success. As on X11, the loss (said already) ends the
// process with status 1, without running exit code over a dead connection.
void endWithTheSession() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

void pump() {
    dispatchPending();
}

bool wait() {
    return dispatchWait(-1);
}

// The screen in the pixels the program renders: the output's logical size at the scale the layer
// renders at (its mode, unless the compositor scales by a fraction without letting clients do so).
bool screenSize(int* width, int* height) {
    const Output* o = primaryOutput();
    if (!o || o->width <= 0 || o->height <= 0)
        return false;
    int logicalWidth = 0, logicalHeight = 0;
    logicalSize(o, &logicalWidth, &logicalHeight);
    const double scale = renderScale(o);
    *width = int(std::lround(logicalWidth * scale));
    *height = int(std::lround(logicalHeight * scale));
    return *width > 0 && *height > 0;
}

// The screen as the program last heard of it: a change of the primary output's size (its mode,
// or another output taking its place) reaches the windows as WM_DISPLAYCHANGE.
struct KnownScreen {
    int width = 0, height = 0;
};
KnownScreen& knownScreen() {
    static KnownScreen* known = new KnownScreen; // asked for up to the last exit handler
    return *known;
}

void onOutputsChanged() {
    int width = 0, height = 0;
    if (!screenSize(&width, &height))
        return;
    KnownScreen& known = knownScreen();
    if (width == known.width && height == known.height)
        return;
    known.width = width;
    known.height = height;
    backend::onDisplayChanged(width, height);
}

int dpi() {
    return int(std::lround(96.0 * primaryScale()));
}

backend::Backend makeTable() {
    backend::Backend b = {};
    b.kind = backend::Kind::Wayland;
    b.name = "wayland";
    b.createSurface = createSurface;
    b.destroySurface = destroySurface;
    b.show = show;
    b.hide = hide;
    b.place = place;
    b.setTitle = setTitle;
    b.setStyle = setStyle;
    b.setTopmost = setTopmost;
    b.raise = raise;
    b.setFullScreen = setFullScreen;
    b.minimize = minimize;
    b.requestFocus = requestFocus;
    b.capturePointer = capturePointer;
    b.clientToScreen = clientToScreen;
    b.pump = pump;
    b.wait = wait;
    b.screenSize = screenSize;
    b.dpi = dpi;
    b.createBoxSurface = createBoxSurface;
    b.presentPixels = presentPixels;
    b.configCount = configCount;
    b.describeConfig = describeConfig;
    b.configCandidates = configCandidates;
    b.setSurfaceConfig = setSurfaceConfig;
    b.createContext = createContext;
    b.deleteContext = deleteContext;
    b.makeCurrent = makeCurrent;
    b.swapBuffers = swapBuffers;
    b.swapInterval = swapInterval;
    b.hasSwapInterval = hasSwapInterval;
    b.procAddress = procAddress;
    b.extensions = extensions;
    b.boxFont = nullptr; // no fonts of its own: the box's text needs GDI's
    return b;
}

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    backend::Failure ignored;
    backend::Failure* f = failure ? failure : &ignored;
    if (!connect(f->reason, sizeof f->reason))
        return nullptr;
    setConnectionLostCallback(endWithTheSession);
    screenSize(&knownScreen().width, &knownScreen().height);
    setOutputsChangedCallback(onOutputsChanged);
    // The outputs' scales are known now: the font's set-up runs beside the window and the GL
    // context instead of before the first frame.
    gdi::startFontPreparationAtDpi(dpi());
    // Built on first use: the choice can be made while the program's statics are built.
    static const backend::Backend table = makeTable();
    return &table;
}

} // namespace wayland
