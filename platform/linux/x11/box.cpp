// The error box's X window: the shared part lays the box out and draws it into pixels; here they
// go to a dialog window of its own as an image, and its input goes back. While the box is up the
// back end reads only the box's own events and window managers' pings: the program's other events
// wait in the queue until the box has ended.
#include "platform/linux/x11/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unordered_map>
#include <vector>

namespace x11 {
namespace {

struct BoxSurface : AnySurface {
    Display* display = nullptr;
    Window window = 0;
    Window previousFocus = 0; // the program's window the box took the keyboard from
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    bool trueColor = false;  // the pixels go in by the visual's masks
    XImage* image = nullptr; // the last pixels, for exposures
    // Without a TrueColor visual: the pixel of each quantised colour, those of them allocated in
    // the default colormap, and its cells for the nearest colour when it is full.
    std::unordered_map<uint32_t, unsigned long> pixelOf;
    std::vector<unsigned long> allocated;
    std::vector<XColor> cells;
    int width = 0, height = 0;
    backend::BoxInput input;
    // An event of the box that wait() took from the queue for the next pump().
    bool held = false;
    XEvent heldEvent = {};
};

BoxSurface* g_open = nullptr; // the box that is up, if any

BoxSurface* boxOf(backend::Surface* surface) {
    auto* any = reinterpret_cast<AnySurface*>(surface);
    return any && any->box ? static_cast<BoxSurface*>(any) : nullptr;
}

// One channel of a DIB pixel placed under a TrueColor visual's mask.
unsigned long channel(uint8_t value, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1)
        ++bits;
    const unsigned long scaledValue = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                                : static_cast<unsigned long>(value) >> (8 - bits);
    return (scaledValue << shift) & mask;
}

int bitsOf(unsigned long mask) {
    int bits = 0;
    for (; mask; mask >>= 1)
        bits += int(mask & 1);
    return bits;
}

// An 8-bit channel on `levels` steps, back in 8 bits.
uint8_t quantised(uint8_t value, int bits) {
    const int levels = (1 << std::min(bits, 8)) - 1;
    return static_cast<uint8_t>((value * levels + 127) / 255 * 255 / levels);
}

// The pixel for a colour in a colormap of cells (PseudoColor, GrayScale, StaticColor,
// StaticGray, DirectColor): allocated once per colour, otherwise the nearest cell the colormap
// has. 4 bits a channel are plenty for the box's few colours; DirectColor allocates each channel
// on its own, so there a channel has no more values than the visual has cells for it.
unsigned long cellPixel(BoxSurface& box, uint8_t red, uint8_t green, uint8_t blue) {
    const Visual* v = box.visual;
    const bool direct = v->c_class == DirectColor;
    red = quantised(red, direct ? bitsOf(v->red_mask) : 4);
    green = quantised(green, direct ? bitsOf(v->green_mask) : 4);
    blue = quantised(blue, direct ? bitsOf(v->blue_mask) : 4);
    const uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    if (auto found = box.pixelOf.find(key); found != box.pixelOf.end())
        return found->second;
    Display* d = box.display;
    const Colormap colormap = DefaultColormap(d, DefaultScreen(d));
    XColor color = {};
    color.red = static_cast<unsigned short>(red * 257);
    color.green = static_cast<unsigned short>(green * 257);
    color.blue = static_cast<unsigned short>(blue * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    unsigned long pixel = 0;
    if (XAllocColor(d, colormap, &color)) {
        pixel = color.pixel;
        box.allocated.push_back(pixel);
    } else {
        if (box.cells.empty()) {
            const int count = std::min(box.visual->map_entries, 4096);
            box.cells.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                box.cells[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
            XQueryColors(d, colormap, box.cells.data(), count);
        }
        long best = -1;
        for (const XColor& cell : box.cells) {
            const long dr = long(cell.red >> 8) - red, dg = long(cell.green >> 8) - green,
                       db = long(cell.blue >> 8) - blue;
            const long distance = dr * dr + dg * dg + db * db;
            if (best < 0 || distance < best) {
                best = distance;
                pixel = cell.pixel;
            }
        }
    }
    box.pixelOf.emplace(key, pixel);
    return pixel;
}

// Copies the pixels into the X image: a straight copy where the layouts agree (32-bit pixels with
// 8-bit channels at the DIB's places), pixel by pixel otherwise.
void convert(BoxSurface& box, const uint8_t* pixels, int width, int height, int stride) {
    XImage* image = box.image;
    const bool same = box.trueColor && image->bits_per_pixel == 32 &&
                      image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        if (same) {
            std::memcpy(image->data + static_cast<size_t>(y) * image->bytes_per_line, row,
                        static_cast<size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            XPutPixel(image, x, y,
                      box.trueColor
                          ? channel(p[2], image->red_mask) | channel(p[1], image->green_mask) |
                                channel(p[0], image->blue_mask)
                          : cellPixel(box, p[2], p[1], p[0]));
        }
    }
}

void draw(BoxSurface& box) {
    if (box.image)
        XPutImage(box.display, box.window, box.gc, box.image, 0, 0, 0, 0,
                  static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
}

bool create(BoxSurface& box, Window owner, const char* caption) {
    Display* d = box.display;
    const int screen = DefaultScreen(d);
    // Centred on the primary monitor, in root coordinates.
    x11::PrimaryMonitor monitor;
    monitor.width = DisplayWidth(d, screen);
    monitor.height = DisplayHeight(d, screen);
    x11::primaryMonitor(&monitor);
    const int x = monitor.x + std::max(0, (monitor.width - box.width) / 2);
    const int y = monitor.y + std::max(0, (monitor.height - box.height) / 2);

    x11::ErrorTrap trap;
    // The default visual, whose colormap is the one installed: on a screen of colour cells
    // (an 8-bit PseudoColor one) a window of another visual, TrueColor beside it, shows its
    // colours only while a window manager has its colormap installed. Pixels go in by the
    // visual's masks where it is TrueColor, through allocated cells otherwise.
    box.visual = DefaultVisual(d, screen);
    box.depth = DefaultDepth(d, screen);
    box.trueColor = box.visual->c_class == TrueColor;
    box.window = XCreateSimpleWindow(d, x11::root(), x, y, static_cast<unsigned>(box.width),
                                     static_cast<unsigned>(box.height), 0, BlackPixel(d, screen),
                                     WhitePixel(d, screen));
    XSelectInput(d, box.window,
                 ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    const char* title = caption ? caption : "Error";
    const int titleLength = static_cast<int>(std::strlen(title));
    XChangeProperty(d, box.window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), titleLength);
    XChangeProperty(d, box.window, x11::atom("_NET_WM_NAME"), x11::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), titleLength);
    x11::setIdentity(d, box.window);
    Atom dialogType = x11::atom("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(d, box.window, x11::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dialogType), 1);
    // Transient for the root when there is no owner: a dialog of the whole program (ICCCM),
    // which window managers keep with the program's windows and out of the task bar.
    XSetTransientForHint(d, box.window, owner ? owner : x11::root());
    // Read by the window manager when it maps the box; it stays above the program's full-screen
    // window, and is modal to its owner when it has one.
    Atom states[2] = {x11::atom("_NET_WM_STATE_ABOVE"), x11::atom("_NET_WM_STATE_MODAL")};
    XChangeProperty(d, box.window, x11::atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), owner ? 2 : 1);
    XSizeHints size = {};
    size.flags = PPosition | USPosition | PMinSize | PMaxSize | PWinGravity;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = box.width;
    size.min_height = size.max_height = box.height;
    size.win_gravity = StaticGravity; // centred is where the text is, not the frame
    XSetWMNormalHints(d, box.window, &size);
    XWMHints wmHints = {};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints(d, box.window, &wmHints);
    box.gc = XCreateGC(d, box.window, 0, nullptr);
    box.image =
        XCreateImage(d, box.visual, static_cast<unsigned>(box.depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(box.width), static_cast<unsigned>(box.height), 32, 0);
    if (box.image) {
        box.image->data = static_cast<char*>(
            std::calloc(static_cast<size_t>(box.image->bytes_per_line), box.height));
        if (!box.image->data) {
            XDestroyImage(box.image);
            box.image = nullptr;
        }
    }
    if (trap.failed()) {
        x11::reportError("Failed to create the message box");
        return false;
    }
    return true;
}

void release(BoxSurface* box) {
    if (g_open == box)
        g_open = nullptr;
    if (box->image)
        XDestroyImage(box->image); // frees the pixels too
    Display* d = box->display;
    if (!x11::connectionLost() && x11::display()) {
        x11::ErrorTrap trap;
        if (box->gc)
            XFreeGC(d, box->gc);
        if (box->window)
            XDestroyWindow(d, box->window);
        if (!box->allocated.empty())
            XFreeColors(d, DefaultColormap(d, DefaultScreen(d)), box->allocated.data(),
                        static_cast<int>(box->allocated.size()), 0);
        // Give the keyboard back to the program's window the box took it from.
        if (box->previousFocus && x11::findSurfaceByX(box->previousFocus))
            XSetInputFocus(d, box->previousFocus, RevertToParent, CurrentTime);
    }
    delete box;
}

// Atoms interned before the wait: a predicate must not make requests of its own.
struct BoxEvents {
    Window box;
    Atom protocols;
    Atom ping;
};

// The box's own events, and window managers' pings of any of our windows: the program is
// responsive while the box runs, though the rest of its events wait.
Bool eventOfBox(Display*, XEvent* event, XPointer arg) {
    const BoxEvents& wanted = *reinterpret_cast<const BoxEvents*>(arg);
    if (event->xany.window == wanted.box)
        return True;
    return event->type == ClientMessage && event->xclient.message_type == wanted.protocols &&
                   event->xclient.format == 32 &&
                   static_cast<Atom>(event->xclient.data.l[0]) == wanted.ping
               ? True
               : False;
}

void handle(BoxSurface& box, XEvent& event) {
    const backend::BoxInput& in = box.input;
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0)
            draw(box);
        break;
    case KeyPress:
    case KeyRelease:
        if (in.key)
            in.key(in.context,
                   static_cast<uint32_t>(user32::virtualKeyOfKeysym(
                       static_cast<uint32_t>(XLookupKeysym(&event.xkey, 0)))),
                   event.type == KeyPress);
        break;
    case ButtonPress:
    case ButtonRelease:
        if (event.xbutton.button == Button1 && in.button)
            in.button(in.context, event.xbutton.x, event.xbutton.y, event.type == ButtonPress);
        break;
    case MotionNotify:
        if (in.motion)
            in.motion(in.context, event.xmotion.x, event.xmotion.y,
                      (event.xmotion.state & Button1Mask) != 0);
        break;
    case ClientMessage:
        if (x11::answerProtocol(box.display, event.xclient))
            break;
        if (event.xclient.message_type == x11::atom("WM_PROTOCOLS") &&
            static_cast<Atom>(event.xclient.data.l[0]) == x11::atom("WM_DELETE_WINDOW") && in.close)
            in.close(in.context);
        break;
    case DestroyNotify:
        box.window = 0;
        if (in.close)
            in.close(in.context);
        break;
    default:
        break;
    }
}

// The next event for the box, answering pings on the way; false when none is queued.
bool nextBoxEvent(BoxSurface& box, XEvent* event) {
    Display* d = box.display;
    BoxEvents wanted = {box.window, x11::atom("WM_PROTOCOLS"), x11::atom("_NET_WM_PING")};
    while (!x11::connectionLost() &&
           XCheckIfEvent(d, event, eventOfBox, reinterpret_cast<XPointer>(&wanted))) {
        if (event->xany.window == wanted.box)
            return true;
        x11::answerProtocol(d, event->xclient);
    }
    return false;
}

} // namespace

namespace {

// The core font the box's text uses, loaded once per connection and kept with it.
struct CoreFont {
    Display* display = nullptr;
    int pixelHeight = 0;
    XFontStruct* font = nullptr;
};

CoreFont g_coreFont;

int coreTextWidth(void* context, const char* text, int length) {
    return XTextWidth(static_cast<XFontStruct*>(context), text, length);
}

// The server draws the line into a one-bit pixmap; its set pixels take the colour.
void drawCoreText(void* context, void* pixels, int width, int height, int stride, int x, int y,
                  const char* text, int length, COLORREF color) {
    auto* font = static_cast<XFontStruct*>(context);
    Display* d = x11::display();
    const int textWidth = XTextWidth(font, text, length);
    const int textHeight = font->ascent + font->descent;
    if (!d || x11::connectionLost() || textWidth <= 0 || textHeight <= 0)
        return;
    x11::ErrorTrap trap;
    const Pixmap pixmap = XCreatePixmap(d, x11::root(), static_cast<unsigned>(textWidth),
                                        static_cast<unsigned>(textHeight), 1);
    XGCValues values = {};
    values.font = font->fid;
    values.foreground = 0;
    values.background = 0;
    const GC gc = XCreateGC(d, pixmap, GCFont | GCForeground | GCBackground, &values);
    XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(textWidth),
                   static_cast<unsigned>(textHeight));
    XSetForeground(d, gc, 1);
    XDrawString(d, pixmap, gc, 0, font->ascent, text, length);
    XImage* image = XGetImage(d, pixmap, 0, 0, static_cast<unsigned>(textWidth),
                              static_cast<unsigned>(textHeight), 1, XYPixmap);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    if (!image)
        return;
    auto* rows = static_cast<uint8_t*>(pixels);
    for (int row = 0; row < textHeight; ++row) {
        if (y + row < 0 || y + row >= height)
            continue;
        for (int column = 0; column < textWidth; ++column) {
            if (x + column < 0 || x + column >= width || !XGetPixel(image, column, row))
                continue;
            uint8_t* p = rows + static_cast<size_t>(y + row) * stride + (x + column) * 4;
            p[0] = GetBValue(color);
            p[1] = GetGValue(color);
            p[2] = GetRValue(color);
        }
    }
    XDestroyImage(image);
}

} // namespace

bool boxFont(int pixelHeight, backend::BoxFont* out) {
    Display* d = x11::display();
    if (!d || x11::connectionLost())
        return false;
    if (g_coreFont.display != d || g_coreFont.pixelHeight != pixelHeight) {
        if (g_coreFont.font && g_coreFont.display == d)
            XFreeFont(d, g_coreFont.font);
        g_coreFont = CoreFont{d, pixelHeight, nullptr};
        // A sans face near the box's size where the server has one, any face of that size
        // otherwise, and "fixed", which every server has.
        char sans[96], any[96];
        std::snprintf(sans, sizeof sans, "-*-helvetica-medium-r-normal--%d-*-*-*-p-*-iso8859-1",
                      pixelHeight);
        std::snprintf(any, sizeof any, "-*-*-medium-r-normal--%d-*-*-*-*-*-iso8859-1", pixelHeight);
        for (const char* name :
             {static_cast<const char*>(sans), static_cast<const char*>(any), "fixed"}) {
            x11::ErrorTrap trap;
            g_coreFont.font = XLoadQueryFont(d, name);
            if (g_coreFont.font)
                break;
        }
    }
    XFontStruct* font = g_coreFont.font;
    if (!font)
        return false;
    out->ascent = font->ascent;
    out->descent = font->descent;
    out->context = font;
    out->width = coreTextWidth;
    out->draw = drawCoreText;
    return true;
}

backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input) {
    Display* d = x11::display();
    if (!d)
        return nullptr;
    x11::prepareConnection(d);
    auto* box = new BoxSurface;
    box->box = true;
    box->display = d;
    box->width = width;
    box->height = height;
    box->input = input;
    {
        int revert;
        XGetInputFocus(d, &box->previousFocus, &revert);
    }
    if (!create(*box, surfaceWindow(owner), caption)) {
        release(box);
        return nullptr;
    }
    g_open = box;
    if (x11::mapAndWait(d, box->window, 2000))
        x11::requestFocus(d, box->window);
    return reinterpret_cast<backend::Surface*>(static_cast<AnySurface*>(box));
}

void presentBoxPixels(backend::Surface* surface, const void* pixels, int width, int height,
                      int stride) {
    BoxSurface* box = boxOf(surface);
    if (!box || !box->image || !pixels || x11::connectionLost())
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    convert(*box, static_cast<const uint8_t*>(pixels), std::min(width, box->width),
            std::min(height, box->height), stride);
    draw(*box);
}

void destroyBoxSurface(backend::Surface* surface) {
    if (BoxSurface* box = boxOf(surface))
        release(box);
}

bool boxOpen() {
    return g_open != nullptr;
}

void pumpBox() {
    BoxSurface* box = g_open;
    if (!box)
        return;
    x11::SurvivableLoss survivable;
    if (box->held) {
        box->held = false;
        handle(*box, box->heldEvent);
    }
    XEvent event;
    while (g_open == box && nextBoxEvent(*box, &event))
        handle(*box, event);
}

bool waitBox() {
    BoxSurface* box = g_open;
    if (!box)
        return false;
    x11::SurvivableLoss survivable;
    Display* d = box->display;
    // A flush that has requests to send also reads what has arrived meanwhile into the
    // connection's own buffer, where poll() no longer sees it (a click's release, drawn on its
    // press, then waited for ever). So the wait comes only after a check that followed a flush
    // with nothing left to send.
    bool flushed = false;
    while (!box->held && !x11::connectionLost()) {
        if (nextBoxEvent(*box, &box->heldEvent)) {
            box->held = true;
            break;
        }
        if (!flushed) {
            XFlush(d);
            flushed = true;
            continue;
        }
        flushed = false;
        if (x11::connectionLost())
            break;
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&descriptor, 1, -1) < 0 && errno != EINTR)
            break;
        XEventsQueued(d, QueuedAfterReading);
    }
    return box->held && !x11::connectionLost();
}

} // namespace x11
