// The USER32 class registry.
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/user32_shared.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <strings.h>
#include <vector>

using platform_testing::Fault;

namespace user32 {
namespace {

struct Registry {
    std::vector<std::unique_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000; // where Win32's string atoms start
};

Registry& registry() {
    static Registry* r = new Registry; // outlives every exit handler that may still ask
    return *r;
}

} // namespace

void shutdownClasses() {
    Registry& r = registry();
    r.classes.clear();
    r.nextAtom = Registry{}.nextAtom;
}

const WindowClass* findClass(LPCSTR name) {
    if (!name || reinterpret_cast<uintptr_t>(name) <= 0xFFFF)
        return nullptr;
    for (auto& c : registry().classes)
        if (strcasecmp(c->name.c_str(), name) == 0)
            return c.get();
    return nullptr;
}

} // namespace user32

using namespace user32;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (seams::faultActive(Fault::RegisterClassEx))
        return 0;
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
        reinterpret_cast<uintptr_t>(wc->lpszClassName) <= 0xFFFF || findClass(wc->lpszClassName))
        return 0;
    Registry& r = registry();
    auto c = std::make_unique<WindowClass>();
    c->name = wc->lpszClassName;
    c->info = *wc;
    c->info.lpszClassName = nullptr; // the copy in name is the one that lives on
    c->atom = r.nextAtom++;
    ATOM result = c->atom;
    r.classes.push_back(std::move(c));
    return result;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    const WindowClass* c = findClass(className);
    if (!c || classInUse(c))
        return FALSE; // a class with windows stays, as on Win32
    Registry& r = registry();
    r.classes.erase(
        std::find_if(r.classes.begin(), r.classes.end(),
                     [c](const std::unique_ptr<WindowClass>& p) { return p.get() == c; }));
    return TRUE;
}
