// The core's message queue and input messages, in-process on the null back end: posted messages
// in order, then WM_QUIT once none is left, then the window system's input; PeekMessageA never
// waits; filters; the lParam and wParam of key and mouse messages and the characters
// TranslateMessage posts; close requests ending in WM_DESTROY. The same rules are checked
// against a real X server in test_platform_messages.
#include "tests/support/core_rules.h"

#include <algorithm>

using namespace core_rules;

using Lines = std::vector<std::string>;

namespace {

// Messages of the program's own (WM_APP's range; platform/win32.h names only what the demo uses).
const UINT APP = 0x8000;
// The readable form subtracts APP from the message number, so these two print as "WM_APP+1" and
// "WM_APP+2" in the expectations below.
const UINT WM_APP_FIRST = APP + 1, WM_APP_SECOND = APP + 2;

// The next message the program's loop takes, in a readable form; "none" when PeekMessageA says
// there is nothing.
std::string next(HWND filter = nullptr, UINT first = 0, UINT last = 0) {
    MSG msg = {};
    // A null filter with the range 0 to 0 lets every message through. The message is removed, so
    // each call moves the queue on and the order of the calls in a test matters.
    if (!PeekMessageA(&msg, filter, first, last, PM_REMOVE))
        return "none";
    char text[64];
    switch (msg.message) {
    case WM_QUIT:
        std::snprintf(text, sizeof text, "WM_QUIT %d", int(msg.wParam));
        break;
    case WM_KEYDOWN:
        std::snprintf(text, sizeof text, "WM_KEYDOWN 0x%02X", unsigned(msg.wParam));
        break;
    case WM_APP_FIRST:
    case WM_APP_SECOND:
        std::snprintf(text, sizeof text, "WM_APP+%u %d", msg.message - APP, int(msg.wParam));
        break;
    default:
        std::snprintf(text, sizeof text, "message 0x%04X", msg.message);
        break;
    }
    return text;
}

// Counts the "wait" entries the null back end has recorded since the record was last cleared;
// forget() starts the count again at zero.
int waits() {
    const Lines calls = nb::calls();
    return int(std::count(calls.begin(), calls.end(), "wait"));
}

} // namespace

TEST_F(CoreRules, PostedMessagesThenQuitThenInput) {
    HWND hWnd = shown();
    // The key is injected first but expected last: what decides the order is the kind of message,
    // not when it arrived.
    nb::injectKey(hWnd, {'A', 'a', true});
    PostMessageA(hWnd, WM_APP_FIRST, 1, 0);
    PostQuitMessage(3);
    // Posted after PostQuitMessage, yet it must come out before WM_QUIT, because the quit request
    // is a flag looked at once the posted messages are gone and not an entry in the queue.
    PostMessageA(hWnd, WM_APP_SECOND, 2, 0);
    EXPECT_EQ("WM_APP+1 1", next());
    EXPECT_EQ("WM_APP+2 2", next()) << "every posted message before WM_QUIT";
    EXPECT_EQ("WM_QUIT 3", next()) << "WM_QUIT once no posted message is left";
    EXPECT_EQ("WM_KEYDOWN 0x41", next()) << "the window system's input last";
    EXPECT_EQ("none", next());
    EXPECT_EQ(0, waits()) << "PeekMessageA never waits for the window system";
}

TEST_F(CoreRules, PeekWithoutRemovingAndWithFilters) {
    HWND a = shown();
    HWND b = create();
    PostMessageA(a, WM_APP_FIRST, 1, 0);
    PostMessageA(b, WM_APP_SECOND, 2, 0);
    PostQuitMessage(0);
    MSG msg = {};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(WM_APP_FIRST, msg.message);
    // The message for a is still at the front of the queue, so the filter has to pass over it
    // without removing it.
    EXPECT_EQ("WM_APP+2 2", next(b)) << "only b's";
    // One posted message is still waiting here, but it lies outside the range, so it does not hold
    // WM_QUIT back. Taking WM_QUIT also clears it, which is why the last call finds nothing.
    EXPECT_EQ("WM_QUIT 0", next(nullptr, WM_QUIT, WM_QUIT)) << "a range that holds WM_QUIT";
    EXPECT_EQ("none", next(nullptr, WM_APP_SECOND, WM_APP_SECOND));
    EXPECT_EQ("WM_APP+1 1", next()) << "left where it was by PM_NOREMOVE";
    EXPECT_EQ("none", next());
}

TEST_F(CoreRules, WaitMessageReturnsForWhatIsThereAndFailsWhenNothingCanCome) {
    HWND hWnd = shown();
    EXPECT_FALSE(WaitMessage()) << "no window system: nothing can ever arrive";
    EXPECT_EQ(1, waits());
    // Drops the wait recorded above, so that the counts below start from zero.
    forget();
    PostMessageA(hWnd, WM_APP_FIRST, 1, 0);
    EXPECT_TRUE(WaitMessage()) << "a posted message is there";
    EXPECT_EQ(0, waits()) << "without asking the window system";
    // Takes the posted message away. Otherwise it would satisfy the next WaitMessage by itself and
    // the injected input would not be tested.
    next();
    nb::injectMouse(hWnd, WM_MOUSEMOVE, 5, 5, 0);
    EXPECT_TRUE(WaitMessage()) << "input is there";
    // Counted since forget(): the call that found a posted message added nothing, and this one had
    // to ask the window system once.
    EXPECT_EQ(1, waits());
}

TEST_F(CoreRules, DestroyedWindowsLoseTheirMessagesAndRefuseNewOnes) {
    HWND a = shown();
    HWND b = create();
    PostMessageA(a, WM_APP_FIRST, 1, 0);
    PostMessageA(b, WM_APP_SECOND, 2, 0);
    nb::injectKey(a, {'A', 'a', true});
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(PostMessageA(a, WM_APP_FIRST, 3, 0));
    EXPECT_EQ("WM_APP+2 2", next());
    EXPECT_EQ("none", next()) << "neither a's posted message nor its input";
    // A message posted to a null handle belongs to no window, so destroying a does not affect it.
    EXPECT_TRUE(PostMessageA(nullptr, WM_APP_FIRST, 4, 0)) << "a thread message";
    EXPECT_EQ("WM_APP+1 4", next());
}

// Each row: keys injected in order and the messages the program's loop then takes, with
// TranslateMessage in the loop.
struct KeyCase {
    const char* name;
    // In the rows below a key is given as its virtual key, its character (0 for none), whether it
    // goes down, then ALT and AltGr, which are left out when not held.
    std::vector<nb::Key> keys;
    Lines messages;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

std::string keyMessage(const MSG& msg) {
    // Made unsigned so that bit 31 can be shifted down cleanly. For example 0xC0000001 reads as
    // "count 1 was-down up". The scan code bits are not printed, so no row depends on them.
    const DWORD l = static_cast<DWORD>(msg.lParam);
    char text[96];
    const char* name = msg.message == WM_KEYDOWN      ? "WM_KEYDOWN"
                       : msg.message == WM_KEYUP      ? "WM_KEYUP"
                       : msg.message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN"
                       : msg.message == WM_SYSKEYUP   ? "WM_SYSKEYUP"
                       : msg.message == WM_CHAR       ? "WM_CHAR"
                       : msg.message == WM_SYSCHAR    ? "WM_SYSCHAR"
                                                      : "other";
    // The repeat count, the ALT bit (29), the previous state (30) and the transition (31).
    std::snprintf(text, sizeof text, "%s %u count %u%s%s%s", name, unsigned(msg.wParam),
                  unsigned(l & 0xFFFF), (l >> 29) & 1 ? " alt" : "",
                  (l >> 30) & 1 ? " was-down" : "", (l >> 31) & 1 ? " up" : "");
    return text;
}

class KeyMessages : public CoreRules, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMessages, CarryWin32sBitsAndTranslateToCharacters) {
    HWND hWnd = shown();
    // All keys are waiting before the loop starts, so the previous-state bit must follow the
    // sequence of key events and not the state after the last one.
    for (const nb::Key& key : GetParam().keys)
        nb::injectKey(hWnd, key);
    Lines seen;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        seen.push_back(keyMessage(msg));
        // The character is posted, and posted messages come before input, so WM_CHAR is taken
        // ahead of the key release that is already waiting. Nothing is dispatched, so no window
        // procedure acts on the ALT keys.
        TranslateMessage(&msg);
    }
    EXPECT_EQ(GetParam().messages, seen);
}

// A second press without a release between them is a repeat: it stays a separate message with
// count 1 and only gains "was-down". AltGr sets the ALT bit but keeps the ordinary WM_KEYDOWN and
// WM_CHAR, unlike ALT alone.
INSTANTIATE_TEST_SUITE_P(
    Core, KeyMessages,
    ::testing::Values(
        KeyCase{"APressTypesItsCharacter",
                {{'A', 'a', true}, {'A', 0, false}},
                {"WM_KEYDOWN 65 count 1", "WM_CHAR 97 count 1", "WM_KEYUP 65 count 1 was-down up"}},
        KeyCase{"EscapeTypes27",
                {{VK_ESCAPE, 27, true}},
                {"WM_KEYDOWN 27 count 1", "WM_CHAR 27 count 1"}},
        KeyCase{"AHeldKeyRepeatsItsKeyDown",
                {{'V', 'v', true}, {'V', 'v', true}, {'V', 0, false}},
                {"WM_KEYDOWN 86 count 1", "WM_CHAR 118 count 1", "WM_KEYDOWN 86 count 1 was-down",
                 "WM_CHAR 118 count 1 was-down", "WM_KEYUP 86 count 1 was-down up"}},
        KeyCase{"AltMakesSystemKeys",
                {{VK_RETURN, '\r', true, true}, {VK_RETURN, 0, false, true}},
                {"WM_SYSKEYDOWN 13 count 1 alt", "WM_SYSCHAR 13 count 1 alt",
                 "WM_SYSKEYUP 13 count 1 alt was-down up"}},
        KeyCase{"AltGrTypesOrdinaryKeys",
                {{'Q', '@', true, true, true}},
                {"WM_KEYDOWN 81 count 1 alt", "WM_CHAR 64 count 1 alt"}},
        KeyCase{"ACharacterBeyondTheCodePageArrivesAsAQuestionMark",
                {{'D', 0x0434, true}}, // CYRILLIC SMALL LETTER DE
                {"WM_KEYDOWN 68 count 1", "WM_CHAR 63 count 1"}},
        KeyCase{
            "AKeyWithoutACharacterTypesNothing", {{VK_F1, 0, true}}, {"WM_KEYDOWN 112 count 1"}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(CoreRules, MouseMessagesCarrySignedPositionsFlagsAndScreenPoints) {
    // The origin 100,50 is what turns window positions into screen points: 30,20 becomes 130,70
    // and -40,-3 becomes 60,47.
    HWND hWnd = shown(100, 50, 640, 400);
    nb::injectMouse(hWnd, WM_RBUTTONDOWN, 30, 20, MK_RBUTTON);
    nb::injectMouse(hWnd, WM_MOUSEMOVE, -40, -3, MK_RBUTTON); // captured, left of the window
    // Beyond the 640 x 400 area on both axes; the position must arrive as it is, not clamped to
    // the window.
    nb::injectMouse(hWnd, WM_RBUTTONUP, 700, 410, 0);
    nb::injectMouse(hWnd, WM_MOUSEWHEEL, 10, 10, 0, -120);
    struct Expected {
        UINT message;
        int x, y;
        WPARAM wParam;
        LONG ptX, ptY;
    };
    const Expected expected[] = {
        {WM_RBUTTONDOWN, 30, 20, MK_RBUTTON, 130, 70},
        {WM_MOUSEMOVE, -40, -3, MK_RBUTTON, 60, 47},
        {WM_RBUTTONUP, 700, 410, 0, 800, 460},
        // The wheel's position is in screen coordinates, its delta in the high word.
        {WM_MOUSEWHEEL, 110, 60, MAKEWPARAM(0, static_cast<WORD>(-120)), 110, 60},
    };
    for (const Expected& e : expected) {
        MSG msg = {};
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(e.message, msg.message);
        // Each coordinate is a 16-bit half of lParam. -40 is stored as 0xFFD8, which would read as
        // 65496 without the cast to short.
        EXPECT_EQ(e.x, static_cast<short>(LOWORD(msg.lParam))) << std::hex << e.message;
        EXPECT_EQ(e.y, static_cast<short>(HIWORD(msg.lParam))) << std::hex << e.message;
        EXPECT_EQ(e.wParam, msg.wParam) << std::hex << e.message;
        EXPECT_EQ(e.ptX, msg.pt.x) << std::hex << e.message;
        EXPECT_EQ(e.ptY, msg.pt.y) << std::hex << e.message;
    }
}

// The title bar's close and ALT+F4 send WM_CLOSE; DefWindowProcA destroys the window on it.
TEST_F(CoreRules, CloseRequestsEndInDestroyThroughDefWindowProc) {
    HWND hWnd = shown();
    // With this off the recording procedure keeps WM_CLOSE to itself, so the window must survive
    // the request.
    g_closeDestroys = false;
    nb::injectClose(hWnd);
    drain();
    EXPECT_EQ(Lines{"WM_CLOSE"}, g_heard) << "a procedure that keeps its window";
    EXPECT_TRUE(IsWindow(hWnd));
    forget();
    g_closeDestroys = true;
    // F4 goes down with ALT held and is never released, so the list heard ends with the window's
    // destruction.
    nb::injectKey(hWnd, {VK_F4, 0, true, true});
    drain();
    EXPECT_EQ((Lines{"message 0x0104", "message 0x0112", "WM_CLOSE", "WM_DESTROY", "WM_NCDESTROY"}),
              g_heard)
        << "WM_SYSKEYDOWN, WM_SYSCOMMAND SC_CLOSE, then the close";
    EXPECT_FALSE(IsWindow(hWnd));
    // The back end's surface must go together with the handle.
    EXPECT_FALSE(nb::surface(hWnd).exists);
}
