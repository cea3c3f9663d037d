// What the null back end's files share: the records that stand in for a window system's windows,
// the screen the tests set, and the events they inject.
#pragma once

#include "platform/linux/backend.h"
#include "platform/testing.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace null {

struct Surface {
    HWND window = nullptr; // null for the error box's surface
    bool box = false;
    std::string title;
    backend::SurfaceStyle style;
    RECT rect = {};     // where the window system has it, screen coordinates
    RECT windowed = {}; // the rectangle full screen will give back
    bool mapped = false;
    bool minimized = false;
    bool fullScreen = false;
    bool topmost = false;
    int raises = 0;
    int config = -1; // the GL configuration set, -1 before
    int swaps = 0;
    int swapInterval = 0;
    Surface* owner = nullptr;
    backend::BoxInput boxInput; // the box's only
};

// An event the test injected, delivered by the next pump.
struct Event {
    enum class Kind {
        Key,
        Mouse,
        Close,
        Focus,
        Place,
        Minimize,
        FullScreenLeft,
        Screen,
        BoxKey,
        BoxButton,
        BoxClose
    };
    Kind kind = Kind::Key;
    HWND window = nullptr;
    backend::KeyEvent key;
    backend::MouseEvent mouse;
    RECT rect = {};
    bool on = false;
    int x = 0, y = 0;
};

struct State {
    // The settings stay across back ends: a test sets the screen before the layer starts.
    int screenWidth = 1920;
    int screenHeight = 1080;
    int dpi = 96;
    bool minimizeRefused = false;

    std::vector<Surface*> surfaces; // live ones, windows and boxes
    Surface* focus = nullptr;
    Surface* capture = nullptr;
    std::deque<Event> events;
    std::vector<std::string> calls;
    platform_testing::null::BoxRecord lastBox;
    bool keysDown[256] = {};
    DWORD clock = 0;
};

State& state();

// Forgets every record, pending event and logged call; keeps the settings (the layer's shutdown).
void reset();

Surface* surfaceOf(backend::Surface* surface);
Surface* surfaceOfWindow(HWND window);
bool alive(const Surface* surface);
// Appends to the log of what the back end was asked.
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The focus moves to `to` (null: to no window of ours), as a window system reports it.
void moveFocus(Surface* to);

// window.cpp
backend::Surface* createSurface(HWND window, const RECT& client, const backend::SurfaceStyle& style,
                                const char* title, backend::Surface* owner);
void destroySurface(backend::Surface* surface);
bool show(backend::Surface* surface, bool activate);
void hide(backend::Surface* surface);
bool place(backend::Surface* surface, int x, int y, int width, int height);
void setTitle(backend::Surface* surface, const char* title);
void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style);
void setTopmost(backend::Surface* surface, bool on);
void raise(backend::Surface* surface);
bool setFullScreen(backend::Surface* surface, bool on);
void minimize(backend::Surface* surface);
void requestFocus(backend::Surface* surface);
void capturePointer(backend::Surface* surface, bool on);
POINT clientToScreen(backend::Surface* surface, POINT client);
backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input);
void presentPixels(backend::Surface* surface, const void* pixels, int width, int height,
                   int stride);

// input.cpp
void pump();
bool wait();

// gl.cpp
int configCount();
bool describeConfig(int index, backend::ConfigDescription* out);
void configCandidates(backend::Surface* surface, const PIXELFORMATDESCRIPTOR& pfd,
                      unsigned excluding, std::vector<int>* out);
bool setSurfaceConfig(backend::Surface* surface, int index);
backend::GlContext* createContext(backend::Surface* surface, int index);
void deleteContext(backend::GlContext* context);
bool makeCurrent(backend::Surface* surface, backend::GlContext* context);
bool swapBuffers(backend::Surface* surface);
bool swapInterval(backend::Surface* surface, int interval);
bool hasSwapInterval();
void* procAddress(const char* name);
const char* extensions();
void forgetContexts();

} // namespace null
