// Seat input: the keyboard through xkbcommon with the compositor's keymap and a key repeat of our
// own (Wayland leaves repeating to the client), the pointer in client pixels with the cursor
// image the compositor expects the client to set. Both go to the window records through the
// back-end callbacks, or to the error box's input.
#include "platform/linux/wayland/display.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace wayland {
namespace {

struct Seat {
    wl_seat* seat = nullptr;

    wl_keyboard* keyboard = nullptr;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // The compositor sends its keymap while the program starts (as the seat is bound, or as the
    // window is first activated), and compiling it takes some 3.5 ms: it is compiled when a key
    // or a modifier's state is first needed, from the latest text.
    bool keymapPending = false;
    std::string keymapText;
    bool modifiersPending = false; // the last modifiers since that keymap came, for its state
    uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    Surface* keyboardFocus = nullptr;
    int repeatRate = 25; // per second; 0: the compositor wants no repeat
    int repeatDelay = 600;
    uint32_t repeatKey = 0;  // the X keycode repeating, 0 for none
    int64_t repeatNext = 0;  // when its next key-down is due (our clock, ms)
    int64_t repeatBase = 0;  // our clock at the press...
    uint32_t repeatTime = 0; // ...and the compositor's

    wl_pointer* pointer = nullptr;
    Surface* pointerFocus = nullptr;
    double pointerX = 0, pointerY = 0; // surface-local
    unsigned buttons = 0;              // MK_ button bits held
    uint32_t enterSerial = 0;
    wl_cursor_theme* cursorTheme = nullptr;
    wl_surface* cursorSurface = nullptr;
    int cursorScale = 1;
};

Seat& seat() {
    static Seat* s = new Seat;
    return *s;
}

int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The keysym a key's virtual-key code comes from: the first layout's unshifted one, or a Latin
// one from another layout, as Windows names a Cyrillic or Greek layout's keys by their Latin
// letters.
xkb_keysym_t virtualKeySym(xkb_keymap* keymap, xkb_keycode_t keycode) {
    const xkb_keysym_t* syms = nullptr;
    xkb_keysym_t first = XKB_KEY_NoSymbol;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) > 0)
        first = syms[0];
    if (first < 0x100)
        return first;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    for (xkb_layout_index_t layout = 1; layout < layouts; ++layout)
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) > 0 &&
            syms[0] != XKB_KEY_NoSymbol && syms[0] < 0x100)
            return syms[0];
    return first;
}

// Compiles the keymap that came last, if not done yet: the keymap and state are then those the
// compositor's events would have made had each been handled as it came.
void compilePendingKeymap() {
    Seat& s = seat();
    if (!s.keymapPending)
        return;
    s.keymapPending = false;
    if (!s.xkb)
        s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap =
        s.xkb ? xkb_keymap_new_from_buffer(s.xkb, s.keymapText.data(), s.keymapText.size(),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
              : nullptr;
    std::string().swap(s.keymapText);
    if (!keymap) {
        reportError("The compositor's keymap cannot be read");
        if (s.state && s.modifiersPending) // the keymap before it stays, and follows them
            xkb_state_update_mask(s.state, s.depressed, s.latched, s.locked, 0, 0, s.group);
        s.modifiersPending = false;
        return;
    }
    xkb_state* state = xkb_state_new(keymap);
    if (s.state)
        xkb_state_unref(s.state);
    if (s.keymap)
        xkb_keymap_unref(s.keymap);
    s.keymap = keymap;
    s.state = state;
    if (state && s.modifiersPending)
        xkb_state_update_mask(state, s.depressed, s.latched, s.locked, 0, 0, s.group);
    s.modifiersPending = false;
}

xkb_keymap* keymap() {
    compilePendingKeymap();
    return seat().keymap;
}

xkb_state* keyboardState() {
    compilePendingKeymap();
    return seat().state;
}

bool modifierActive(const char* name) {
    xkb_state* state = keyboardState();
    return state && xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
}

void sendKey(uint32_t keycode, uint32_t time, bool down, bool repeat) {
    Seat& s = seat();
    if (!keymap() || !s.keyboardFocus)
        return;
    const xkb_keysym_t keysym = virtualKeySym(s.keymap, keycode);
    backend::KeyEvent event;
    event.time = time;
    event.scanCode = keycode; // the evdev code + 8 (the X keycode)
    event.virtualKey = uint32_t(user32::virtualKeyOfKeysym(keysym));
    event.down = down;
    event.repeat = repeat;
    event.alt = modifierActive(XKB_MOD_NAME_ALT) || user32::isAltKeysym(keysym);
    event.control = modifierActive(XKB_MOD_NAME_CTRL);
    event.extended = user32::isExtendedKeysym(keysym);
    event.character = down && s.state ? xkb_state_key_get_utf32(s.state, keycode) : 0;
    if (const backend::BoxInput* box = boxInputOf(s.keyboardFocus)) {
        if (box->key)
            box->key(box->context, event.virtualKey, event.down);
        return;
    }
    event.screen = screenOf(s.keyboardFocus, pointerOf(s.keyboardFocus));
    backend::onKey(windowOf(s.keyboardFocus), event);
}

// --- keyboard --------------------------------------------------------------------------------

void onKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    Seat& s = seat();
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        reportError("Cannot map the keymap");
        return;
    }
    // The text ends with its terminating zero, which is not part of the keymap.
    s.keymapText.assign(static_cast<const char*>(text), size - 1);
    munmap(text, size);
    s.keymapPending = true;
    s.modifiersPending = false;
}

// Keyboard focus only says where keys go. Activation follows the toplevel's activated state:
// keyboard focus comes and goes with every new keyboard device (a virtual keyboard's each use),
// while the window stays active.
void onKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    seat().keyboardFocus = surfaceOf(surface);
}

void onKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface* surface) {
    Seat& s = seat();
    s.repeatKey = 0;
    if (surfaceOf(surface) == s.keyboardFocus)
        s.keyboardFocus = nullptr;
}

void onKey(void*, wl_keyboard*, uint32_t, uint32_t time, uint32_t key, uint32_t state) {
    Seat& s = seat();
    const uint32_t keycode = key + 8;
    const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    xkb_keymap* map = keymap();
    if (down && map && s.repeatRate > 0 && xkb_keymap_key_repeats(map, keycode)) {
        s.repeatKey = keycode;
        s.repeatBase = nowMs();
        s.repeatTime = time;
        s.repeatNext = s.repeatBase + s.repeatDelay;
    } else if (!down && keycode == s.repeatKey) {
        s.repeatKey = 0;
    }
    sendKey(keycode, time, down, false);
}

void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                 uint32_t locked, uint32_t group) {
    Seat& s = seat();
    if (s.keymapPending) {
        s.modifiersPending = true;
        s.depressed = depressed;
        s.latched = latched;
        s.locked = locked;
        s.group = group;
    } else if (s.state) {
        xkb_state_update_mask(s.state, depressed, latched, locked, 0, 0, group);
    }
}

void onRepeatInfo(void*, wl_keyboard*, int32_t rate, int32_t delay) {
    Seat& s = seat();
    s.repeatRate = rate > 0 ? rate : 0;
    s.repeatDelay = delay > 0 ? delay : 0;
    if (s.repeatRate == 0)
        s.repeatKey = 0;
}

const wl_keyboard_listener kKeyboardListener = {onKeymap, onKeyboardEnter, onKeyboardLeave,
                                                onKey,    onModifiers,     onRepeatInfo};

// --- pointer ---------------------------------------------------------------------------------

unsigned heldFlags() {
    unsigned flags = seat().buttons;
    if (modifierActive(XKB_MOD_NAME_SHIFT))
        flags |= MK_SHIFT;
    if (modifierActive(XKB_MOD_NAME_CTRL))
        flags |= MK_CONTROL;
    return flags;
}

// A pointer event as a mouse message (WM_MOUSEMOVE, a button's, WM_MOUSEWHEEL) in client pixels
// (surface-local coordinates times the scale), or the error box's left button and motion.
void sendPointer(UINT message, uint32_t time, int wheelDelta = 0) {
    Seat& s = seat();
    if (!s.pointerFocus)
        return;
    const double k = scale(s.pointerFocus);
    const int x = int(std::floor(s.pointerX * k));
    const int y = int(std::floor(s.pointerY * k));
    const unsigned flags = heldFlags();
    if (const backend::BoxInput* box = boxInputOf(s.pointerFocus)) {
        if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) && box->button)
            box->button(box->context, x, y, message == WM_LBUTTONDOWN);
        else if (message == WM_MOUSEMOVE && box->motion)
            box->motion(box->context, x, y, (flags & MK_LBUTTON) != 0);
        return;
    }
    notePointer(s.pointerFocus, {x, y});
    backend::MouseEvent event;
    event.message = message;
    event.x = x;
    event.y = y;
    event.flags = flags;
    event.wheelDelta = wheelDelta;
    event.time = time;
    event.screen = screenOf(s.pointerFocus, {x, y});
    backend::onMouse(windowOf(s.pointerFocus), event);
}

void setCursor(wl_pointer* pointer, uint32_t serial) {
    Seat& s = seat();
    const int scale = int(std::ceil(primaryScale()));
    if (!s.cursorTheme || s.cursorScale != scale) {
        if (s.cursorTheme)
            wl_cursor_theme_destroy(s.cursorTheme);
        s.cursorScale = scale;
        s.cursorTheme = wl_cursor_theme_load(nullptr, 24 * scale, globals().shm);
    }
    wl_cursor* cursor =
        s.cursorTheme ? wl_cursor_theme_get_cursor(s.cursorTheme, "left_ptr") : nullptr;
    if (!cursor || cursor->image_count == 0) {
        wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
        return;
    }
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!s.cursorSurface)
        s.cursorSurface = wl_compositor_create_surface(globals().compositor);
    wl_surface_set_buffer_scale(s.cursorSurface, scale);
    wl_surface_attach(s.cursorSurface, buffer, 0, 0);
    wl_surface_damage(s.cursorSurface, 0, 0, int(image->width), int(image->height));
    wl_surface_commit(s.cursorSurface);
    wl_pointer_set_cursor(pointer, serial, s.cursorSurface, int(image->hotspot_x) / scale,
                          int(image->hotspot_y) / scale);
}

void onPointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
    Seat& s = seat();
    s.pointerFocus = surfaceOf(surface);
    s.enterSerial = serial;
    s.pointerX = wl_fixed_to_double(x);
    s.pointerY = wl_fixed_to_double(y);
    if (!s.pointerFocus)
        return;
    setCursor(pointer, serial);
    sendPointer(WM_MOUSEMOVE, 0);
}

void onPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {
    Seat& s = seat();
    s.pointerFocus = nullptr;
    // The compositor sends no release for buttons let go elsewhere.
    s.buttons = 0;
}

void onPointerMotion(void*, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    Seat& s = seat();
    s.pointerX = wl_fixed_to_double(x);
    s.pointerY = wl_fixed_to_double(y);
    sendPointer(WM_MOUSEMOVE, time);
}

void onPointerButton(void*, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
    Seat& s = seat();
    const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
    unsigned mk = 0;
    UINT message = 0;
    switch (button) {
    case BTN_LEFT:
        mk = MK_LBUTTON;
        message = pressed ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        break;
    case BTN_MIDDLE:
        mk = MK_MBUTTON;
        message = pressed ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        break;
    case BTN_RIGHT:
        mk = MK_RBUTTON;
        message = pressed ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        break;
    default:
        return;
    }
    // Win32's flags say what is held after the event.
    if (pressed)
        s.buttons |= mk;
    else
        s.buttons &= ~mk;
    sendPointer(message, time);
}

void onPointerAxis(void*, wl_pointer*, uint32_t time, uint32_t axis, wl_fixed_t value) {
    if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL)
        return;
    // One notch of a wheel is 10 units, positive downwards; Win32's is 120, positive upwards.
    const double units = wl_fixed_to_double(value);
    const int delta = -int(std::lround(units * 12.0));
    if (delta != 0)
        sendPointer(WM_MOUSEWHEEL, time, delta);
}

void onPointerFrame(void*, wl_pointer*) {}
void onAxisSource(void*, wl_pointer*, uint32_t) {}
void onAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void onAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

const wl_pointer_listener kPointerListener = {
    onPointerEnter, onPointerLeave, onPointerMotion, onPointerButton, onPointerAxis,
    onPointerFrame, onAxisSource,   onAxisStop,      onAxisDiscrete,
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
    nullptr,
#endif
#ifdef WL_POINTER_AXIS_RELATIVE_DIRECTION_SINCE_VERSION
    nullptr,
#endif
};

// --- seat ------------------------------------------------------------------------------------

void releaseKeyboard() {
    Seat& s = seat();
    if (s.keyboard) {
        if (wl_keyboard_get_version(s.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(s.keyboard);
        else
            wl_keyboard_destroy(s.keyboard);
        s.keyboard = nullptr;
    }
    s.keyboardFocus = nullptr;
    s.repeatKey = 0;
}

void releasePointer() {
    Seat& s = seat();
    if (s.pointer) {
        if (wl_pointer_get_version(s.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(s.pointer);
        else
            wl_pointer_destroy(s.pointer);
        s.pointer = nullptr;
    }
    s.pointerFocus = nullptr;
    s.buttons = 0;
}

void onCapabilities(void*, wl_seat* proxy, uint32_t caps) {
    Seat& s = seat();
    const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (keyboard && !s.keyboard) {
        s.keyboard = wl_seat_get_keyboard(proxy);
        wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, nullptr);
    } else if (!keyboard && s.keyboard) {
        releaseKeyboard();
    }
    if (pointer && !s.pointer) {
        s.pointer = wl_seat_get_pointer(proxy);
        wl_pointer_add_listener(s.pointer, &kPointerListener, nullptr);
    } else if (!pointer && s.pointer) {
        releasePointer();
    }
}

void onSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {onCapabilities, onSeatName};

} // namespace

void bindSeat(wl_seat* proxy) {
    Seat& s = seat();
    s.seat = proxy;
    wl_seat_add_listener(proxy, &kSeatListener, nullptr);
}

void releaseSeat() {
    Seat& s = seat();
    releaseKeyboard();
    releasePointer();
    if (s.cursorSurface)
        wl_surface_destroy(s.cursorSurface);
    s.cursorSurface = nullptr;
    if (s.cursorTheme)
        wl_cursor_theme_destroy(s.cursorTheme);
    s.cursorTheme = nullptr;
    if (s.state)
        xkb_state_unref(s.state);
    if (s.keymap)
        xkb_keymap_unref(s.keymap);
    if (s.xkb)
        xkb_context_unref(s.xkb);
    s.state = nullptr;
    s.keymap = nullptr;
    s.xkb = nullptr;
    s.keymapPending = false;
    s.modifiersPending = false;
    std::string().swap(s.keymapText);
    s.seat = nullptr;
}

int msUntilRepeat() {
    const Seat& s = seat();
    if (!s.repeatKey || !s.keyboardFocus)
        return -1;
    const int64_t left = s.repeatNext - nowMs();
    return left > 0 ? int(left) : 0;
}

void runRepeat() {
    Seat& s = seat();
    if (!s.repeatKey || !s.keyboardFocus || s.repeatRate <= 0)
        return;
    const int64_t now = nowMs();
    // A late wait sends one repeat, not a burst of them: Win32 counts lost ones in the repeat
    // count, and the demo's keys act once per message anyway.
    if (now < s.repeatNext)
        return;
    const int64_t interval = std::max<int64_t>(1, 1000 / s.repeatRate);
    s.repeatNext = std::max(s.repeatNext + interval, now + 1);
    sendKey(s.repeatKey, s.repeatTime + uint32_t(now - s.repeatBase), true, true);
}

void forgetSurface(Surface* surface) {
    Seat& s = seat();
    if (s.keyboardFocus == surface) {
        s.keyboardFocus = nullptr;
        s.repeatKey = 0;
    }
    if (s.pointerFocus == surface) {
        s.pointerFocus = nullptr;
        s.buttons = 0;
    }
}

} // namespace wayland
