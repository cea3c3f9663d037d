// Assertions that stay on in every build type. A failure prints the condition exactly as written
// and the source unit it belongs to, then ends the program.
#pragma once

[[noreturn]] void assertionFailed(const char* condition, const char* unit);

#define QV_ASSERT_IN(unit, condition)                                                              \
    ((condition) ? static_cast<void>(0) : assertionFailed(#condition, unit))
