// The device-context record, shared by GDI, the window modules and WGL of every back end.
#pragma once

#include "platform/win32.h"

// A device context. Window contexts belong to their window (CS_OWNDC: one per window, handed out
// again by every GetDC); desktop contexts live until ReleaseDC; memory contexts until DeleteDC.
struct HDC__ {
    enum class Kind { Window, Desktop, Memory };
    Kind kind = Kind::Memory;
    HWND window = nullptr; // the window, or the desktop handle
    // GDI selection state
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF textColor = 0;
    int bkMode = OPAQUE;
};
