// What USER32 is for every back end: the class registry and the message queue (posted
// messages in order, the quit flag). The back ends' events reach the queue through the core's
// callbacks; their pump stops once something arrived.
#pragma once

#include "platform/linux/backend.h"
#include "platform/win32.h"

#include <cstddef>
#include <string>

namespace user32 {

struct WindowClass {
    std::string name; // the window records' className points at its characters
    WNDCLASSEXA info;
    ATOM atom;
};
// The registered class of this name (case-insensitive), or null; integer atoms name none.
const WindowClass* findClass(LPCSTR name);
// Whether a live window has this class (the window module answers): such a class stays.
bool classInUse(const WindowClass* windowClass);

void post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt);
void dropMessagesOf(HWND hWnd);
// queuedMessages, the back ends' view of the queue, is backend.h's.

// The window records' side (the window module): the live record behind a handle, and sending.
HWND__* findWindow(HWND hWnd);
LRESULT send(HWND__* w, UINT msg, WPARAM wParam, LPARAM lParam);

// The layer's shutdown (platform_testing::shutdownLayer): no class left, an empty queue.
void shutdownClasses();
void shutdownQueue();

} // namespace user32
