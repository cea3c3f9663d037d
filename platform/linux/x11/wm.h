// What the surfaces (x11/window.cpp) ask of the conversation with the window manager
// (x11/wm.cpp): the properties and requests that carry a surface's frame, size, states and title,
// startup notification, the bounded wait for an answer, and the reports of its decisions to the
// shared records. Only those two files include this.
#pragma once

#include "platform/linux/x11/window.h"

#include <functional>

namespace x11 {

// Properties and requests. Those that change a property the window manager reads before the
// window is mapped are sent to the root once it manages the window.
void setTitle(Display* display, Window window, const char* title);
// WM_HINTS: the passive input model and the state a map from withdrawn gives (NormalState,
// IconicState).
void setInitialState(Display* display, WindowSurface* w, int initialState);
// Motif hints for the surface's style; applied at once.
void applyDecorations(Display* display, WindowSurface* w);
// A frame change of SWP_FRAMECHANGED: applied at once, or kept for applyPendingFrames where the
// window manager mishandles the title going away from a mapped window.
void changeFrame(Display* display, WindowSurface* w);
// WM_NORMAL_HINTS for a client rectangle in screen coordinates.
void applySizeHints(Display* display, WindowSurface* w, int x, int y, int width, int height,
                    bool fullScreen = false);
// A _NET_WM_STATE atom (e.g. "_NET_WM_STATE_ABOVE") on or off.
void setNetState(Display* display, WindowSurface* w, const char* name, bool on);
void setBypassCompositor(Display* display, WindowSurface* w, bool on);

// Startup notification: the first top-level window takes the launcher's id when it is created,
// and announces the start complete when it is first shown; a destroyed window is forgotten.
void takeStartupId(Display* display, WindowSurface* w);
void announceStartup(Display* display, WindowSurface* w);
void forgetStartupWindow(const WindowSurface* w);

// Whether the window manager keeps _NET_ACTIVE_WINDOW: then that, not the input focus, says
// which window is active.
bool managerKeepsActiveWindow();
// Waits (bounded) for the window manager's answer: takes the property changes of the window (and
// of the root with `rootToo`) until `done` holds. False on timeout, or when the window died.
bool awaitManager(Display* display, WindowSurface* w, bool rootToo, int timeoutMs,
                  const std::function<bool()>& done);

// Reports to the shared records, each once per change: activation, minimising, restoring.
void reportActive(WindowSurface* w, bool on);
void reportIconic(WindowSurface* w);
void reportRestored(WindowSurface* w);

} // namespace x11
