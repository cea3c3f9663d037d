// The X11 back end's entry in the back-end table. The window, message-box and GL calls of the
// X11 modules still talk to Xlib and GLX themselves; the shared modules reach X11 through here.
#include "platform/linux/backend.h"
#include "platform/linux/gdi32_internal.h"
#include "platform/linux/x11/user32_internal.h"
#include "platform/linux/x11/win32_x11.h"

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

backend::OwnWindows makeOwnWindows() {
    backend::OwnWindows w = {};
    w.CreateWindowExA = x11::CreateWindowExA;
    w.DestroyWindow = x11::DestroyWindow;
    w.IsWindow = x11::IsWindow;
    w.GetSystemMetrics = x11::GetSystemMetrics;
    w.MoveWindow = x11::MoveWindow;
    w.GetClientRect = x11::GetClientRect;
    w.GetWindowRect = x11::GetWindowRect;
    w.GetWindowLongA = x11::GetWindowLongA;
    w.SetWindowLongA = x11::SetWindowLongA;
    w.SetWindowPos = x11::SetWindowPos;
    w.ShowWindow = x11::ShowWindow;
    w.UpdateWindow = x11::UpdateWindow;
    w.IsWindowVisible = x11::IsWindowVisible;
    w.IsIconic = x11::IsIconic;
    w.GetForegroundWindow = x11::GetForegroundWindow;
    w.GetDesktopWindow = x11::GetDesktopWindow;
    w.GetDC = x11::GetDC;
    w.GetDCEx = x11::GetDCEx;
    w.ReleaseDC = x11::ReleaseDC;
    w.TranslateMessage = x11::TranslateMessage;
    w.SetCapture = x11::SetCapture;
    w.ReleaseCapture = x11::ReleaseCapture;
    w.GetCapture = x11::GetCapture;
    w.ClientToScreen = x11::ClientToScreen;
    w.findWindow = user32::findWindowX11;
    w.surfaceOf = user32::surfaceOfX11;
    w.send = user32::sendX11;
    w.classInUse = user32::classInUseX11;
    return w;
}

// While the error box is up only its events are read.
void pump() {
    if (x11::boxOpen())
        x11::pumpBox();
    else
        user32::translatePending();
}

bool wait() {
    return x11::boxOpen() ? x11::waitBox() : user32::waitForEvents();
}

backend::Backend makeBackend() {
    backend::Backend b = {};
    b.kind = backend::Kind::X11;
    b.name = "x11";
    b.pump = pump;
    b.wait = wait;
    b.createBoxSurface = x11::createBoxSurface;
    b.presentPixels = x11::presentBoxPixels;
    b.destroySurface = x11::destroyBoxSurface; // the windows' own go with their records, for now
    b.screenSize = user32::primaryScreenSize;
    b.dpi = desktopDpi;
    b.configCount = x11::glConfigCount;
    b.describeConfig = x11::glDescribeConfig;
    b.configCandidates = x11::glConfigCandidates;
    b.setSurfaceConfig = x11::glSetSurfaceConfig;
    b.createContext = x11::glCreateContext;
    b.deleteContext = x11::glDeleteContext;
    b.makeCurrent = x11::glMakeCurrent;
    b.swapBuffers = x11::glSwapBuffers;
    b.swapInterval = x11::glSwapInterval;
    b.hasSwapInterval = x11::glHasSwapInterval;
    b.procAddress = x11::glProcAddress;
    b.extensions = x11::glExtensions;
    static const backend::OwnWindows own = makeOwnWindows();
    b.ownWindows = &own;
    return b;
}

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    static const backend::Backend table = makeBackend();
    return connect(failure) ? &table : nullptr;
}

} // namespace x11
