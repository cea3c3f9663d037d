// MessageBoxA on Xlib: a small modal dialog of its own (caption, error icon, the text's lines,
// an OK button), built in stages over one record: measure, lay out, create, loop. The text is
// drawn by the layer's own GDI (FreeType) at the desktop's DPI into a DIB that goes to the
// window as an image; the icon and the button's edges are X lines over it.
#include "platform/linux/seams_internal.h"
#include "platform/linux/x11/user32_internal.h"
#include "platform/linux/x11/win32_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace {

// Sizes at 96 dpi; scaled to the desktop's.
constexpr int MARGIN = 14;
constexpr int ICON_SIZE = 32;
constexpr int ICON_GAP = 14;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;
constexpr int MIN_WIDTH = 220;
constexpr int FONT_POINTS = 9; // the size of Windows' message font

struct Line {
    const char* start;
    int length;
};

struct MessageBoxDialog {
    Display* display = nullptr;
    Window owner = 0;
    Window window = 0;
    Window previousFocus = 0;
    GC gc = nullptr;
    unsigned long red = 0, white = 0, buttonEdge = 0, black = 0;

    // The GDI side: a memory context with the font selected and a DIB of the whole box.
    int dpi = 96;
    HDC dc = nullptr;
    HFONT font = nullptr;
    HGDIOBJ previousFont = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    uint8_t* bits = nullptr;
    XImage* image = nullptr;

    std::vector<Line> lines;
    int lineHeight = 15;
    int ascent = 11;
    int textWidth = 0;

    int width = 0, height = 0;
    int iconX = 0, iconY = 0;
    int textX = 0, textY = 0;
    XRectangle button = {};

    unsigned pressedKey = 0; // keycode of an accepting key whose press we saw
    bool buttonHeld = false;
    bool pointerOverButton = false;
    bool done = false;

    int scaled(int value) const { return MulDiv(value, dpi, 96); }
};

int textWidthOf(const MessageBoxDialog& box, const char* text, int length) {
    SIZE size = {};
    if (box.dc && GetTextExtentPoint32A(box.dc, text, length, &size))
        return static_cast<int>(size.cx);
    return box.scaled(6) * length;
}

unsigned long color(Display* d, unsigned short r, unsigned short g, unsigned short b,
                    unsigned long fallback) {
    XColor c = {};
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c))
        return c.pixel;
    return fallback;
}

// Breaks one line of the text into lines no wider than `limit`, at spaces as MessageBoxA does,
// inside a word only when the word alone is wider.
void wrap(MessageBoxDialog& box, const char* start, int length, int limit) {
    for (;;) {
        if (length == 0 || textWidthOf(box, start, length) <= limit) {
            box.lines.push_back(Line{start, length});
            return;
        }
        // The longest prefix that fits, then back to the last space in it.
        int fits = 1;
        for (int low = 1, high = length; low <= high;) {
            const int middle = low + (high - low) / 2;
            if (textWidthOf(box, start, middle) <= limit) {
                fits = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        int cut = fits;
        while (cut > 0 && start[cut] != ' ')
            --cut;
        int next = cut;
        if (cut == 0) {
            cut = next = fits; // one word wider than the line: broken inside it
        } else {
            while (cut > 0 && start[cut - 1] == ' ')
                --cut;
            while (next < length && start[next] == ' ')
                ++next;
        }
        box.lines.push_back(Line{start, cut});
        start += next;
        length -= next;
    }
}

void measure(MessageBoxDialog& box, const char* text, int monitorWidth) {
    if (HDC desktop = GetDC(nullptr)) {
        box.dpi = std::max(1, GetDeviceCaps(desktop, LOGPIXELSY));
        ReleaseDC(nullptr, desktop);
    }
    box.dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf = {};
    lf.lfHeight = -MulDiv(FONT_POINTS, box.dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    box.font = CreateFontIndirectA(&lf);
    if (box.dc && box.font)
        box.previousFont = SelectObject(box.dc, box.font);
    TEXTMETRICA metrics = {};
    if (box.dc && box.font && GetTextMetricsA(box.dc, &metrics)) {
        box.ascent = static_cast<int>(metrics.tmAscent);
        box.lineHeight = static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading);
    } else {
        box.ascent = box.scaled(11);
        box.lineHeight = box.scaled(15);
    }

    // No wider than about three quarters of the primary monitor.
    const int chrome = box.scaled(MARGIN + ICON_SIZE + ICON_GAP + MARGIN);
    const int limit = std::max(box.scaled(MIN_WIDTH) - chrome, monitorWidth * 3 / 4 - chrome);
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, '\n');
        int length = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        int shown = length > 0 && p[length - 1] == '\r' ? length - 1 : length;
        wrap(box, p, shown, limit);
        if (!end)
            break;
        p = end + 1;
    }
    for (const Line& line : box.lines)
        box.textWidth = std::max(box.textWidth, textWidthOf(box, line.start, line.length));
}

void layOut(MessageBoxDialog& box) {
    const int margin = box.scaled(MARGIN), icon = box.scaled(ICON_SIZE);
    const int buttonWidth = box.scaled(BUTTON_WIDTH), buttonHeight = box.scaled(BUTTON_HEIGHT);
    // Every line is kept: a very long text makes a tall box (X limits a window to 32767).
    const long textHeight = static_cast<long>(box.lines.size()) * box.lineHeight;
    const int bodyHeight =
        static_cast<int>(std::min<long>(std::max<long>(icon, textHeight), 30000));
    box.width = std::max(box.scaled(MIN_WIDTH),
                         margin + icon + box.scaled(ICON_GAP) + box.textWidth + margin);
    box.height = margin + bodyHeight + margin + buttonHeight + margin;
    box.iconX = margin;
    box.iconY = margin + (bodyHeight - icon) / 2;
    box.textX = margin + icon + box.scaled(ICON_GAP);
    box.textY = margin + std::max(0, (bodyHeight - static_cast<int>(textHeight)) / 2);
    box.button.width = static_cast<unsigned short>(buttonWidth);
    box.button.height = static_cast<unsigned short>(buttonHeight);
    box.button.x = static_cast<short>((box.width - buttonWidth) / 2);
    box.button.y = static_cast<short>(box.height - margin - buttonHeight);
}

// Fills a rectangle of the box's DIB (0x00BBGGRR colour).
void fill(MessageBoxDialog& box, int left, int top, int right, int bottom, COLORREF color) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, box.width);
    bottom = std::min(bottom, box.height);
    for (int y = top; y < bottom; ++y) {
        uint8_t* p = box.bits + (static_cast<size_t>(y) * box.width + left) * 4;
        for (int x = left; x < right; ++x, p += 4) {
            p[0] = GetBValue(color);
            p[1] = GetGValue(color);
            p[2] = GetRValue(color);
            p[3] = 0;
        }
    }
}

// The DIB of the whole box and the X image that carries it to the window, in the window's
// visual. False when either cannot be had (the box then shows its lines without text).
bool prepareImage(MessageBoxDialog& box) {
    if (!box.dc)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = box.width;
    info.bmiHeader.biHeight = -box.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    box.bitmap = CreateDIBSection(box.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!box.bitmap || !bits)
        return false;
    box.bits = static_cast<uint8_t*>(bits);
    box.previousBitmap = SelectObject(box.dc, box.bitmap);
    Display* d = box.display;
    const int screen = DefaultScreen(d);
    box.image = XCreateImage(
        d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
        nullptr, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height), 32, 0);
    if (!box.image)
        return false;
    box.image->data =
        static_cast<char*>(std::calloc(static_cast<size_t>(box.image->bytes_per_line), box.height));
    return box.image->data != nullptr;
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

// Copies the DIB into the X image: a straight copy where the layouts agree (32-bit pixels with
// 8-bit channels at the DIB's places), pixel by pixel otherwise.
void convertImage(MessageBoxDialog& box) {
    XImage* image = box.image;
    const bool same = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF;
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* row = box.bits + static_cast<size_t>(y) * box.width * 4;
        if (same) {
            std::memcpy(image->data + static_cast<size_t>(y) * image->bytes_per_line, row,
                        static_cast<size_t>(box.width) * 4);
            continue;
        }
        for (int x = 0; x < box.width; ++x) {
            const uint8_t* p = row + x * 4;
            XPutPixel(image, x, y,
                      channel(p[2], image->red_mask) | channel(p[1], image->green_mask) |
                          channel(p[0], image->blue_mask));
        }
    }
}

bool create(MessageBoxDialog& box, const char* caption) {
    Display* d = box.display;
    int screen = DefaultScreen(d);
    const unsigned long background = color(d, 240, 240, 240, WhitePixel(d, screen));
    box.black = BlackPixel(d, screen);
    box.red = color(d, 210, 40, 40, BlackPixel(d, screen));
    box.white = WhitePixel(d, screen);
    box.buttonEdge = color(d, 110, 110, 110, BlackPixel(d, screen));

    // Centred on the primary monitor, in root coordinates.
    user32::PrimaryMonitor monitor;
    monitor.width = DisplayWidth(d, screen);
    monitor.height = DisplayHeight(d, screen);
    user32::primaryMonitor(&monitor);
    int x = monitor.x + std::max(0, (monitor.width - box.width) / 2);
    int y = monitor.y + std::max(0, (monitor.height - box.height) / 2);

    x11::ErrorTrap trap;
    box.window = XCreateSimpleWindow(d, x11::root(), x, y, static_cast<unsigned>(box.width),
                                     static_cast<unsigned>(box.height), 0, box.black, background);
    XSelectInput(d, box.window,
                 ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    const char* title = caption ? caption : "Error";
    int titleLength = static_cast<int>(std::strlen(title));
    XChangeProperty(d, box.window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), titleLength);
    XChangeProperty(d, box.window, x11::atom("_NET_WM_NAME"), x11::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), titleLength);
    user32::setIdentity(d, box.window);
    Atom dialogType = x11::atom("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(d, box.window, x11::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dialogType), 1);
    // Transient for the root when there is no owner: a dialog of the whole program (ICCCM),
    // which window managers keep with the program's windows and out of the task bar.
    XSetTransientForHint(d, box.window, box.owner ? box.owner : x11::root());
    // Read by the window manager when it maps the box; it stays above the program's full-screen
    // window, and is modal to its owner when it has one.
    Atom states[2] = {x11::atom("_NET_WM_STATE_ABOVE"), x11::atom("_NET_WM_STATE_MODAL")};
    XChangeProperty(d, box.window, x11::atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), box.owner ? 2 : 1);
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

    XGCValues values = {};
    values.foreground = box.black;
    values.background = background;
    box.gc = XCreateGC(d, box.window, GCForeground | GCBackground, &values);
    if (trap.failed()) {
        x11::reportError("Failed to create the message box");
        return false;
    }
    return true;
}

bool overButton(const MessageBoxDialog& box, int x, int y) {
    return x >= box.button.x && x < box.button.x + box.button.width && y >= box.button.y &&
           y < box.button.y + box.button.height;
}

// The background, the text and the button's face with its label, in the DIB.
void render(MessageBoxDialog& box, bool sunken) {
    const XRectangle& b = box.button;
    fill(box, 0, 0, box.width, box.height, RGB(240, 240, 240));
    fill(box, b.x, b.y, b.x + b.width, b.y + b.height,
         sunken ? RGB(110, 110, 110) : RGB(225, 225, 225));
    SetBkMode(box.dc, TRANSPARENT);
    SetTextColor(box.dc, RGB(0, 0, 0));
    int y = box.textY;
    for (const Line& line : box.lines) {
        if (y >= box.height)
            break;
        TextOutA(box.dc, box.textX, y, line.start, line.length);
        y += box.lineHeight;
    }
    const char label[] = "OK";
    const int offset = sunken ? 1 : 0;
    SetTextColor(box.dc, sunken ? RGB(255, 255, 255) : RGB(0, 0, 0));
    TextOutA(box.dc, b.x + (b.width - textWidthOf(box, label, 2)) / 2 + offset,
             b.y + (b.height - box.lineHeight) / 2 + offset, label, 2);
}

void draw(MessageBoxDialog& box) {
    Display* d = box.display;
    GC gc = box.gc;
    const bool sunken = box.buttonHeld && box.pointerOverButton;
    if (box.image) {
        render(box, sunken);
        convertImage(box);
        XPutImage(d, box.window, gc, box.image, 0, 0, 0, 0, static_cast<unsigned>(box.width),
                  static_cast<unsigned>(box.height));
    }

    // The error icon: a red disc with a white cross.
    const int icon = box.scaled(ICON_SIZE);
    XSetForeground(d, gc, box.red);
    XFillArc(d, box.window, gc, box.iconX, box.iconY, static_cast<unsigned>(icon),
             static_cast<unsigned>(icon), 0, 360 * 64);
    XSetForeground(d, gc, box.white);
    XSetLineAttributes(d, gc, static_cast<unsigned>(box.scaled(4)), LineSolid, CapButt, JoinMiter);
    int c = icon / 2, arm = box.scaled(7);
    XDrawLine(d, box.window, gc, box.iconX + c - arm, box.iconY + c - arm, box.iconX + c + arm,
              box.iconY + c + arm);
    XDrawLine(d, box.window, gc, box.iconX + c + arm, box.iconY + c - arm, box.iconX + c - arm,
              box.iconY + c + arm);
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);

    const XRectangle& b = box.button;
    XSetForeground(d, gc, box.buttonEdge);
    XDrawRectangle(d, box.window, gc, b.x, b.y, b.width - 1u, b.height - 1u);
    // The default button's focus mark.
    const int inset = box.scaled(3);
    XSetLineAttributes(d, gc, 1, LineOnOffDash, CapButt, JoinMiter);
    XDrawRectangle(d, box.window, gc, b.x + inset, b.y + inset,
                   static_cast<unsigned>(b.width - 2 * inset - 1),
                   static_cast<unsigned>(b.height - 2 * inset - 1));
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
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

void handle(MessageBoxDialog& box, XEvent& event) {
    switch (event.type) {
    case Expose: {
        if (event.xexpose.count == 0)
            draw(box);
        break;
    }
    case KeyPress: {
        KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape)
            box.pressedKey = event.xkey.keycode;
        break;
    }
    case KeyRelease: {
        // Only a release whose press reached the box: the key that caused the box (an Enter
        // in the program) must not close it as it comes up.
        if (box.pressedKey && event.xkey.keycode == box.pressedKey)
            box.done = true;
        break;
    }
    case ButtonPress: {
        if (event.xbutton.button == Button1 && overButton(box, event.xbutton.x, event.xbutton.y)) {
            box.buttonHeld = true;
            box.pointerOverButton = true;
            draw(box);
        }
        break;
    }
    case ButtonRelease: {
        if (event.xbutton.button != Button1 || !box.buttonHeld)
            break;
        box.buttonHeld = false;
        if (overButton(box, event.xbutton.x, event.xbutton.y))
            box.done = true;
        else
            draw(box);
        break;
    }
    case MotionNotify: {
        bool over = overButton(box, event.xmotion.x, event.xmotion.y);
        if (box.buttonHeld && over != box.pointerOverButton) {
            box.pointerOverButton = over;
            draw(box);
        }
        break;
    }
    case ClientMessage: {
        if (user32::answerProtocol(box.display, event.xclient))
            break;
        if (event.xclient.message_type == x11::atom("WM_PROTOCOLS") &&
            static_cast<Atom>(event.xclient.data.l[0]) == x11::atom("WM_DELETE_WINDOW"))
            box.done = true;
        break;
    }
    case DestroyNotify: {
        box.done = true;
        box.window = 0;
        break;
    }
    default:
        break;
    }
}

// Waits for the box's own events only; everything else stays queued for the program.
void loop(MessageBoxDialog& box) {
    Display* d = box.display;
    BoxEvents wanted = {box.window, x11::atom("WM_PROTOCOLS"), x11::atom("_NET_WM_PING")};
    x11::SurvivableLoss survivable;
    // A flush that has requests to send also reads what has arrived meanwhile into the
    // connection's own buffer, where poll() no longer sees it (a click's release, drawn on its
    // press, then waited for ever). So the wait comes only after a check that followed a flush
    // with nothing left to send.
    bool flushed = false;
    while (!box.done && !x11::connectionLost()) {
        XEvent event;
        if (XCheckIfEvent(d, &event, eventOfBox, reinterpret_cast<XPointer>(&wanted))) {
            if (event.xany.window == wanted.box)
                handle(box, event);
            else
                user32::answerProtocol(d, event.xclient);
            flushed = false;
            continue;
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
}

void releaseGdi(MessageBoxDialog& box) {
    if (box.image)
        XDestroyImage(box.image); // frees the pixels too
    box.image = nullptr;
    if (box.dc) {
        if (box.previousBitmap)
            SelectObject(box.dc, box.previousBitmap);
        if (box.previousFont)
            SelectObject(box.dc, box.previousFont);
        DeleteDC(box.dc);
    }
    if (box.bitmap)
        DeleteObject(box.bitmap);
    if (box.font)
        DeleteObject(box.font);
    box.dc = nullptr;
    box.bitmap = nullptr;
    box.font = nullptr;
}

void destroy(MessageBoxDialog& box) {
    Display* d = box.display;
    releaseGdi(box);
    if (x11::connectionLost())
        return;
    x11::ErrorTrap trap;
    if (box.gc)
        XFreeGC(d, box.gc);
    if (box.window)
        XDestroyWindow(d, box.window);
    // Give the keyboard back to the program's window the box took it from.
    if (box.previousFocus && user32::findWindowByX(box.previousFocus))
        XSetInputFocus(d, box.previousFocus, RevertToParent, CurrentTime);
}

} // namespace

// The shared MessageBoxA has written the text to standard error and asked the test seam.
int WINAPI x11::MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT) {
    const char* body = text ? text : "";
    const char* title = caption ? caption : "Error";
    Display* d = x11::display();
    if (!d)
        return IDOK;
    user32::prepareConnection(d);

    MessageBoxDialog box;
    box.display = d;
    box.owner = x11::windowOf(owner);
    {
        int revert;
        XGetInputFocus(d, &box.previousFocus, &revert);
    }
    user32::PrimaryMonitor monitor;
    monitor.width = DisplayWidth(d, DefaultScreen(d));
    user32::primaryMonitor(&monitor);
    measure(box, body, monitor.width);
    layOut(box);
    if (create(box, title)) {
        if (!prepareImage(box))
            x11::reportError("The message box's text cannot be drawn");
        if (user32::mapAndWait(d, box.window, 2000))
            user32::requestFocus(d, box.window);
        loop(box);
    }
    destroy(box);
    return IDOK;
}
