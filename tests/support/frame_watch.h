// Waiting for the frames a program presents, instead of sleeping until they are probably there.
//
//   test_support::FrameWatch frames(server.display(), window);
//   x.keyTap(XK_h);
//   ASSERT_TRUE(frames.waitForFramesAfterInput());   // the effect of H is on the screen now
//   Image screen = x.screenshot();
#pragma once

#include "tests/support/e2e.h"

#include <memory>
#include <string>

namespace test_support {

// A connection of its own that watches one window: X DAMAGE reports each frame drawn into it,
// and a _NET_WM_PING shows when the window's owner has taken in all input sent before it.
class FrameWatch {
  public:
    FrameWatch(const std::string& display, XWindow window);
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    bool ready() const;
    // Pings the window and waits for the answer: the owner has then handled every event that
    // reached it before (the input a test sent through XTest, which syncs). False on timeout.
    bool ping(milliseconds timeout = DEMO_ACTION_TIMEOUT);
    // After a ping, waits for `frames` frames drawn into the window after the answer: a program
    // that renders after it handles its input shows the input's effect in all of them.
    bool waitForFramesAfterInput(int frames = 2, milliseconds timeout = DEMO_ACTION_TIMEOUT);
    // Frames drawn into the window since the last call (without waiting).
    int framesSinceLastCall();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace test_support
