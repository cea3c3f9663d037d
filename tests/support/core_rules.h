// What the in-process tests of the core's Win32 rules share (test_core_*): a fresh layer on the
// null back end for every case, a window procedure that writes down every message it hears in a
// readable form, and the windows the cases start from. No server, no fork: the null back end
// answers every request before it returns.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace core_rules {

namespace nb = platform_testing::null;

// Messages as the tests compare them: "WM_SIZE 0 640x480", "WM_MOVE 10,20", "WM_ACTIVATE 1",
// with the window's letter in front when a case has several ("b: WM_ACTIVATE 0").
inline std::vector<std::string> g_heard;
inline std::vector<std::pair<HWND, char>> g_letters; // windows of the case, 'a', 'b', ...
inline bool g_closeDestroys = true;

inline std::string describe(UINT msg, WPARAM wParam, LPARAM lParam) {
    char text[96];
    const int low = static_cast<short>(LOWORD(lParam)), high = static_cast<short>(HIWORD(lParam));
    switch (msg) {
    case WM_NCCREATE:
        return "WM_NCCREATE";
    case WM_CREATE:
        return "WM_CREATE";
    case WM_DESTROY:
        return "WM_DESTROY";
    case WM_NCDESTROY:
        return "WM_NCDESTROY";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_CAPTURECHANGED:
        return "WM_CAPTURECHANGED";
    case WM_DISPLAYCHANGE:
        std::snprintf(text, sizeof text, "WM_DISPLAYCHANGE %u %dx%d", unsigned(wParam), low, high);
        return text;
    case WM_SIZE:
        std::snprintf(text, sizeof text, "WM_SIZE %u %dx%d", unsigned(wParam), low, high);
        return text;
    case WM_MOVE:
        std::snprintf(text, sizeof text, "WM_MOVE %d,%d", low, high);
        return text;
    case WM_ACTIVATE:
        // The high word (minimised) only where it is set.
        if (HIWORD(wParam))
            std::snprintf(text, sizeof text, "WM_ACTIVATE %u minimised", LOWORD(wParam));
        else
            std::snprintf(text, sizeof text, "WM_ACTIVATE %u", LOWORD(wParam));
        return text;
    default:
        std::snprintf(text, sizeof text, "message 0x%04X", msg);
        return text;
    }
}

inline LRESULT CALLBACK recordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::string line = describe(msg, wParam, lParam);
    if (g_letters.size() > 1)
        for (const auto& named : g_letters)
            if (named.first == hWnd)
                line = std::string(1, named.second) + ": " + line;
    g_heard.push_back(line);
    if (msg == WM_CLOSE && !g_closeDestroys)
        return 0;
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

const DWORD DEMO_STYLE =
    WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const DWORD FULL_SCREEN_STYLE = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const char* const CLASS_NAME = "CoreRulesClass";
const int SCREEN_WIDTH = 1280, SCREEN_HEIGHT = 800;

// A fresh layer on the null back end for every case, and nothing left behind after it.
class CoreRules : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::shutdownLayer();
        nb::use(true);
        nb::setScreen(SCREEN_WIDTH, SCREEN_HEIGHT, 96);
        nb::setMinimizeRefused(false);
        g_heard.clear();
        g_letters.clear();
        g_closeDestroys = true;
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = CLASS_NAME;
        ASSERT_NE(0, RegisterClassExA(&wc));
    }
    void TearDown() override {
        platform_testing::shutdownLayer();
        platform_testing::resetAll();
        nb::use(false);
    }

    // A hidden window of the demo's styles at this client rectangle; its creation's messages
    // are forgotten.
    HWND create(int x = 100, int y = 50, int width = 640, int height = 400,
                DWORD style = DEMO_STYLE) {
        HWND hWnd = CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, CLASS_NAME, "Quorvane Demo", style, x,
                                    y, width, height, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(nullptr, hWnd);
        g_letters.push_back({hWnd, char('a' + g_letters.size())});
        forget();
        return hWnd;
    }
    // Shown and active, as the demo has its window after start-up.
    HWND shown(int x = 100, int y = 50, int width = 640, int height = 400) {
        HWND hWnd = create(x, y, width, height);
        ShowWindow(hWnd, SW_SHOWDEFAULT);
        EXPECT_EQ(hWnd, GetForegroundWindow());
        forget();
        return hWnd;
    }
    // Forgets what was heard and asked so far.
    static void forget() {
        g_heard.clear();
        nb::clearCalls();
    }
    // Runs the program's loop until the queue is empty; the messages go to the procedures.
    static void drain() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
};

} // namespace core_rules
