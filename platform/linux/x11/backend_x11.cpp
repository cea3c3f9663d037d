// The X11 back end's entry in the back-end table. The window, message-box and GL calls of the
// X11 modules still talk to Xlib and GLX themselves; the shared modules reach X11 through here.
#include "platform/linux/backend.h"
#include "platform/linux/gdi32_internal.h"
#include "platform/linux/x11/user32_internal.h"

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

backend::Backend makeBackend() {
    backend::Backend b = {};
    b.kind = backend::Kind::X11;
    b.name = "x11";
    b.pump = user32::translatePending;
    b.wait = user32::waitForEvents;
    b.screenSize = user32::primaryScreenSize;
    b.dpi = desktopDpi;
    return b;
}

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    static const backend::Backend table = makeBackend();
    return connect(failure) ? &table : nullptr;
}

} // namespace x11
