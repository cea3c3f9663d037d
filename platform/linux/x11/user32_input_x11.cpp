// Keyboard and mouse input on Xlib: key and button events as Win32 input messages,
// TranslateMessage, mouse capture as a pointer grab.
#include "platform/linux/gdi32_internal.h"
#include "platform/linux/keyboard.h"
#include "platform/linux/x11/user32_internal.h"
#include "platform/linux/x11/win32_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace user32 {
namespace {

struct KeyboardState {
    bool down[256] = {};
    // The key events behind recent key-down messages: TranslateMessage needs the X state of
    // the press (modifiers, group) to look up its character, and a MSG carries only its time
    // and scan code.
    struct Press {
        DWORD time;
        unsigned keycode;
        unsigned state;
        bool used;
    };
    Press journal[32] = {};
    unsigned next = 0;
    HWND__* capture = nullptr;
};

KeyboardState& input() {
    static KeyboardState* s = new KeyboardState;
    return *s;
}

// The keysym a key's virtual-key code comes from: that of the first group with a Latin keysym on
// the key, as Windows names the keys of a Cyrillic or Greek layout by the Latin letters on them;
// keys without one (ESC, ENTER, F1) keep the first group's.
KeySym virtualKeySym(Display* d, unsigned keycode) {
    const auto code = static_cast<KeyCode>(keycode);
    const KeySym first = XkbKeycodeToKeysym(d, code, 0, 0);
    if (first < 0x100)
        return first;
    for (unsigned group = 1; group < XkbNumKbdGroups; ++group) {
        const KeySym keysym = XkbKeycodeToKeysym(d, code, group, 0);
        if (keysym != NoSymbol && keysym < 0x100)
            return keysym;
    }
    return first;
}

WPARAM modifierFlags(unsigned state) {
    WPARAM flags = 0;
    if (state & Button1Mask)
        flags |= MK_LBUTTON;
    if (state & Button2Mask)
        flags |= MK_MBUTTON;
    if (state & Button3Mask)
        flags |= MK_RBUTTON;
    if (state & ShiftMask)
        flags |= MK_SHIFT;
    if (state & ControlMask)
        flags |= MK_CONTROL;
    return flags;
}

unsigned buttonMask(unsigned button) {
    switch (button) {
    case Button1:
        return Button1Mask;
    case Button2:
        return Button2Mask;
    case Button3:
        return Button3Mask;
    default:
        return 0;
    }
}

void ungrab() {
    if (Display* d = x11::display()) {
        x11::ErrorTrap trap;
        XUngrabPointer(d, CurrentTime);
    }
}

} // namespace

void onKey(HWND__* w, XKeyEvent& event, bool press) {
    KeyboardState& k = input();
    unsigned keycode = event.keycode & 0xFF;
    KeySym keysym = virtualKeySym(event.display, keycode);
    bool alt = (event.state & Mod1Mask) != 0 || isAltKeysym(static_cast<uint32_t>(keysym));
    bool wasDown = k.down[keycode];
    k.down[keycode] = press;

    if (press) {
        KeyboardState::Press& p = k.journal[k.next];
        k.next = (k.next + 1) % (sizeof k.journal / sizeof k.journal[0]);
        p.time = static_cast<DWORD>(event.time);
        p.keycode = keycode;
        p.state = event.state;
        p.used = true;
    }
    backend::KeyEvent key;
    key.virtualKey = static_cast<uint32_t>(virtualKeyOfKeysym(static_cast<uint32_t>(keysym)));
    key.scanCode = keycode;
    key.down = press;
    key.repeat = press && wasDown;
    key.alt = alt;
    key.control = (event.state & ControlMask) != 0;
    key.time = static_cast<DWORD>(event.time);
    key.screen = screenFromRoot(event.x_root, event.y_root);
    backend::onKey(w, key);
}

void onButton(HWND__* w, const XButtonEvent& event, bool press) {
    const POINT pt = screenFromRoot(event.x_root, event.y_root);
    DWORD time = static_cast<DWORD>(event.time);
    if (event.button == Button4 || event.button == Button5) {
        if (!press)
            return;
        backend::MouseEvent wheel;
        wheel.message = WM_MOUSEWHEEL;
        wheel.flags = modifierFlags(event.state);
        wheel.wheelDelta = event.button == Button4 ? 120 : -120;
        wheel.time = time;
        wheel.screen = pt;
        backend::onMouse(w, wheel);
        return;
    }
    unsigned mask = buttonMask(event.button);
    if (!mask)
        return;
    // X reports the state before the event; Win32's flags say what is held after it.
    unsigned state = press ? (event.state | mask) : (event.state & ~mask);
    UINT message = 0;
    switch (event.button) {
    case Button1:
        message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        break;
    case Button2:
        message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        break;
    default:
        message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        break;
    }
    backend::MouseEvent mouse;
    mouse.message = message;
    mouse.x = event.x;
    mouse.y = event.y;
    mouse.flags = modifierFlags(state);
    mouse.time = time;
    mouse.screen = pt;
    backend::onMouse(w, mouse);
}

void onMotion(HWND__* w, const XMotionEvent& event) {
    backend::MouseEvent mouse;
    mouse.message = WM_MOUSEMOVE;
    mouse.x = event.x;
    mouse.y = event.y;
    mouse.flags = modifierFlags(event.state);
    mouse.time = static_cast<DWORD>(event.time);
    mouse.screen = screenFromRoot(event.x_root, event.y_root);
    backend::onMouse(w, mouse);
}

void forgetKeys() {
    KeyboardState& k = input();
    for (bool& down : k.down)
        down = false;
}

void forgetCapture(HWND__* w) {
    KeyboardState& k = input();
    if (k.capture != w)
        return;
    k.capture = nullptr;
    ungrab();
}

} // namespace user32

using namespace user32;

BOOL WINAPI x11::TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    Display* d = x11::display();
    if (!d)
        return FALSE;
    KeyboardState& k = input();
    unsigned keycode = (static_cast<DWORD>(msg->lParam) >> 16) & 0xFF;
    unsigned state = 0;
    const unsigned size = sizeof k.journal / sizeof k.journal[0];
    for (unsigned i = 1; i <= size; ++i) {
        const KeyboardState::Press& p = k.journal[(k.next + size - i) % size];
        if (p.used && p.keycode == keycode && p.time == msg->time) {
            state = p.state;
            break;
        }
    }
    XKeyEvent event = {};
    event.type = KeyPress;
    event.display = d;
    event.keycode = keycode;
    event.state = state;
    char text[8];
    KeySym keysym = NoSymbol;
    int length = XLookupString(&event, text, sizeof text, &keysym, nullptr);
    // XLookupString speaks Latin-1 only: other characters (the euro sign, Cyrillic, Greek) go
    // through Unicode to the ANSI code page, where one it lacks arrives as '?'.
    const bool function = (keysym & 0xFFFFFF00u) == 0xFF00u;
    if (keysym > 0xFF && !function) {
        if (const uint32_t unicode = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym))) {
            text[0] = static_cast<char>(gdi::ansiOf(unicode));
            length = 1;
        }
    }
    UINT charMessage = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    for (int i = 0; i < length; ++i)
        post(msg->hwnd, charMessage, static_cast<unsigned char>(text[i]), msg->lParam, msg->time,
             msg->pt);
    return length > 0 ? TRUE : FALSE;
}

HWND WINAPI x11::SetCapture(HWND hWnd) {
    KeyboardState& k = input();
    HWND previous = k.capture;
    HWND__* w = findWindow(hWnd);
    if (!w)
        return previous;
    if (Display* d = x11::display()) {
        x11::ErrorTrap trap;
        // owner_events False: every pointer event goes to us, relative to our window, also
        // over other windows of ours.
        int result = XGrabPointer(d, w->xwindow, False,
                                  ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (result != GrabSuccess)
            x11::reportError("Pointer grab failed (%d)", result);
    }
    k.capture = w;
    if (previous && previous != hWnd)
        send(findWindow(previous), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return previous;
}

BOOL WINAPI x11::ReleaseCapture(void) {
    KeyboardState& k = input();
    HWND__* previous = k.capture;
    if (!previous)
        return TRUE;
    k.capture = nullptr;
    ungrab();
    send(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI x11::GetCapture(void) {
    return input().capture;
}

BOOL WINAPI x11::ClientToScreen(HWND hWnd, LPPOINT point) {
    if (!point)
        return FALSE;
    if (hWnd && hWnd == x11::desktopWindow())
        return TRUE;
    HWND__* w = findWindow(hWnd);
    if (!w)
        return FALSE;
    point->x += w->rect.left;
    point->y += w->rect.top;
    return TRUE;
}
