// Shared-memory buffers for the surfaces the back end draws itself (the message box).
#include "platform/linux/wayland/display.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wayland {
namespace {

// Runs when the compositor no longer reads the buffer. A buffer still held by its surface becomes
// writable again; an orphaned one has no other holder left, so it is freed here.
void onRelease(void* data, wl_buffer*) {
    auto* b = static_cast<ShmBuffer*>(data);
    b->busy = false;
    if (b->orphaned)
        destroyShmBuffer(b);
}
const wl_buffer_listener kBufferListener = {onRelease};

} // namespace

ShmBuffer* createShmBuffer(int width, int height) {
    const Globals& g = globals();
    // The cap keeps the size within the int32_t the pool request takes: 16384 x 4 x 16384 is
    // 1,073,741,824 bytes.
    if (!g.shm || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    const int stride = width * 4;
    const size_t size = size_t(stride) * size_t(height);
    const int fd = memfd_create("quorvane-shm", MFD_CLOEXEC);
    if (fd < 0) {
        reportError("memfd_create failed (%s)", std::strerror(errno));
        return nullptr;
    }
    if (ftruncate(fd, off_t(size)) != 0) {
        reportError("Cannot size a %dx%d pixel buffer (%s)", width, height, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        reportError("Cannot map a %dx%d pixel buffer (%s)", width, height, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, int32_t(size));
    auto* b = new ShmBuffer;
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, and libwayland has
    // duplicated the descriptor for sending, so neither is needed here; our mapping outlasts the
    // close too.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b->buffer, &kBufferListener, b);
    b->pixels = pixels;
    b->width = width;
    b->height = height;
    b->stride = stride;
    b->size = size;
    return b;
}

void destroyShmBuffer(ShmBuffer* b) {
    if (!b)
        return;
    // Once the proxy is gone no release event reaches onRelease, which would otherwise use the
    // deleted record.
    wl_buffer_destroy(b->buffer);
    munmap(b->pixels, b->size);
    delete b;
}

} // namespace wayland
