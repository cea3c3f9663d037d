// Arbitrary bytes as a sequence of window messages for the main window's procedure and the mouse
// controller, on a real window of the demo's class. Shared by the fuzz target and the regression
// tests, so that a saved input replays exactly as the fuzzer ran it.
//
// An input is a run of 11-byte records (a trailing partial record is ignored):
//   bytes 0-1  message, little endian: with bit 15 set, entry (value & 0x7FFF) % the table below;
//              otherwise a raw message id, 0x0000-0x7FFF, or 0x8000-0xFFFF with bit 4 of byte 2
//   byte 2     bits 0-1 route: 0 mainWindowProc, 1 processMouseInput, 2 posted and taken by the
//              message loop (TranslateMessage + DispatchMessageA), 3 SendMessageA;
//              bit 2: wParam's high 32 bits all set; bit 3: lParam zero- instead of sign-extended;
//              bit 4: a raw message id's bit 15
//   bytes 3-6  wParam's low 32 bits, little endian
//   bytes 7-10 lParam's low 32 bits, little endian
//
// Nothing is filtered. What ends the program (WM_DESTROY's quit message, WM_CLOSE, ESC, ALT+F4,
// SC_CLOSE) ends the current run the way the program would end: the harness then destroys what
// is left of the window and starts afresh with a new window and the start-up state, and the
// remaining records go to that one.
#pragma once

#include "src/demo.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz_input {

const size_t MESSAGE_RECORD_SIZE = 11;

enum class Route { WindowProc = 0, MouseInput = 1, Posted = 2, Sent = 3 };

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Route route;
};

// The messages the demo and the layer's default procedure act on, so that short inputs reach them.
const UINT MESSAGE_TABLE[] = {
    WM_MOUSEMOVE,      WM_LBUTTONDOWN,   WM_LBUTTONUP,  WM_RBUTTONDOWN, WM_RBUTTONUP,
    WM_MBUTTONDOWN,    WM_MBUTTONUP,     WM_CHAR,       WM_SYSKEYDOWN,  WM_KEYDOWN,
    WM_SIZE,           WM_ACTIVATE,      WM_SYSCOMMAND, WM_CLOSE,       WM_DESTROY,
    WM_CAPTURECHANGED, WM_SYSCHAR,       WM_KEYUP,      WM_SYSKEYUP,    WM_PAINT,
    WM_MOUSEWHEEL,     WM_LBUTTONDBLCLK, WM_SETFOCUS,   WM_KILLFOCUS,   WM_NCDESTROY,
};
const size_t MESSAGE_TABLE_SIZE = sizeof(MESSAGE_TABLE) / sizeof(MESSAGE_TABLE[0]);

inline uint32_t readWord32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline Message decodeMessage(const uint8_t* record) {
    Message m;
    const unsigned selector = unsigned(record[0]) | unsigned(record[1]) << 8;
    const uint8_t flags = record[2];
    m.message = (selector & 0x8000) ? MESSAGE_TABLE[(selector & 0x7FFF) % MESSAGE_TABLE_SIZE]
                                    : UINT(selector) | ((flags & 0x10) ? 0x8000u : 0u);
    m.route = Route(flags & 3);
    uint64_t wParam = readWord32(record + 3);
    if (flags & 4)
        wParam |= uint64_t(0xFFFFFFFF) << 32;
    m.wParam = WPARAM(wParam);
    const uint32_t low = readWord32(record + 7);
    m.lParam = (flags & 8) ? LPARAM(low) : LPARAM(int32_t(low));
    return m;
}

inline void encodeMessage(const Message& m, uint8_t* record, bool fromTable) {
    unsigned selector = m.message & 0x7FFF;
    if (fromTable) {
        for (size_t i = 0; i < MESSAGE_TABLE_SIZE; ++i)
            if (MESSAGE_TABLE[i] == m.message)
                selector = 0x8000 | unsigned(i);
    }
    record[0] = uint8_t(selector);
    record[1] = uint8_t(selector >> 8);
    const uint64_t wParam = m.wParam;
    const uint64_t lParam = uint64_t(m.lParam);
    record[2] = uint8_t(unsigned(m.route) | ((wParam >> 32) ? 4 : 0) |
                        (m.lParam >= 0 && (lParam >> 31) ? 8 : 0) |
                        (!(selector & 0x8000) && (m.message & 0x8000) ? 0x10 : 0));
    for (int i = 0; i < 4; ++i) {
        record[3 + i] = uint8_t(wParam >> (8 * i));
        record[7 + i] = uint8_t(lParam >> (8 * i));
    }
}

// Owns the demo's window class and main window between inputs.
class MessageHarness {
public:
    static constexpr const char* CLASS_NAME = "GLWindowClass";

    bool registerClass() {
        WNDCLASSEXA wc = windowClass();
        return RegisterClassExA(&wc) != 0;
    }
    void unregisterClass() {
        endProgram();
        UnregisterClassA(CLASS_NAME, NULL);
    }

    // Feeds one input from the start-up state; empty, or what broke after which record.
    std::string run(const uint8_t* data, size_t size) {
        m_failure.clear();
        m_restarts = 0;
        if (!startProgram())
            return "the main window could not be created";
        for (size_t at = 0; at + MESSAGE_RECORD_SIZE <= size; at += MESSAGE_RECORD_SIZE) {
            m_record = at / MESSAGE_RECORD_SIZE;
            deliver(decodeMessage(data + at));
            if (m_failure.empty())
                pump();
            if (!m_failure.empty())
                break;
            if (m_quit || !IsWindow(g_hWnd)) {
                ++m_restarts;
                if (!startProgram())
                    return "the main window could not be created again";
            }
        }
        return m_failure;
    }

    // How often the last input ended the program and the harness started it again.
    int restarts() const { return m_restarts; }

    // The window and its queue go, as at the end of the program.
    void endProgram() {
        if (g_hWnd && IsWindow(g_hWnd))
            DestroyWindow(g_hWnd);
        g_hWnd = NULL;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }

private:
    static WNDCLASSEXA windowClass() { return mainWindowClass(NULL); }

    bool startProgram() {
        endProgram();
        g_hasFocus = g_isFullScreen = g_displayHelp = g_enableVerticalSync = false;
        demo_testing::resetMouseController();
        demo_testing::resetCamera();
        m_quit = false;
        WNDCLASSEXA wc = windowClass();
        g_hWnd = createMainWindow(wc);
        if (!g_hWnd)
            return false;
        ShowWindow(g_hWnd, SW_SHOWNORMAL);
        UpdateWindow(g_hWnd);
        return true;
    }

    void deliver(const Message& m) {
        switch (m.route) {
        case Route::WindowProc:
            mainWindowProc(g_hWnd, m.message, m.wParam, m.lParam);
            break;
        case Route::MouseInput:
            processMouseInput(g_hWnd, m.message, m.wParam, m.lParam);
            break;
        case Route::Posted:
            PostMessageA(g_hWnd, m.message, m.wParam, m.lParam);
            break;
        case Route::Sent:
            SendMessageA(g_hWnd, m.message, m.wParam, m.lParam);
            break;
        }
        check(m);
    }

    // The message loop's body: everything queued, the window system's own events included.
    void pump() {
        MSG msg;
        while (m_failure.empty() && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                m_quit = true;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            Message taken = {msg.message, msg.wParam, msg.lParam, Route::Posted};
            check(taken);
        }
    }

    void check(const Message& m) {
        const float eyeZ = g_cameraEye[2];
        const int buttons = demo_testing::mouseButtonsDown();
        const char* broken = nullptr;
        if (!(eyeZ >= 1.1f && eyeZ <= 9.0f))
            broken = "eye z outside [1.1, 9.0]";
        else if (!(g_pitch >= -90.0f && g_pitch <= 90.0f))
            broken = "pitch outside [-90, 90]";
        else if (buttons < 0)
            broken = "pressed-button count below 0";
        else if (buttons == 0 && demo_testing::mouseMode() != MOUSE_MODE_NONE)
            broken = "a mouse mode with no button down";
        if (!broken)
            return;
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s after record %zu (message 0x%X, wParam 0x%llX, lParam 0x%llX, route %d): "
                      "eye z %g, pitch %g, buttons %d",
                      broken, m_record, m.message, static_cast<unsigned long long>(m.wParam),
                      static_cast<unsigned long long>(m.lParam), int(m.route), double(eyeZ),
                      double(g_pitch), buttons);
        m_failure = text;
    }

    std::string m_failure;
    size_t m_record = 0;
    bool m_quit = false;
    int m_restarts = 0;
};

} // namespace fuzz_input
