// Message trace: makes the demo's kinds of USER32 calls in a fixed script and writes down every
// message the window procedure receives and what the query calls answer after each step. The
// same source builds against the Linux layer and, cross-built, against the real USER32 (run
// under Wine), so that tests/test_e2e_message_trace.cpp can line the two traces up.
//
//   message-trace <trace file>
//
// Trace lines, one event each, columns separated by spaces:
//   step <name>                                   a step of the script begins
//   msg <depth> <calls> <sent|posted> <message> <wParam> <lParam>
//                                                 the window procedure was entered; depth 1 is
//                                                 a call made by the script, 2 a call made from
//                                                 inside the procedure, and so on; <calls> are
//                                                 the traced calls running, outermost first,
//                                                 joined by ">"
//   got <call> <message> <wParam> <lParam>        a message taken off the queue (WM_QUIT too)
//   ret <call> <value>                            what a traced call returned
//   ask <query> <answer>                          a query's answer at the end of a step
//   end <exit code>
#include "platform/win32.h"
#include "src/demo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Application-defined messages (WM_USER and up), for the queue steps.
const UINT TRACE_FIRST = 0x0400 + 1;
const UINT TRACE_SECOND = 0x0400 + 2;

// Opened by main before the first step; line() writes to it without a check.
FILE* g_trace = nullptr;
// Set by the first message the procedure receives and again by main. The trace prints "self" for
// it, since handle values differ from run to run.
HWND g_window = nullptr;
// Holds pointers, not copies, so a name must live as long as its Call: a string literal or one of
// traceDefault's static buffers.
std::vector<const char*> g_calls; // the traced calls running, innermost last
int g_depth = 0;                  // window procedure nesting
// The message being handed to DispatchMessageA, null at other times. It points at the caller's
// MSG, and traceWindowProc uses it to tell posted messages from sent ones.
const MSG* g_dispatching = nullptr;

void line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace, format, args);
    va_end(args);
    std::fputc('\n', g_trace);
    // Flushed line by line, so that a run that crashes or is killed still leaves everything up to
    // its last event.
    std::fflush(g_trace);
}

// The traced calls running, outermost first: "MoveWindow>DefWindowProcA:WM_WINDOWPOSCHANGED".
std::string currentCall() {
    std::string path;
    for (const char* call : g_calls)
        path += (path.empty() ? "" : ">") + std::string(call);
    // The dash keeps the column filled when no traced call is running, so the columns after it
    // stay in place.
    return path.empty() ? "-" : path;
}

// Names a traced call for as long as the object's scope lasts, early returns included. The
// destructor pops whatever is last, so scopes must nest, and a copy would pop twice.
struct Call {
    explicit Call(const char* name) { g_calls.push_back(name); }
    ~Call() { g_calls.pop_back(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
};

struct MessageName {
    UINT id;
    const char* name;
};

// Numbers of the window messages either implementation may send here.
const MessageName MESSAGE_NAMES[] = {
    {0x0000, "WM_NULL"},
    {0x0001, "WM_CREATE"},
    {0x0002, "WM_DESTROY"},
    {0x0003, "WM_MOVE"},
    {0x0005, "WM_SIZE"},
    {0x0006, "WM_ACTIVATE"},
    {0x0007, "WM_SETFOCUS"},
    {0x0008, "WM_KILLFOCUS"},
    {0x000A, "WM_ENABLE"},
    {0x000C, "WM_SETTEXT"},
    {0x000D, "WM_GETTEXT"},
    {0x000E, "WM_GETTEXTLENGTH"},
    {0x000F, "WM_PAINT"},
    {0x0010, "WM_CLOSE"},
    {0x0012, "WM_QUIT"},
    {0x0013, "WM_QUERYOPEN"},
    {0x0014, "WM_ERASEBKGND"},
    {0x0018, "WM_SHOWWINDOW"},
    {0x001A, "WM_SETTINGCHANGE"},
    {0x001C, "WM_ACTIVATEAPP"},
    {0x0020, "WM_SETCURSOR"},
    {0x0021, "WM_MOUSEACTIVATE"},
    {0x0024, "WM_GETMINMAXINFO"},
    {0x0026, "WM_PAINTICON"},
    {0x0027, "WM_ICONERASEBKGND"},
    {0x003D, "WM_GETOBJECT"},
    {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0047, "WM_WINDOWPOSCHANGED"},
    {0x007C, "WM_STYLECHANGING"},
    {0x007D, "WM_STYLECHANGED"},
    {0x007E, "WM_DISPLAYCHANGE"},
    {0x007F, "WM_GETICON"},
    {0x0080, "WM_SETICON"},
    {0x0081, "WM_NCCREATE"},
    {0x0082, "WM_NCDESTROY"},
    {0x0083, "WM_NCCALCSIZE"},
    {0x0084, "WM_NCHITTEST"},
    {0x0085, "WM_NCPAINT"},
    {0x0086, "WM_NCACTIVATE"},
    {0x0088, "WM_SYNCPAINT"},
    {0x00A0, "WM_NCMOUSEMOVE"},
    {0x0100, "WM_KEYDOWN"},
    {0x0101, "WM_KEYUP"},
    {0x0102, "WM_CHAR"},
    {0x0104, "WM_SYSKEYDOWN"},
    {0x0105, "WM_SYSKEYUP"},
    {0x0106, "WM_SYSCHAR"},
    {0x0112, "WM_SYSCOMMAND"},
    {0x0127, "WM_CHANGEUISTATE"},
    {0x0128, "WM_UPDATEUISTATE"},
    {0x0129, "WM_QUERYUISTATE"},
    {0x0200, "WM_MOUSEMOVE"},
    {0x0201, "WM_LBUTTONDOWN"},
    {0x0202, "WM_LBUTTONUP"},
    {0x0203, "WM_LBUTTONDBLCLK"},
    {0x0204, "WM_RBUTTONDOWN"},
    {0x0205, "WM_RBUTTONUP"},
    {0x0207, "WM_MBUTTONDOWN"},
    {0x0208, "WM_MBUTTONUP"},
    {0x020A, "WM_MOUSEWHEEL"},
    {0x0215, "WM_CAPTURECHANGED"},
    {0x0231, "WM_ENTERSIZEMOVE"},
    {0x0232, "WM_EXITSIZEMOVE"},
    {0x0281, "WM_IME_SETCONTEXT"},
    {0x0282, "WM_IME_NOTIFY"},
    {0x02A3, "WM_MOUSELEAVE"},
    {0x031F, "WM_DWMNCRENDERINGCHANGED"},
    {TRACE_FIRST, "WM_USER+1"},
    {TRACE_SECOND, "WM_USER+2"},
};

// An id outside the table is written as at least four hex digits, 0x0113 for example, so an
// unexpected message still shows up in the trace.
std::string messageName(UINT id) {
    for (const MessageName& m : MESSAGE_NAMES)
        if (m.id == id)
            return m.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

std::string hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", value);
    return text;
}

std::string windowName(HWND hWnd) {
    if (!hWnd)
        return "null";
    return hWnd == g_window ? "self" : "other";
}

// The casts through short keep negative coordinates: -25 is stored in the word as 65511 and comes
// back as -25.
std::string point(LPARAM lParam) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%d", static_cast<int>(static_cast<short>(LOWORD(lParam))),
                  static_cast<int>(static_cast<short>(HIWORD(lParam))));
    return text;
}

// lParam in the form that says what it means; pointers (which differ from run to run) as "ptr".
std::string describeLParam(UINT msg, LPARAM lParam) {
    switch (msg) {
    case WM_SIZE: {
        char text[32];
        std::snprintf(text, sizeof text, "%ux%u", static_cast<unsigned>(LOWORD(lParam)),
                      static_cast<unsigned>(HIWORD(lParam)));
        return text;
    }
    case WM_MOVE:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
        return point(lParam);
    case WM_ACTIVATE:
    case WM_CAPTURECHANGED:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return "hwnd:" + windowName(reinterpret_cast<HWND>(lParam));
    case 0x000C: // WM_SETTEXT
    case 0x000D: // WM_GETTEXT
    case 0x0024: // WM_GETMINMAXINFO
    case 0x0046: // WM_WINDOWPOSCHANGING
    case 0x0047: // WM_WINDOWPOSCHANGED
    case 0x007C: // WM_STYLECHANGING
    case 0x007D: // WM_STYLECHANGED
    case WM_NCCREATE:
    case WM_CREATE:
    case 0x0083: // WM_NCCALCSIZE
        return lParam ? "ptr" : "0";
    default:
        // Converted through the unsigned type of pointer width, so a negative lParam is printed as
        // its bit pattern.
        return hex(static_cast<unsigned long long>(static_cast<DWORD_PTR>(lParam)));
    }
}

std::string describeWParam(UINT msg, WPARAM wParam) {
    switch (msg) {
    case 0x000F: // WM_PAINT
    case 0x0014: // WM_ERASEBKGND, a device context
    case 0x0085: // WM_NCPAINT, a region
        // Handle values differ between runs and would make equal traces look different. Whether
        // there is one at all is still worth comparing, so zero stays visible.
        return wParam ? "handle" : "0";
    default:
        return hex(static_cast<unsigned long long>(wParam));
    }
}

// Runs the default handling under a name that carries the message, so that whatever DefWindowProcA
// sends in turn is listed with its cause.
LRESULT traceDefault(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Static, because g_calls keeps the pointer while nested messages come through here again.
    // Eight buffers used in turn keep eight nested names intact; deeper nesting would need more.
    // The longest name in the table takes 40 of the 48 bytes with its prefix and terminator.
    static char names[8][48];
    static int next = 0;
    char* name = names[next++ % 8];
    std::snprintf(name, sizeof names[0], "DefWindowProcA:%s", messageName(msg).c_str());
    Call call(name);
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK traceWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!g_window)
        g_window = hWnd; // messages of CreateWindowExA arrive before it returns the handle
    // Counts as posted only at the outermost level and with the id and both parameters of the
    // message being dispatched. Anything the procedure triggers itself arrives at depth 1 or more
    // and is written as sent.
    bool posted = g_dispatching && g_depth == 0 && g_dispatching->message == msg &&
                  g_dispatching->wParam == wParam && g_dispatching->lParam == lParam;
    // Raised before the line is written, so a call from the script shows depth 1. The function has
    // a single return, which keeps the decrement below paired with it.
    ++g_depth;
    line("msg %d %s %s %s %s %s", g_depth, currentCall().c_str(), posted ? "posted" : "sent",
         messageName(msg).c_str(), describeWParam(msg, wParam).c_str(),
         describeLParam(msg, lParam).c_str());
    LRESULT result = 0;
    if (msg == WM_DESTROY) {
        // This ends the loop: settle() takes the resulting WM_QUIT and returns false.
        PostQuitMessage(0);
    } else {
        result = traceDefault(hWnd, msg, wParam, lParam);
    }
    --g_depth;
    return result;
}

void step(const char* name) {
    line("step %s", name);
}

void ret(const char* call, long long value) {
    line("ret %s %lld", call, value);
}

std::string rect(const RECT& r) {
    char text[64];
    // The casts make the arguments fit %ld whatever integer type LONG is on the platform.
    std::snprintf(text, sizeof text, "{%ld,%ld,%ld,%ld}", static_cast<long>(r.left),
                  static_cast<long>(r.top), static_cast<long>(r.right),
                  static_cast<long>(r.bottom));
    return text;
}

struct StyleBit {
    DWORD bit;
    const char* name;
};

// Writes the raw value, then the names of the bits it knows, then what is left over in hex. With
// the extended styles, 0x40108 becomes "0x40108(TOPMOST|WINDOWEDGE|0x40000)", and zero becomes
// "0x0()".
std::string styleBits(DWORD value, const StyleBit* bits, size_t count) {
    std::string text = hex(value);
    std::string names;
    DWORD rest = value;
    for (size_t i = 0; i < count; ++i) {
        if ((value & bits[i].bit) == bits[i].bit && bits[i].bit) {
            names += names.empty() ? "" : "|";
            names += bits[i].name;
            rest &= ~bits[i].bit;
        }
    }
    if (rest) {
        names += names.empty() ? "" : "|";
        names += hex(rest);
    }
    return text + "(" + names + ")";
}

std::string style(DWORD value) {
    // The order of this table is the order of the names in the trace. WS_CAPTION is the two bits
    // WS_BORDER and WS_DLGFRAME together, so it appears as "BORDER|DLGFRAME".
    static const StyleBit bits[] = {
        {WS_POPUP, "POPUP"},
        {WS_CHILD, "CHILD"},
        {WS_MINIMIZE, "MINIMIZE"},
        {WS_VISIBLE, "VISIBLE"},
        {WS_DISABLED, "DISABLED"},
        {WS_CLIPSIBLINGS, "CLIPSIBLINGS"},
        {WS_CLIPCHILDREN, "CLIPCHILDREN"},
        {WS_MAXIMIZE, "MAXIMIZE"},
        {WS_BORDER, "BORDER"},
        {WS_DLGFRAME, "DLGFRAME"},
        {WS_SYSMENU, "SYSMENU"},
        {WS_THICKFRAME, "THICKFRAME"},
        {WS_MINIMIZEBOX, "MINIMIZEBOX"},
        {WS_MAXIMIZEBOX, "MAXIMIZEBOX"},
    };
    return styleBits(value, bits, sizeof bits / sizeof bits[0]);
}

std::string exStyle(DWORD value) {
    static const StyleBit bits[] = {
        {WS_EX_DLGMODALFRAME, "DLGMODALFRAME"},
        {WS_EX_TOPMOST, "TOPMOST"},
        {WS_EX_WINDOWEDGE, "WINDOWEDGE"},
        {WS_EX_CLIENTEDGE, "CLIENTEDGE"},
    };
    return styleBits(value, bits, sizeof bits / sizeof bits[0]);
}

// The answers the demo's code reads, at the end of every step.
void askAll() {
    // These queries run outside any Call, so a message that arrived during one would be listed
    // under "-". A failed rectangle query is written as FALSE instead of as a stale or empty
    // rectangle.
    RECT r = {};
    BOOL ok = GetClientRect(g_window, &r);
    line("ask GetClientRect %s", ok ? rect(r).c_str() : "FALSE");
    r = RECT{};
    ok = GetWindowRect(g_window, &r);
    line("ask GetWindowRect %s", ok ? rect(r).c_str() : "FALSE");
    line("ask GetWindowLongA(GWL_STYLE) %s",
         style(static_cast<DWORD>(GetWindowLongA(g_window, GWL_STYLE))).c_str());
    line("ask GetWindowLongA(GWL_EXSTYLE) %s",
         exStyle(static_cast<DWORD>(GetWindowLongA(g_window, GWL_EXSTYLE))).c_str());
    // A BOOL may be any non-zero value for true, so it is reduced to 1 or 0 before the traces are
    // compared.
    line("ask IsIconic %d", IsIconic(g_window) ? 1 : 0);
    line("ask IsWindowVisible %d", IsWindowVisible(g_window) ? 1 : 0);
    line("ask IsWindow %d", IsWindow(g_window) ? 1 : 0);
    line("ask GetForegroundWindow %s", windowName(GetForegroundWindow()).c_str());
    line("ask GetCapture %s", windowName(GetCapture()).c_str());
    line("ask GetSystemMetrics(SM_CXSCREEN) %d", GetSystemMetrics(SM_CXSCREEN));
    line("ask GetSystemMetrics(SM_CYSCREEN) %d", GetSystemMetrics(SM_CYSCREEN));
}

void logTaken(const char* call, const MSG& msg) {
    line("got %s %s %s %s", call, messageName(msg.message).c_str(),
         describeWParam(msg.message, msg.wParam).c_str(),
         describeLParam(msg.message, msg.lParam).c_str());
}

void dispatch(const MSG& msg) {
    {
        // In a scope of its own, so this name is gone before DispatchMessageA's is added;
        // otherwise the second call would look nested in the first.
        Call call("TranslateMessage");
        TranslateMessage(&msg);
    }
    Call call("DispatchMessageA");
    // Set around this one call only; the pointer must not outlive `msg`.
    g_dispatching = &msg;
    DispatchMessageA(&msg);
    g_dispatching = nullptr;
}

// Runs the message loop until nothing has arrived for a while (bounded): what the window system
// answers to a step later, by events, lands in the same step. Returns false on WM_QUIT.
bool settle(int quietMs = 400, int limitMs = 4000) {
    Call call("pump");
    // `quiet` starts again with each message, while `waited` adds up all the sleeps. With the
    // defaults the loop ends after 40 empty peeks in a row or 400 in total, and returns true in
    // both cases. Time spent in dispatching is not counted.
    int quiet = 0;
    for (int waited = 0; quiet < quietMs && waited < limitMs;) {
        MSG msg = {};
        BOOL got;
        {
            Call peek("PeekMessageA");
            // The null window takes messages for every window of the thread and also WM_QUIT,
            // which belongs to none. Messages sent from elsewhere are delivered inside this call
            // and so carry its name.
            got = PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
        }
        if (got) {
            logTaken("pump", msg);
            if (msg.message == WM_QUIT)
                return false;
            dispatch(msg);
            quiet = 0;
            continue;
        }
        Sleep(10);
        quiet += 10;
        waited += 10;
    }
    return true;
}

// Takes or looks at one message without dispatching it, so the window procedure never sees it.
// `name` includes the flag, which lets the trace tell a look from a removal.
void peekOnce(const char* name, UINT removeMsg) {
    MSG msg = {};
    BOOL got;
    {
        Call call(name);
        got = PeekMessageA(&msg, NULL, 0, 0, removeMsg);
    }
    ret(name, got);
    if (got)
        logTaken(name, msg);
}

} // namespace

// Each step names itself, makes its calls inside Call scopes, lets late answers arrive through
// settle() where needed and, for most steps, ends with askAll(). The exit code is 2 for a wrong
// command line or an unwritable file, 1 if the window can't be created and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: message-trace <trace file>\n");
        return 2;
    }
    g_trace = std::fopen(argv[1], "w");
    if (!g_trace) {
        std::fprintf(stderr, "message-trace: cannot write %s\n", argv[1]);
        return 2;
    }

    // The demo's own class record, with the tracing procedure.
    WNDCLASSEXA wc = mainWindowClass(NULL);
    wc.lpfnWndProc = traceWindowProc;
    wc.lpszClassName = "QuorvaneTraceClass";
    step("register");
    {
        Call call("RegisterClassExA");
        ATOM atom = RegisterClassExA(&wc);
        // The atom's value is up to the system, so only success is written; the window handle
        // below is treated the same way.
        ret("RegisterClassExA", atom != 0);
    }

    // As createMainWindow does it, one call a step.
    const DWORD exStyleValue = WS_EX_OVERLAPPEDWINDOW;
    const DWORD styleValue =
        WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    step("create-hidden");
    HWND hWnd;
    {
        Call call("CreateWindowExA");
        // Created hidden and with no size, so the messages of creation stay apart from those of
        // placing and showing the window.
        hWnd = CreateWindowExA(exStyleValue, wc.lpszClassName, "Quorvane Trace", styleValue, 0, 0,
                               0, 0, NULL, NULL, wc.hInstance, NULL);
    }
    ret("CreateWindowExA", hWnd != NULL);
    if (!hWnd) {
        line("end 1");
        return 1;
    }
    g_window = hWnd;
    g_hWnd = hWnd; // toggleFullScreen works on the demo's window handle
    askAll();

    step("move-window");
    {
        int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        int screenHeight = GetSystemMetrics(SM_CYSCREEN);
        int width = screenWidth / 2;
        int height = screenHeight / 2;
        int left = (screenWidth - width) / 2;
        int top = (screenHeight - height) / 2;
        RECT r;
        // On a 1920 x 1080 screen this is the client area 960 x 540 at 480,270. AdjustWindowRectEx
        // then grows it by the frame, since MoveWindow expects the outer rectangle.
        SetRect(&r, left, top, left + width, top + height);
        AdjustWindowRectEx(&r, styleValue, FALSE, exStyleValue);
        line("ask AdjustWindowRectEx %s", rect(r).c_str());
        Call call("MoveWindow");
        BOOL ok = MoveWindow(hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        ret("MoveWindow", ok);
    }
    askAll();

    step("show-normal");
    {
        Call call("ShowWindow");
        // ShowWindow returns whether the window was visible before, not whether it succeeded, so 0
        // is the normal answer here.
        ret("ShowWindow", ShowWindow(hWnd, SW_SHOWNORMAL));
    }
    {
        Call call("UpdateWindow");
        // UpdateWindow sends WM_PAINT straight to the procedure if something needs painting, so
        // such a paint is traced as sent.
        ret("UpdateWindow", UpdateWindow(hWnd));
    }
    settle();
    askAll();

    step("full-screen-on");
    {
        // The calls made inside toggleFullScreen are not traced one by one; their messages all
        // appear under this name.
        Call call("toggleFullScreen");
        toggleFullScreen();
    }
    settle();
    askAll();

    step("full-screen-off");
    {
        Call call("toggleFullScreen");
        toggleFullScreen();
    }
    settle();
    askAll();

    step("minimize");
    {
        Call call("ShowWindow");
        ret("ShowWindow", ShowWindow(hWnd, SW_MINIMIZE));
    }
    settle();
    askAll();

    step("restore");
    {
        Call call("ShowWindow");
        ret("ShowWindow", ShowWindow(hWnd, SW_RESTORE));
    }
    settle();
    askAll();

    step("capture");
    {
        Call call("SetCapture");
        // SetCapture returns the previous owner, a handle, so it is written by name and not
        // through ret().
        line("ret SetCapture %s", windowName(SetCapture(hWnd)).c_str());
    }
    line("ask GetCapture %s", windowName(GetCapture()).c_str());
    {
        Call call("PostMessageA");
        PostMessageA(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 30));
        // The cast packs -25 into the low word as 65511, and point() turns it back into -25 in the
        // trace.
        PostMessageA(hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-25), 12));
        PostMessageA(hWnd, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(-25), 12));
    }
    settle();
    // Asked again before the release, to show whether the posted button-up alone changed the
    // owner.
    line("ask GetCapture %s", windowName(GetCapture()).c_str());
    {
        Call call("ReleaseCapture");
        ret("ReleaseCapture", ReleaseCapture());
    }
    settle();
    askAll();

    step("peek-empty");
    // The settle() before this step drained the queue, so the peek is expected to return 0 and
    // write no "got" line.
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);

    step("peek-posted");
    {
        Call call("PostMessageA");
        PostMessageA(hWnd, TRACE_FIRST, 1, 2);
        PostMessageA(hWnd, TRACE_SECOND, 3, 4);
    }
    // The look leaves the first message in place, so the next peek returns it again. The third
    // peek takes the second message and the fourth should find nothing.
    peekOnce("PeekMessageA:PM_NOREMOVE", PM_NOREMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);

    step("peek-quit");
    {
        Call call("PostMessageA");
        PostMessageA(hWnd, TRACE_FIRST, 5, 6);
    }
    {
        Call call("PostQuitMessage");
        // Posted between two messages on purpose: WM_QUIT is held back until the posted ones are
        // gone. The peeks below should give the first message twice, then the second, then WM_QUIT
        // with 7, then nothing. Were the quit left in the queue, the next settle() would stop at
        // it.
        PostQuitMessage(7);
    }
    {
        Call call("PostMessageA");
        PostMessageA(hWnd, TRACE_SECOND, 8, 9);
    }
    peekOnce("PeekMessageA:PM_NOREMOVE", PM_NOREMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    peekOnce("PeekMessageA:PM_REMOVE", PM_REMOVE);
    askAll();

    // The test closes the box with a key once it is up.
    step("message-box");
    {
        Call call("MessageBoxA");
        // Blocks in a message loop of its own until the box is closed, so messages the trace
        // window gets meanwhile are listed under this call.
        int answer = MessageBoxA(NULL, "Trace message box", "Error", MB_OK | MB_ICONERROR);
        ret("MessageBoxA", answer);
    }
    settle();
    askAll();

    step("close");
    {
        Call call("PostMessageA");
        ret("PostMessageA", PostMessageA(hWnd, WM_CLOSE, 0, 0));
    }
    // The posted WM_CLOSE is dispatched here; its default handling destroys the window, and
    // WM_DESTROY posts the quit that makes settle() return false. The idle limit is raised to 10
    // seconds for this step.
    bool quit = !settle(400, 10000);
    line("ask WM_QUIT-taken %d", quit ? 1 : 0);
    // The window should be gone by now, so this records what the queries answer for a dead handle.
    askAll();

    step("unregister");
    {
        Call call("UnregisterClassA");
        // Comes after the close step, because a class can't be unregistered while a window of it
        // exists.
        ret("UnregisterClassA", UnregisterClassA(wc.lpszClassName, wc.hInstance));
    }
    // The last line of a complete run; a trace without an "end" line was cut short.
    line("end 0");
    std::fclose(g_trace);
    return 0;
}
