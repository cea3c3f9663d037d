// What wglGetProcAddress does with the driver's answer, for every back end: the guard against
// answers inside the program itself, and the counting wrappers of the test seam.
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/wgl_internal.h"
#include "platform/opengl.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wgl {
namespace {

// ---------------------------------------------------------------------------------------------
// Wrapped framebuffer-object entry points (test seam): count each call, forward to the driver,
// and let a test override the two answers a working driver never gives.
// ---------------------------------------------------------------------------------------------
enum WrappedEntryPoint : size_t {
    // The order here is shared: each value indexes WRAPPED_NAMES, g_driverEntryPoints and
    // WRAPPERS. A new entry needs a row at the same position in both tables, or a name would be
    // paired with a wrapper of another signature.
    BindRenderbuffer,
    DeleteRenderbuffers,
    GenRenderbuffers,
    RenderbufferStorage,
    GetRenderbufferParameteriv,
    BindFramebuffer,
    DeleteFramebuffers,
    GenFramebuffers,
    CheckFramebufferStatus,
    FramebufferTexture2D,
    FramebufferRenderbuffer,
    RenderbufferStorageMultisample,
    BlitFramebuffer,
    WRAPPED_COUNT
};

// Matched by exact comparison, so a lookup of "glBindFramebuffer" without the suffix gets the
// driver's function unwrapped. A missing row would leave a null pointer for strcmp to read.
const char* const WRAPPED_NAMES[WRAPPED_COUNT] = {
    "glBindRenderbufferEXT",
    "glDeleteRenderbuffersEXT",
    "glGenRenderbuffersEXT",
    "glRenderbufferStorageEXT",
    "glGetRenderbufferParameterivEXT",
    "glBindFramebufferEXT",
    "glDeleteFramebuffersEXT",
    "glGenFramebuffersEXT",
    "glCheckFramebufferStatusEXT",
    "glFramebufferTexture2DEXT",
    "glFramebufferRenderbufferEXT",
    "glRenderbufferStorageMultisampleEXT",
    "glBlitFramebufferEXT",
};

// One slot per entry point for the whole process, not per context: a later lookup of the same name
// replaces the address that wrappers handed out earlier will call.
void (*g_driverEntryPoints[WRAPPED_COUNT])() = {};

// Makes the index a type, so that overloads can single out one entry point at compile time.
template <size_t I> using Wrapped = std::integral_constant<size_t, I>;

// What the wrappers change after the driver answered; by default nothing.
template <size_t I, typename... Args> void afterCall(Wrapped<I>, Args...) {}
// Chosen over the template because a plain function wins an equally good match. If its parameter
// types drifted from the entry point's, the template would be picked silently and the override
// lost. A negative override keeps the driver's value; with 0 and a driver that wrote 4, the caller
// reads 0.
void afterCall(Wrapped<GetRenderbufferParameteriv>, GLenum, GLenum pname, GLint* params) {
    const int samples = seams::grantedSamplesOverride();
    if (pname == GL_RENDERBUFFER_SAMPLES_EXT && samples >= 0 && params)
        *params = samples;
}
template <size_t I, typename Result> Result adjustResult(Wrapped<I>, Result result) {
    return result;
}
// Zero means no override, so a test cannot force a status of 0.
GLenum adjustResult(Wrapped<CheckFramebufferStatus>, GLenum status) {
    const GLenum override = seams::framebufferStatusOverride();
    return override != 0 ? override : status;
}

template <size_t I, typename Pfn> struct Wrapper;
// Takes the pointer type apart, so that call has the very parameters, result and calling
// convention the program expects from the driver's function.
template <size_t I, typename Result, typename... Args>
struct Wrapper<I, Result(APIENTRY*)(Args...)> {
    using Pfn = Result(APIENTRY*)(Args...);
    static Result APIENTRY call(Args... args) {
        seams::countEntryPointCall(WRAPPED_NAMES[I]);
        Pfn driver = reinterpret_cast<Pfn>(g_driverEntryPoints[I]);
        // A void result cannot be passed on to adjustResult; such calls get afterCall instead,
        // which runs once the driver has written through the pointer arguments.
        if constexpr (std::is_void_v<Result>) {
            driver(args...);
            afterCall(Wrapped<I>{}, args...);
        } else {
            return adjustResult(Wrapped<I>{}, driver(args...));
        }
    }
};

#define QV_WRAPPER(index, pfn) toProc(&Wrapper<index, pfn>::call)
// wrapperFor selects by a row's position, while the index inside the row decides which name is
// counted and which slot is called; the two must agree.
const PROC WRAPPERS[WRAPPED_COUNT] = {
    QV_WRAPPER(BindRenderbuffer, PFNGLBINDRENDERBUFFEREXTPROC),
    QV_WRAPPER(DeleteRenderbuffers, PFNGLDELETERENDERBUFFERSEXTPROC),
    QV_WRAPPER(GenRenderbuffers, PFNGLGENRENDERBUFFERSEXTPROC),
    QV_WRAPPER(RenderbufferStorage, PFNGLRENDERBUFFERSTORAGEEXTPROC),
    QV_WRAPPER(GetRenderbufferParameteriv, PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC),
    QV_WRAPPER(BindFramebuffer, PFNGLBINDFRAMEBUFFEREXTPROC),
    QV_WRAPPER(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSEXTPROC),
    QV_WRAPPER(GenFramebuffers, PFNGLGENFRAMEBUFFERSEXTPROC),
    QV_WRAPPER(CheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC),
    QV_WRAPPER(FramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DEXTPROC),
    QV_WRAPPER(FramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC),
    QV_WRAPPER(RenderbufferStorageMultisample, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC),
    QV_WRAPPER(BlitFramebuffer, PFNGLBLITFRAMEBUFFEREXTPROC),
};
#undef QV_WRAPPER

PROC wrapperFor(const char* name, void (*driver)()) {
    for (size_t i = 0; i < WRAPPED_COUNT; ++i)
        if (std::strcmp(name, WRAPPED_NAMES[i]) == 0) {
            // Stored before the wrapper is returned, since the wrapper calls through this slot
            // without a null check.
            g_driverEntryPoints[i] = driver;
            return WRAPPERS[i];
        }
    return nullptr;
}

// Where the program itself is mapped: the lowest page of its loadable segments, which is what
// dladdr reports as the base of an address inside it.
const void* mainProgramBase() {
    // Worked out on the first call and kept, as the program's mapping does not move while it runs.
    static const void* base = [] {
        uintptr_t lowest = 0;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
                uintptr_t& low = *static_cast<uintptr_t*>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& header = info->dlpi_phdr[i];
                    if (header.p_type != PT_LOAD)
                        continue;
                    // Segments need not start on a page boundary, but mappings do: with 4096-byte
                    // pages, 0x10000 + 0x1234 gives 0x11000. Zero in low means no segment seen
                    // yet.
                    uintptr_t start = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
                    if (low == 0 || start < low)
                        low = start;
                }
                return 1; // the first object listed is the program
            },
            &lowest);
        return reinterpret_cast<const void*>(lowest);
    }();
    return base;
}

} // namespace

// An address dladdr finds in no loaded object counts as outside the program, and info is then not
// read.
bool inMainProgram(void (*function)()) {
    Dl_info info;
    return dladdr(reinterpret_cast<void*>(function), &info) != 0 &&
           info.dli_fbase == mainProgramBase();
}

// Names without a wrapper fall through to the driver's own function even while the seam is on.
PROC wrapEntryPoint(const char* name, void (*function)()) {
    if (seams::entryPointWrappers())
        if (PROC wrapper = wrapperFor(name, function))
            return wrapper;
    return toProc(function);
}

} // namespace wgl
