// The Win32 calls the X11 back end still answers itself, with its own window records; the
// shared entry points hand them over through backend::OwnWindows (backend_x11.cpp).
#pragma once

#include "platform/win32.h"

namespace x11 {

// These share Win32's names and signatures but live in namespace x11, so they can be declared
// beside the global entry points without a clash. The handle returned here names the window in the
// later calls, until DestroyWindow ends it.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
// Inside this namespace an unqualified call binds to this declaration; reaching the global one
// takes a leading ::.
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI MoveWindow(HWND hWnd, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT rect);
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT rect);
LONG WINAPI GetWindowLongA(HWND hWnd, int index);
LONG WINAPI SetWindowLongA(HWND hWnd, int index, LONG value);
BOOL WINAPI SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI ShowWindow(HWND hWnd, int cmdShow);
BOOL WINAPI UpdateWindow(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI IsIconic(HWND hWnd);
HWND WINAPI GetForegroundWindow(void);
HWND WINAPI GetDesktopWindow(void);
HDC WINAPI GetDC(HWND hWnd);
HDC WINAPI GetDCEx(HWND hWnd, HANDLE clipRegion, DWORD flags);
int WINAPI ReleaseDC(HWND hWnd, HDC hdc);
BOOL WINAPI TranslateMessage(const MSG* msg);
HWND WINAPI SetCapture(HWND hWnd);
BOOL WINAPI ReleaseCapture(void);
HWND WINAPI GetCapture(void);
// Converts the point in place: with the client area's corner at (100, 50), a client point (10, 5)
// becomes (110, 55).
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT point);

} // namespace x11
