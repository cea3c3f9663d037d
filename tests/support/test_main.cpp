// The entry point of every test binary. A binary in which a test was skipped (and none failed)
// ends with SKIPPED_EXIT_CODE, which CTest reports as a skip rather than a pass.
#include <gtest/gtest.h>

namespace {

const int SKIPPED_EXIT_CODE = 77; // tests/CMakeLists.txt: SKIP_RETURN_CODE

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result != 0)
        return result;
    return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? SKIPPED_EXIT_CODE : 0;
}
