// The message queue of USER32, shared by every back end: posted messages in order, the quit
// flag. The back ends' event handling posts into it; their pump stops once something arrived.
#pragma once

#include "platform/win32.h"

#include <cstddef>

namespace user32 {

void post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt);
void dropMessagesOf(HWND hWnd);
// How many messages are posted (WM_QUIT counted as one): a pump compares it before and after an
// event to stop at the first event that queued something.
size_t queuedMessages();

// The window records' side (the window module): the live record behind a handle, and sending.
HWND__* findWindow(HWND hWnd);
LRESULT send(HWND__* w, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace user32
