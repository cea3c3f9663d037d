// Storage behind the test seams. With nothing set (the program's case) every query is a load
// and a comparison.
#include "platform/linux/backend.h"
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/user32_shared.h"
#include "platform/linux/core/user32_window_internal.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Keeps the switches, counters and hooks that steer or observe the layer from outside in one
// shared record. The platform_testing setters write it and the seams functions read it, so a
// change shows at the very next query. The defaults mean "not set": no fault bits, no hidden
// names, empty hooks. Queries that fill output parameters return false and leave them untouched
// while their override is off. The same namespace also tears the whole layer down, in an order its
// modules depend on.
struct Seams {
    unsigned faults = 0;
    std::set<std::string> hiddenProcs;
    GLenum status = 0;
    int samples = -1;
    std::map<std::string, int> calls;
    std::map<std::string, int> lookups;
    bool manualCounter = false;
    int64_t frequency = 0;
    int64_t counter = 0;
    platform_testing::MessageBoxHook boxHook;
    DWORD major = 0;
    DWORD minor = 0;
    bool wrappers = false;
    platform_testing::SwapIntervalRecorder swapIntervalRecorder = nullptr;
    platform_testing::PresentHook presentHook;
};

// Allocated once and never deleted, so a query made during exit still finds a live record.
Seams& seamState() {
    static Seams* s = new Seams;
    return *s;
}

// One bit per fault, its position being the enumerator's value: value 3 gives 8. The value must
// stay below the width of unsigned.
unsigned bit(platform_testing::Fault fault) { return 1u << static_cast<unsigned>(fault); }

} // namespace

namespace platform_testing {

void setFault(Fault fault, bool enabled) {
    if (enabled)
        seamState().faults |= bit(fault);
    else
        seamState().faults &= ~bit(fault);
}
void hideProcAddress(const std::string& name) { seamState().hiddenProcs.insert(name); }
void setFramebufferStatusOverride(GLenum status) { seamState().status = status; }
void setGrantedSamplesOverride(int samples) { seamState().samples = samples; }
void setEntryPointWrappers(bool enabled) { seamState().wrappers = enabled; }
// Looks up with find, not operator[], so asking about a name never called answers 0 without adding
// an entry.
int entryPointCalls(const std::string& name) {
    auto found = seamState().calls.find(name);
    return found == seamState().calls.end() ? 0 : found->second;
}
int procAddressLookups(const std::string& name) {
    auto found = seamState().lookups.find(name);
    return found == seamState().lookups.end() ? 0 : found->second;
}
void resetCallCounts() {
    seamState().calls.clear();
    seamState().lookups.clear();
}
// Leaves the counter value alone: the clock starts from whatever setCounter or advanceCounter last
// left there.
void setManualCounter(bool enabled, int64_t frequency) {
    seamState().manualCounter = enabled;
    seamState().frequency = frequency;
}
void setCounter(int64_t value) { seamState().counter = value; }
void advanceCounter(int64_t ticks) { seamState().counter += ticks; }
void setMessageBoxHook(MessageBoxHook hook) { seamState().boxHook = std::move(hook); }
void setSwapIntervalRecorder(SwapIntervalRecorder recorder) {
    seamState().swapIntervalRecorder = recorder;
}
void setPresentHook(PresentHook hook) { seamState().presentHook = std::move(hook); }
// A major of 0 switches the override off again, whatever the minor, since versionOverride tests
// only the major.
void setVersionOverride(DWORD major, DWORD minor) {
    seamState().major = major;
    seamState().minor = minor;
}
void resetAll() {
    Seams& s = seamState();
    bool wrappers = s.wrappers; // entry points already handed out stay wrapped
    // Assigns into the existing object, so the reference s stays valid for putting the flag back.
    s = Seams{};
    s.wrappers = wrappers;
}

void shutdownLayer() {
    // The windows first: their procedures still run, and destroying a window releases its
    // surface, its pixel format and a context current on it.
    user32::shutdownWindows();
    // Only after the windows, because DestroyWindow still calls into wgl and gdi.
    wgl::shutdown();
    gdi::shutdown();
    // Window records point at the class names stored here, so no window may be left by now.
    user32::shutdownClasses();
    // Last: what the procedures posted while they were destroyed (WM_QUIT) goes too.
    user32::shutdownQueue();
    // Destroying the windows above needs the chosen back end, so the choice is dropped at the end.
    backend::forgetChoice();
}

} // namespace platform_testing

namespace seams {

bool faultActive(platform_testing::Fault fault) { return (seamState().faults & bit(fault)) != 0; }
bool procAddressHidden(const char* name) {
    // The empty test comes first so that the normal case builds no std::string from name.
    return !seamState().hiddenProcs.empty() && seamState().hiddenProcs.count(name) != 0;
}
GLenum framebufferStatusOverride() { return seamState().status; }
int grantedSamplesOverride() { return seamState().samples; }
bool entryPointWrappers() { return seamState().wrappers; }
void countEntryPointCall(const char* name) { ++seamState().calls[name]; }
void countProcAddressLookup(const char* name) { ++seamState().lookups[name]; }
bool manualCounter(int64_t* frequency, int64_t* value) {
    if (!seamState().manualCounter)
        return false;
    *frequency = seamState().frequency;
    *value = seamState().counter;
    return true;
}
bool runMessageBoxHook(HWND owner, const char* text, const char* caption, UINT type, int* result) {
    if (!seamState().boxHook)
        return false;
    *result = seamState().boxHook(owner, text, caption, type);
    return true;
}
platform_testing::SwapIntervalRecorder swapIntervalRecorder() {
    return seamState().swapIntervalRecorder;
}
void notifyPresented() {
    if (seamState().presentHook)
        seamState().presentHook();
}
bool versionOverride(DWORD* major, DWORD* minor) {
    if (seamState().major == 0)
        return false;
    *major = seamState().major;
    *minor = seamState().minor;
    return true;
}

} // namespace seams
