// The main window's procedure: size and focus tracking, the keyboard commands, full screen.
#include "src/demo.h"

bool g_hasFocus = false;
bool g_isFullScreen = false;
bool g_displayHelp = false;

namespace {

// The windowed placement, saved when full screen is entered.
LONG savedExStyle = 0;
LONG savedStyle = 0;
RECT savedWindowRect = {0, 0, 0, 0};

const WPARAM KEY_ESCAPE = 27;

void handleCharacter(HWND hWnd, WPARAM character) {
    switch (character) {
    case KEY_ESCAPE:
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        break;
    case 'H':
    case 'h':
        g_displayHelp = !g_displayHelp;
        break;
    case 'V':
    case 'v':
        enableVerticalSync(!g_enableVerticalSync);
        break;
    default:
        break;
    }
}

} // namespace

LRESULT CALLBACK mainWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;

    case WM_SIZE:
        // Unsigned words: a client size never is negative.
        g_windowWidth = LOWORD(lParam);
        g_windowHeight = HIWORD(lParam);
        break;

    case WM_ACTIVATE:
        // The whole wParam: a change that carries the minimised flag in the high word leaves
        // the focus as it was.
        if (wParam == WA_INACTIVE) {
            // A top-most full-screen popup would stay over the application the user switched to.
            if (g_isFullScreen)
                ShowWindow(hWnd, SW_MINIMIZE);
            g_hasFocus = false;
        } else if (wParam == WA_ACTIVE || wParam == WA_CLICKACTIVE) {
            g_hasFocus = true;
        }
        break;

    case WM_CHAR:
        handleCharacter(hWnd, wParam);
        break;

    case WM_SYSKEYDOWN:
        if (wParam == VK_RETURN)
            toggleFullScreen();
        break;

    default:
        processMouseInput(hWnd, msg, wParam, lParam);
        break;
    }
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void toggleFullScreen() {
    g_isFullScreen = !g_isFullScreen;

    if (g_isFullScreen) {
        savedExStyle = GetWindowLongA(g_hWnd, GWL_EXSTYLE);
        savedStyle = GetWindowLongA(g_hWnd, GWL_STYLE);
        GetWindowRect(g_hWnd, &savedWindowRect);

        SetWindowLongA(g_hWnd, GWL_EXSTYLE, (LONG)WS_EX_LEFT);
        SetWindowLongA(g_hWnd, GWL_STYLE, (LONG)(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
        // A style change takes effect only with SWP_FRAMECHANGED.
        SetWindowPos(g_hWnd, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);

        // The display mode stays; the popup takes the screen's current size.
        g_windowWidth = GetSystemMetrics(SM_CXSCREEN);
        g_windowHeight = GetSystemMetrics(SM_CYSCREEN);
        SetWindowPos(g_hWnd, HWND_TOPMOST, 0, 0, g_windowWidth, g_windowHeight, SWP_SHOWWINDOW);
    } else {
        SetWindowLongA(g_hWnd, GWL_EXSTYLE, savedExStyle);
        SetWindowLongA(g_hWnd, GWL_STYLE, savedStyle);
        SetWindowPos(g_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
        // The WM_SIZE this sends leaves the restored client size in the size globals.
        SetWindowPos(g_hWnd, HWND_NOTOPMOST, savedWindowRect.left, savedWindowRect.top,
                     savedWindowRect.right - savedWindowRect.left,
                     savedWindowRect.bottom - savedWindowRect.top, SWP_SHOWWINDOW);
    }
}
