// Inputs of the fuzz targets kept as cases, replayed through the targets' own decoding
// (fuzz/*_input.h): the edge paths they reach, and every file of the seed corpora.
#include "fuzz/draw_text_input.h"
#include "fuzz/window_messages_input.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using fuzz_input::Message;
using fuzz_input::Route;

// Gives each message one fixed-size record, record i starting at byte i * MESSAGE_RECORD_SIZE. The
// buffer gets its full size first because encodeMessage writes in place through a pointer and
// cannot grow it. An empty list encodes to an empty vector.
std::vector<uint8_t> encode(const std::vector<Message>& messages) {
    std::vector<uint8_t> bytes(messages.size() * fuzz_input::MESSAGE_RECORD_SIZE);
    for (size_t i = 0; i < messages.size(); ++i)
        fuzz_input::encodeMessage(messages[i], &bytes[i * fuzz_input::MESSAGE_RECORD_SIZE], true);
    return bytes;
}

// Reads every entry whose name does not begin with a dot, whole, one byte vector per entry. The
// order is whatever readdir yields, so callers must not rely on it. A directory that cannot be
// opened gives an empty list rather than an error, which is why both corpus tests assert that the
// result is not empty.
std::vector<std::vector<uint8_t>> filesIn(const std::string& directory) {
    std::vector<std::vector<uint8_t>> inputs;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // readdir also yields "." and "..", which are not inputs; the test on the first
            // character skips them along with hidden files.
            if (entry->d_name[0] == '.')
                continue;
            // The stream buffer iterators copy raw bytes, white space included. A file that fails
            // to open is still added, as an empty input.
            std::ifstream file(directory + "/" + entry->d_name, std::ios::binary);
            inputs.emplace_back(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
        }
        closedir(dir);
    }
    return inputs;
}

// Packs client coordinates as mouse messages carry them, x in the low word and y in the high word.
// Negative values keep their two's complement bits: point(0, 32767) has low word 0 and high word
// 0x7FFF, and point(-1, -1) has 0xFFFF in both.
LPARAM point(int x, int y) {
    return MAKELPARAM(WORD(short(x)), WORD(short(y)));
}

// Bit 29 of a key message's lParam is the context code, set while the Alt key is down.
const LPARAM ALT = LPARAM(1) << 29;

// ---------------------------------------------------------------------------------------------
class WindowMessageInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_harness.registerClass()); }
    static void TearDownTestSuite() { s_harness.unregisterClass(); }

    static fuzz_input::MessageHarness s_harness;
};
fuzz_input::MessageHarness WindowMessageInputs::s_harness;

// Each row goes through encode and back through the harness's decoding, so it takes the same path
// as a stored corpus file.
TEST_F(WindowMessageInputs, EdgePathsKeepTheInvariants) {
    const struct {
        const char* name;
        std::vector<Message> messages;
        // In the last row the six are WM_CLOSE sent twice, Escape, Alt+F4, WM_DESTROY and
        // SC_CLOSE; its button, move and Alt+Enter messages add none.
        int restarts; // times the input ends the program
    } cases[] = {
        {"releases without presses, every route",
         {{WM_LBUTTONUP, 0, 0, Route::WindowProc},
          {WM_RBUTTONUP, MK_RBUTTON, 0, Route::MouseInput},
          {WM_MBUTTONUP, 0, point(-1, -1), Route::Posted},
          {WM_LBUTTONUP, MK_LBUTTON | MK_MBUTTON, 0, Route::Sent},
          {WM_MOUSEMOVE, 0, point(500, 500), Route::Posted}},
         0},
        {"zoom and rotate across the whole coordinate range",
         {{WM_MBUTTONDOWN, MK_MBUTTON, point(-32768, -32768), Route::Posted},
          {WM_MOUSEMOVE, MK_MBUTTON, point(32767, 32767), Route::Posted},
          {WM_MOUSEMOVE, MK_MBUTTON, point(-32768, -32768), Route::MouseInput},
          {WM_RBUTTONDOWN, MK_MBUTTON | MK_RBUTTON, point(0, 32767), Route::Posted},
          {WM_MOUSEMOVE, MK_RBUTTON, point(32767, -32768), Route::Posted},
          {WM_MOUSEMOVE, MK_RBUTTON, LPARAM(-1), Route::WindowProc},
          {WM_MBUTTONUP, MK_RBUTTON, 0, Route::Posted},
          {WM_RBUTTONUP, 0, 0, Route::Posted}},
         0},
        {"parameters with the high bits set",
         {{WM_ACTIVATE, ~WPARAM(0), LPARAM(0x80000000u), Route::Sent},
          {WM_SIZE, ~WPARAM(0), LPARAM(-1), Route::WindowProc},
          {WM_LBUTTONDOWN, ~WPARAM(0), LPARAM(0xFFFFFFFFu), Route::Posted},
          {WM_LBUTTONUP, ~WPARAM(0), LPARAM(0xFFFFFFFFu), Route::Posted},
          {WM_CHAR, WPARAM(0x100000000ull) | 'H', 0, Route::Posted}},
         0},
        {"messages nobody handles, up to the last id",
         {{WM_NULL, 0, 0, Route::Sent},
          {0x0400, ~WPARAM(0), LPARAM(-1), Route::Posted},
          {0x8000, 1, 2, Route::Posted},
          {0xC123, 0, LPARAM(0x7FFFFFFF), Route::MouseInput},
          {0xFFFF, ~WPARAM(0), LPARAM(-1), Route::WindowProc}},
         0},
        {"full screen, deactivated, then a drag on the minimised window",
         {{WM_SYSKEYDOWN, VK_RETURN, ALT, Route::Posted},
          {WM_ACTIVATE, WA_INACTIVE, 0, Route::Sent},
          {WM_LBUTTONDOWN, MK_LBUTTON, point(10, 10), Route::Posted},
          {WM_MOUSEMOVE, MK_LBUTTON, point(900, 900), Route::Posted},
          {WM_SYSCOMMAND, SC_RESTORE, 0, Route::Posted},
          {WM_SYSKEYDOWN, VK_RETURN, ALT, Route::WindowProc},
          {WM_LBUTTONUP, 0, 0, Route::Posted}},
         0},
        {"every way to end the program, some in the middle of a drag",
         {{WM_LBUTTONDOWN, MK_LBUTTON, point(1, 1), Route::Posted},
          {WM_CLOSE, 0, 0, Route::WindowProc},
          {WM_MOUSEMOVE, MK_LBUTTON, point(300, 300), Route::Posted},
          {WM_CHAR, VK_ESCAPE, 1, Route::Posted},
          {WM_RBUTTONDOWN, MK_RBUTTON, point(1, 1), Route::Posted},
          {WM_SYSKEYDOWN, VK_F4, ALT, Route::Sent},
          {WM_RBUTTONUP, 0, 0, Route::Posted},
          {WM_DESTROY, 0, 0, Route::WindowProc},
          {WM_SYSCOMMAND, SC_CLOSE, 0, Route::Posted},
          {WM_SYSKEYDOWN, VK_RETURN, ALT, Route::Posted},
          {WM_CLOSE, 0, 0, Route::Sent}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> input = encode(c.messages);
        // Only an empty string passes; any other text run returns is printed by the failed
        // expectation.
        EXPECT_EQ("", s_harness.run(input.data(), input.size()));
        EXPECT_EQ(c.restarts, s_harness.restarts());
    }
}

TEST_F(WindowMessageInputs, SeedCorpusReplays) {
    const auto inputs = filesIn(QUORVANE_SOURCE_DIR "/fuzz/corpus/window_messages");
    // Without this check a missing or empty corpus directory would pass with nothing replayed.
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs)
        EXPECT_EQ("", s_harness.run(input.data(), input.size()));
}

// ---------------------------------------------------------------------------------------------
class DrawTextInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fatal assertion inside the helper only returns from the helper. The wrapper turns it
        // into a return from here too, so no font is created after a failed window set-up.
        ASSERT_NO_FATAL_FAILURE(test_support::openPlainGLWindow("FuzzRegressionTextClass"));
        ASSERT_TRUE(g_font.create("Arial", 10));
    }
    static void TearDownTestSuite() {
        // Tear-down mirrors set-up: the font goes while its window is still open.
        g_font.destroy();
        test_support::closePlainGLWindow("FuzzRegressionTextClass");
    }

    // Builds a draw-text input: the flags byte, x and y as 16-bit values with the low byte first,
    // then the text from byte 5 on. An x of -32768 becomes 0x00, 0x80. The text is copied by its
    // length, so embedded zero bytes survive.
    static std::vector<uint8_t> input(uint8_t flags, int16_t x, int16_t y,
                                      const std::string& text) {
        std::vector<uint8_t> bytes = {flags, uint8_t(x), uint8_t(uint16_t(x) >> 8), uint8_t(y),
                                      uint8_t(uint16_t(y) >> 8)};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }
};

TEST_F(DrawTextInputs, BatchEdgesAndHugeTexts) {
    std::string everyByte;
    // The counter is an int because an 8-bit one could never reach 256. Zero is left out, so the
    // string holds 255 bytes and its case passes 510 of text.
    for (int b = 1; b < 256; ++b)
        everyByte += char(b);
    // The shadowed rows have bit 0 of the flags set (1 and 0xFF), while 0xFE leaves it clear with
    // all the other bits set. The longest row is 4095 bytes, 5 of header and 4090 of text.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // With the shadow a glyph is two quads: 128 glyphs fill the batch exactly.
        {"a full batch of shadowed glyphs, then one more",
         input(1, 0, 0, std::string(128, '@') + '\0' + "@")},
        {"a glyph's two quads across a flush",
         input(1, 0, 0, std::string(127, '@') + " " + std::string(130, '#'))},
        {"huge text, no shadow", input(0xFE, -32768, 32767, std::string(4090, 'W'))},
        {"huge shadowed text with line ends",
         input(0xFF, 32767, -32768, std::string(2000, '~') + std::string(2000, '\n'))},
        {"every byte value", input(1, 5, 5, everyByte + everyByte)},
        {"only texts that draw nothing",
         input(0, 0, 0, std::string(300, '\0') + "\t\r \n\x7f\x80\xff")},
    };
    // One harness serves the whole table, so the rows run through the same object in order.
    fuzz_input::DrawTextHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("", harness.run(c.bytes.data(), c.bytes.size()));
    }
}

TEST_F(DrawTextInputs, SeedCorpusReplays) {
    const auto inputs = filesIn(QUORVANE_SOURCE_DIR "/fuzz/corpus/draw_text");
    ASSERT_FALSE(inputs.empty());
    fuzz_input::DrawTextHarness harness;
    // EXPECT rather than ASSERT lets the remaining seeds run after one fails.
    for (const auto& input : inputs)
        EXPECT_EQ("", harness.run(input.data(), input.size()));
}

} // namespace
