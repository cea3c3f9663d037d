// The primary monitor of the X screen (XRandR, the X screen's size without it), kept until the
// server reports a change, and the translation between Win32's screen coordinates and the root's.
#include "platform/linux/x11/window.h"

#include <X11/extensions/Xrandr.h>

namespace x11 {
namespace {

// GetSystemMetrics is asked for the screen size several times during start-up, and each XRandR
// query is four round trips: the answer is kept until the server reports a change of the
// screen, the CRTCs or the outputs (selected on the root at the first query).
struct ScreenSize {
    Display* display = nullptr;
    bool valid = false;
    bool randr = false;
    int eventBase = 0;
    bool changed = false; // a change arrived that takeScreenChange has not told yet
    PrimaryMonitor primary;
};

ScreenSize& screenCache() {
    static ScreenSize cache;
    return cache;
}

void queryScreenSize(Display* d, ScreenSize& cache) {
    cache.primary = PrimaryMonitor{};
    cache.primary.width = DisplayWidth(d, x11::screen());
    cache.primary.height = DisplayHeight(d, x11::screen());
    if (!cache.randr)
        return;
    x11::ErrorTrap trap;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, x11::root());
    if (!resources)
        return;
    // An output that drives a CRTC shows a picture, whatever its connection state says: the
    // state of the current (unprobed) resources may be stale after a layout change.
    RROutput primary = XRRGetOutputPrimary(d, x11::root());
    RRCrtc crtc = 0;
    if (primary) {
        if (XRROutputInfo* info = XRRGetOutputInfo(d, resources, primary)) {
            crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    for (int i = 0; !crtc && i < resources->noutput; ++i) {
        if (XRROutputInfo* info = XRRGetOutputInfo(d, resources, resources->outputs[i])) {
            if (info->connection != RR_Disconnected && info->crtc)
                crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    if (crtc) {
        if (XRRCrtcInfo* info = XRRGetCrtcInfo(d, resources, crtc)) {
            if (info->width > 0 && info->height > 0) {
                cache.primary.x = info->x;
                cache.primary.y = info->y;
                cache.primary.width = static_cast<int>(info->width);
                cache.primary.height = static_cast<int>(info->height);
            }
            XRRFreeCrtcInfo(info);
        }
    }
    XRRFreeScreenResources(resources);
}

bool isScreenEvent(const ScreenSize& cache, int type) {
    return cache.randr &&
           (type == cache.eventBase + RRScreenChangeNotify || type == cache.eventBase + RRNotify);
}

} // namespace

bool onScreenEvent(XEvent& event) {
    ScreenSize& cache = screenCache();
    if (!isScreenEvent(cache, event.type) || event.xany.display != cache.display)
        return false;
    XRRUpdateConfiguration(&event); // keeps DisplayWidth/DisplayHeight current
    cache.valid = false;
    cache.changed = true;
    return true;
}

bool takeScreenChange() {
    ScreenSize& cache = screenCache();
    const bool changed = cache.changed;
    cache.changed = false;
    return changed;
}

bool screenSize(int* width, int* height) {
    PrimaryMonitor monitor;
    if (!primaryMonitor(&monitor))
        return false;
    *width = monitor.width;
    *height = monitor.height;
    return true;
}

namespace {

// The kept answer as it stands, without the look for unread changes: input events convert their
// positions with it, and a change of the layout reaches the cache through the event stream in
// order with them.
POINT primaryOrigin() {
    ScreenSize& cache = screenCache();
    if (!cache.valid || cache.display != x11::display()) {
        PrimaryMonitor monitor;
        if (!primaryMonitor(&monitor))
            return POINT{0, 0};
    }
    return POINT{cache.primary.x, cache.primary.y};
}

} // namespace

POINT rootFromScreen(int x, int y) {
    const POINT origin = primaryOrigin();
    return POINT{x + origin.x, y + origin.y};
}

POINT screenFromRoot(int x, int y) {
    const POINT origin = primaryOrigin();
    return POINT{x - origin.x, y - origin.y};
}

bool primaryMonitor(PrimaryMonitor* monitor) {
    Display* d = x11::display();
    if (!d)
        return false;
    ScreenSize& cache = screenCache();
    if (cache.display != d) {
        cache = ScreenSize{};
        cache.display = d;
        int errorBase = 0;
        cache.randr = XRRQueryExtension(d, &cache.eventBase, &errorBase) != 0;
        int major = 0, minor = 0;
        if (cache.randr && XRRQueryVersion(d, &major, &minor)) {
            // CRTC and output events exist from 1.2 on; an older server refuses their bits.
            const bool crtcs = major > 1 || (major == 1 && minor >= 2);
            XRRSelectInput(d, x11::root(),
                           RRScreenChangeNotifyMask |
                               (crtcs ? RRCrtcChangeNotifyMask | RROutputChangeNotifyMask : 0));
        }
    } else if (cache.valid && XEventsQueued(d, QueuedAfterReading) > 0) {
        // A change may have arrived while nobody read the event stream.
        XEvent event;
        while (XCheckTypedEvent(d, cache.eventBase + RRScreenChangeNotify, &event) ||
               XCheckTypedEvent(d, cache.eventBase + RRNotify, &event))
            onScreenEvent(event);
    }
    if (!cache.valid) {
        queryScreenSize(d, cache);
        cache.valid = !x11::connectionLost();
    }
    *monitor = cache.primary;
    return true;
}

} // namespace x11
