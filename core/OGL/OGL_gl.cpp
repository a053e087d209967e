/*
 * Fills the ogl_gl table, in the member order of OGL_gl_table, with the driver's own GL 1.x
 * functions as a static initialiser, so it is set before main.
 */
#include "core/OGL/OGL_gl.h"

OGL_gl_table ogl_gl = {
    &::glEnable,    &::glDisable,     &::glIsEnabled,         &::glDepthMask,
    &::glDepthFunc, &::glBlendFunc,   &::glFrontFace,         &::glCullFace,
    &::glViewport,  &::glScissor,     &::glDrawArrays,        &::glDrawElements,
    &::glGetString, &::glGetIntegerv, &::glGetFloatv,         &::glFlush,
    &::glFinish,    &::glPixelStorei, &::glEnableClientState, &::glPolygonOffset,
};
