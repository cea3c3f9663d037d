// The back-end table the core calls without looking: the chosen back end's table has every entry
// set, and an entry a table leaves unset is named, so that the choice refuses that table with the
// entry's name instead of the program crashing on its first call.
#include <gtest/gtest.h>

#include "platform/linux/backend.h"
#include "platform/testing.h"

namespace {

class BackendTable : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::shutdownLayer();
        platform_testing::null::use(true);
    }
    void TearDown() override {
        platform_testing::shutdownLayer();
        platform_testing::null::use(false);
    }
};

TEST_F(BackendTable, TheChosenTableSetsEveryEntry) {
    const backend::Backend* b = backend::current();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(nullptr, backend::unsetEntry(*b)) << backend::unsetEntry(*b);
}

TEST_F(BackendTable, AnUnsetEntryIsNamedTheFirstInTheTablesOrder) {
    const backend::Backend* chosen = backend::current();
    ASSERT_NE(nullptr, chosen);
    // Entries of each kind: the surfaces' (several of one type), the events', the screen's, the
    // box's and GL's, the first and the last.
    const struct {
        const char* name;
        void (*clear)(backend::Backend& table);
    } cases[] = {
        {"createSurface", [](backend::Backend& t) { t.createSurface = nullptr; }},
        {"hide", [](backend::Backend& t) { t.hide = nullptr; }},
        {"raise", [](backend::Backend& t) { t.raise = nullptr; }},
        {"minimize", [](backend::Backend& t) { t.minimize = nullptr; }},
        {"requestFocus", [](backend::Backend& t) { t.requestFocus = nullptr; }},
        {"pump", [](backend::Backend& t) { t.pump = nullptr; }},
        {"screenSize", [](backend::Backend& t) { t.screenSize = nullptr; }},
        {"presentPixels", [](backend::Backend& t) { t.presentPixels = nullptr; }},
        {"swapBuffers", [](backend::Backend& t) { t.swapBuffers = nullptr; }},
        {"extensions", [](backend::Backend& t) { t.extensions = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend::Backend table = *chosen;
        c.clear(table);
        const char* unset = backend::unsetEntry(table);
        ASSERT_NE(nullptr, unset);
        EXPECT_STREQ(c.name, unset);
    }
    backend::Backend table = *chosen;
    table.swapBuffers = nullptr;
    table.hide = nullptr;
    EXPECT_STREQ("hide", backend::unsetEntry(table));
}

} // namespace
