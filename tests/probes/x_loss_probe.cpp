// A small client of the layer's X connection alone, built twice: with libX11's exit handler and
// with the fallback for libX11 before 1.7. It connects, says "connected" on standard output, and
// reads events inside a survivable scope until the connection breaks. Surviving the loss, it says
// "survived" and exits 0; the fallback ends it inside Xlib's error path with status 1.
#include "platform/linux/x11/display.h"

#include <cstdio>
#include <poll.h>

// The connection starts the GDI's font preparation; the probe draws no text.
namespace gdi {
void startFontPreparation(const char*) {}
} // namespace gdi

namespace {
bool g_lost = false;
void onLost() {
    g_lost = true;
}
} // namespace

int main() {
    // As the back-end choice opens it; the probe needs none of the table's entry points.
    backend::Failure failure;
    Display* d = x11::connect(&failure) ? x11::display() : nullptr;
    if (!d)
        return 2;
    x11::setConnectionLostCallback(onLost);
    XSelectInput(d, x11::root(), StructureNotifyMask);
    std::printf("connected\n");
    std::fflush(stdout);
    x11::SurvivableLoss survivable;
    while (!g_lost) {
        XFlush(d);
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        poll(&descriptor, 1, 1000);
        if (XEventsQueued(d, QueuedAfterReading) > 0 && !x11::connectionLost()) {
            XEvent event;
            XNextEvent(d, &event);
        }
        if (x11::connectionLost())
            break;
    }
    std::printf("survived\n");
    return 0;
}
