// GDI objects of the Linux layer: fonts on FreeType, DIB sections in plain memory, solid
// brushes. Shared by gdi32_font_freetype.cpp, gdi32_dib.cpp and gdi32_dc.cpp; the window module
// includes it for releaseSelections.
#pragma once

#include "platform/linux/backend.h"
#include "platform/linux/core/dc_internal.h"

#include <cstdint>
#include <memory>

typedef struct FT_FaceRec_* FT_Face;

namespace gdi {

enum class ObjectType { Font, Bitmap, Brush };

// The common head of every object an HGDIOBJ points at.
struct Object {
    explicit Object(ObjectType t, bool isStock = false) : type(t), stock(isStock) {}
    virtual ~Object() = default;
    ObjectType type;
    bool stock;         // never freed; DeleteObject succeeds without doing anything
    int selections = 0; // device contexts it is selected into
};

struct GlyphImages;

struct Font : Object {
    Font(); // out of line, like the destructor: GlyphImages is complete only there
    ~Font() override;
    FT_Face face = nullptr; // null only for a stock font that could not be realised
    char family[128] = {};
    int ppem = 0;          // the em height FreeType renders at
    int32_t loadFlags = 0; // FT_LOAD_* for measuring and drawing alike
    TEXTMETRICA metrics = {};
    int advances[256] = {};              // whole-pixel advance of each ANSI byte
    std::unique_ptr<GlyphImages> images; // rendered ahead (the start-up font); null otherwise
};

struct Bitmap : Object {
    Bitmap() : Object(ObjectType::Bitmap) {}
    ~Bitmap() override;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 4;
    int stride = 0;      // bytes per row, rows padded to 32 bits
    bool topDown = true; // biHeight < 0
    uint8_t* bits = nullptr;
    uint8_t* row(int y) const { return bits + (topDown ? y : height - 1 - y) * int64_t(stride); }
};

struct Brush : Object {
    explicit Brush(COLORREF c, bool isStock, bool isHollow = false)
        : Object(ObjectType::Brush, isStock), color(c), hollow(isHollow) {}
    COLORREF color;
    bool hollow; // NULL_BRUSH paints nothing
};

// (The preparation's start, and parseXftDpi, are declared in backend.h: the back ends call them.)
// A thread pinned itself to these processors (bit i: processor i): the preparation, while it
// still runs, moves to the other processors it may use, so that the pinned thread never waits
// for its processor behind it. Nothing happens when no other processor is left.
void keepFontPreparationOff(DWORD_PTR pinned);
// How many fonts CreateFontIndirectA took from the preparation.
int preparedFontsTaken();

// Every live object, so that a stale or foreign handle is refused instead of followed.
void registerObject(Object* object);
void unregisterObject(Object* object);
Object* objectOf(HGDIOBJ handle);
// What the program still has to delete: objects other than stock ones, and memory contexts.
int liveObjectCount();
int memoryContextCount();
// The layer's shutdown: the memory contexts and the objects the program left are deleted; the
// stock objects and the font preparation stay.
void shutdown();

// What a context without an explicit selection has selected. The font is realised when first
// measured or drawn with (realiseDefaultFont; face stays null when fontconfig finds nothing).
Font* defaultFont();
void realiseDefaultFont();
Bitmap* defaultBitmap();      // the 1x1 bitmap of fresh memory contexts
Brush* stockBrush(int index); // null for indices that are not brushes

Font* selectedFont(HDC hdc);
// The bitmap drawing goes to; null for contexts without one (window and desktop contexts).
Bitmap* selectedBitmap(HDC hdc);

// A context goes away (DeleteDC, or ReleaseDC/DestroyWindow in the window module): its
// selections no longer hold their objects, so they may be deleted again.
void releaseSelections(HDC__* hdc);

// Fills the rectangle, clipped to the bitmap, with a 0x00BBGGRR colour.
void fillRect(Bitmap* bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom,
              COLORREF color);

// The Windows-1252 byte (the ANSI code page of the A functions) for a Unicode character; '?' for
// one the code page does not have, as Windows converts it.
unsigned char ansiOf(uint32_t unicode);

} // namespace gdi
