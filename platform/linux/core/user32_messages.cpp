// The USER32 message queue: posted messages in order, the quit flag, the sent and queued
// messages the back end's events become on demand; default window handling.
#include "platform/linux/backend.h"
#include "platform/linux/core/user32_shared.h"

#include <vector>

namespace user32 {
namespace {

// One FIFO of posted messages as a growable ring: steady state allocates nothing.
struct MessageQueue {
    // The vector's size is the capacity, not the number of messages; it doubles when full and
    // never shrinks.
    std::vector<MSG> ring = std::vector<MSG>(256);
    size_t head = 0;
    size_t count = 0;
    // Kept outside the ring, so WM_QUIT comes after matching posted messages and repeated requests
    // merge into one.
    bool quit = false;
    int quitCode = 0;

    // Position i counted from the oldest message: with head 250 and 256 slots, i = 10 lands in
    // slot 4.
    MSG& at(size_t i) { return ring[(head + i) % ring.size()]; }

    void push(const MSG& msg) {
        // Growing copies the messages out in queue order and restarts head at 0, because positions
        // wrapped for the old size would be wrong in the larger ring.
        if (count == ring.size()) {
            std::vector<MSG> bigger(ring.size() * 2);
            for (size_t i = 0; i < count; ++i)
                bigger[i] = at(i);
            ring.swap(bigger);
            head = 0;
        }
        ring[(head + count) % ring.size()] = msg;
        ++count;
    }

    // Closes the gap by moving each later message down one, which keeps the order. References
    // obtained from at() then show a different message.
    void removeAt(size_t index) {
        for (size_t i = index; i + 1 < count; ++i)
            at(i) = at(i + 1);
        --count;
        if (count == 0)
            head = 0;
    }
};

MessageQueue& queue() {
    static MessageQueue* q = new MessageQueue;
    return *q;
}

// Both bounds 0 means no filter; otherwise the range includes both ends.
bool inFilter(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Takes the oldest match. A null hWnd accepts messages for any window and those for none.
bool takePosted(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    MessageQueue& q = queue();
    for (size_t i = 0; i < q.count; ++i) {
        const MSG& m = q.at(i);
        if ((hWnd && m.hwnd != hWnd) || !inFilter(m.message, filterMin, filterMax))
            continue;
        *msg = m;
        // m refers into the ring, so the copy has to be made before this overwrites its slot.
        if (removeMsg & PM_REMOVE)
            q.removeAt(i);
        return true;
    }
    return false;
}

// Takes no window handle: the quit message belongs to no window, so a peek limited to one window
// gets it too.
bool takeQuit(LPMSG msg, UINT filterMin, UINT filterMax, UINT removeMsg) {
    MessageQueue& q = queue();
    if (!q.quit || !inFilter(WM_QUIT, filterMin, filterMax))
        return false;
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    // Without PM_REMOVE the flag stays and the next peek reports the quit again.
    if (removeMsg & PM_REMOVE)
        q.quit = false;
    return true;
}

// Lets the back end turn what its window system sent into messages, until one of them queued
// something.
void pump() {
    if (const backend::Backend* b = backend::current())
        b->pump();
}

} // namespace

void post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt) {
    MSG m = {};
    m.hwnd = hWnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = time;
    m.pt = pt;
    queue().push(m);
}

void dropMessagesOf(HWND hWnd) {
    MessageQueue& q = queue();
    // i stays put after a removal, since the next message has moved into that position.
    for (size_t i = 0; i < q.count;) {
        if (q.at(i).hwnd == hWnd)
            q.removeAt(i);
        else
            ++i;
    }
}

void shutdownQueue() {
    MessageQueue& q = queue();
    q.head = 0;
    q.count = 0;
    q.quit = false;
    q.quitCode = 0;
}

size_t queuedMessages() {
    const MessageQueue& q = queue();
    return q.count + (q.quit ? 1 : 0);
}

} // namespace user32

using namespace user32;

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg)
        return FALSE;
    if (takePosted(msg, hWnd, filterMin, filterMax, removeMsg) ||
        takeQuit(msg, filterMin, filterMax, removeMsg))
        return TRUE;
    // The back end is asked only when nothing queued matches; the same two sources are then tried
    // again in the same order.
    pump();
    return takePosted(msg, hWnd, filterMin, filterMax, removeMsg) ||
                   takeQuit(msg, filterMin, filterMax, removeMsg)
               ? TRUE
               : FALSE;
}

BOOL WINAPI WaitMessage(void) {
    // A reference to the live queue, so the test after wait() sees what was posted meanwhile.
    const MessageQueue& q = queue();
    if (q.count > 0 || q.quit)
        return TRUE;
    const backend::Backend* b = backend::current();
    // Without a window system nothing could ever arrive; once it is gone, only what its loss
    // posted (the windows' WM_DESTROY and what follows) can.
    if (!b || !b->wait())
        return q.count > 0 || q.quit ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A null handle is accepted and queues a message for no window, which DispatchMessageA later
    // answers with 0.
    if (hWnd && !findWindow(hWnd))
        return FALSE;
    post(hWnd, msg, wParam, lParam, 0, POINT{});
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return send(findWindow(hWnd), msg, wParam, lParam);
}

// Only sets the flag; a second call before the quit is taken replaces the exit code.
void WINAPI PostQuitMessage(int exitCode) {
    MessageQueue& q = queue();
    q.quit = true;
    q.quitCode = exitCode;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    // Looks the handle up again, so a message whose window has since been destroyed reaches no
    // procedure and yields 0.
    return send(findWindow(msg->hwnd), msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (msg) {
    // CreateWindowExA gives up on 0 here, while WM_CREATE may fall through to the default 0
    // because only -1 aborts.
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 travels as WM_SYSCOMMAND, then WM_CLOSE, then DestroyWindow. Each message is sent
        // through the window's own procedure, so a program can stop the chain at either.
        if (wParam == VK_F4)
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // Win32 reserves the low four bits of the command, so they are masked off: 0xF063 still
        // compares as SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}
