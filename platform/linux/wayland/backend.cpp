// The Wayland back end's entry in the back-end table: the shared window records, WGL and the
// message box drive its surfaces (wayland/window.cpp) and EGL (wayland/egl.cpp); the seat's
// input (wayland/input.cpp) and the compositor's configures reach the records through the
// back-end callbacks.
#include "platform/linux/backend.h"
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/wayland/wayland.h"

#include <cmath>

namespace wayland {
namespace {

void pump() {
    dispatchPending();
}

bool wait() {
    return dispatchWait(-1);
}

bool screenSize(int* width, int* height) {
    const Output* o = primaryOutput();
    if (!o || o->width <= 0 || o->height <= 0)
        return false;
    *width = o->width;
    *height = o->height;
    return true;
}

int dpi() {
    return int(std::lround(96.0 * primaryScale()));
}

const backend::Backend kBackend = {
    backend::Kind::Wayland,
    "wayland",
    createSurface,
    destroySurface,
    show,
    hide,
    place,
    setTitle,
    setStyle,
    setTopmost,
    raise,
    setFullScreen,
    minimize,
    requestFocus,
    capturePointer,
    clientToScreen,
    pump,
    wait,
    screenSize,
    dpi,
    createBoxSurface,
    presentPixels,
    configCount,
    describeConfig,
    configCandidates,
    setSurfaceConfig,
    createContext,
    deleteContext,
    makeCurrent,
    swapBuffers,
    swapInterval,
    hasSwapInterval,
    procAddress,
    extensions,
};

} // namespace

const backend::Backend* openBackend(backend::Failure* failure) {
    backend::Failure ignored;
    backend::Failure* f = failure ? failure : &ignored;
    if (!connect(f->reason, sizeof f->reason))
        return nullptr;
    setConnectionLostCallback(backend::onConnectionLost);
    // The outputs' scales are known now: the font's set-up runs beside the window and the GL
    // context instead of before the first frame.
    gdi::startFontPreparationAtDpi(dpi());
    return &kBackend;
}

} // namespace wayland
