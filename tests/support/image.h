// Images for tests: screenshots as RGB, PNG and PPM files, the demo's colours and the comparisons
// the end-to-end tests make of its picture.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace test_support {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};
std::string toString(const Rect& rect); // "683x384+341+192"

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// An RGB image, rows top to bottom, 3 bytes a pixel.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    bool empty() const { return width <= 0 || height <= 0; }
    Rgb at(int x, int y) const;
    Image crop(const Rect& rect) const; // clipped to the image
    // Pixels within `tolerance` (per channel) of `colour`, over the whole image.
    int countNear(Rgb colour, int tolerance = 0) const;
    // Writes a PNG file; false when it cannot be written.
    bool savePng(const std::string& path) const;
};

// A binary PPM file ("P6 <width> <height> 255", then RGB rows), as grim writes; empty when the
// file is not one.
Image readPpm(const std::string& path);

// The demo's colours on the screen: the scene's clear colour (0.3, 0.5, 0.9; the red half-way
// value lands on 76 or 77 by the driver's rounding), the cube's front face lit straight on, and
// the same face turned 30 degrees away from the light.
const Rgb SCENE_BLUE{77, 128, 230};
const Rgb CUBE_WHITE{255, 255, 255};
const Rgb FACE_TURNED{122, 122, 122};

// Each channel within `tolerance` of the other colour's.
bool near(Rgb a, Rgb b, int tolerance);
// "(77,128,230)".
std::string describe(Rgb colour);
// The overlay's yellow text, also where scaling blends it with the scene around it.
bool isYellow(Rgb colour);

// First and one-past-last x of the pixels of row y within [left, right) that `matches` accepts;
// {-1, -1} when none does.
std::pair<int, int> pixelRun(const Image& image, int left, int right, int y,
                             const std::function<bool(Rgb)>& matches);

// Pixels of two images of one size that differ by more than `tolerance` in a channel; every
// pixel when the sizes differ.
int differingPixels(const Image& a, const Image& b, int tolerance = 8);

// Where the scene is on a screenshot: the rectangle of the rows and columns that hold a good
// part of the scene's colour (a stray pixel of it elsewhere does not count); empty when none do.
Rect sceneOnScreen(const Image& screen);

// Bands of rows of an area that hold the overlay's yellow ink, top to bottom: its lines of text.
struct TextLine {
    int top = 0, bottom = 0, left = 0, right = 0; // inclusive, in the area's coordinates
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
std::vector<TextLine> textLines(const Image& area);
std::string describe(const std::vector<TextLine>& lines);

// How the demo's frame fits an image of the window's client area: an empty string when it fills
// it exactly, otherwise what is wrong. The offscreen image is stretched over the viewport
// g_windowWidth x g_windowHeight, so with those globals equal to the real client size the scene
// reaches every edge and the cube sits in the middle; smaller globals leave black bands at the
// top and right, larger ones push the cube off centre, a window that shows no frame is black.
std::string frameFit(const Image& clientArea);

// Directory for screenshots: $QUORVANE_SCREENSHOT_DIR, else <build dir>/screenshots; created on
// first use.
std::string screenshotDirectory();

} // namespace test_support
