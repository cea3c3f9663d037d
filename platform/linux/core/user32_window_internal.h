// What the shared window records offer the shared WGL and message-box modules.
#pragma once

#include "platform/linux/backend.h"

namespace user32 {

// surfaceOfWindow is backend.h's.
bool isDesktopWindow(HWND hWnd);
// How many windows are alive (the exit checks count what is left).
int windowCount();
// Keeps the character of a key press for TranslateMessage (called for every key event).
void rememberKey(const backend::KeyEvent& event);
// The layer's shutdown: every window destroyed as DestroyWindow destroys it, every desktop
// context released, no activation, capture or remembered key left.
void shutdownWindows();

} // namespace user32

namespace wgl {

// A window's surface goes away: the pixel format set on it is forgotten, a context current on
// it is released (wgl_context.cpp).
void forgetSurface(backend::Surface* surface);
// The layer's shutdown: the rendering contexts deleted (after the windows).
void shutdown();

} // namespace wgl
