// The null back end's events: what the tests inject, queued as a window system's connection
// queues them and delivered by the pump in order.
#include "platform/linux/null/null.h"

namespace null {
namespace {

// Sorts the single queue into two streams, the box's and the windows'. The box kinds are injected
// without a window, so the kind alone tells them apart.
bool isBoxEvent(const Event& e) {
    return e.kind == Event::Kind::BoxKey || e.kind == Event::Kind::BoxButton ||
           e.kind == Event::Kind::BoxClose;
}

// The box is looked up afresh at each call because a delivered event may open or close one. With
// several open, the one created first wins.
Surface* openBox() {
    for (Surface* s : state().surfaces)
        if (s->box)
            return s;
    return nullptr;
}

// The next event the pump may deliver: while a box is open only the box's (the rest waits for
// the program's loop), otherwise only the windows'.
bool nextDeliverable(Event* out) {
    State& st = state();
    const bool boxOpen = openBox() != nullptr;
    for (auto it = st.events.begin(); it != st.events.end(); ++it) {
        // Events of the other stream are skipped but keep their place. With Key, BoxKey, Mouse
        // queued and a box open, BoxKey is taken and Key, Mouse remain in that order.
        if (isBoxEvent(*it) != boxOpen)
            continue;
        *out = *it;
        // The event is copied out and erased before delivery, since a callback may itself change
        // the queue: destroySurface removes the events of its window.
        st.events.erase(it);
        return true;
    }
    return false;
}

// Delivers one event; true when the pump stops after it: it queued a message (input always
// does), or it was the box's (the box looks at its state after each).
bool deliver(const Event& e) {
    Surface* s = surfaceOfWindow(e.window);
    switch (e.kind) {
    case Event::Kind::Key: {
        backend::KeyEvent key = e.key;
        // A key has no position of its own, so it reports the screen position of the client area's
        // top left corner.
        if (s)
            key.screen = clientToScreen(reinterpret_cast<backend::Surface*>(s), {0, 0});
        backend::onKey(e.window, key);
        return true;
    }
    case Event::Kind::Mouse: {
        backend::MouseEvent mouse = e.mouse;
        if (s)
            mouse.screen =
                clientToScreen(reinterpret_cast<backend::Surface*>(s), {mouse.x, mouse.y});
        backend::onMouse(e.window, mouse);
        return true;
    }
    case Event::Kind::Close:
        backend::onCloseRequest(e.window);
        return false;
    case Event::Kind::Focus:
        // With no surface for the window this passes null, which takes the focus away from
        // whichever surface has it.
        moveFocus(s);
        return false;
    case Event::Kind::Place:
        if (s) {
            s->rect = e.rect;
            // While full screen, the windowed rectangle must stay untouched: FullScreenLeft
            // restores from it.
            if (!s->fullScreen)
                s->windowed = e.rect;
            backend::onPlaced(e.window, e.rect.left, e.rect.top, e.rect.right - e.rect.left,
                              e.rect.bottom - e.rect.top);
        }
        return false;
    case Event::Kind::Minimize:
        // A repeated minimize or restore changes nothing and isn't reported.
        if (s && s->minimized != e.on) {
            s->minimized = e.on;
            s->mapped = !e.on;
            backend::onMinimized(e.window, e.on);
            // The callback may have destroyed the surface, so alive comes before any further use
            // of it. Restoring doesn't bring the focus back.
            if (e.on && alive(s) && state().focus == s)
                moveFocus(nullptr);
        }
        return false;
    case Event::Kind::FullScreenLeft:
        if (s && s->fullScreen) {
            s->fullScreen = false;
            backend::onFullScreenLeft(e.window);
            // The windowed rectangle may be read only if the surface outlived the callback above.
            if (alive(s)) {
                s->rect = s->windowed;
                backend::onPlaced(e.window, s->rect.left, s->rect.top, s->rect.right - s->rect.left,
                                  s->rect.bottom - s->rect.top);
            }
        }
        return false;
    case Event::Kind::Screen: {
        State& st = state();
        // Compared before the new size is stored. A change of dpi alone is stored without a report
        // to the core.
        const bool sized = st.screenWidth != e.rect.right || st.screenHeight != e.rect.bottom;
        st.screenWidth = e.rect.right;
        st.screenHeight = e.rect.bottom;
        st.dpi = e.x;
        if (sized)
            backend::onDisplayChanged(st.screenWidth, st.screenHeight);
        return false;
    }
    case Event::Kind::BoxKey:
    case Event::Kind::BoxButton:
    case Event::Kind::BoxClose:
        if (Surface* box = openBox()) {
            // This refers into the box's surface, which a callback may destroy, so nothing reads
            // it after the call.
            const backend::BoxInput& in = box->boxInput;
            if (e.kind == Event::Kind::BoxKey)
                in.key(in.context, e.key.virtualKey, e.key.down);
            else if (e.kind == Event::Kind::BoxButton)
                in.button(in.context, e.x, e.y, e.on);
            else
                in.close(in.context);
        }
        return true;
    }
    return false;
}

void enqueue(Event e) {
    state().events.push_back(e);
}

} // namespace

// Events for which deliver returns false are drained in the same call. With no box open and Focus,
// Place, Key, Mouse queued, one pump delivers the first three and leaves Mouse for the next.
void pump() {
    // Stops after the first event that queued a message, as a PeekMessageA that found one, or
    // after one of the box's.
    Event e;
    while (nextDeliverable(&e))
        if (deliver(e))
            return;
}

// Answers whether the next pump would find something to deliver, and delivers nothing itself.
// Window events queued behind an open box don't count.
bool wait() {
    logCall("wait");
    // Nothing but the test sends anything: with nothing injected, nothing can come any more.
    for (const Event& e : state().events)
        if (isBoxEvent(e) == (openBox() != nullptr))
            return true;
    return false;
}

} // namespace null

// ---------------------------------------------------------------------------------------------
// The tests' side (platform/testing.h)
// ---------------------------------------------------------------------------------------------
namespace platform_testing {
namespace null {

using ::null::enqueue;
using ::null::Event;
using ::null::state;

// Takes effect at once and tells the core nothing, unlike injectScreenChange, which goes through
// the queue.
void setScreen(int width, int height, int dpi) {
    state().screenWidth = width;
    state().screenHeight = height;
    state().dpi = dpi;
}

// Affects only the program's own minimize requests, which are then logged and dropped;
// injectMinimize still works.
void setMinimizeRefused(bool refused) {
    state().minimizeRefused = refused;
}

void injectKey(HWND window, const Key& key) {
    ::null::State& st = state();
    Event e;
    e.kind = Event::Kind::Key;
    e.window = window;
    // Keeps the index inside the 256 entries of keysDown.
    const unsigned index = key.virtualKey & 0xFF;
    e.key.virtualKey = key.virtualKey;
    e.key.scanCode = index; // no keyboard behind it: the virtual key stands in for the hardware
    e.key.character = key.down ? key.character : 0;
    e.key.down = key.down;
    // Must be read before keysDown is updated below. Down, down, up gives repeat false, true,
    // false, settled at injection and not at delivery.
    e.key.repeat = key.down && st.keysDown[index];
    e.key.alt = key.alt;
    e.key.control = key.control;
    // Key and mouse events share this clock, one tick each, so their times follow the order of
    // injection.
    e.key.time = ++st.clock;
    st.keysDown[index] = key.down;
    enqueue(e);
}

// The position is in client coordinates; deliver adds the window's origin at that moment. After a
// queued placement at 100,50, a mouse event at 5,5 reports 105,55.
void injectMouse(HWND window, UINT message, int x, int y, WPARAM flags, int wheelDelta) {
    Event e;
    e.kind = Event::Kind::Mouse;
    e.window = window;
    e.mouse.message = message;
    e.mouse.x = x;
    e.mouse.y = y;
    e.mouse.flags = flags;
    e.mouse.wheelDelta = wheelDelta;
    e.mouse.time = ++state().clock;
    enqueue(e);
}

void injectClose(HWND window) {
    Event e;
    e.kind = Event::Kind::Close;
    e.window = window;
    enqueue(e);
}

void injectFocus(HWND window) {
    Event e;
    e.kind = Event::Kind::Focus;
    e.window = window;
    enqueue(e);
}

void injectPlacement(HWND window, const RECT& client) {
    Event e;
    e.kind = Event::Kind::Place;
    e.window = window;
    e.rect = client;
    enqueue(e);
}

void injectMinimize(HWND window, bool minimized) {
    Event e;
    e.kind = Event::Kind::Minimize;
    e.window = window;
    e.on = minimized;
    enqueue(e);
}

void injectFullScreenLeft(HWND window) {
    Event e;
    e.kind = Event::Kind::FullScreenLeft;
    e.window = window;
    enqueue(e);
}

void injectScreenChange(int width, int height, int dpi) {
    Event e;
    e.kind = Event::Kind::Screen;
    // The size travels as right and bottom, and the dpi in x, where deliver picks them up.
    e.rect = {0, 0, width, height};
    e.x = dpi;
    enqueue(e);
}

void injectBoxKey(UINT virtualKey, bool down) {
    Event e;
    e.kind = Event::Kind::BoxKey;
    e.key.virtualKey = virtualKey;
    e.key.down = down;
    enqueue(e);
}

// Press and release are separate events, and the pump stops after each, so a click takes two
// pumps. If the press closes the box, the release stays queued while no box is open.
void injectBoxClick(int x, int y) {
    Event e;
    e.kind = Event::Kind::BoxButton;
    e.x = x;
    e.y = y;
    e.on = true;
    enqueue(e);
    e.on = false;
    enqueue(e);
}

void injectBoxClose() {
    Event e;
    e.kind = Event::Kind::BoxClose;
    enqueue(e);
}

// Includes events held back by the box rule, so it can be above zero when wait returns false.
int pendingEvents() {
    return int(state().events.size());
}

// A snapshot by value that later events don't alter. Without a surface for the window, the record
// comes back with its defaults.
SurfaceRecord surface(HWND window) {
    SurfaceRecord r;
    const ::null::Surface* s = ::null::surfaceOfWindow(window);
    if (!s)
        return r;
    r.exists = true;
    r.mapped = s->mapped;
    r.minimized = s->minimized;
    r.focused = state().focus == s;
    r.fullScreen = s->fullScreen;
    r.topmost = s->topmost;
    r.captured = state().capture == s;
    r.caption = s->style.caption;
    r.popup = s->style.popup;
    r.rect = s->rect;
    r.title = s->title;
    r.raises = s->raises;
    r.config = s->config;
    r.swaps = s->swaps;
    r.swapInterval = s->swapInterval;
    return r;
}

std::vector<std::string> calls() {
    return state().calls;
}

void clearCalls() {
    state().calls.clear();
}

// Still readable after the box is destroyed, then with open false; the next box starts the record
// anew.
BoxRecord lastBox() {
    return state().lastBox;
}

} // namespace null
} // namespace platform_testing
