/*
 * Implements each extension function as a thin forwarder over a cached driver pointer. A forwarder
 * names its pointer through ENTRY_POINT, which has entryPoint fill the slot if it is still null
 * and hand it back, and then calls it with the arguments unchanged. The slots are the only shared
 * state, and each is resolved separately. Because wglGetProcAddress works on the current context,
 * the first call of each function must come while a rendering context is current on the calling
 * thread.
 */
#include "src/GL_EXT_framebuffer_object.h"

#include "src/assertion.h"

namespace {

// The part after pfn must equal the GL name without its gl prefix, because ENTRY_POINT builds both
// names from one token.
PFNGLBINDRENDERBUFFEREXTPROC pfnBindRenderbufferEXT = 0;
PFNGLDELETERENDERBUFFERSEXTPROC pfnDeleteRenderbuffersEXT = 0;
PFNGLGENRENDERBUFFERSEXTPROC pfnGenRenderbuffersEXT = 0;
PFNGLRENDERBUFFERSTORAGEEXTPROC pfnRenderbufferStorageEXT = 0;
PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC pfnGetRenderbufferParameterivEXT = 0;
PFNGLBINDFRAMEBUFFEREXTPROC pfnBindFramebufferEXT = 0;
PFNGLDELETEFRAMEBUFFERSEXTPROC pfnDeleteFramebuffersEXT = 0;
PFNGLGENFRAMEBUFFERSEXTPROC pfnGenFramebuffersEXT = 0;
PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC pfnCheckFramebufferStatusEXT = 0;
PFNGLFRAMEBUFFERTEXTURE2DEXTPROC pfnFramebufferTexture2DEXT = 0;
PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC pfnFramebufferRenderbufferEXT = 0;
PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC pfnRenderbufferStorageMultisampleEXT = 0;
PFNGLBLITFRAMEBUFFEREXTPROC pfnBlitFramebufferEXT = 0;

// A pointer once set is kept for the rest of the process, also across context teardown; a
// driver that lists an extension but hands out no entry point ends the program here, before
// any call through a null pointer.
template <typename Pfn>
inline Pfn entryPoint(Pfn& pfn, const char* name, const char* failureText) {
    // Null doubles as "not looked up yet", so later calls cost one comparison.
    if (pfn == 0) {
        // Through void(*)(void), the generic function pointer type, as GCC asks for a cast between
        // unrelated function types.
        pfn = reinterpret_cast<Pfn>(reinterpret_cast<void (*)(void)>(wglGetProcAddress(name)));
        // assertionFailed does not return, so the pointer handed back below is never null.
        if (pfn == 0)
            assertionFailed(failureText, "GL_EXT_framebuffer_object");
    }
    return pfn;
}

} // namespace

// ENTRY_POINT(BlitFramebufferEXT) becomes entryPoint(pfnBlitFramebufferEXT,
// "glBlitFramebufferEXT", "pfnBlitFramebufferEXT != 0"). The result is the function pointer
// itself, which is why an argument list follows the macro directly.
#define ENTRY_POINT(name) entryPoint(pfn##name, "gl" #name, "pfn" #name " != 0")

extern "C" {

void APIENTRY glBindRenderbufferEXT(GLenum target, GLuint renderbuffer) {
    ENTRY_POINT(BindRenderbufferEXT)(target, renderbuffer);
}

void APIENTRY glDeleteRenderbuffersEXT(GLsizei n, const GLuint* renderbuffers) {
    ENTRY_POINT(DeleteRenderbuffersEXT)(n, renderbuffers);
}

void APIENTRY glGenRenderbuffersEXT(GLsizei n, GLuint* renderbuffers) {
    ENTRY_POINT(GenRenderbuffersEXT)(n, renderbuffers);
}

void APIENTRY glRenderbufferStorageEXT(GLenum target, GLenum internalformat, GLsizei width,
                                       GLsizei height) {
    ENTRY_POINT(RenderbufferStorageEXT)(target, internalformat, width, height);
}

void APIENTRY glGetRenderbufferParameterivEXT(GLenum target, GLenum pname, GLint* params) {
    ENTRY_POINT(GetRenderbufferParameterivEXT)(target, pname, params);
}

void APIENTRY glBindFramebufferEXT(GLenum target, GLuint framebuffer) {
    ENTRY_POINT(BindFramebufferEXT)(target, framebuffer);
}

void APIENTRY glDeleteFramebuffersEXT(GLsizei n, const GLuint* framebuffers) {
    ENTRY_POINT(DeleteFramebuffersEXT)(n, framebuffers);
}

void APIENTRY glGenFramebuffersEXT(GLsizei n, GLuint* framebuffers) {
    ENTRY_POINT(GenFramebuffersEXT)(n, framebuffers);
}

GLenum APIENTRY glCheckFramebufferStatusEXT(GLenum target) {
    return ENTRY_POINT(CheckFramebufferStatusEXT)(target);
}

void APIENTRY glFramebufferTexture2DEXT(GLenum target, GLenum attachment, GLenum textarget,
                                        GLuint texture, GLint level) {
    ENTRY_POINT(FramebufferTexture2DEXT)(target, attachment, textarget, texture, level);
}

void APIENTRY glFramebufferRenderbufferEXT(GLenum target, GLenum attachment,
                                           GLenum renderbuffertarget, GLuint renderbuffer) {
    ENTRY_POINT(FramebufferRenderbufferEXT)(target, attachment, renderbuffertarget, renderbuffer);
}

// This function and the blit below belong to extensions of their own, so a driver may offer the
// others without them. Such a gap shows only when one of the two is called, and the report still
// names GL_EXT_framebuffer_object as the unit.
void APIENTRY glRenderbufferStorageMultisampleEXT(GLenum target, GLsizei samples,
                                                  GLenum internalformat, GLsizei width,
                                                  GLsizei height) {
    ENTRY_POINT(RenderbufferStorageMultisampleEXT)(target, samples, internalformat, width, height);
}

void APIENTRY glBlitFramebufferEXT(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1,
                                   GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1,
                                   GLbitfield mask, GLenum filter) {
    ENTRY_POINT(BlitFramebufferEXT)(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask,
                                    filter);
}

} // extern "C"
