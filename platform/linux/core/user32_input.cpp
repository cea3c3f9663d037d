// Keyboard and mouse input as Win32 messages, for every back end: the lParam and wParam layouts
// of the key and mouse messages.
#include "platform/linux/backend.h"
#include "platform/linux/core/user32_shared.h"
#include "platform/linux/core/user32_window_internal.h"

namespace {

// Client coordinates as two signed 16-bit halves: negative left of or above the window while
// the pointer is captured.
LPARAM pointParam(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)),
                      static_cast<WORD>(static_cast<int16_t>(y)));
}

} // namespace

namespace backend {

void onKey(HWND window, const KeyEvent& event) {
    DWORD bits = 1u | ((event.scanCode & 0xFFu) << 16);
    if (event.extended)
        bits |= 1u << 24;
    if (event.alt)
        bits |= 1u << 29;
    if (event.down && event.repeat)
        bits |= 1u << 30;
    if (!event.down)
        bits |= (1u << 30) | (1u << 31);
    const bool system = event.alt && !event.control;
    const UINT message =
        event.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    user32::rememberKey(event);
    user32::post(window, message, event.virtualKey, static_cast<LPARAM>(bits), event.time,
                 event.screen);
}

void onMouse(HWND window, const MouseEvent& event) {
    if (event.message == WM_MOUSEWHEEL) {
        // The position of a wheel message is in screen coordinates.
        const WPARAM wParam =
            MAKEWPARAM(event.flags, static_cast<WORD>(static_cast<short>(event.wheelDelta)));
        user32::post(window, WM_MOUSEWHEEL, wParam, pointParam(event.screen.x, event.screen.y),
                     event.time, event.screen);
        return;
    }
    user32::post(window, event.message, event.flags, pointParam(event.x, event.y), event.time,
                 event.screen);
}

} // namespace backend
