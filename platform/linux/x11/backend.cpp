// The X11 back end's entry in the back-end table: the shared window records, WGL and the message
// box drive its surfaces (x11/window.cpp, x11/box.cpp) and GLX (x11/glx.cpp).
#include "platform/linux/backend.h"
#include "platform/linux/x11/window.h"

#include <X11/Xatom.h>

namespace x11 {
namespace {

// Read from the root window on every call rather than through XResourceManagerString, which
// keeps the copy Xlib fetched when the connection opened.
int desktopDpi() {
    Display* d = x11::display();
    if (!d)
        return 0;
    x11::ErrorTrap trap;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int dpi = 0;
    if (XGetWindowProperty(d, x11::root(), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == XA_STRING && format == 8)
        dpi = gdi::parseXftDpi(reinterpret_cast<const char*>(data));
    if (data)
        XFree(data);
    return trap.failed() ? 0 : dpi;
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

const backend::Backend kBackend = {
    backend::Kind::X11,
    "x11",
    createWindowSurface,
    destroySurface,
    showSurface,
    hideSurface,
    placeSurface,
    setSurfaceTitle,
    setSurfaceStyle,
    setSurfaceTopmost,
    raiseSurface,
    setSurfaceFullScreen,
    minimizeSurface,
    requestSurfaceFocus,
    capturePointer,
    clientToScreen,
    pump,
    wait,
    primaryScreenSize,
    desktopDpi,
    createBoxSurface,
    presentPixels,
    glConfigCount,
    glDescribeConfig,
    glConfigCandidates,
    glSetSurfaceConfig,
    glCreateContext,
    glDeleteContext,
    glMakeCurrent,
    glSwapBuffers,
    glSwapInterval,
    glHasSwapInterval,
    glProcAddress,
    glExtensions,
    boxFont,
};

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    if (!connect(failure))
        return nullptr;
    // The windows hear WM_DESTROY when the connection breaks, and the program leaves its loop.
    setConnectionLostCallback(backend::onConnectionLost);
    return &kBackend;
}

} // namespace x11
