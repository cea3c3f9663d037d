// The lit cube, its camera, and the mouse controller that moves the camera and turns the cube.
#include "src/demo.h"

// Four vertices per face, counter-clockwise seen from outside, faces +z, -z, +y, -y, +x, -x.
const CubeVertex g_cube[24] = {
    {{-0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}},
    {{0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}},
    {{0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}},
    {{-0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}},

    {{0.5f, -0.5f, -0.5f}, {0.0f, 0.0f, -1.0f}},
    {{-0.5f, -0.5f, -0.5f}, {0.0f, 0.0f, -1.0f}},
    {{-0.5f, 0.5f, -0.5f}, {0.0f, 0.0f, -1.0f}},
    {{0.5f, 0.5f, -0.5f}, {0.0f, 0.0f, -1.0f}},

    {{-0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}},
    {{0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}},
    {{0.5f, 0.5f, -0.5f}, {0.0f, 1.0f, 0.0f}},
    {{-0.5f, 0.5f, -0.5f}, {0.0f, 1.0f, 0.0f}},

    {{-0.5f, -0.5f, -0.5f}, {0.0f, -1.0f, 0.0f}},
    {{0.5f, -0.5f, -0.5f}, {0.0f, -1.0f, 0.0f}},
    {{0.5f, -0.5f, 0.5f}, {0.0f, -1.0f, 0.0f}},
    {{-0.5f, -0.5f, 0.5f}, {0.0f, -1.0f, 0.0f}},

    {{0.5f, -0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}},
    {{0.5f, -0.5f, -0.5f}, {1.0f, 0.0f, 0.0f}},
    {{0.5f, 0.5f, -0.5f}, {1.0f, 0.0f, 0.0f}},
    {{0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}},

    {{-0.5f, -0.5f, -0.5f}, {-1.0f, 0.0f, 0.0f}},
    {{-0.5f, -0.5f, 0.5f}, {-1.0f, 0.0f, 0.0f}},
    {{-0.5f, 0.5f, 0.5f}, {-1.0f, 0.0f, 0.0f}},
    {{-0.5f, 0.5f, -0.5f}, {-1.0f, 0.0f, 0.0f}},
};

// The eye and its target share x and y, so the line of sight stays parallel to the z axis.
// resetCamera repeats these initial values and must change with them.
float g_cameraEye[3] = {0.0f, 0.0f, 2.0f};
float g_cameraTarget[3] = {0.0f, 0.0f, 0.0f};
// Both angles are in degrees, as glRotatef expects. Only the pitch is clamped; the heading grows
// or shrinks without limit.
float g_heading = 0.0f;
float g_pitch = 0.0f;

namespace {

const float TRANSLATE_PER_PIXEL = 0.005f;
const float ZOOM_PER_PIXEL = 0.02f;
const float ROTATE_PER_PIXEL = 0.3f;
// These bounds keep the whole cube between drawCube's clip planes at 0.1 and 10. A corner lies
// about 0.866 from the centre, so at any rotation its depth runs from 1.1 - 0.866 = 0.234 to 9.0 +
// 0.866 = 9.866.
const float EYE_Z_MIN = 1.1f;
const float EYE_Z_MAX = 9.0f;
const float PITCH_MIN = -90.0f;
const float PITCH_MAX = 90.0f;

MouseMode g_mouseMode = MOUSE_MODE_NONE;
int g_mouseButtonsDown = 0;
POINT g_lastPoint = {0, 0};
POINT g_currentPoint = {0, 0};

// Captured moves outside the client area carry negative coordinates: both halves are signed.
POINT screenPointFrom(HWND hWnd, LPARAM lParam) {
    POINT point;
    point.x = static_cast<short>(LOWORD(lParam));
    point.y = static_cast<short>(HIWORD(lParam));
    // Screen coordinates keep the drag distance right even if the window itself moves between two
    // messages.
    ClientToScreen(hWnd, &point);
    return point;
}

// The newest button decides the mode, even while another is held. Capture keeps moves and the
// release coming when the pointer leaves the window, and storing the point here makes the first
// move count from the press.
void pressButton(HWND hWnd, MouseMode mode, LPARAM lParam) {
    ++g_mouseButtonsDown;
    g_mouseMode = mode;
    SetCapture(hWnd);
    g_lastPoint = screenPointFrom(hWnd, lParam);
}

// Which button went up does not matter; wParam names the buttons still held.
void releaseButton(WPARAM wParam) {
    // With left held and right pressed, the count is 2 and the mode is rotate. Letting go of right
    // leaves 1, and MK_LBUTTON in wParam brings translate back. Capture lasts until the last
    // button is up.
    --g_mouseButtonsDown;
    if (g_mouseButtonsDown > 0) {
        if (wParam & MK_LBUTTON)
            g_mouseMode = MOUSE_MODE_TRANSLATE;
        else if (wParam & MK_RBUTTON)
            g_mouseMode = MOUSE_MODE_ROTATE;
        else if (wParam & MK_MBUTTON)
            g_mouseMode = MOUSE_MODE_ZOOM;
    } else {
        // A release without a press (a button pressed outside the window) must not leave the
        // count below zero.
        g_mouseButtonsDown = 0;
        g_mouseMode = MOUSE_MODE_NONE;
        ReleaseCapture();
    }
}

void moveMouse(HWND hWnd, LPARAM lParam) {
    g_currentPoint = screenPointFrom(hWnd, lParam);
    int dx = g_currentPoint.x - g_lastPoint.x;
    int dy = g_currentPoint.y - g_lastPoint.y;

    switch (g_mouseMode) {
    case MOUSE_MODE_TRANSLATE: {
        // Eye and target shift together, so the view slides without turning. Dragging 100 pixels
        // right moves both by -0.5 in x, and the cube appears to follow the pointer. The y sign is
        // opposite because screen y grows downwards.
        float tx = static_cast<float>(dx) * TRANSLATE_PER_PIXEL;
        float ty = static_cast<float>(dy) * TRANSLATE_PER_PIXEL;
        g_cameraEye[0] -= tx;
        g_cameraEye[1] += ty;
        g_cameraTarget[0] -= tx;
        g_cameraTarget[1] += ty;
        break;
    }
    case MOUSE_MODE_ZOOM: {
        // Dragging down brings the eye closer: 50 pixels give dz = 1.0, which would take z from
        // 2.0 to 1.0, and the clamp holds it at 1.1.
        float dz = static_cast<float>(dy) * ZOOM_PER_PIXEL;
        g_cameraEye[2] -= dz;
        if (g_cameraEye[2] < EYE_Z_MIN)
            g_cameraEye[2] = EYE_Z_MIN;
        else if (g_cameraEye[2] > EYE_Z_MAX)
            g_cameraEye[2] = EYE_Z_MAX;
        break;
    }
    case MOUSE_MODE_ROTATE: {
        float dHeading = static_cast<float>(dx) * ROTATE_PER_PIXEL;
        float dPitch = static_cast<float>(dy) * ROTATE_PER_PIXEL;
        g_heading += dHeading;
        g_pitch += dPitch;
        if (g_pitch > PITCH_MAX)
            g_pitch = PITCH_MAX;
        else if (g_pitch < PITCH_MIN)
            g_pitch = PITCH_MIN;
        break;
    }
    case MOUSE_MODE_NONE:
        break;
    }

    // Updated in every mode, so each message contributes only its own step and no distance is
    // counted twice.
    g_lastPoint = g_currentPoint;
}

} // namespace

// Needs a current OpenGL context and a non-zero g_fboHeight. Both matrices are rebuilt from
// identity on each call, so nothing accumulates between frames.
void drawCube() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The offscreen (screen) aspect, never the window's: the window shows the image scaled.
    gluPerspective(60.0, static_cast<double>(g_fboWidth) / g_fboHeight, 0.1f, 10.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(g_cameraEye[0], g_cameraEye[1], g_cameraEye[2], g_cameraTarget[0], g_cameraTarget[1],
              g_cameraTarget[2], 0.0, 1.0, 0.0);

    const float ambient[4] = {0.19225f, 0.19225f, 0.19225f, 1.0f};
    const float diffuse[4] = {0.50754f, 0.50754f, 0.50754f, 1.0f};
    const float specular[4] = {0.508273f, 0.508273f, 0.508273f, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 51.2f);

    // Heading first, then pitch, both about the cube's centre; the camera applies after both.
    glRotatef(g_pitch, 1.0f, 0.0f, 0.0f);
    // OpenGL multiplies each new matrix on the right, so the call made last reaches the vertices
    // first. Swapping these two calls would tilt the heading axis along with the pitch.
    glRotatef(g_heading, 0.0f, 1.0f, 0.0f);

    // GL_LIGHT0 keeps its initial state: a white directional light along the line of sight.
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);

    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The stride steps over the interleaved position and normal. These are client memory
    // addresses, so no buffer may be bound to GL_ARRAY_BUFFER, or they would be taken as offsets
    // into it.
    glNormalPointer(GL_FLOAT, sizeof(CubeVertex), g_cube[0].normal);
    glVertexPointer(3, GL_FLOAT, sizeof(CubeVertex), g_cube[0].pos);
    // Six faces of four vertices. Corners are not shared between faces, because each face needs
    // its own normal for flat shading.
    glDrawArrays(GL_QUADS, 0, 24);

    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// mainWindowProc passes every message it does not handle itself, so unrelated ones must fall
// through here without effect.
void processMouseInput(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEMOVE:
        moveMouse(hWnd, lParam);
        break;
    case WM_LBUTTONDOWN:
        pressButton(hWnd, MOUSE_MODE_TRANSLATE, lParam);
        break;
    case WM_RBUTTONDOWN:
        pressButton(hWnd, MOUSE_MODE_ROTATE, lParam);
        break;
    case WM_MBUTTONDOWN:
        pressButton(hWnd, MOUSE_MODE_ZOOM, lParam);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        releaseButton(wParam);
        break;
    default:
        break;
    }
}

namespace demo_testing {

// Leaves the camera and the angles alone; resetCamera restores those.
void resetMouseController() {
    g_mouseMode = MOUSE_MODE_NONE;
    g_mouseButtonsDown = 0;
    g_lastPoint = POINT{0, 0};
    g_currentPoint = POINT{0, 0};
}

MouseMode mouseMode() { return g_mouseMode; }

int mouseButtonsDown() { return g_mouseButtonsDown; }

void resetCamera() {
    g_cameraEye[0] = 0.0f;
    g_cameraEye[1] = 0.0f;
    g_cameraEye[2] = 2.0f;
    g_cameraTarget[0] = 0.0f;
    g_cameraTarget[1] = 0.0f;
    g_cameraTarget[2] = 0.0f;
    g_heading = 0.0f;
    g_pitch = 0.0f;
}

} // namespace demo_testing
