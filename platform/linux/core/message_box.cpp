// MessageBoxA over the back-end table. The text also goes to standard error, and with no
// window system at all only there.
#include "platform/linux/backend.h"
#include "platform/linux/core/message_box_internal.h"
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/user32_window_internal.h"

#include <cstdio>

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const char* body = text ? text : "";
    const char* title = caption ? caption : "Error";
    std::fprintf(stderr, "%s: %s\n", title, body);
    std::fflush(stderr);
    int result = IDOK;
    if (seams::runMessageBoxHook(owner, body, title, type, &result))
        return result;
    const backend::Backend* b = backend::current();
    if (b)
        user32::runMessageBox(b, user32::surfaceOfWindow(owner), body, title);
    return IDOK;
}
