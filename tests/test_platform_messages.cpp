// The USER32 message queue and input against a real X server: posted messages, then WM_QUIT,
// then input; keys and characters in several keyboard layouts, auto-repeat, a key released
// while the focus was away; mouse messages; close requests.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_window.h"
#include "tests/support/x_server.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using test_support::XClient;
using test_support::XServer;
using namespace platform_window;
using namespace std::chrono_literals;

// Each test hands its body to inChild on a display, opens a second X connection as XClient, makes
// a window with shownWindow, and injects input from that connection while the layer reads its own.
// Messages then travel from the server through the layer's queue to the window records in g_seen,
// which the checks read with countOf and lastOf. X delivers asynchronously, so the tests pump
// until an expected message has come before they look at its fields. State kept by the server,
// such as Caps Lock, auto-repeat and the locked group, outlives a single step and is therefore set
// or put back explicitly.
TEST(PlatformMessages, PostedMessagesThenQuitThenInput) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        MSG msg = {};
        // The exact sequence checked below needs a queue that starts out empty.
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "empty, and it returns";

        // The key is sent before anything is posted but expected last, so the test shows a ranking
        // of sources and not mere order of arrival.
        x.keyTap(XK_a);
        XSync(x11::display(), False); // the key events are waiting on the connection
        PostMessageA(hWnd, 0x0401, 1, 2);
        // Posted between two messages yet expected after both: the quit waits until no posted
        // message is left. Its exit code, 7, comes back as wParam.
        PostQuitMessage(7);
        PostMessageA(hWnd, 0x0402, 3, 4);
        EXPECT_TRUE(WaitMessage()) << "returns at once with something queued";

        // No WM_CHAR stands between the key messages because this loop does not call
        // TranslateMessage.
        const UINT expected[] = {0x0401, 0x0402, WM_QUIT, WM_KEYDOWN, WM_KEYUP};
        for (UINT id : expected) {
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << std::hex << id;
            EXPECT_EQ(id, msg.message);
            if (id == WM_QUIT) {
                EXPECT_EQ(7u, msg.wParam);
            }
            if (id == 0x0402) {
                EXPECT_EQ(4, msg.lParam);
            }
        }
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT comes once";

        // WaitMessage sleeps until input arrives.
        pid_t typist = fork();
        // The child opens a connection of its own, since an Xlib connection inherited over fork
        // must not be used by both processes. It leaves by _exit so that the exit handlers and the
        // test framework's state copied from the parent do not run.
        if (typist == 0) {
            std::this_thread::sleep_for(200ms);
            XClient other(getenv("DISPLAY"));
            other.keyTap(XK_b);
            _exit(0);
        }
        // The clock starts after the fork, when part of the child's 200 ms may already be over;
        // the lower bound of 150 ms leaves room for that.
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitMessage());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        waitpid(typist, nullptr, 0);
        // Waiting for the key-up means that the key-down before it has been recorded too. The
        // virtual key is 'B' although the keysym was the small letter.
        EXPECT_TRUE(pump([] { return countOf(WM_KEYUP) > 0; }));
        EXPECT_EQ(static_cast<WPARAM>('B'), lastOf(WM_KEYDOWN)->wParam);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, KeysBecomeKeyAndCharacterMessages) {
    // One row is a key with its surroundings and the messages it must give. The down and up
    // messages are listed per row because ALT turns both into their WM_SYS forms, and the
    // character message with them.
    struct Case {
        const char* name;
        KeySym modifier; // 0: none
        bool capsLock;
        KeySym key;
        UINT down, up;
        WPARAM vk;
        UINT charMsg;
        WPARAM ch;
        bool extended; // lParam bit 24
    };
    // The three rows for h differ only in the character: the virtual key stays 'H' while ch goes
    // from 'h' to 'H' with SHIFT or Caps Lock.
    const Case cases[] = {
        {"h", 0, false, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'h', false},
        {"shift h", XK_Shift_L, false, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'H', false},
        {"caps lock h", 0, true, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'H', false},
        {"v", 0, false, XK_v, WM_KEYDOWN, WM_KEYUP, 'V', WM_CHAR, 'v', false},
        {"escape", 0, false, XK_Escape, WM_KEYDOWN, WM_KEYUP, VK_ESCAPE, WM_CHAR, 27, false},
        {"enter", 0, false, XK_Return, WM_KEYDOWN, WM_KEYUP, VK_RETURN, WM_CHAR, 13, false},
        {"alt enter", XK_Alt_L, false, XK_Return, WM_SYSKEYDOWN, WM_SYSKEYUP, VK_RETURN, WM_SYSCHAR,
         13, false},
        // The keypad's Enter is VK_RETURN as an extended key, as Win32 reports it.
        {"keypad enter", 0, false, XK_KP_Enter, WM_KEYDOWN, WM_KEYUP, VK_RETURN, WM_CHAR, 13,
         true},
        {"alt keypad enter", XK_Alt_L, false, XK_KP_Enter, WM_SYSKEYDOWN, WM_SYSKEYUP, VK_RETURN,
         WM_SYSCHAR, 13, true},
    };
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A tap toggles the lock, so the second tap after the key puts it back; without it the
            // next row would start with Caps Lock on.
            if (c.capsLock)
                x.keyTap(XK_Caps_Lock);
            // The modifier is released after the key, so the key's release still happens under ALT
            // and arrives as WM_SYSKEYUP.
            if (c.modifier)
                x.keyPress(c.modifier);
            x.keyTap(c.key);
            if (c.modifier)
                x.keyRelease(c.modifier);
            if (c.capsLock)
                x.keyTap(XK_Caps_Lock);
            // The keys sent above are delivered by the pump below, so this drops only what earlier
            // rows left behind.
            g_seen.clear();
            EXPECT_TRUE(pump([&] {
                // The virtual key is compared as well, because SHIFT, ALT and Caps Lock send
                // key-ups of their own that would end the wait too early.
                for (const Seen& s : g_seen)
                    if (s.msg == c.up && s.wParam == c.vk)
                        return true;
                return false;
            }));
            // The modifier's release and the second Caps Lock tap come after the awaited key-up;
            // this lets them arrive now and not in the next row.
            roundTrip();
            size_t down = 0;
            while (down < g_seen.size() &&
                   !(g_seen[down].msg == c.down && g_seen[down].wParam == c.vk))
                ++down;
            // Both indexes used below, down and down + 1, are in range once this holds; an empty
            // record fails it as well, since 1 is not less than 0.
            ASSERT_LT(down + 1, g_seen.size()) << "no key-down for the key";
            // Bits 0-15 hold the repeat count, 16-23 the scan code, 24 the extended flag, 29 ALT,
            // 30 the previous state and 31 the release. A first press of keycode 43 (0x2B) is
            // 0x002B0001, and with ALT held 0x202B0001. The unsigned cast keeps the shifts from
            // spreading a sign bit.
            DWORD bits = static_cast<DWORD>(g_seen[down].lParam);
            EXPECT_EQ(1u, bits & 0xFFFF) << "repeat count";
            // The scan code is the X keycode itself, without translation to a PC scan code.
            EXPECT_EQ(XKeysymToKeycode(x.display(), c.key), (bits >> 16) & 0xFF) << "scan code";
            EXPECT_EQ(c.modifier == XK_Alt_L, ((bits >> 29) & 1) != 0) << "context code";
            EXPECT_EQ(c.extended, ((bits >> 24) & 1) != 0) << "the extended-key flag";
            EXPECT_EQ(0u, (bits >> 30) & 1) << "not a repeat";
            EXPECT_EQ(c.charMsg, g_seen[down + 1].msg) << "the character follows its key";
            EXPECT_EQ(c.ch, g_seen[down + 1].wParam);
            const Seen* up = lastOf(c.up);
            ASSERT_NE(nullptr, up);
            // Shifting by 30 leaves bits 31 and 30, both set on a release, hence 3. The last
            // key-up may be the modifier's and not the key's, but these two bits are the same for
            // either.
            EXPECT_EQ(3u, static_cast<DWORD>(up->lParam) >> 30) << "released, was down";
        }
        DestroyWindow(hWnd);
    });
}

// Layouts as people have them: the virtual key of a letter is its Latin letter whichever group
// is active (a Cyrillic layout first included), and characters beyond Latin-1 reach WM_CHAR in
// the ANSI code page ('?' where it has none) instead of being dropped.
TEST(PlatformMessages, KeyboardLayoutsGiveLatinVirtualKeysAndAnsiCharacters) {
    // A layout belongs to the whole server, so this test loads its layouts on a server of its own
    // and leaves the default display's alone.
    XServer server(640, 480);
    ASSERT_TRUE(server.running());
    // The physical keys, named by what the US layout (the server's default) has on them.
    std::vector<std::pair<KeySym, unsigned>> keycodes;
    {
        // The keycodes are read before any other layout is loaded, because XKeysymToKeycode
        // answers for the current one: under the German layout, XK_y would name the physical key
        // that has z on the US layout.
        XClient us(server.display());
        for (KeySym key :
             {XK_h, XK_v, XK_y, XK_e, XK_semicolon, XK_Escape, XK_Return, XK_Alt_L, XK_Alt_R})
            keycodes.emplace_back(key, XKeysymToKeycode(us.display(), key));
    }
    // A key missing from the list gives 0, which is no X keycode (they start at 8), so a new row
    // with a new key needs its keysym added above.
    auto keycodeOf = [&](KeySym key) {
        for (const auto& [k, code] : keycodes)
            if (k == key)
                return code;
        return 0u;
    };
    // All bits set, a value no virtual key has, so it cannot be mistaken for a real expectation.
    const WPARAM ANY = ~WPARAM(0);
    struct Case {
        const char* layout;
        int group;       // locked before the key
        KeySym modifier; // the US key held (Alt_R is AltGr on the German layout); 0: none
        KeySym key;      // the US key pressed
        UINT down;       // WM_KEYDOWN or WM_SYSKEYDOWN
        WPARAM vk;       // ANY: not checked
        WPARAM ch;       // the character message's wParam
    };
    // The key that is y on the US layout must give 'Z' and 'z' under "de": virtual key and
    // character both follow the layout. The row with Alt_R still expects WM_KEYDOWN, since AltGr
    // selects a character and does not make a system key. Rows with the same layout stand together
    // so that it is loaded once for them.
    const Case cases[] = {
        {"us", 0, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"us", 0, 0, XK_v, WM_KEYDOWN, 'V', 'v'},
        {"de", 0, 0, XK_y, WM_KEYDOWN, 'Z', 'z'},
        {"de", 0, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"de", 0, XK_Alt_R, XK_e, WM_KEYDOWN, 'E', 0x80},  // the euro sign
        {"de", 0, 0, XK_semicolon, WM_KEYDOWN, ANY, 0xF6}, // o with diaeresis
        {"de", 0, 0, XK_Escape, WM_KEYDOWN, VK_ESCAPE, 27},
        {"ru,us", 0, 0, XK_h, WM_KEYDOWN, 'H', '?'}, // Cyrillic er
        {"ru,us", 0, 0, XK_v, WM_KEYDOWN, 'V', '?'},
        {"ru,us", 0, 0, XK_Escape, WM_KEYDOWN, VK_ESCAPE, 27},
        {"ru,us", 0, XK_Alt_L, XK_Return, WM_SYSKEYDOWN, VK_RETURN, 13},
        {"ru,us", 1, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"ru,us", 1, 0, XK_v, WM_KEYDOWN, 'V', 'v'},
    };
    // The layout now loaded on the server. It changes three times over the table, so setxkbmap
    // runs three times and not once per row.
    std::string layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " group " + std::to_string(c.group) + " key " +
                     XKeysymToString(c.key));
        if (layout != c.layout) {
            layout = c.layout;
            test_support::ChildProcess setxkbmap({"setxkbmap", "-layout", layout},
                                                 server.display());
            // The new map must be in place before a window is made, and a layout that failed to
            // load must not show up as a wrong key.
            ASSERT_TRUE(setxkbmap.wait(10s));
            ASSERT_EQ(0, setxkbmap.exitCode()) << setxkbmap.standardError();
        }
        inChild(server.display(), [&] {
            XClient x(getenv("DISPLAY"));
            HWND hWnd = shownWindow(x, 50, 50, 300, 200);
            // The lock stays on the server when a client leaves, so every row sets its group, 0
            // included.
            XkbLockGroup(x.display(), XkbUseCoreKbd, static_cast<unsigned>(c.group));
            XkbStateRec state = {};
            // XkbLockGroup only sends a request. A key pressed before the group is active would be
            // read in the previous row's group.
            EXPECT_TRUE(test_support::waitUntil(
                [&] {
                    return XkbGetState(x.display(), XkbUseCoreKbd, &state) == Success &&
                           state.group == c.group;
                },
                3000ms));
            const unsigned keycode = keycodeOf(c.key);
            // Raw keycodes are sent because a keysym looked up in the changed layout could lead to
            // another physical key, or to none.
            if (c.modifier)
                XTestFakeKeyEvent(x.display(), keycodeOf(c.modifier), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), keycode, True, CurrentTime);
            XTestFakeKeyEvent(x.display(), keycode, False, CurrentTime);
            if (c.modifier)
                XTestFakeKeyEvent(x.display(), keycodeOf(c.modifier), False, CurrentTime);
            // The fake key requests may still be in Xlib's output buffer; they have to reach the
            // server before the wait for their messages starts.
            x.sync();
            const UINT up = c.down == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP;
            auto scanCode = [](const Seen& s) {
                return (static_cast<DWORD>(s.lParam) >> 16) & 0xFF;
            };
            // The scan code identifies the key here, because the virtual key is unchecked in one
            // row and the modifier sends a key-up of its own.
            EXPECT_TRUE(pump([&] {
                for (const Seen& s : g_seen)
                    if (s.msg == up && scanCode(s) == keycode)
                        return true;
                return false;
            }));
            size_t down = 0;
            while (down < g_seen.size() &&
                   !(g_seen[down].msg == c.down && scanCode(g_seen[down]) == keycode))
                ++down;
            ASSERT_LT(down + 1, g_seen.size()) << "no key-down with its character for the key";
            if (c.vk != ANY) {
                EXPECT_EQ(c.vk, g_seen[down].wParam) << "virtual key";
            }
            EXPECT_EQ(c.down == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, g_seen[down + 1].msg);
            EXPECT_EQ(c.ch, g_seen[down + 1].wParam) << "character";
            DestroyWindow(hWnd);
        });
    }
}

TEST(PlatformMessages, HeldKeyRepeatsItsKeyDownAndReleasesOnce) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        // The rate is a delay of 200 ms and then an interval of 40 ms, so the fourth key-down is
        // due about 280 ms after the press (0, 200, 240, 280).
        XkbSetAutoRepeatRate(x.display(), XkbUseCoreKbd, 200, 40);
        // Auto-repeat is a setting of the server that any client can switch off, so the test does
        // not rely on finding it on.
        XAutoRepeatOn(x.display());
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        x.keyPress(XK_v);
        // Held until the server has repeated it a few times.
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) >= 4; }, 5000ms));
        x.keyRelease(XK_v);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYUP) > 0; }));
        roundTrip();
        int downs = 0, repeats = 0, chars = 0;
        for (const Seen& s : g_seen) {
            if (s.msg == WM_KEYDOWN && s.wParam == 'V') {
                ++downs;
                // Bit 30 says that the key was down already: 0 for the first press, 1 for each
                // repeat. Four key-downs therefore give three repeats and four characters.
                repeats += (static_cast<DWORD>(s.lParam) >> 30) & 1;
            }
            chars += s.msg == WM_CHAR && s.wParam == 'v';
        }
        EXPECT_GE(downs, 3);
        EXPECT_EQ(downs - 1, repeats) << "every key-down after the first is a repeat";
        EXPECT_EQ(downs, chars);
        // By default X reports auto-repeat as pairs of release and press. A single key-up shows
        // that the releases inside those pairs do not get through.
        EXPECT_EQ(1, countOf(WM_KEYUP));
        DestroyWindow(hWnd);
    });
}

// A key held while the focus goes to another window is released there: after the return, the
// next press is a first press again, not a repeat.
TEST(PlatformMessages, AKeyReleasedWhileTheFocusWasAwayIsNoRepeatAfterTheReturn) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        // With the server's repeat off, a repeat bit after the return can only come from a key
        // state the layer still remembers.
        XAutoRepeatOff(x.display());
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        Window xw = x11::windowOf(hWnd);
        x.keyPress(XK_h);
        // The layer must have noted the key as held before the focus leaves; otherwise there would
        // be no state to forget.
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) > 0; }));

        Display* d = x.display();
        Window thief = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 400, 100, 100, 0, 0, 0);
        XMapRaised(d, thief);
        XSync(d, False);
        // Setting the focus to a window that is not viewable is a BadMatch error in X, and mapping
        // takes effect only some time after the request.
        ASSERT_TRUE(test_support::waitUntil([&] { return x.isViewable(thief); }, 3000ms));
        XSetInputFocus(d, thief, RevertToParent, CurrentTime);
        XSync(d, False);
        // The deactivation is awaited before the key is let go, so that the release happens while
        // the other window has the focus.
        EXPECT_TRUE(pump([] { return sawActivate(WA_INACTIVE); }));
        x.keyRelease(XK_h);
        x.sync();

        // The first press and its activation are still recorded and would satisfy the two waits
        // below at once.
        g_seen.clear();
        XSetInputFocus(d, xw, RevertToParent, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(pump([] { return sawActivate(WA_ACTIVE); }));
        x.keyTap(XK_h);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) > 0; }));
        for (const Seen& s : g_seen)
            if (s.msg == WM_KEYDOWN) {
                EXPECT_EQ(0u, (static_cast<DWORD>(s.lParam) >> 30) & 1)
                    << "the first press after the return carries the repeat bit";
                // Only the first press after the return is in question.
                break;
            }
        XAutoRepeatOn(d);
        XDestroyWindow(d, thief);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, MouseMessagesCarrySignedPositionsAndTheButtonsHeldAfter) {
    enum Action { Move, Press, Release, KeyDown, KeyUp, Capture, Uncapture };
    // The meaning of a and b depends on the action: root coordinates for Move, an X button (1
    // left, 2 middle, 3 right) for Press and Release, a keysym for KeyDown and KeyUp. The expected
    // x and y are client coordinates: a move to (20, 30) with the client area at (100, 100) gives
    // (-80, -70).
    struct Step {
        Action action;
        int a, b;
        UINT msg; // 0: no message expected
        WPARAM flags;
        int x, y;
    };
    // The window's client area starts at (100, 100).
    const Step steps[] = {
        {Move, 150, 160, WM_MOUSEMOVE, 0, 50, 60},
        {Press, 1, 0, WM_LBUTTONDOWN, MK_LBUTTON, 50, 60},
        {Press, 3, 0, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 50, 60},
        {Release, 1, 0, WM_LBUTTONUP, MK_RBUTTON, 50, 60},
        {Release, 3, 0, WM_RBUTTONUP, 0, 50, 60},
        {KeyDown, XK_Shift_L, 0, 0, 0, 0, 0},
        {Press, 2, 0, WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, 50, 60},
        {Release, 2, 0, WM_MBUTTONUP, MK_SHIFT, 50, 60},
        {KeyUp, XK_Shift_L, 0, 0, 0, 0, 0},
        {Capture, 0, 0, 0, 0, 0, 0},
        {Move, 20, 30, WM_MOUSEMOVE, 0, -80, -70},
        {Press, 1, 0, WM_LBUTTONDOWN, MK_LBUTTON, -80, -70},
        {Move, 700, 500, WM_MOUSEMOVE, MK_LBUTTON, 600, 400},
        {Release, 1, 0, WM_LBUTTONUP, 0, 600, 400},
        {Move, 10, 20, WM_MOUSEMOVE, 0, -90, -80},
        {Uncapture, 0, 0, 0, 0, 0, 0},
        {Move, 15, 25, 0, 0, 0, 0},
    };
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        int index = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // Each step starts with an empty record, so a match can only be the message of this
            // step.
            g_seen.clear();
            switch (s.action) {
            case Move:
                x.mouseMove(s.a, s.b);
                break;
            case Press:
                x.mousePress(s.a);
                break;
            case Release:
                x.mouseRelease(s.a);
                break;
            case KeyDown:
                x.keyPress(static_cast<KeySym>(s.a));
                break;
            case KeyUp:
                x.keyRelease(static_cast<KeySym>(s.a));
                break;
            case Capture:
                // No window had the capture, so the first call has no previous one to return.
                EXPECT_EQ(nullptr, SetCapture(hWnd));
                EXPECT_EQ(hWnd, SetCapture(hWnd)) << "returns the previous capture";
                EXPECT_EQ(hWnd, GetCapture());
                break;
            case Uncapture:
                EXPECT_TRUE(ReleaseCapture());
                EXPECT_EQ(nullptr, GetCapture());
                break;
            }
            if (s.msg) {
                ASSERT_TRUE(pump([&] { return countOf(s.msg) > 0; })) << std::hex << s.msg;
                const Seen* m = lastOf(s.msg);
                EXPECT_EQ(s.flags, m->wParam);
                // The halves of lParam have to be read as signed 16-bit values: (-80, -70) is
                // packed as 0xFFBAFFB0, and read unsigned x would be 65456.
                EXPECT_EQ(s.x, xOf(m->lParam));
                EXPECT_EQ(s.y, yOf(m->lParam));
            } else {
                // There is no message to wait for, so whatever is on its way is given time to
                // arrive before its absence is checked.
                roundTrip();
                EXPECT_EQ(0, countOf(WM_MOUSEMOVE)) << "outside and not captured";
            }
        }
        // A point outside the client area is converted like any other: 5 + 100 = 105 and -6 + 100
        // = 94.
        POINT p = {5, -6};
        EXPECT_TRUE(ClientToScreen(hWnd, &p));
        EXPECT_EQ(105, p.x);
        EXPECT_EQ(94, p.y);
        for (const Seen& s : g_seen)
            EXPECT_NE(static_cast<UINT>(WM_LBUTTONDBLCLK), s.msg);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, CloseRequestsEndInDestroyThroughDefWindowProc) {
    enum How { DeleteWindowProtocol, AltF4, PostedClose };
    const How ways[] = {DeleteWindowProtocol, AltF4, PostedClose};
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        for (How how : ways) {
            SCOPED_TRACE(how);
            HWND hWnd = shownWindow(x, 100, 100, 300, 200);
            // Fetched while the window exists, because the last check needs the X window after
            // hWnd has been destroyed.
            Window xw = x11::windowOf(hWnd);
            if (how == DeleteWindowProtocol) {
                // A procedure that keeps WM_CLOSE to itself keeps its window.
                g_closeDestroys = false;
                x.sendDeleteWindow(xw);
                EXPECT_TRUE(pump([] { return countOf(WM_CLOSE) > 0; }));
                EXPECT_TRUE(IsWindow(hWnd));
                // The switch is shared by the window procedure across all three ways; left at
                // false, the later ways would never see their window destroyed.
                g_closeDestroys = true;
                x.sendDeleteWindow(xw);
            } else if (how == AltF4) {
                x.keyTap(XK_F4, {XK_Alt_L});
            } else {
                PostMessageA(hWnd, WM_CLOSE, 0, 0);
            }
            // WM_NCDESTROY is the last message a window gets, so the recorded order is complete
            // once it is there.
            EXPECT_TRUE(pump([] { return countOf(WM_NCDESTROY) > 0; }));
            EXPECT_FALSE(IsWindow(hWnd));
            // Activation, focus and painting messages may fall in between and are left out.
            // WM_SYSKEYDOWN counts only for F4, because pressing ALT sends one as well.
            std::vector<UINT> order;
            for (const Seen& s : g_seen)
                if ((s.msg == WM_SYSKEYDOWN && s.wParam == VK_F4) || s.msg == WM_SYSCOMMAND ||
                    s.msg == WM_CLOSE || s.msg == WM_DESTROY || s.msg == WM_NCDESTROY)
                    order.push_back(s.msg);
            // The common tail of all ways. ALT+F4 puts its key and the system command in front,
            // five messages in all; the protocol way has one more WM_CLOSE in front, from the
            // request that was kept, which makes four.
            std::vector<UINT> expected = {WM_CLOSE, WM_DESTROY, WM_NCDESTROY};
            if (how == AltF4)
                expected.insert(expected.begin(), {WM_SYSKEYDOWN, WM_SYSCOMMAND});
            if (how == DeleteWindowProtocol)
                expected.insert(expected.begin(), WM_CLOSE);
            EXPECT_EQ(expected, order);
            if (how == AltF4) {
                EXPECT_EQ(static_cast<WPARAM>(SC_CLOSE), lastOf(WM_SYSCOMMAND)->wParam);
            }
            EXPECT_FALSE(x.isViewable(xw));
        }
    });
}
