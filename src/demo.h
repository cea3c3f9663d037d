// Process-wide state of the demo and the operations its files share (the unit `main`).
#pragma once

#include "platform/opengl.h"
#include "src/assertion.h"

#define MAIN_ASSERT(condition) QV_ASSERT_IN("main", condition)

// ---- Application shell (main.cpp, frame_timer.cpp) -----------------------------------------
extern HWND g_hWnd;
extern int g_windowWidth;
extern int g_windowHeight;
extern bool g_hasFocus;
extern bool g_isFullScreen;
extern bool g_displayHelp;
extern int g_framesPerSecond;

// The window class record of "GLWindowClass", every field set.
WNDCLASSEXA mainWindowClass(HINSTANCE hInstance);
HWND createMainWindow(const WNDCLASSEXA& wc);
void pinThreadToLowestProcessor();
bool initApplication();
void runMessageLoop(MSG& msg); // until WM_QUIT, which it leaves in msg
void updateFrameRateCount(float dt);
LRESULT CALLBACK mainWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
void toggleFullScreen();

const int FRAME_TIME_SAMPLES = 50;
float sampleFrameTime();

// ---- Rendering context (gl_context.cpp) -----------------------------------------------------
extern HDC g_hDC;
extern HGLRC g_hRC;
extern bool g_enableVerticalSync;

void createGLContext();
void destroyGLContext();
bool isExtensionSupported(const char* name);
void enableVerticalSync(bool enable);

// The steps of createGLContext and isExtensionSupported that need no driver.
void fillPixelFormatDescriptor(PIXELFORMATDESCRIPTOR& pfd); // without the composition flag
void addCompositionFlag(PIXELFORMATDESCRIPTOR& pfd, DWORD majorVersion);
bool extensionListContains(const char* list, const char* name); // whole, space-delimited names

// ---- Offscreen rendering (offscreen.cpp) ----------------------------------------------------
extern int g_maxFBOSamples;
extern GLuint g_fbo;
extern GLuint g_fboResolve;
extern GLuint g_fboTexture;
extern GLuint g_fboColorBuffer;
extern GLuint g_fboDepthBuffer;
extern int g_fboWidth;
extern int g_fboHeight;
extern int g_fboSamples;
extern GLuint g_fullScreenQuadList;

void initGraphics();
void releaseGraphics();
void createFBO();
void createMultisampleFBO();
void checkFBOStatus();
void renderFrame();
void drawFullScreenQuad();

// ---- Scene (scene.cpp) ----------------------------------------------------------------------
struct CubeVertex {
    float pos[3];
    float normal[3];
};
extern const CubeVertex g_cube[24];
extern float g_cameraEye[3];
extern float g_cameraTarget[3];
extern float g_heading;
extern float g_pitch;

enum MouseMode {
    MOUSE_MODE_NONE = 0,
    MOUSE_MODE_TRANSLATE = 1,
    MOUSE_MODE_ZOOM = 2,
    MOUSE_MODE_ROTATE = 3,
};

void drawCube();
void processMouseInput(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Overlay (overlay.cpp) ------------------------------------------------------------------
extern char g_overlayText[512];
void drawOverlay();

// ---- For tests only: the private state that the program never resets -----------------------
namespace demo_testing {
void resetFrameTimer();
void resetFrameRateCount();
void resetMouseController();
MouseMode mouseMode();
int mouseButtonsDown();
void resetCamera();
} // namespace demo_testing
