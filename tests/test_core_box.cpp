// The error box's layout, picture and input, in-process on the null back end: its size from the
// minimum width, the message font's lines and the desktop's resolution, the text wrapped to
// three quarters of the screen, the button and the icon where the layout puts them, and the
// keys and clicks that end it. test_message_box shows the same box on a real X server.
#include "tests/support/core_rules.h"

#include <cstring>
#include <fstream>

using namespace core_rules;

namespace {

const uint32_t BACKGROUND = 0xF0F0F0, BUTTON_EDGE = 0x787878, ICON_RED = 0xD22828, WHITE = 0xFFFFFF;

uint32_t pixelAt(const nb::BoxRecord& box, int x, int y) {
    if (x < 0 || y < 0 || x >= box.width || y >= box.height)
        return 0xFFFFFFFFu;
    return box.pixels[size_t(y) * size_t(box.width) + size_t(x)];
}

// The height of one line of the box's font (Arial, 9 points) at this resolution, as GDI
// measures it.
int lineHeightAt(int dpi) {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf = {};
    lf.lfHeight = -MulDiv(9, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
    return int(metrics.tmHeight + metrics.tmExternalLeading);
}

// The box's picture as a PNG-convertible file, for a person to look at (QUORVANE_BOX_PICTURES).
void keepPicture(const nb::BoxRecord& box, const std::string& name) {
    const char* dir = std::getenv("QUORVANE_BOX_PICTURES");
    if (!dir || !*dir)
        return;
    std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
    out << "P6\n" << box.width << " " << box.height << "\n255\n";
    for (uint32_t p : box.pixels) {
        const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(rgb, 3);
    }
}

const char* const LONG_TEXT =
    "Required extension not supported: GL_EXT_framebuffer_object. The driver offers no "
    "framebuffer objects, so the demo cannot render its offscreen image and stops here before "
    "it shows its window.";

} // namespace

// Each row: the desktop's resolution and screen, the text, and the box's size by the layout's
// rules (sizes at 96 dpi scaled by dpi / 96: margins 14, icon 32 with a gap of 14, button 80 x 26,
// at least 220 wide, text no wider than three quarters of the screen).
struct BoxCase {
    const char* name;
    int dpi, screenWidth;
    const char* text;
    int lines; // how many lines the text is laid out in
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxLayout : public CoreRules, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxLayout, SizeButtonAndIconFollowTheRules) {
    const BoxCase& c = GetParam();
    nb::setScreen(c.screenWidth, 800, c.dpi);
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, c.text, "Error", MB_OK | MB_ICONERROR));
    const nb::BoxRecord box = nb::lastBox();
    keepPicture(box, c.name);
    ASSERT_TRUE(box.shown);
    EXPECT_FALSE(box.open) << "nothing can come without a window system: the box ends";
    EXPECT_FALSE(box.owned);
    EXPECT_EQ("Error", box.caption);
    ASSERT_GE(box.presents, 1);
    ASSERT_EQ(size_t(box.width) * size_t(box.height), box.pixels.size());

    auto scaled = [&](int value) { return MulDiv(value, c.dpi, 96); };
    const int margin = scaled(14), icon = scaled(32);
    const int body = std::max(icon, c.lines * lineHeightAt(c.dpi));
    EXPECT_EQ(margin + body + margin + scaled(26) + margin, box.height)
        << c.lines << " lines of " << lineHeightAt(c.dpi) << " pixels";
    EXPECT_GE(box.width, scaled(220));
    EXPECT_LE(box.width - 2 * margin - icon - scaled(14),
              std::max(scaled(220), c.screenWidth * 3 / 4))
        << "the text no wider than three quarters of the screen";

    // The button: centred, one margin above the bottom, its edge one pixel wide.
    const int left = (box.width - scaled(80)) / 2, top = box.height - margin - scaled(26);
    const int right = left + scaled(80) - 1, bottom = top + scaled(26) - 1;
    EXPECT_EQ(BUTTON_EDGE, pixelAt(box, left, top));
    EXPECT_EQ(BUTTON_EDGE, pixelAt(box, right, bottom));
    EXPECT_EQ(BACKGROUND, pixelAt(box, left - 1, top));
    EXPECT_EQ(BACKGROUND, pixelAt(box, right + 1, bottom + 1));
    // The icon: a red disc with a white cross, one margin in, centred on the text's height.
    const int iconX = margin, iconY = margin + (body - icon) / 2;
    EXPECT_EQ(WHITE, pixelAt(box, iconX + icon / 2, iconY + icon / 2)) << "the cross's centre";
    EXPECT_EQ(ICON_RED, pixelAt(box, iconX + icon / 2, iconY + scaled(3)));
    EXPECT_EQ(BACKGROUND, pixelAt(box, iconX - 1, iconY + icon / 2));
    // Some text, dark, right of the icon.
    int dark = 0;
    for (int y = 0; y < box.height; ++y)
        for (int x = iconX + icon + scaled(14); x < box.width; ++x)
            dark += (pixelAt(box, x, y) & 0xFF) < 0x60 && y < top;
    EXPECT_GT(dark, 20 * c.lines) << "the text is drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Core, BoxLayout,
    ::testing::Values(BoxCase{"AShortTextGetsTheMinimumWidth", 96, 1280, "No.", 1},
                      BoxCase{"EverySizeScalesWithTheResolution", 192, 1280, "No.", 1},
                      BoxCase{"LineBreaksInTheTextAreKept", 96, 1280, "one\ntwo\r\nthree", 3},
                      BoxCase{"AWideScreenTakesALongTextOnOneLine", 96, 1920, LONG_TEXT, 1},
                      BoxCase{"ANarrowScreenWrapsItAtSpaces", 96, 640, LONG_TEXT, 3},
                      BoxCase{"TheWrapScalesToo", 192, 1280, LONG_TEXT, 3}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST_F(CoreRules, AWordWiderThanTheLimitIsBrokenInside) {
    nb::setScreen(640, 480, 96);
    const std::string word(300, 'W');
    MessageBoxA(nullptr, word.c_str(), "Error", MB_OK);
    const nb::BoxRecord box = nb::lastBox();
    EXPECT_LE(box.width, 640 * 3 / 4);
    const int lines = (box.height - 14 - 14 - 26 - 14) / lineHeightAt(96);
    EXPECT_GE(lines, 4) << "300 W's at some 9 pixels each, in lines of at most 406";
}

TEST_F(CoreRules, AWindowsBoxIsItsChild) {
    HWND hWnd = shown();
    MessageBoxA(hWnd, "Owned.", "Error", MB_OK);
    EXPECT_TRUE(nb::lastBox().owned);
}

// Each row: the box's input, injected before it opens, and how many injected events are left
// when it has ended (the box stops reading at the one that ends it).
struct BoxInputCase {
    const char* name;
    std::vector<std::function<void()>> events;
    int left;
};
void PrintTo(const BoxInputCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxInput : public CoreRules, public ::testing::WithParamInterface<BoxInputCase> {};

TEST_P(BoxInput, EndsTheBoxAtTheRightEvent) {
    for (const auto& inject : GetParam().events)
        inject();
    nb::injectBoxKey(VK_ESCAPE, true); // a spare ending
    nb::injectBoxKey(VK_ESCAPE, false);
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "Press a key.", "Error", MB_OK));
    EXPECT_EQ(GetParam().left, nb::pendingEvents());
    EXPECT_FALSE(nb::lastBox().open);
}

// At 96 dpi the short box is 220 x 100 and its button spans 70..149 x 60..85.
INSTANTIATE_TEST_SUITE_P(
    Core, BoxInput,
    ::testing::Values(
        BoxInputCase{
            "EnterReleasedAfterItsPress",
            {[] { nb::injectBoxKey(VK_RETURN, true); }, [] { nb::injectBoxKey(VK_RETURN, false); }},
            2},
        BoxInputCase{
            "SpaceToo",
            {[] { nb::injectBoxKey(VK_SPACE, true); }, [] { nb::injectBoxKey(VK_SPACE, false); }},
            2},
        BoxInputCase{
            "AReleaseWithoutItsPressDoesNot", {[] { nb::injectBoxKey(VK_RETURN, false); }}, 0},
        BoxInputCase{"OtherKeysDoNot",
                     {[] { nb::injectBoxKey('A', true); }, [] { nb::injectBoxKey('A', false); }},
                     0},
        BoxInputCase{"AClickOnOk", {[] { nb::injectBoxClick(100, 70); }}, 2},
        BoxInputCase{"AClickBesideItDoesNot", {[] { nb::injectBoxClick(60, 70); }}, 0},
        BoxInputCase{"TheCloseBox", {[] { nb::injectBoxClose(); }}, 2}),
    [](const ::testing::TestParamInfo<BoxInputCase>& info) { return info.param.name; });

// While the box is up only its own events are read; the window's wait for the program's loop.
TEST_F(CoreRules, TheWindowsInputWaitsForTheBoxToEnd) {
    HWND hWnd = shown();
    nb::injectKey(hWnd, {'A', 'a', true});
    nb::injectBoxKey(VK_RETURN, true);
    nb::injectBoxKey(VK_RETURN, false);
    MessageBoxA(hWnd, "Wait.", "Error", MB_OK);
    EXPECT_EQ(1, nb::pendingEvents());
    MSG msg = {};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), msg.message);
}
