// The X11 back end's entry in the back-end table: the shared window records, WGL and the message
// box drive its surfaces (x11/window.cpp, x11/box.cpp) and GLX (x11/glx.cpp).
#include "platform/linux/backend.h"
#include "platform/linux/x11/window.h"

#include <X11/Xatom.h>

namespace x11 {
namespace {

// Read from the root window on every call rather than through XResourceManagerString, which
// keeps the copy Xlib fetched when the connection opened.
int dpi() {
    Display* d = x11::display();
    if (!d)
        return 0;
    x11::ErrorTrap trap;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int xftDpi = 0;
    if (XGetWindowProperty(d, x11::root(), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == XA_STRING && format == 8)
        xftDpi = gdi::parseXftDpi(reinterpret_cast<const char*>(data));
    if (data)
        XFree(data);
    return trap.failed() ? 0 : xftDpi;
}

// While the error box is up only its events are read.
void pump() {
    if (boxOpen())
        pumpBox();
    else
        translatePending();
}

bool wait() {
    return boxOpen() ? waitBox() : waitForEvents();
}

void presentPixels(backend::Surface* surface, const void* pixels, int width, int height,
                   int stride) {
    // Only the box shows pixels of its own; OpenGL draws the windows.
    if (!windowSurfaceOf(surface))
        presentBoxPixels(surface, pixels, width, height, stride);
}

backend::Backend makeTable() {
    backend::Backend b = {};
    b.kind = backend::Kind::X11;
    b.name = "x11";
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
    b.boxFont = boxFont;
    return b;
}

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    if (!connect(failure))
        return nullptr;
    // The windows hear WM_DESTROY when the connection breaks, and the program leaves its loop.
    setConnectionLostCallback(backend::onConnectionLost);
    // Built on first use: the choice can be made while the program's statics are built.
    static const backend::Backend table = makeTable();
    return &table;
}

} // namespace x11
