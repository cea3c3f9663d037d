// The message box's layout and picture with the layer's GDI (FreeType text into a DIB, the icon
// and the button drawn into the same pixels), shown on a back end's box surface and run until
// Enter, Space or Escape is released, OK is clicked or the box is closed.
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/message_box_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace user32 {
namespace {

// Sizes at 96 dpi; scaled to the back end's.
constexpr int MARGIN = 14;
constexpr int ICON_SIZE = 32;
constexpr int ICON_GAP = 14;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;
constexpr int MIN_WIDTH = 220;
constexpr int FONT_POINTS = 9; // the size of Windows' message font

// A piece of the caller's text, neither copied nor null-terminated. The text must therefore
// outlive the Dialog, which holds because runMessageBox returns only after its box is finished.
struct Line {
    const char* start;
    int length;
};

// The whole state of one box, on the stack of runMessageBox. measure fills in the resolution, font
// and lines, layOut derives the positions from them, and prepareImage creates the pixels at the
// resulting size, so they must run in that order. The input callbacks get its address as their
// context and change only the flags at the end, which the loop in runMessageBox reads.
struct Dialog {
    int dpi = 96;
    HDC dc = nullptr;
    HFONT font = nullptr;
    // What the DC held before; release selects it back so that the box's own font can be deleted.
    HGDIOBJ previousFont = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    // The bitmap's own memory, four bytes per pixel with the top row first; it goes away with the
    // bitmap.
    uint8_t* bits = nullptr;
    // The window system's font where GDI found no face (no fonts fontconfig knows of).
    bool windowSystemFont = false;
    backend::BoxFont systemFont;

    std::vector<Line> lines;
    int lineHeight = 15;
    int textWidth = 0;
    int width = 0, height = 0;
    int iconX = 0, iconY = 0;
    int textX = 0, textY = 0;
    RECT button = {};

    uint32_t pressedKey = 0; // an accepting key whose press the box saw
    // The button went down on OK and is not yet up; it stays true while the pointer strays off OK.
    bool buttonHeld = false;
    bool pointerOverButton = false;
    bool done = false;
    // Starts true so that the first pass of the loop draws the box.
    bool dirty = true;

    int scaled(int value) const { return MulDiv(value, dpi, 96); }
};

// Wrapping, layout and centring all measure through here, so they agree on the font in use. With
// neither font working, a character counts as 6 pixels at 96 dpi.
int textWidthOf(const Dialog& box, const char* text, int length) {
    if (box.windowSystemFont)
        return box.systemFont.width(box.systemFont.context, text, length);
    SIZE size = {};
    if (box.dc && GetTextExtentPoint32A(box.dc, text, length, &size))
        return static_cast<int>(size.cx);
    return box.scaled(6) * length;
}

void drawText(Dialog& box, int x, int y, const char* text, int length, COLORREF color) {
    // This font draws straight into the pixels and needs their size and stride; GDI reaches the
    // same pixels through the bitmap selected into the DC. Either way prepareImage must have
    // succeeded first.
    if (box.windowSystemFont) {
        box.systemFont.draw(box.systemFont.context, box.bits, box.width, box.height, box.width * 4,
                            x, y, text, length, color);
        return;
    }
    SetTextColor(box.dc, color);
    TextOutA(box.dc, x, y, text, length);
}

// Breaks one line of the text into lines no wider than `limit`, at spaces as MessageBoxA does,
// inside a word only when the word alone is wider.
void wrap(Dialog& box, const char* start, int length, int limit) {
    for (;;) {
        // An empty line is stored too, so that blank lines in the text keep their height.
        if (length == 0 || textWidthOf(box, start, length) <= limit) {
            box.lines.push_back(Line{start, length});
            return;
        }
        // Starts at 1 so that each round consumes something even if a single character is wider
        // than the limit. The binary search then finds the longest prefix that fits, relying on
        // widths that do not shrink as the text grows.
        int fits = 1;
        for (int low = 1, high = length; low <= high;) {
            const int middle = low + (high - low) / 2;
            if (textWidthOf(box, start, middle) <= limit) {
                fits = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        // Steps back to the last space at or before the limit. For "hello world" with 7 characters
        // fitting, cut stops at 5 and next moves to 6, so "hello" is stored and "world" goes into
        // the next round.
        int cut = fits;
        while (cut > 0 && start[cut] != ' ')
            --cut;
        int next = cut;
        // No space to break at, so the word itself is split where the limit falls.
        if (cut == 0) {
            cut = next = fits;
        } else {
            while (cut > 0 && start[cut - 1] == ' ')
                --cut;
            while (next < length && start[next] == ' ')
                ++next;
        }
        box.lines.push_back(Line{start, cut});
        start += next;
        length -= next;
    }
}

void measure(Dialog& box, const backend::Backend* b, const char* text) {
    const int dpi = b->dpi();
    box.dpi = dpi > 0 ? dpi : 96; // a desktop that says nothing: Windows' own
    box.dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf = {};
    // A negative height asks for the character height rather than the cell height: 9 points at 96
    // dpi give -12, that is 12 pixels.
    lf.lfHeight = -MulDiv(FONT_POINTS, box.dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    box.font = CreateFontIndirectA(&lf);
    if (box.dc && box.font)
        box.previousFont = SelectObject(box.dc, box.font);
    TEXTMETRICA metrics = {};
    if (box.dc && box.font && GetTextMetricsA(box.dc, &metrics)) {
        box.lineHeight = static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading);
    } else if (b->boxFont && b->boxFont(-lf.lfHeight, &box.systemFont)) {
        // Text the user can read all the same, in whatever face the window system has.
        box.windowSystemFont = true;
        box.lineHeight = box.systemFont.ascent + box.systemFont.descent;
    } else {
        // No font at all: a plain line spacing, so that the layout still works out.
        box.lineHeight = box.scaled(15);
    }
    int screenWidth = 0, screenHeight = 0;
    if (!b->screenSize(&screenWidth, &screenHeight))
        screenWidth = box.scaled(800);
    // No wider than about three quarters of the primary screen.
    const int chrome = box.scaled(MARGIN + ICON_SIZE + ICON_GAP + MARGIN);
    // At 96 dpi the chrome is 14 + 32 + 14 + 14 = 74, so a screen 1920 wide leaves 1440 - 74 =
    // 1366 for text. The minimum width keeps the limit positive on a tiny screen.
    const int limit = std::max(box.scaled(MIN_WIDTH) - chrome, screenWidth * 3 / 4 - chrome);
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, '\n');
        const int length = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        // Drops the carriage return of a CR LF pair, which would otherwise be measured and drawn
        // as a character.
        const int shown = length > 0 && p[length - 1] == '\r' ? length - 1 : length;
        wrap(box, p, shown, limit);
        if (!end)
            break;
        p = end + 1;
    }
    for (const Line& line : box.lines)
        box.textWidth = std::max(box.textWidth, textWidthOf(box, line.start, line.length));
}

void layOut(Dialog& box) {
    const int margin = box.scaled(MARGIN), icon = box.scaled(ICON_SIZE);
    const int buttonWidth = box.scaled(BUTTON_WIDTH), buttonHeight = box.scaled(BUTTON_HEIGHT);
    const long textHeight = static_cast<long>(box.lines.size()) * box.lineHeight;
    // At least as tall as the icon, and capped so that a very long text cannot ask for an enormous
    // bitmap; render leaves out the lines that start below the picture.
    const int bodyHeight =
        static_cast<int>(std::min<long>(std::max<long>(icon, textHeight), 16000));
    box.width = std::max(box.scaled(MIN_WIDTH),
                         margin + icon + box.scaled(ICON_GAP) + box.textWidth + margin);
    box.height = margin + bodyHeight + margin + buttonHeight + margin;
    box.iconX = margin;
    box.iconY = margin + (bodyHeight - icon) / 2;
    box.textX = margin + icon + box.scaled(ICON_GAP);
    box.textY = margin + std::max(0, (bodyHeight - static_cast<int>(textHeight)) / 2);
    box.button.left = (box.width - buttonWidth) / 2;
    box.button.top = box.height - margin - buttonHeight;
    box.button.right = box.button.left + buttonWidth;
    box.button.bottom = box.button.top + buttonHeight;
}

bool prepareImage(Dialog& box) {
    if (!box.dc)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = box.width;
    info.bmiHeader.biHeight = -box.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    box.bitmap = CreateDIBSection(box.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!box.bitmap || !bits)
        return false;
    box.bits = static_cast<uint8_t*>(bits);
    // From here on TextOutA writes into the same memory as pixel().
    box.previousBitmap = SelectObject(box.dc, box.bitmap);
    return true;
}

void pixel(Dialog& box, int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= box.width || y >= box.height)
        return;
    // Bytes go blue, green, red, unused, as a 32-bit BI_RGB bitmap stores them.
    uint8_t* p = box.bits + (static_cast<size_t>(y) * box.width + x) * 4;
    p[0] = GetBValue(color);
    p[1] = GetGValue(color);
    p[2] = GetRValue(color);
    p[3] = 0;
}

// The right and bottom edges are exclusive, and the loops are clipped to the picture.
void fill(Dialog& box, int left, int top, int right, int bottom, COLORREF color) {
    for (int y = std::max(top, 0); y < std::min(bottom, box.height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, box.width); ++x)
            pixel(box, x, y, color);
}

// The error icon: a red disc with a white cross.
void drawIcon(Dialog& box) {
    const int icon = box.scaled(ICON_SIZE);
    const double r = icon / 2.0, cx = box.iconX + r, cy = box.iconY + r;
    const double arm = box.scaled(7), half = box.scaled(4) / 2.0;
    for (int y = box.iconY; y < box.iconY + icon; ++y)
        for (int x = box.iconX; x < box.iconX + icon; ++x) {
            // Measured from the pixel's centre. |dx - dy| is the square root of 2 times the
            // distance from a diagonal, which is why the cross test below scales its half width by
            // the same factor.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy > r * r)
                continue;
            // Distance from the two diagonals, within the arms' length.
            const bool cross = std::fabs(dx) <= arm + half && std::fabs(dy) <= arm + half &&
                               (std::fabs(dx - dy) <= half * std::sqrt(2.0) ||
                                std::fabs(dx + dy) <= half * std::sqrt(2.0));
            pixel(box, x, y, cross ? RGB(255, 255, 255) : RGB(210, 40, 40));
        }
}

void render(Dialog& box) {
    const bool sunken = box.buttonHeld && box.pointerOverButton;
    const RECT& b = box.button;
    fill(box, 0, 0, box.width, box.height, RGB(240, 240, 240));
    fill(box, b.left, b.top, b.right, b.bottom, RGB(120, 120, 120)); // the edge
    // One pixel smaller on each side, which leaves the first fill visible as the edge.
    fill(box, b.left + 1, b.top + 1, b.right - 1, b.bottom - 1,
         sunken ? RGB(110, 110, 110) : RGB(225, 225, 225));
    drawIcon(box);
    SetBkMode(box.dc, TRANSPARENT);
    int y = box.textY;
    for (const Line& line : box.lines) {
        if (y >= box.height)
            break;
        drawText(box, box.textX, y, line.start, line.length, RGB(0, 0, 0));
        y += box.lineHeight;
    }
    const char label[] = "OK";
    const int offset = sunken ? 1 : 0;
    drawText(box, b.left + (b.right - b.left - textWidthOf(box, label, 2)) / 2 + offset,
             b.top + (b.bottom - b.top - box.lineHeight) / 2 + offset, label, 2,
             sunken ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // GDI may still hold drawing calls back; they must reach the bitmap before its bytes are
    // presented.
    GdiFlush();
}

bool overButton(const Dialog& box, int x, int y) {
    return x >= box.button.left && x < box.button.right && y >= box.button.top &&
           y < box.button.bottom;
}

// Only the latest accepting press counts: with Enter down, then Space down, releasing Enter does
// nothing and releasing Space ends the box.
void onKey(void* context, uint32_t virtualKey, bool down) {
    auto& box = *static_cast<Dialog*>(context);
    if (virtualKey != VK_RETURN && virtualKey != VK_SPACE && virtualKey != VK_ESCAPE)
        return;
    // The release of a press the box saw: a key still held from before it opened does not end
    // it.
    if (down)
        box.pressedKey = virtualKey;
    else if (box.pressedKey == virtualKey)
        box.done = true;
}

void onButton(void* context, int x, int y, bool down) {
    auto& box = *static_cast<Dialog*>(context);
    const bool over = overButton(box, x, y);
    if (down) {
        // A press elsewhere does not arm the button, so sliding onto OK and letting go there does
        // not end the box. Sliding off OK before the release cancels the click.
        box.buttonHeld = over;
    } else {
        if (box.buttonHeld && over)
            box.done = true;
        box.buttonHeld = false;
    }
    box.pointerOverButton = over;
    box.dirty = true;
}

void onMotion(void* context, int x, int y, bool) {
    auto& box = *static_cast<Dialog*>(context);
    const bool over = overButton(box, x, y);
    // The picture depends on the pointer only while the button is held, so other movement needs no
    // redraw.
    if (box.buttonHeld && over != box.pointerOverButton)
        box.dirty = true;
    box.pointerOverButton = over;
}

void onClose(void* context) {
    static_cast<Dialog*>(context)->done = true;
}

// An object still selected into a DC cannot be deleted, so the old ones go back first. The null
// checks matter because this also runs after a setup that failed halfway.
void release(Dialog& box) {
    if (box.dc) {
        if (box.previousBitmap)
            SelectObject(box.dc, box.previousBitmap);
        if (box.previousFont)
            SelectObject(box.dc, box.previousFont);
        DeleteDC(box.dc);
    }
    if (box.bitmap)
        DeleteObject(box.bitmap);
    if (box.font)
        DeleteObject(box.font);
}

} // namespace

void runMessageBox(const backend::Backend* b, backend::Surface* owner, const char* text,
                   const char* caption) {
    Dialog box;
    measure(box, b, text);
    layOut(box);
    // If the image or the surface cannot be made, the function returns without showing a box;
    // MessageBoxA has already written the text to standard error.
    if (prepareImage(box)) {
        backend::BoxInput input;
        input.context = &box;
        input.key = onKey;
        input.button = onButton;
        input.motion = onMotion;
        input.close = onClose;
        if (backend::Surface* surface =
                b->createBoxSurface(owner, caption, box.width, box.height, input)) {
            while (!box.done) {
                if (box.dirty) {
                    render(box);
                    b->presentPixels(surface, box.bits, box.width, box.height, box.width * 4);
                    box.dirty = false;
                }
                b->pump();
                // The flags are tested again after pumping: waiting with the box already done, or
                // with a redraw due, would block until some further event.
                if (!box.done && !box.dirty && !b->wait())
                    break; // the connection is gone
            }
            // The surface was given the address of `box` as its input context, so it goes while
            // `box` is still alive.
            b->destroySurface(surface);
        }
    }
    release(box);
}

} // namespace user32
