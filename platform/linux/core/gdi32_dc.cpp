// Memory device contexts, object selection and deletion, text state and device capabilities.
#include "platform/linux/backend.h"
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/seams_internal.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace gdi {
namespace {

// Tracks live GDI objects and memory contexts, and builds the handle calls on that record. A
// handle is looked up in the set of live objects before it is cast, so a deleted or foreign one is
// refused rather than read. Each selection raises a count in the object and each release lowers
// it, and DeleteObject refuses while the count is above zero. Both sets are allocated once and
// kept for the process, so they can still be used while other statics are destroyed.
std::unordered_set<void*>& liveObjects() {
    static auto* objects = new std::unordered_set<void*>;
    return *objects;
}

std::unordered_set<HDC>& memoryContexts() {
    static auto* contexts = new std::unordered_set<HDC>;
    return *contexts;
}

constexpr int DEFAULT_DPI = 96;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// A null or dead handle is passed over, so a slot whose object is already gone can still be
// released.
void unselect(HGDIOBJ handle) {
    if (Object* object = objectOf(handle))
        --object->selections;
}

} // namespace

void registerObject(Object* object) {
    // The key is the address of the Object base; a handle must therefore be made from an Object*,
    // as objectOf casts it straight back.
    liveObjects().insert(static_cast<void*>(object));
}
void unregisterObject(Object* object) {
    liveObjects().erase(static_cast<void*>(object));
}

Object* objectOf(HGDIOBJ handle) {
    if (!handle || !liveObjects().count(handle))
        return nullptr;
    return static_cast<Object*>(handle);
}

int liveObjectCount() {
    int count = 0;
    for (void* object : liveObjects())
        count += !static_cast<Object*>(object)->stock;
    return count;
}

int memoryContextCount() {
    return static_cast<int>(memoryContexts().size());
}

// Contexts go first, while the objects whose counts they lower still exist. Stock objects stay,
// since the functions that made them keep returning the same pointers.
void shutdown() {
    for (HDC dc : memoryContexts()) {
        releaseSelections(dc);
        delete dc;
    }
    memoryContexts().clear();
    // Collected first because unregisterObject erases from the set, which would invalidate the
    // iterator of a loop over it.
    std::vector<Object*> left;
    for (void* object : liveObjects())
        if (!static_cast<Object*>(object)->stock)
            left.push_back(static_cast<Object*>(object));
    for (Object* object : left) {
        unregisterObject(object);
        delete object;
    }
}

Font* selectedFont(HDC hdc) {
    if (!hdc)
        return nullptr;
    Object* object = objectOf(hdc->font);
    // A context whose font is gone draws with the default one; only a null context gives null.
    return object && object->type == ObjectType::Font ? static_cast<Font*>(object) : defaultFont();
}

Bitmap* selectedBitmap(HDC hdc) {
    if (!hdc || hdc->kind != HDC__::Kind::Memory)
        return nullptr;
    Object* object = objectOf(hdc->bitmap);
    // Unlike fonts, a missing bitmap has no fallback here: FillRect and TextOutA then fail.
    return object && object->type == ObjectType::Bitmap ? static_cast<Bitmap*>(object) : nullptr;
}

void releaseSelections(HDC__* hdc) {
    if (!hdc)
        return;
    unselect(hdc->font);
    unselect(hdc->bitmap);
    // Cleared so that a second release finds null and lowers no count twice.
    hdc->font = nullptr;
    hdc->bitmap = nullptr;
}

// Gives 0 when no usable entry is found. "Xft.dpi:\t96\nXft.dpi:\t143.6" gives 144: the later line
// wins and is rounded.
int parseXftDpi(const char* resources) {
    if (!resources)
        return 0;
    static const char NAME[] = "Xft.dpi";
    const size_t nameLength = sizeof NAME - 1;
    int dpi = 0;
    // Every line is "name:\tvalue"; a later entry overrides an earlier one, as in the database.
    for (const char* line = resources; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end)
            end = line + std::strlen(line);
        const char* p = line;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (size_t(end - p) > nameLength && std::strncmp(p, NAME, nameLength) == 0) {
            p += nameLength;
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            // The colon must follow the name, so a longer name such as "Xft.dpix" does not match.
            if (p < end && *p == ':') {
                char* parsed = nullptr;
                double value = std::strtod(p + 1, &parsed);
                while (parsed < end && std::isspace(static_cast<unsigned char>(*parsed)))
                    ++parsed;
                // strtod skips newlines too, so an empty value could pick up a number from the
                // next line; parsed would then lie past end and the entry is dropped. "96 dpi"
                // fails as well, stopping short of end.
                if (parsed != p + 1 && parsed == end && value >= 1.0 && value <= 10000.0)
                    dpi = int(std::lround(value));
            }
        }
        line = *end ? end + 1 : end;
    }
    return dpi;
}

} // namespace gdi

HDC WINAPI CreateCompatibleDC(HDC) {
    if (seams::faultActive(platform_testing::Fault::CreateCompatibleDC))
        return nullptr;
    HDC hdc = new (std::nothrow) HDC__;
    if (!hdc)
        return nullptr;
    hdc->kind = HDC__::Kind::Memory;
    hdc->font = static_cast<gdi::Object*>(gdi::defaultFont());
    hdc->bitmap = static_cast<gdi::Object*>(gdi::defaultBitmap());
    // Counted like any selection, to balance the releaseSelections in DeleteDC or shutdown.
    ++gdi::defaultFont()->selections;
    ++gdi::defaultBitmap()->selections;
    hdc->textColor = RGB(0, 0, 0);
    hdc->bkMode = OPAQUE;
    gdi::memoryContexts().insert(hdc);
    return hdc;
}

BOOL WINAPI DeleteDC(HDC hdc) {
    // Window and desktop contexts go back through ReleaseDC.
    if (!hdc || !gdi::memoryContexts().erase(hdc))
        return FALSE;
    gdi::releaseSelections(hdc);
    delete hdc;
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ handle) {
    gdi::Object* object = gdi::objectOf(handle);
    if (!hdc || !object)
        return nullptr;
    HGDIOBJ* slot = nullptr;
    HGDIOBJ previous = nullptr;
    switch (object->type) {
    case gdi::ObjectType::Font:
        slot = &hdc->font;
        // An empty or dead slot reports the default font, so the caller gets a handle it can
        // select again later.
        previous =
            gdi::objectOf(hdc->font) ? hdc->font : static_cast<gdi::Object*>(gdi::defaultFont());
        break;
    case gdi::ObjectType::Bitmap:
        // Only memory contexts hold bitmaps, and a bitmap lives in one context at a time.
        if (hdc->kind != HDC__::Kind::Memory)
            return nullptr;
        // Stock bitmaps are exempt, as every new memory context shares the default one. Selecting
        // a bitmap again where it already is passes too.
        if (!object->stock && object->selections > 0 && hdc->bitmap != handle)
            return nullptr;
        slot = &hdc->bitmap;
        previous = gdi::objectOf(hdc->bitmap) ? hdc->bitmap
                                              : static_cast<gdi::Object*>(gdi::defaultBitmap());
        break;
    case gdi::ObjectType::Brush:
        return nullptr; // nothing here paints with a selected brush
    }
    // Lowered before it is raised, so reselecting the same object goes from 1 to 0 and back to 1.
    gdi::unselect(*slot);
    *slot = handle;
    ++object->selections;
    return previous;
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
    gdi::Object* object = gdi::objectOf(handle);
    if (!object)
        return FALSE;
    // Reports success but keeps the object, which other contexts may have selected.
    if (object->stock)
        return TRUE;
    // The caller must first select something else into the context or delete the context.
    if (object->selections > 0)
        return FALSE;
    gdi::unregisterObject(object);
    delete object;
    return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int index) {
    if (index == gdi::SYSTEM_FONT || index == gdi::DEFAULT_GUI_FONT)
        return static_cast<gdi::Object*>(gdi::defaultFont());
    return static_cast<gdi::Object*>(gdi::stockBrush(index));
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    if (!hdc)
        return 0xFFFFFFFFu; // CLR_INVALID
    COLORREF previous = hdc->textColor;
    // The top byte is dropped, so a stored colour can never equal the failure value above:
    // 0x01123456 is kept as 0x00123456.
    hdc->textColor = color & 0x00FFFFFFu;
    return previous;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    if (!hdc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int previous = hdc->bkMode;
    hdc->bkMode = mode;
    return previous;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    if (!hdc)
        return 0;
    if (index == LOGPIXELSX || index == LOGPIXELSY) {
        // The first call may choose the back end; without one, or when it gives no positive value,
        // the answer is 96.
        const backend::Backend* b = backend::current();
        int dpi = b ? b->dpi() : 0;
        return dpi > 0 ? dpi : gdi::DEFAULT_DPI;
    }
    return 0;
}
