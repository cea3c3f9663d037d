/*
 * Reads, writes and measures RGB pictures so that tests can judge what the demo drew. Pixels come
 * in through readPpm, go out through savePng, and are examined in between by helpers that reduce a
 * picture to a count, a rectangle, a list of text lines or a sentence saying what is wrong. Those
 * scans go through Image::at, which tolerates coordinates outside the picture, and compare colours
 * channel by channel with a tolerance. No state is kept between calls.
 */
#include "tests/support/image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace test_support {

// Width, height and offsets in the X geometry style, such as 1366x768+0+0; a negative offset keeps
// its sign after the plus, as in +-5.
std::string toString(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
           "+" + std::to_string(r.y);
}

// Outside the picture the result is a default Rgb, so callers may probe edges or pass ranges that
// overshoot without checking bounds first.
Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    // Rows follow each other without padding, three bytes a pixel: in a picture 100 wide, (2, 1)
    // starts at byte (100 + 2) * 3 = 306.
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Clips the rectangle to the picture. On a 100x100 image, x -5 with width 20 keeps columns 0 to
// 14, so the result is 15 wide and its column 0 is not the requested left edge. Without any
// overlap the result is empty.
Image Image::crop(const Rect& r) const {
    Image out;
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
    if (x1 <= x0 || y1 <= y0)
        return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = y0; y < y1; ++y)
        std::memcpy(&out.rgb[static_cast<size_t>(y - y0) * out.width * 3],
                    &rgb[(static_cast<size_t>(y) * width + x0) * 3],
                    static_cast<size_t>(out.width) * 3);
    return out;
}

int Image::countNear(Rgb c, int tolerance) const {
    int count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (std::abs(rgb[i] - c.r) <= tolerance && std::abs(rgb[i + 1] - c.g) <= tolerance &&
            std::abs(rgb[i + 2] - c.b) <= tolerance)
            ++count;
    return count;
}

namespace {

// Most significant byte first, as PNG requires: 1366 (0x556) becomes 00 00 05 56.
void putBigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type as well; `type` must hold
// at least four characters.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

} // namespace

Image readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Exactly one whitespace byte separates the header from the pixels. Left unread, it would
    // shift every channel by one.
    in.get();
    Image image;
    if (!in || magic != "P6" || width <= 0 || height <= 0 || maximum != 255)
        return image;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
                 static_cast<std::streamsize>(image.rgb.size())))
        return Image{};
    // The size is set only once all pixels have been read, so a bad header or a short file yields
    // an empty image.
    image.width = width;
    image.height = height;
    return image;
}

bool Image::savePng(const std::string& path) const {
    if (empty())
        return false;
    // Each row is preceded by its filter type (0, none).
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = &rgb[static_cast<size_t>(y) * width * 3];
        raw.insert(raw.end(), row, row + static_cast<size_t>(width) * 3);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, raw.data(),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    // compress2 has replaced the upper bound in `size` with the real length; the unused tail must
    // not get into the IDAT chunk.
    compressed.resize(size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", "");

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports data that failed to flush.
    return std::fclose(file) == 0 && ok;
}

// Returns an empty string when the picture fits, otherwise the first mismatch found, ready for a
// test's failure message.
std::string frameFit(const Image& image) {
    const int w = image.width, h = image.height;
    if (image.empty())
        return "no image";
    // The lambda hides the function of the same name, hence the qualified call.
    const auto near = [](Rgb a, Rgb b) { return test_support::near(a, b, 12); };
    // The overlay text sits at the top left; every other stretch of edge is the scene's.
    for (int y = 0; y < h; ++y)
        if (!near(image.at(w - 1, y), SCENE_BLUE))
            return "right edge not the scene at y " + std::to_string(y);
    for (int x = w / 2; x < w; ++x)
        if (!near(image.at(x, 0), SCENE_BLUE))
            return "top edge not the scene at x " + std::to_string(x);
    for (int x = 0; x < w; ++x)
        if (!near(image.at(x, h - 1), SCENE_BLUE))
            return "bottom edge not the scene at x " + std::to_string(x);
    // The cube's extent: the columns and rows with a tenth of the other side white, so that a
    // pointer a compositor draws into the picture does not count.
    std::vector<int> columns(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (near(image.at(x, y), CUBE_WHITE)) {
                ++columns[static_cast<size_t>(x)];
                ++rows[static_cast<size_t>(y)];
            }
    int left = w, right = -1, top = h, bottom = -1;
    // A column is measured against the height and a row against the width: at 1366x768 a column
    // needs 76 white pixels, a row 136.
    for (int x = 0; x < w; ++x)
        if (columns[static_cast<size_t>(x)] >= h / 10) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < h; ++y)
        if (rows[static_cast<size_t>(y)] >= w / 10) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0 || bottom < 0)
        return "no cube";
    // Doubling keeps half pixels in whole numbers. With w = 100, columns 40..59 give 0, and 43..62
    // give 6, three pixels off, which exceeds the limit of 4 (two pixels).
    const int dx = (left + right + 1) - w, dy = (top + bottom + 1) - h; // twice the offset
    if (std::abs(dx) > 4 || std::abs(dy) > 4)
        return "cube off centre by " + std::to_string(dx / 2) + ", " + std::to_string(dy / 2);
    return "";
}

std::string screenshotDirectory() {
    const char* env = getenv("QUORVANE_SCREENSHOT_DIR");
    std::string dir = env && *env ? env : QUORVANE_SCREENSHOT_DIR_DEFAULT;
    // Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the empty
    // path before a leading slash, and mkdir failing on a directory that exists is ignored.
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    return dir;
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The low limit on blue is what keeps white out.
bool isYellow(Rgb c) {
    return c.r > 160 && c.g > 160 && c.b < 120;
}

// The range is half open and spans gaps: matches at 3, 4 and 9 give {3, 10}. Without a match both
// ends are -1.
std::pair<int, int> pixelRun(const Image& image, int left, int right, int y,
                             const std::function<bool(Rgb)>& matches) {
    std::pair<int, int> run{-1, -1};
    for (int x = left; x < right; ++x)
        if (matches(image.at(x, y))) {
            if (run.first < 0)
                run.first = x;
            run.second = x + 1;
        }
    return run;
}

// Pictures of different sizes count as differing in every pixel of the larger one, so a size
// change is not mistaken for a small difference.
int differingPixels(const Image& a, const Image& b, int tolerance) {
    if (a.width != b.width || a.height != b.height)
        return std::max(a.width * a.height, b.width * b.height);
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            count += !near(a.at(x, y), b.at(x, y), tolerance);
    return count;
}

Rect sceneOnScreen(const Image& screen) {
    std::vector<int> columns(static_cast<size_t>(std::max(screen.width, 0))),
        rows(static_cast<size_t>(std::max(screen.height, 0)));
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (near(screen.at(x, y), SCENE_BLUE, 12)) {
                ++columns[static_cast<size_t>(x)];
                ++rows[static_cast<size_t>(y)];
            }
    // Stray blue pixels elsewhere on the screen stay below this count. Only the outermost columns
    // and rows that reach it matter, so the cube may interrupt the blue in between.
    const int least = 100;
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < screen.width; ++x)
        if (columns[static_cast<size_t>(x)] >= least) {
            left = left < 0 ? x : left;
            right = x;
        }
    for (int y = 0; y < screen.height; ++y)
        if (rows[static_cast<size_t>(y)] >= least) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    if (left < 0 || top < 0)
        return {};
    // Both ends are inclusive, hence the 1: columns 10..109 are 100 wide.
    return {left, top, right - left + 1, bottom - top + 1};
}

// Groups consecutive rows containing yellow into one line. Yellow in rows 3..9 and 14..20 gives
// two lines; a single row without any is enough to split them.
std::vector<TextLine> textLines(const Image& area) {
    std::vector<TextLine> lines;
    bool inLine = false;
    for (int y = 0; y < area.height; ++y) {
        const auto run = pixelRun(area, 0, area.width, y, isYellow);
        if (run.first < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.push_back({y, y, run.first, run.second - 1});
        inLine = true;
        lines.back().bottom = y;
        // Each row can only widen the line, so its sides end up at the extremes of all its rows.
        lines.back().left = std::min(lines.back().left, run.first);
        lines.back().right = std::max(lines.back().right, run.second - 1);
    }
    return lines;
}

// Columns come before rows, both inclusive, as in "1 lines: [4..80 x 3..9]".
std::string describe(const std::vector<TextLine>& lines) {
    std::string text = std::to_string(lines.size()) + " lines:";
    for (const TextLine& l : lines)
        text += " [" + std::to_string(l.left) + ".." + std::to_string(l.right) + " x " +
                std::to_string(l.top) + ".." + std::to_string(l.bottom) + "]";
    return text;
}

} // namespace test_support
