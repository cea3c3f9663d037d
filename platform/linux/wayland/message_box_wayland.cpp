// The message box's window on Wayland: a toplevel of its own showing the picture the shared GDI
// code drew, in a wl_shm buffer at the back end's scale. While it runs, the seat's input goes
// to it; the windows behind it get none (the box is modal).
#include "platform/linux/wayland/wayland_display_internal.h"
#include "platform/linux/wayland/wayland_surface_internal.h"

namespace wl {
namespace {

struct Box {
    Surface* surface = nullptr;
    const BoxContent* content = nullptr;
    bool done = false;
    bool sunken = false;
    bool pressedInside = false; // the left button went down over OK
    uint32_t keyDown = 0;       // the scan code of an Enter/Space/Escape press seen on the box
    bool dirty = true;
};

Box* g_box = nullptr;

void closeBox(void*) {
    if (g_box)
        g_box->done = true;
}
void resizedBox(void*, int, int) {}
void activatedBox(void*, bool) {}
void fullScreenBox(void*, bool) {}
const SurfaceListener kBoxSurfaceListener = {resizedBox, activatedBox, fullScreenBox, closeBox};

void boxKey(const KeyEvent& event) {
    Box* b = g_box;
    if (!b || event.surface != b->surface)
        return;
    const bool ends = event.virtualKey == VK_RETURN || event.virtualKey == VK_SPACE ||
                      event.virtualKey == VK_ESCAPE;
    if (!ends)
        return;
    // The release of a press the box saw: a key still held from before it opened (the ENTER
    // that started something) does not end it.
    if (event.down)
        b->keyDown = event.scanCode;
    else if (b->keyDown == event.scanCode)
        b->done = true;
}

void boxPointer(const PointerEvent& event) {
    Box* b = g_box;
    if (!b || event.surface != b->surface)
        return;
    const bool over = b->content->overButton(b->content->user, event.x, event.y);
    switch (event.kind) {
    case PointerEvent::Button:
        if (event.button != 1)
            return;
        if (event.pressed) {
            b->pressedInside = over;
        } else {
            if (b->pressedInside && over)
                b->done = true;
            b->pressedInside = false;
        }
        break;
    case PointerEvent::Leave:
        b->pressedInside = false;
        break;
    default:
        break;
    }
    const bool sunken = b->pressedInside && over;
    if (sunken != b->sunken) {
        b->sunken = sunken;
        b->dirty = true;
    }
}

void boxFocus(Surface*, bool) {}
const InputListener kBoxInputListener = {boxKey, boxPointer, boxFocus};

bool present(Box& b) {
    int stride = 0;
    const void* pixels = b.content->render(b.content->user, b.sunken, &stride);
    b.dirty = false;
    return pixels && presentPixels(b.surface, pixels, b.content->width, b.content->height, stride);
}

} // namespace

bool runMessageBox(Surface* owner, const char* caption, const BoxContent& content) {
    if (!display() || !content.render || !content.overButton || content.width <= 0 ||
        content.height <= 0 || g_box)
        return false;
    SurfaceOptions options;
    options.title = caption;
    options.parent = owner;
    options.minimizeBox = false;
    options.width = content.width;
    options.height = content.height;
    Box box;
    box.content = &content;
    box.surface = createSurface(options, &kBoxSurfaceListener, nullptr);
    if (!box.surface)
        return false;
    g_box = &box;
    const InputListener* previous = inputListener();
    setInputListener(&kBoxInputListener);

    bool ok = show(box.surface, 2000) && present(box);
    while (ok && !box.done) {
        if (box.dirty && !present(box))
            ok = false;
        else if (!dispatchWait(-1))
            ok = false;
    }

    setInputListener(previous);
    g_box = nullptr;
    destroySurface(box.surface);
    return ok;
}

} // namespace wl
