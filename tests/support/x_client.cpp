/*
 * Watches and drives an X display for tests: it finds windows by title or process, reads their
 * state, sends keys and mouse input through the XTEST extension and turns the screen into RGB
 * images. A search walks the window tree from the root, reading titles on the way, and then keeps
 * what is viewable; the waiting methods poll such queries until they hold or time runs out.
 * Injected input is synced event by event, so the server has taken one before the next is sent.
 * wmStateOf and property32 install no error guard and leave that to their caller.
 */
#include "tests/support/x_client.h"

#include "tests/support/e2e.h"
#include "tests/support/process.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <thread>

namespace test_support {

namespace {

// Windows of other clients can vanish while we look at them; such errors are expected. The
// handler is process-wide, so it is only in force around our own requests.
class IgnoreXErrors {
  public:
    explicit IgnoreXErrors(Display* d) : m_display(d) {
        // Errors of requests made before the guard must still reach the old handler, so the server
        // answers them all before the handler is swapped.
        XSync(d, False);
        m_previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoreXErrors() {
        // X errors arrive asynchronously. Without this round trip, an error of a guarded request
        // could come in after the old handler is back, and Xlib's default handler ends the
        // process. Guards may nest, as each puts back the handler it found.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

  private:
    Display* m_display;
    XErrorHandler m_previous;
};

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME when that is absent, empty or
// of another type. The length 1024 counts 32-bit units, so up to 4096 bytes are read. A window
// with neither gives an empty title.
std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8 && format == 8)
            title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Windows titled `title` (every window when it is null) in the tree under w.
void collect(Display* d, Window w, const std::string* title, std::vector<Window>& found) {
    // A window is added before its children, and XQueryTree lists siblings from the bottom of the
    // stack up, so the result runs from outer to inner and from low to high.
    if (!title || windowTitle(d, w) == *title)
        found.push_back(w);
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that has vanished since its parent was listed ends only its own branch; the walk
    // goes on with its siblings.
    if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        collect(d, children[i], title, found);
    if (children)
        XFree(children);
}

int shiftOf(unsigned long mask) {
    int shift = 0;
    // Testing the mask itself ends the loop for an empty mask, which gives 0. For 0xff00 the
    // result is 8.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// A channel of a TrueColor pixel as 8 bits, whatever its width (an 8-bit screen's are 3, 3, 2).
uint8_t channelOf(unsigned long pixel, unsigned long mask, int shift) {
    // The largest value the channel can hold, which is scaled to 255. With mask 0xe0 and shift 5
    // it is 7, so a channel value of 5 becomes 5 * 255 / 7 = 182. An empty mask would divide by
    // zero and gives 0 instead.
    const unsigned long most = mask >> shift;
    return most ? static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / most) : 0;
}

} // namespace

// XOpenDisplay returns null when it can't connect. displayName() and the destructor allow for
// that; the other methods use the connection unchecked, so a caller must know it is open first.
XClient::XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

std::string XClient::displayName() const {
    return m_display ? DisplayString(m_display) : "";
}

XClient::~XClient() {
    if (m_display)
        XCloseDisplay(m_display);
}

Window XClient::root() const {
    return DefaultRootWindow(m_display);
}
// Asked of the server: Xlib's own figures keep the size the screen had when it connected.
int XClient::screenWidth() const {
    Window root;
    int x, y;
    unsigned width = 0, height, border, depth;
    // Should the request fail, the size stays at the 0 it was initialised with.
    XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height, &border,
                 &depth);
    return static_cast<int>(width);
}
int XClient::screenHeight() const {
    Window root;
    int x, y;
    unsigned width, height = 0, border, depth;
    XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height, &border,
                 &depth);
    return static_cast<int>(height);
}

std::vector<Window> XClient::findWindows(const std::string& title) const {
    std::vector<Window> found;
    IgnoreXErrors ignore(m_display);
    collect(m_display, root(), &title, found);
    return found;
}

Window XClient::findViewableWindow(const std::string& title) const {
    // Takes the first viewable match in tree order, so an outer window wins over an inner one of
    // the same title. A match that vanishes after the search counts as not viewable.
    for (Window w : findWindows(title))
        if (isViewable(w))
            return w;
    return None;
}

std::vector<XWindow> XClient::viewableWindowsOf(pid_t pid) const {
    std::vector<XWindow> windows;
    // Covers property32 below, which has no guard of its own, for windows that vanish during the
    // loop.
    IgnoreXErrors ignore(m_display);
    std::vector<Window> all;
    collect(m_display, root(), nullptr, all);
    for (Window w : all) {
        const std::vector<unsigned long> owner = property32(m_display, w, "_NET_WM_PID");
        // Only windows that carry _NET_WM_PID themselves are counted, so a window manager's frame
        // without it is left out while the client window inside is found.
        if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid && isViewable(w))
            windows.push_back(w);
    }
    return windows;
}

Window XClient::waitForWindow(const std::string& title, milliseconds timeout,
                              ChildProcess* owner) const {
    // A demo that shows windows of its own, none of them its main window, has plainly not shown
    // it (a wrong title, an error box instead): that is known within moments, not at the
    // timeout. The grace lets a window manager finish mapping and naming what it maps. (Other
    // programs, and the demo's box, may show one window before another.)
    const milliseconds grace(2000);
    Window found = None;
    std::string shownInstead;
    // The latest possible time stands for "no other window seen yet", so that the min() below
    // replaces it with the time of the first sighting.
    auto since = std::chrono::steady_clock::time_point::max();
    waitUntil(
        [&] {
            found = findViewableWindow(title);
            // True only ends the wait; whether the window was found is read from `found`. Once the
            // owner has exited no window of its can come, so waiting on would be pointless.
            if (found != None || (owner && !owner->running()))
                return true;
            if (!owner || title != DEMO_TITLE)
                return false;
            const std::vector<XWindow> others = viewableWindowsOf(owner->pid());
            if (others.empty()) {
                // The grace starts anew when the other windows go away, so a short-lived window
                // doesn't use it up.
                since = std::chrono::steady_clock::time_point::max();
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            // Keeps the first sighting over later polls: with other windows seen from 300 ms on
            // without a break, the wait ends at about 2300 ms.
            since = std::min(since, now);
            shownInstead.clear();
            // `this->` is needed because the parameter `title` hides the method of that name.
            for (XWindow other : others)
                shownInstead += (shownInstead.empty() ? "\"" : ", \"") + this->title(other) + "\"";
            return now - since >= grace;
        },
        timeout, milliseconds(50));
    // Also reached on a plain timeout, where the list is that of the last poll that saw other
    // windows.
    if (found == None && !shownInstead.empty())
        std::fprintf(stderr, "test support: no window \"%s\"; the program shows %s instead\n",
                     title.c_str(), shownInstead.c_str());
    return found;
}

// Reads the ICCCM state that a window manager keeps on its client windows. A window without the
// property, such as one not managed, counts as withdrawn. The caller must guard against X errors
// if the window may vanish.
long wmStateOf(Display* d, Window w) {
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        data && count >= 1)
        state = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return state;
}

bool XClient::isViewable(Window window) const {
    IgnoreXErrors ignore(m_display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

bool XClient::hasFocus(Window window) const {
    IgnoreXErrors ignore(m_display);
    Window focus = None;
    int revert;
    XGetInputFocus(m_display, &focus, &revert);
    // Climbs from the focused window towards the root, so focus on a child inside `window` counts
    // as well. None and PointerRoot are special values, not windows, and can't be asked for a
    // parent.
    while (focus != None && focus != PointerRoot && focus != root()) {
        if (focus == window)
            return true;
        Window rootReturn, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, focus, &rootReturn, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

bool XClient::waitForFocus(Window window, milliseconds timeout) const {
    return waitUntil([&] { return hasFocus(window); }, timeout, milliseconds(20));
}

std::string XClient::title(Window window) const {
    IgnoreXErrors ignore(m_display);
    return windowTitle(m_display, window);
}

Rect XClient::clientRect(Window window) const {
    IgnoreXErrors ignore(m_display);
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    // Translating the window's own origin to root coordinates gives its place on the screen even
    // when a window manager has put it inside a frame. A window that is gone yields an empty
    // rectangle.
    if (!XGetWindowAttributes(m_display, window, &attributes) ||
        !XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

bool XClient::waitForClientRect(Window window, const Rect& expected, milliseconds timeout) const {
    return waitUntil([&] { return clientRect(window) == expected; }, timeout, milliseconds(20));
}

unsigned char XClient::keycode(KeySym key) const {
    // Gives 0 when no key of the current keyboard mapping carries the symbol.
    return XKeysymToKeycode(m_display, key);
}

void XClient::keyPress(KeySym key) {
    // The last argument of the XTEST calls is a delay in milliseconds, not a time stamp;
    // CurrentTime is 0, so the event happens at once.
    XTestFakeKeyEvent(m_display, keycode(key), True, CurrentTime);
    XSync(m_display, False);
}

void XClient::keyRelease(KeySym key) {
    XTestFakeKeyEvent(m_display, keycode(key), False, CurrentTime);
    XSync(m_display, False);
}

void XClient::keyTap(KeySym key, std::initializer_list<KeySym> modifiers) {
    for (KeySym m : modifiers)
        keyPress(m);
    keyPress(key);
    keyRelease(key);
    // Releases in reverse order, as nested keys: Control, Shift and S go down in that order, then
    // S, Shift and Control come up.
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        keyRelease(*m);
}

void XClient::typeText(const std::string& text) {
    for (char c : text) {
        // Latin-1 characters have keysyms equal to their codes, so the text is taken as Latin-1,
        // one key a byte. The mask undoes sign extension: a char of -23 becomes 0xe9.
        KeySym key = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : static_cast<KeySym>(c & 0xff);
        KeyCode code = keycode(key);
        // Shift is needed when the symbol is only on the key's second level. 'A' shares its key
        // with 'a': level 0 gives 0x61, level 1 gives 0x41, so Shift is held; 'a' itself matches
        // level 0 and is typed plain.
        bool shifted = code && XkbKeycodeToKeysym(m_display, code, 0, 0) != key &&
                       XkbKeycodeToKeysym(m_display, code, 0, 1) == key;
        keyTap(key, shifted ? std::initializer_list<KeySym>{XK_Shift_L}
                            : std::initializer_list<KeySym>{});
    }
}

void XClient::mouseMove(int x, int y) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XSync(m_display, False);
}

void XClient::mousePress(int button) {
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(m_display, False);
}

void XClient::mouseRelease(int button) {
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(m_display, False);
}

void XClient::mouseDrag(int button, int fromX, int fromY, int toX, int toY, int steps,
                        milliseconds stepDelay) {
    mouseMove(fromX, fromY);
    mousePress(button);
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(stepDelay);
        // Multiplying before dividing makes the last step land exactly on the target: from 10 to
        // 25 in 4 steps, x is 13, 17, 21, 25. With no steps the loop is skipped and the button is
        // released where it was pressed.
        mouseMove(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    std::this_thread::sleep_for(stepDelay);
    mouseRelease(button);
}

void XClient::sendDeleteWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The window may already be gone. The guard's closing sync also sends the event out, as
    // XSendEvent only puts it in the output buffer.
    IgnoreXErrors ignore(m_display);
    // An empty event mask delivers the message to the client that created the window, without the
    // window manager taking part.
    XSendEvent(m_display, window, False, NoEventMask, &event);
}

bool XClient::windowManagerRunning() const {
    Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, root(), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        found = count > 0;
        XFree(data);
    }
    return found;
}

bool XClient::closeThroughWindowManager(Window window) {
    if (!windowManagerRunning())
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The window to close is named here, although the event itself is sent to the root.
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // source: a pager, which window managers obey without questions
    IgnoreXErrors ignore(m_display);
    // These masks bring the event to the window manager, which listens for substructure changes on
    // the root.
    XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // True means that the request was sent, not that the window has closed; the program may still
    // ask or refuse.
    return true;
}

Image XClient::screenshot() const {
    return image(root(), screenWidth(), screenHeight());
}

Image XClient::image(Window drawable, int w, int h) const {
    Image image;
    IgnoreXErrors ignore(m_display);
    XImage* x = XGetImage(m_display, drawable, 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
    // XGetImage fails, for instance, when the window isn't viewable or the area reaches outside
    // it. The caller then gets an image without a size.
    if (!x)
        return image;
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<size_t>(w) * h * 3);
    const int screen = DefaultScreen(m_display);
    if (DefaultVisual(m_display, screen)->c_class != TrueColor) {
        // Colour cells (an 8-bit screen, or DirectColor): each pixel as the default colormap,
        // the one installed, shows it.
        std::vector<XColor> colors;
        // Maps a pixel value to its place in `colors`, -1 while unseen, so one request can fetch
        // each distinct colour once. A depth of 8 gives 256 entries; pixels 7, 7, 3 fill entries 7
        // and 3 with 0 and 1 and leave two colours to query.
        std::vector<int> cellOf(size_t(1) << std::min(x->depth, 16), -1);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(x, i, y) & (cellOf.size() - 1);
                if (cellOf[p] < 0) {
                    cellOf[p] = static_cast<int>(colors.size());
                    XColor c = {};
                    c.pixel = p;
                    colors.push_back(c);
                }
            }
        XQueryColors(m_display, DefaultColormap(m_display, screen), colors.data(),
                     static_cast<int>(colors.size()));
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const XColor& c = colors[size_t(cellOf[XGetPixel(x, i, y) & (cellOf.size() - 1)])];
                uint8_t* out = &image.rgb[(static_cast<size_t>(y) * w + i) * 3];
                // X colours have 16 bits a channel; the high byte is the 8-bit value, so 0xffff
                // becomes 255.
                out[0] = static_cast<uint8_t>(c.red >> 8);
                out[1] = static_cast<uint8_t>(c.green >> 8);
                out[2] = static_cast<uint8_t>(c.blue >> 8);
            }
        XDestroyImage(x);
        return image;
    }
    int rs = shiftOf(x->red_mask), gs = shiftOf(x->green_mask), bs = shiftOf(x->blue_mask);
    // In this common layout the bytes of a pixel lie in memory as blue, green, red and an unused
    // one, and can be copied without a call per pixel. Others, such as 16-bit screens, go through
    // XGetPixel and the masks.
    bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
                  x->green_mask == 0xff00 && x->blue_mask == 0xff;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = &image.rgb[static_cast<size_t>(y) * w * 3];
        const uint8_t* row =
            reinterpret_cast<const uint8_t*>(x->data) + static_cast<size_t>(y) * x->bytes_per_line;
        for (int i = 0; i < w; ++i, out += 3) {
            if (direct) {
                out[0] = row[i * 4 + 2];
                out[1] = row[i * 4 + 1];
                out[2] = row[i * 4 + 0];
            } else {
                unsigned long p = XGetPixel(x, i, y);
                out[0] = channelOf(p, x->red_mask, rs);
                out[1] = channelOf(p, x->green_mask, gs);
                out[2] = channelOf(p, x->blue_mask, bs);
            }
        }
    }
    XDestroyImage(x);
    return image;
}

Image XClient::saveScreenshot(const std::string& name) const {
    Image image = screenshot();
    std::string path = screenshotDirectory() + "/" + name + ".png";
    // A failed write is only reported; the image is returned either way, so a test can go on
    // checking it.
    if (!image.savePng(path))
        std::fprintf(stderr, "test support: could not write %s\n", path.c_str());
    return image;
}

void XClient::sync() const {
    // Returns once the server has handled all requests so far; False keeps events that are waiting
    // in the queue.
    XSync(m_display, False);
}

// Reads at most 1024 items of whatever type. A missing property, or one not in 32-bit format,
// gives an empty list. The caller must hold an error guard if the window may vanish.
std::vector<unsigned long> property32(Display* d, XWindow w, const char* property) {
    std::vector<unsigned long> items;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items back as longs.
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

} // namespace test_support
