// The framebuffer-object entry points of GL_EXT_framebuffer_object, GL_EXT_framebuffer_multisample
// and GL_EXT_framebuffer_blit (the unit `GL_EXT_framebuffer_object`). Each is an ordinary function
// under the entry point's own name; it fetches the driver's entry point through wglGetProcAddress
// on its first call and forwards every call to it.
#pragma once

#include "platform/opengl.h"

// C linkage keeps the entry points' own names; QV_LOCAL_ENTRY keeps them out of the dynamic
// symbol table, so the driver's exports of the same names and ours never bind to each other.
extern "C" {

QV_LOCAL_ENTRY void APIENTRY glBindRenderbufferEXT(GLenum target, GLuint renderbuffer);
QV_LOCAL_ENTRY void APIENTRY glDeleteRenderbuffersEXT(GLsizei n, const GLuint* renderbuffers);
QV_LOCAL_ENTRY void APIENTRY glGenRenderbuffersEXT(GLsizei n, GLuint* renderbuffers);
QV_LOCAL_ENTRY void APIENTRY glRenderbufferStorageEXT(GLenum target, GLenum internalformat,
                                                      GLsizei width, GLsizei height);
QV_LOCAL_ENTRY void APIENTRY glGetRenderbufferParameterivEXT(GLenum target, GLenum pname,
                                                             GLint* params);
QV_LOCAL_ENTRY void APIENTRY glBindFramebufferEXT(GLenum target, GLuint framebuffer);
QV_LOCAL_ENTRY void APIENTRY glDeleteFramebuffersEXT(GLsizei n, const GLuint* framebuffers);
QV_LOCAL_ENTRY void APIENTRY glGenFramebuffersEXT(GLsizei n, GLuint* framebuffers);
QV_LOCAL_ENTRY GLenum APIENTRY glCheckFramebufferStatusEXT(GLenum target);
QV_LOCAL_ENTRY void APIENTRY glFramebufferTexture2DEXT(GLenum target, GLenum attachment,
                                                       GLenum textarget, GLuint texture,
                                                       GLint level);
QV_LOCAL_ENTRY void APIENTRY glFramebufferRenderbufferEXT(GLenum target, GLenum attachment,
                                                          GLenum renderbuffertarget,
                                                          GLuint renderbuffer);
QV_LOCAL_ENTRY void APIENTRY glRenderbufferStorageMultisampleEXT(GLenum target, GLsizei samples,
                                                                 GLenum internalformat,
                                                                 GLsizei width, GLsizei height);
QV_LOCAL_ENTRY void APIENTRY glBlitFramebufferEXT(GLint srcX0, GLint srcY0, GLint srcX1,
                                                  GLint srcY1, GLint dstX0, GLint dstY0,
                                                  GLint dstX1, GLint dstY1, GLbitfield mask,
                                                  GLenum filter);

} // extern "C"
