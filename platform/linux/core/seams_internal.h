// The layer's side of platform/testing.h: what each module asks before doing the real thing.
#pragma once

#include "platform/testing.h"

namespace seams {

bool faultActive(platform_testing::Fault fault);
bool procAddressHidden(const char* name);
bool entryPointWrappers();
GLenum framebufferStatusOverride(); // 0 = none
int grantedSamplesOverride();       // negative = none
void countEntryPointCall(const char* name);
void countProcAddressLookup(const char* name);

bool manualCounter(int64_t* frequency, int64_t* value);

// True when a hook took the box; *result then holds its answer.
bool runMessageBoxHook(HWND owner, const char* text, const char* caption, UINT type, int* result);

bool versionOverride(DWORD* major, DWORD* minor);

platform_testing::SwapIntervalRecorder swapIntervalRecorder(); // null = none
void notifyPresented();

} // namespace seams
