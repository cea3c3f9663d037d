// MessageBoxA on Xlib: a small modal dialog of its own (caption, error icon, the text's lines,
// an OK button), built in stages over one zeroed record: measure, lay out, create, loop.
#include "platform/linux/seams_internal.h"
#include "platform/linux/user32_internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

constexpr int MARGIN = 14;
constexpr int ICON_SIZE = 32;
constexpr int ICON_GAP = 14;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;
constexpr int MIN_WIDTH = 220;
// Size of the fixed array in the record; measure() stops there and leaves out further lines of the
// text.
constexpr int MAX_LINES = 64;

// Points into the caller's text without a terminator of its own, so the text must stay valid until
// the box is gone.
struct Line {
    const char* start;
    int length;
    int width;
};

// Zeroed by MessageBoxA, then filled by measure(), layOut() and create() in that order, since each
// uses the results of the one before. Zero means "not there" for the font, GC and window, which
// lets destroy() clean up after a create() that failed.
struct MessageBoxDialog {
    Display* display;
    Window owner;
    Window window;
    Window previousFocus;
    XFontStruct* font;
    // True when the font was loaded by name and so has a font ID of its own; create() and
    // destroy() treat the two kinds differently.
    bool ownsFont;
    GC gc;
    unsigned long background, text, red, white, buttonFace, buttonEdge;

    Line lines[MAX_LINES];
    int lineCount;
    int lineHeight;
    int ascent;
    int textWidth;

    int width, height;
    int iconX, iconY;
    int textX, textY;
    XRectangle button;

    unsigned pressedKey; // keycode of an accepting key whose press we saw
    bool buttonHeld;
    bool pointerOverButton;
    bool done;
};

// Without any font metrics it assumes 6 pixels a character, so "OK" counts as 12.
int textWidthOf(const MessageBoxDialog& box, const char* text, int length) {
    if (box.font)
        return XTextWidth(box.font, text, length);
    return 6 * length;
}

// Takes 0 to 255 components; X wants 16 bits, and 257 maps the range exactly, 255 * 257 being
// 65535. The fallback pixel is used when the colormap cannot supply the colour.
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

void measure(MessageBoxDialog& box, const char* text) {
    // Tried in order until one loads; a missing font gives null and moves on to the next.
    static const char* const fonts[] = {
        "-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1",
        "-*-dejavu sans-medium-r-normal--12-*-*-*-*-*-iso8859-1",
        "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso8859-1",
        "fixed",
    };
    for (const char* name : fonts) {
        x11::ErrorTrap trap;
        box.font = XLoadQueryFont(box.display, name);
        if (box.font)
            break;
    }
    box.ownsFont = box.font != nullptr;
    // XQueryFont on a GC returns metrics whose fid is the GC's ID, not a font's. That is why
    // ownsFont stays false here: this fid must not be set in a GC or unloaded.
    if (!box.font) // the server's default font, which every X server has
        box.font = XQueryFont(box.display,
                              XGContextFromGC(DefaultGC(box.display, DefaultScreen(box.display))));
    // The ascent is kept because XDrawString places text by its baseline. Two pixels of spacing
    // are added to the font's own height.
    box.ascent = box.font ? box.font->ascent : 11;
    box.lineHeight = box.font ? box.font->ascent + box.font->descent + 2 : 15;

    const char* p = text;
    while (box.lineCount < MAX_LINES) {
        const char* end = std::strchr(p, '\n');
        int length = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        // Leaves out the CR of a CRLF pair, which would otherwise be drawn as a character.
        int shown = length > 0 && p[length - 1] == '\r' ? length - 1 : length;
        Line& line = box.lines[box.lineCount++];
        line.start = p;
        line.length = shown;
        line.width = textWidthOf(box, p, shown);
        box.textWidth = std::max(box.textWidth, line.width);
        if (!end)
            break;
        p = end + 1;
    }
}

void layOut(MessageBoxDialog& box) {
    int textHeight = box.lineCount * box.lineHeight;
    int bodyHeight = std::max(ICON_SIZE, textHeight);
    box.width = std::max(MIN_WIDTH, MARGIN + ICON_SIZE + ICON_GAP + box.textWidth + MARGIN);
    box.height = MARGIN + bodyHeight + MARGIN + BUTTON_HEIGHT + MARGIN;
    box.iconX = MARGIN;
    box.iconY = MARGIN + (bodyHeight - ICON_SIZE) / 2;
    box.textX = MARGIN + ICON_SIZE + ICON_GAP;
    box.textY = MARGIN + (bodyHeight - textHeight) / 2;
    box.button.width = BUTTON_WIDTH;
    box.button.height = BUTTON_HEIGHT;
    // XRectangle holds its position in shorts, hence the casts.
    box.button.x = static_cast<short>((box.width - BUTTON_WIDTH) / 2);
    box.button.y = static_cast<short>(box.height - MARGIN - BUTTON_HEIGHT);
}

// Builds the window with its window manager properties and the GC, but does not map it: the caller
// does that afterwards, so the manager finds the hints in place. On false the caller still runs
// destroy().
bool create(MessageBoxDialog& box, const char* caption) {
    Display* d = box.display;
    int screen = DefaultScreen(d);
    box.background = color(d, 240, 240, 240, WhitePixel(d, screen));
    box.text = BlackPixel(d, screen);
    box.red = color(d, 210, 40, 40, BlackPixel(d, screen));
    box.white = WhitePixel(d, screen);
    box.buttonFace = color(d, 225, 225, 225, WhitePixel(d, screen));
    box.buttonEdge = color(d, 110, 110, 110, BlackPixel(d, screen));

    // Centred on the primary monitor, in root coordinates.
    user32::PrimaryMonitor monitor;
    monitor.width = DisplayWidth(d, screen);
    monitor.height = DisplayHeight(d, screen);
    user32::primaryMonitor(&monitor);
    // A box larger than the monitor starts at its top left corner instead of at a negative offset.
    // For a 1920 by 1080 monitor at 1280, 0, a 220 by 100 box goes to 2130, 490.
    int x = monitor.x + std::max(0, (monitor.width - box.width) / 2);
    int y = monitor.y + std::max(0, (monitor.height - box.height) / 2);

    // Covers all requests down to the check at the end. Xlib hands out the window's ID before the
    // server has judged the request, so a nonzero ID alone proves nothing.
    x11::ErrorTrap trap;
    box.window =
        XCreateSimpleWindow(d, x11::root(), x, y, static_cast<unsigned>(box.width),
                            static_cast<unsigned>(box.height), 0, box.text, box.background);
    // Selected before mapping, or the first Expose could be missed and the box stay blank.
    // StructureNotifyMask brings the DestroyNotify that handle() acts on.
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
    // Equal minimum and maximum sizes ask for a fixed size, which the layout depends on: it is
    // computed once and not redone on a resize.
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
    values.foreground = box.text;
    values.background = box.background;
    unsigned long mask = GCForeground | GCBackground;
    // A borrowed font has no usable font ID, so the GC is then left with the server's default
    // font.
    if (box.font && box.ownsFont) {
        values.font = box.font->fid;
        mask |= GCFont;
    }
    box.gc = XCreateGC(d, box.window, mask, &values);
    if (trap.failed()) {
        x11::reportError("Failed to create the message box");
        return false;
    }
    return true;
}

// Left and top edges count, right and bottom do not, so exactly width by height pixels react.
bool overButton(const MessageBoxDialog& box, int x, int y) {
    return x >= box.button.x && x < box.button.x + box.button.width && y >= box.button.y &&
           y < box.button.y + box.button.height;
}

// Paints the whole window from the current flags, directly on the server. Nothing is kept for
// repainting, so each Expose and each change of the button's look comes back here.
void draw(MessageBoxDialog& box) {
    Display* d = box.display;
    GC gc = box.gc;
    XSetForeground(d, gc, box.background);
    XFillRectangle(d, box.window, gc, 0, 0, static_cast<unsigned>(box.width),
                   static_cast<unsigned>(box.height));

    // The error icon: a red disc with a white cross.
    XSetForeground(d, gc, box.red);
    // Arc angles are in 64ths of a degree; 360 * 64 is the full circle.
    XFillArc(d, box.window, gc, box.iconX, box.iconY, ICON_SIZE, ICON_SIZE, 0, 360 * 64);
    XSetForeground(d, gc, box.white);
    XSetLineAttributes(d, gc, 4, LineSolid, CapButt, JoinMiter);
    int c = ICON_SIZE / 2, arm = 7;
    XDrawLine(d, box.window, gc, box.iconX + c - arm, box.iconY + c - arm, box.iconX + c + arm,
              box.iconY + c + arm);
    XDrawLine(d, box.window, gc, box.iconX + c + arm, box.iconY + c - arm, box.iconX + c - arm,
              box.iconY + c + arm);
    // Back to thin lines, since the button's outlines share this GC.
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);

    XSetForeground(d, gc, box.text);
    for (int i = 0; i < box.lineCount; ++i)
        XDrawString(d, box.window, gc, box.textX, box.textY + box.ascent + i * box.lineHeight,
                    box.lines[i].start, box.lines[i].length);

    bool sunken = box.buttonHeld && box.pointerOverButton;
    const XRectangle& b = box.button;
    XSetForeground(d, gc, sunken ? box.buttonEdge : box.buttonFace);
    XFillRectangle(d, box.window, gc, b.x, b.y, b.width, b.height);
    XSetForeground(d, gc, box.buttonEdge);
    // XDrawRectangle covers one pixel more than the width it is given, so 79 outlines the 80 pixel
    // button from the inside.
    XDrawRectangle(d, box.window, gc, b.x, b.y, b.width - 1u, b.height - 1u);
    // The default button's focus mark.
    XSetLineAttributes(d, gc, 1, LineOnOffDash, CapButt, JoinMiter);
    // Inset by 3 on each side: starting at 3 with width 73, the right edge lands on pixel 76 of 0
    // to 79.
    XDrawRectangle(d, box.window, gc, b.x + 3, b.y + 3, b.width - 7u, b.height - 7u);
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    XSetForeground(d, gc, sunken ? box.white : box.text);
    const char label[] = "OK";
    int labelWidth = textWidthOf(box, label, 2);
    // The y passed below is a baseline, so ascent minus descent is used to centre the label; with
    // 11 and 2 it lies (26 + 9) / 2 = 17 below the button's top.
    int labelHeight = box.font ? box.font->ascent - box.font->descent : 9;
    int offset = sunken ? 1 : 0;
    XDrawString(d, box.window, gc, b.x + (b.width - labelWidth) / 2 + offset,
                b.y + (b.height + labelHeight) / 2 + offset, label, 2);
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

// Applies one event to the record. Nothing is torn down here: closing means setting done, which
// loop() checks before taking another event.
void handle(MessageBoxDialog& box, XEvent& event) {
    switch (event.type) {
    case Expose: {
        // Exposes come in series and count says how many follow; since draw() repaints everything,
        // one call at the last suffices.
        if (event.xexpose.count == 0)
            draw(box);
        break;
    }
    case KeyPress: {
        // Index 0 is the key's unshifted symbol, so the keys work whatever modifiers are held. The
        // keycode is what is remembered, which matches the release to the same physical key.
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
        // Press and release must both hit the button for a click. Both flags are set here because
        // motion is tracked just while the button is held.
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
        // Redraws when the held pointer crosses the button's edge, not on each motion event.
        if (box.buttonHeld && over != box.pointerOverButton) {
            box.pointerOverButton = over;
            draw(box);
        }
        break;
    }
    case ClientMessage: {
        // Protocol messages that answerProtocol() takes care of end here; a close request is
        // looked for in what it leaves.
        if (user32::answerProtocol(box.display, event.xclient))
            break;
        if (event.xclient.message_type == x11::atom("WM_PROTOCOLS") &&
            static_cast<Atom>(event.xclient.data.l[0]) == x11::atom("WM_DELETE_WINDOW"))
            box.done = true;
        break;
    }
    case DestroyNotify: {
        box.done = true;
        // The window no longer exists on the server, so its ID is cleared to keep destroy() from
        // destroying it again.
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
    while (!box.done && !x11::connectionLost()) {
        XEvent event;
        // Takes the first matching event out of the queue without blocking and leaves the others
        // in order. A match for another window can just be a ping, as eventOfBox() accepts nothing
        // else from there.
        if (XCheckIfEvent(d, &event, eventOfBox, reinterpret_cast<XPointer>(&wanted))) {
            if (event.xany.window == wanted.box)
                handle(box, event);
            else
                user32::answerProtocol(d, event.xclient);
            continue;
        }
        // Drawing requests may still sit in Xlib's buffer; they have to go out before the process
        // sleeps.
        XFlush(d);
        if (x11::connectionLost())
            break;
        // Sleeps until the server sends something. A signal is not an error: the loop simply looks
        // again.
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&descriptor, 1, -1) < 0 && errno != EINTR)
            break;
        // Moves the arrived data into Xlib's queue without blocking, so the next check can find
        // it. A broken connection also shows up on reading, and the loop's condition then ends it.
        XEventsQueued(d, QueuedAfterReading);
    }
}

// Frees whatever was created, each part guarded because create() may have failed. On a lost
// connection no request can be made, so it returns at once.
void destroy(MessageBoxDialog& box) {
    Display* d = box.display;
    if (x11::connectionLost())
        return;
    x11::ErrorTrap trap;
    if (box.gc)
        XFreeGC(d, box.gc);
    if (box.window)
        XDestroyWindow(d, box.window);
    if (box.font) {
        if (box.ownsFont)
            XFreeFont(d, box.font);
        else
            XFreeFontInfo(nullptr, box.font, 1);
    }
    // Give the keyboard back to the program's window the box took it from.
    if (box.previousFocus && user32::findWindowByX(box.previousFocus))
        XSetInputFocus(d, box.previousFocus, RevertToParent, CurrentTime);
}

} // namespace

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const char* body = text ? text : "";
    const char* title = caption ? caption : "Error";
    std::fprintf(stderr, "%s: %s\n", title, body);
    std::fflush(stderr);
    int result = IDOK;
    // A hook can answer in the box's place with its own result; the text has already gone to
    // standard error by then.
    if (seams::runMessageBoxHook(owner, body, title, type, &result))
        return result;
    Display* d = x11::display();
    if (!d)
        return IDOK;
    user32::prepareConnection(d);

    MessageBoxDialog box = {};
    box.display = d;
    box.owner = x11::windowOf(owner);
    {
        int revert;
        // Read before the box is mapped, because afterwards the focus may already be the box's
        // own.
        XGetInputFocus(d, &box.previousFocus, &revert);
    }
    measure(box, body);
    layOut(box);
    if (create(box, title)) {
        // X refuses the focus to a window that is not viewable, so it is requested only after
        // mapAndWait() succeeds. The loop runs either way.
        if (user32::mapAndWait(d, box.window, 2000))
            user32::requestFocus(d, box.window);
        loop(box);
    }
    destroy(box);
    return IDOK;
}
