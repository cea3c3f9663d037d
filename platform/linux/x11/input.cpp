// Keyboard and mouse input on Xlib: key and button events in the terms of the back-end
// callbacks, with the character each key press types.
#include "platform/linux/x11/window.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace x11 {
namespace {

struct KeyboardState {
    bool down[256] = {};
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

// The character a key press types with its modifiers and group, 0 for none. XLookupString
// speaks Latin-1 only: other characters (the euro sign, Cyrillic, Greek) come from the keysym.
uint32_t characterOf(XKeyEvent& event) {
    char text[8];
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text, &keysym, nullptr);
    const bool function = (keysym & 0xFFFFFF00u) == 0xFF00u;
    if (keysym > 0xFF && !function)
        if (const uint32_t unicode = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)))
            return unicode;
    return length > 0 ? static_cast<unsigned char>(text[0]) : 0;
}

} // namespace

void onKey(WindowSurface* w, XKeyEvent& event, bool press) {
    KeyboardState& k = input();
    unsigned keycode = event.keycode & 0xFF;
    KeySym keysym = virtualKeySym(event.display, keycode);
    bool alt = (event.state & Mod1Mask) != 0 || user32::isAltKeysym(static_cast<uint32_t>(keysym));
    bool wasDown = k.down[keycode];
    k.down[keycode] = press;

    backend::KeyEvent key;
    key.virtualKey =
        static_cast<uint32_t>(user32::virtualKeyOfKeysym(static_cast<uint32_t>(keysym)));
    key.scanCode = keycode;
    key.character = press ? characterOf(event) : 0;
    key.down = press;
    key.repeat = press && wasDown;
    key.alt = alt;
    key.control = (event.state & ControlMask) != 0;
    key.extended = user32::isExtendedKeysym(static_cast<uint32_t>(keysym));
    key.time = static_cast<DWORD>(event.time);
    key.screen = screenFromRoot(event.x_root, event.y_root);
    backend::onKey(w->window, key);
}

void onButton(WindowSurface* w, const XButtonEvent& event, bool press) {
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
        backend::onMouse(w->window, wheel);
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
    backend::onMouse(w->window, mouse);
}

void onMotion(WindowSurface* w, const XMotionEvent& event) {
    backend::MouseEvent mouse;
    mouse.message = WM_MOUSEMOVE;
    mouse.x = event.x;
    mouse.y = event.y;
    mouse.flags = modifierFlags(event.state);
    mouse.time = static_cast<DWORD>(event.time);
    mouse.screen = screenFromRoot(event.x_root, event.y_root);
    backend::onMouse(w->window, mouse);
}

void forgetKeys() {
    KeyboardState& k = input();
    for (bool& down : k.down)
        down = false;
}

} // namespace x11
