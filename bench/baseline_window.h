// The baseline's window system: its own Xlib/GLX window (baseline_child.cpp) or an xdg-shell
// toplevel with EGL on Wayland (baseline_wayland.cpp). The GL work is the same on both.
#pragma once

namespace qvbench {

struct BaselineWindow {
    int screenWidth = 0, screenHeight = 0; // the (first) output's mode, physical pixels
    int windowWidth = 0, windowHeight = 0; // the window's drawable, physical pixels
};

// Connects to WAYLAND_DISPLAY, creates the toplevel (full screen on the first output, or half its
// size), waits for its first configure and makes a legacy OpenGL context current on it with swap
// interval 0.
bool openWaylandBaselineWindow(bool fullScreen, BaselineWindow* window);
void* waylandBaselineProcAddress(const char* name);
// Takes what the compositor sent without blocking (a new size); false once the window is gone.
bool pumpWaylandBaselineWindow(BaselineWindow* window);
bool swapWaylandBaselineWindow();
void closeWaylandBaselineWindow();

} // namespace qvbench
