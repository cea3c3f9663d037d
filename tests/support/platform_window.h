// What the X11 suites of the USER32 half share (test_platform_window, _window_manager, _messages,
// _screen, _x_errors): a forked child per case, a window procedure that records every message,
// the program's loop, and the X properties those suites read back. Include it after gtest (Xlib
// defines names that gtest uses).
#pragma once

#include "platform/win32.h"
#include "tests/support/e2e.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform_window {

// The layer keeps one X connection per process, opened on first use. Each case therefore runs
// in a forked child that has not touched it yet, with DISPLAY naming the server the case needs
// (empty: no display at all). A hang ends the child after `seconds`, as a failure.
void inChild(const std::string& display, const std::function<void()>& body, int seconds = 60);

// The binary's own server (1920 x 1080, no window manager).
std::string defaultDisplay();

// Every message the windows of createWindow's class received, in order.
struct Seen {
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
extern std::vector<Seen> g_seen;
// false: WM_CLOSE is answered without DefWindowProcA, so the window stays.
extern bool g_closeDestroys;

LRESULT CALLBACK recordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The demo's window styles and a class of the tests' own.
const DWORD DEMO_STYLE =
    WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const char* const CLASS_NAME = "PlatformTestClass";

// A window of CLASS_NAME (registered on first use) with recordingProc.
HWND createWindow(int x = 0, int y = 0, int width = 0, int height = 0, DWORD style = DEMO_STYLE);

// Runs the program's loop until `done` holds; false on timeout.
bool pump(const std::function<bool()>& done,
          std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Takes in everything the server sent the layer before now: a round trip on the layer's
// connection, then the program's loop until its queue is empty.
void roundTrip();

// Waits until the running window manager has handled every request and event that reached it
// before now: it answers _NET_REQUEST_FRAME_EXTENTS for a window of ours in order with them.
bool windowManagerRoundTrip(test_support::XClient& x);

int countOf(UINT msg);
const Seen* lastOf(UINT msg); // null when none came
bool sawActivate(WPARAM state);

// The signed halves of a mouse message's position.
short xOf(LPARAM l);
short yOf(LPARAM l);

// Whether the atom list `property` of w holds the atom `name`.
bool hasAtom(Display* d, Window w, const char* property, const char* name);
// The decorations field of _MOTIF_WM_HINTS, -1 without the property.
long motifDecorations(Display* d, Window w);
// The height of the window manager's title bar and top border, from _NET_FRAME_EXTENTS.
long frameTop(Display* d, Window w);

// The demo's switch into full screen: the captionless popup style, the frame change on top, then
// the screen's rectangle.
void enterFullScreen(HWND hWnd, int width, int height);
// And back: the saved style, the frame change, the windowed rectangle.
void leaveFullScreen(HWND hWnd, LONG style, int x, int y, int width, int height);

Window focusOf(Display* d);

// A window shown and focused, as the demo has it after start-up; g_seen is empty again.
// (left, top): where the window lands on the X screen; (screenLeft, screenTop), where given, the
// Win32 position asked for (the same on a single monitor).
HWND shownWindow(test_support::XClient& x, int left, int top, int width, int height,
                 int screenLeft = -1, int screenTop = -1);

} // namespace platform_window
