// DIB sections in plain process memory, solid brushes and FillRect.
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/seams_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace gdi {

// Creates bitmaps and stock brushes and fills rectangles in the bitmap a memory context holds. A
// bitmap owns its calloc'd pixels and frees them here, so the pointer CreateDIBSection hands out
// is good only until the bitmap is deleted. FillRect resolves both handles and leaves clipping and
// pixel layout to fillRect, which TextOutA also uses for its opaque background.
Bitmap::~Bitmap() {
    std::free(bits);
}

// A single pixel that new memory contexts start with, so that SelectObject has a previous bitmap
// to return.
Bitmap* defaultBitmap() {
    static Bitmap* bitmap = [] {
        Bitmap* b = new Bitmap;
        b->stock = true;
        b->width = b->height = 1;
        b->stride = 4;
        b->bits = static_cast<uint8_t*>(std::calloc(1, 4));
        registerObject(b);
        return b;
    }();
    return bitmap;
}

Brush* stockBrush(int index) {
    // WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH
    static Brush* brushes[6] = {};
    static const COLORREF colors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                       RGB(64, 64, 64), RGB(0, 0, 0)};
    if (index < 0 || index > 5)
        return nullptr;
    // Made on first request and kept, so an index gives the same handle each time. Index 5 has no
    // colour and becomes the hollow brush.
    if (!brushes[index]) {
        brushes[index] = index == 5 ? new Brush(0, true, true) : new Brush(colors[index], true);
        registerObject(brushes[index]);
    }
    return brushes[index];
}

void fillRect(Bitmap* bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom,
              COLORREF color) {
    // Right and bottom are exclusive. On a bitmap 4 pixels wide, left -2 and right 10 become 0 and
    // 4; a rectangle wholly outside ends up empty.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, bitmap->width);
    bottom = std::min<int64_t>(bottom, bitmap->height);
    if (left >= right || top >= bottom)
        return;
    // Bytes in memory order blue, green, red, zero: RGB(255, 0, 0) is stored as 0, 0, 255, 0. A
    // 24-bit bitmap takes the first three.
    const uint8_t pixel[4] = {uint8_t(GetBValue(color)), uint8_t(GetGValue(color)),
                              uint8_t(GetRValue(color)), 0};
    if (bitmap->bytesPerPixel == 4) {
        // Whole 32-bit pixels (rows are 32-bit aligned): a word store each, a memset for black,
        // instead of a copy per byte (the font atlas clears a quarter of a megabyte at start-up).
        uint32_t word;
        std::memcpy(&word, pixel, sizeof word);
        const size_t count = size_t(right - left);
        for (int64_t y = top; y < bottom; ++y) {
            uint8_t* p = bitmap->row(int(y)) + left * 4;
            if (word == 0)
                std::memset(p, 0, count * 4);
            else
                std::fill_n(reinterpret_cast<uint32_t*>(p), count, word);
        }
        return;
    }
    for (int64_t y = top; y < bottom; ++y) {
        uint8_t* p = bitmap->row(int(y)) + left * bitmap->bytesPerPixel;
        for (int64_t x = left; x < right; ++x, p += bitmap->bytesPerPixel)
            std::copy(pixel, pixel + bitmap->bytesPerPixel, p);
    }
}

} // namespace gdi

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD) {
    // Cleared before any check, so each failing return leaves the caller a null pointer.
    if (bits)
        *bits = nullptr;
    if (seams::faultActive(platform_testing::Fault::CreateDIBSection) || !info)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Palettes and file-mapped sections are not needed by anything we run.
    if (usage != DIB_RGB_COLORS || section || h.biSize < sizeof(BITMAPINFOHEADER) ||
        h.biPlanes != 1 || h.biCompression != BI_RGB || (h.biBitCount != 32 && h.biBitCount != 24))
        return nullptr;
    const int64_t width = h.biWidth;
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (width <= 0 || height <= 0)
        return nullptr;
    const int bytesPerPixel = h.biBitCount / 8;
    // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and get a stride of 16.
    const int64_t stride = (width * bytesPerPixel + 3) & ~int64_t(3);
    // Dividing keeps the test itself from overflowing and holds the whole image within INT32_MAX
    // bytes. The stride is at least 4 here, as the width is positive.
    if (stride > INT32_MAX || height > INT32_MAX / stride)
        return nullptr;

    void* memory = std::calloc(size_t(stride * height), 1);
    if (!memory)
        return nullptr;
    auto* bitmap = new (std::nothrow) gdi::Bitmap;
    if (!bitmap) {
        // No Bitmap owns the memory yet, so it must be freed by hand.
        std::free(memory);
        return nullptr;
    }
    bitmap->width = int(width);
    bitmap->height = int(height);
    bitmap->bytesPerPixel = bytesPerPixel;
    bitmap->stride = int(stride);
    bitmap->topDown = h.biHeight < 0;
    bitmap->bits = static_cast<uint8_t*>(memory);
    gdi::registerObject(bitmap);
    if (bits)
        *bits = memory;
    // Converted to Object* first, because that is the address registerObject stored.
    return reinterpret_cast<HBITMAP>(static_cast<gdi::Object*>(bitmap));
}

// Drawing is synchronous: nothing is ever batched.
BOOL WINAPI GdiFlush(void) {
    return TRUE;
}

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    gdi::Bitmap* bitmap = gdi::selectedBitmap(hdc);
    gdi::Object* object = gdi::objectOf(brush);
    if (!bitmap || !rect || !object || object->type != gdi::ObjectType::Brush)
        return 0;
    auto* b = static_cast<gdi::Brush*>(object);
    // A hollow brush paints nothing yet counts as success, as does a rectangle clipped away
    // entirely.
    if (!b->hollow)
        gdi::fillRect(bitmap, rect->left, rect->top, rect->right, rect->bottom, b->color);
    return 1;
}
