// The GL 1.x entry points that the graphics layer calls, gathered in one
// table so that every driver call of the state shadow, the probe and the
// streaming buffers goes through a pointer a test can wrap (for instance to
// count calls). Entry points of GL 1.3 and later live in the capability
// record `glExt` (OGL_extensions.h) and are wrapped there the same way.
//
// Only core/OGL and core/TEX include GL headers; this is the header they use.
// The table is filled before main with the driver's own functions and never
// changes in the program; tests may swap entries while no other thread draws.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

struct OGL_gl_table {
  decltype(&::glEnable) glEnable;
  decltype(&::glDisable) glDisable;
  decltype(&::glIsEnabled) glIsEnabled;
  decltype(&::glDepthMask) glDepthMask;
  decltype(&::glDepthFunc) glDepthFunc;
  decltype(&::glBlendFunc) glBlendFunc;
  decltype(&::glFrontFace) glFrontFace;
  decltype(&::glCullFace) glCullFace;
  decltype(&::glViewport) glViewport;
  decltype(&::glScissor) glScissor;
  decltype(&::glDrawArrays) glDrawArrays;
  decltype(&::glDrawElements) glDrawElements;
  decltype(&::glGetString) glGetString;
  decltype(&::glGetIntegerv) glGetIntegerv;
  decltype(&::glGetFloatv) glGetFloatv;
  decltype(&::glFlush) glFlush;
  decltype(&::glFinish) glFinish;
  decltype(&::glPixelStorei) glPixelStorei;
  decltype(&::glEnableClientState) glEnableClientState;
  decltype(&::glPolygonOffset) glPolygonOffset;
};

extern OGL_gl_table ogl_gl;
