// Application entry, start-up order, the message loop and the frame-rate count.
#include "src/demo.h"

#include <cstdio>
#include <exception>

HWND g_hWnd = NULL;
int g_windowWidth = 0;
int g_windowHeight = 0;
int g_framesPerSecond = 0;

namespace {

const char* const WINDOW_CLASS_NAME = "GLWindowClass";
const char* const WINDOW_TITLE = "Quorvane Demo";

// The frame-rate count: time and frames since g_framesPerSecond was last published.
float elapsedSinceUpdate = 0.0f;
int framesSinceUpdate = 0;

} // namespace

// Returns once WM_QUIT has been taken; msg then holds it.
void runMessageLoop(MSG& msg) {
    for (;;) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }

        if (!g_hasFocus) {
            WaitMessage();
            continue;
        }

        float dt = sampleFrameTime();
        updateFrameRateCount(dt);
        renderFrame();
        SwapBuffers(g_hDC);
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int nCmdShow) {
    MSG msg = {};

    WNDCLASSEXA wc = mainWindowClass(hInstance);

    // A start-up that did not happen is a failure, so these paths end with 1, not 0.
    if (!RegisterClassExA(&wc))
        return 1;

    g_hWnd = createMainWindow(wc);
    if (!g_hWnd)
        return 1;

    pinThreadToLowestProcessor();

    if (!initApplication()) {
        destroyGLContext();
        // The window is released with everything else the start-up obtained (its X window and
        // colormap would otherwise live until the connection closes), and the class can only go
        // once it has.
        DestroyWindow(g_hWnd);
        UnregisterClassA(WINDOW_CLASS_NAME, hInstance);
        return 1;
    }

    // Shown only now that the context and every graphics resource exist.
    ShowWindow(g_hWnd, nCmdShow);
    UpdateWindow(g_hWnd);

    runMessageLoop(msg);

    // WM_QUIT only follows WM_DESTROY, so the window is already gone.
    destroyGLContext();
    UnregisterClassA(WINDOW_CLASS_NAME, hInstance);
    return static_cast<int>(msg.wParam);
}

WNDCLASSEXA mainWindowClass(HINSTANCE hInstance) {
    WNDCLASSEXA wc;
    wc.cbSize = sizeof(WNDCLASSEXA);
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(NULL, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = NULL;
    wc.lpszMenuName = NULL;
    wc.lpszClassName = WINDOW_CLASS_NAME;
    wc.hIconSm = NULL;
    return wc;
}

HWND createMainWindow(const WNDCLASSEXA& wc) {
    const DWORD exStyle = WS_EX_OVERLAPPEDWINDOW;
    const DWORD style = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

    HWND hWnd = CreateWindowExA(exStyle, wc.lpszClassName, WINDOW_TITLE, style, 0, 0, 0, 0, NULL,
                                NULL, wc.hInstance, NULL);
    if (!hWnd)
        return NULL;

    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int width = screenWidth / 2;
    int height = screenHeight / 2;
    int left = (screenWidth - width) / 2;
    int top = (screenHeight - height) / 2;

    RECT rect;
    SetRect(&rect, left, top, left + width, top + height);
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    MoveWindow(hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);

    // The system may grant another client size than the one asked for.
    RECT client;
    GetClientRect(hWnd, &client);
    g_windowWidth = client.right - client.left;
    g_windowHeight = client.bottom - client.top;
    return hWnd;
}

void pinThreadToLowestProcessor() {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return;
    if (processMask == 0)
        return;

    // The performance counter may differ between processors on older hardware, so every
    // reading of it comes from the same one.
    DWORD_PTR lowest = processMask & (~processMask + 1);
    SetThreadAffinityMask(GetCurrentThread(), lowest);
}

bool initApplication() {
    try {
        createGLContext();
        initGraphics();
        return true;
    } catch (const std::exception& error) {
        // A fixed buffer: the error may be an allocation failure, and building the text must
        // not throw again.
        char text[1024];
        std::snprintf(text, sizeof(text), "Application initialization failed!\n\n%s",
                      error.what());
        MessageBoxA(NULL, text, "Error", MB_OK | MB_ICONERROR);
        return false;
    }
}

void updateFrameRateCount(float dt) {
    float elapsed = elapsedSinceUpdate + dt;
    elapsedSinceUpdate = elapsed;

    // The time past the second is dropped, and the frame that crossed it is not counted.
    if (elapsedSinceUpdate > 1.0f) {
        g_framesPerSecond = framesSinceUpdate;
        elapsedSinceUpdate = 0.0f;
        framesSinceUpdate = 0;
    } else {
        ++framesSinceUpdate;
    }
}

namespace demo_testing {

void resetFrameRateCount() {
    elapsedSinceUpdate = 0.0f;
    framesSinceUpdate = 0;
    g_framesPerSecond = 0;
}

} // namespace demo_testing
