// Transforms, viewport and camera.
//
// The framework draws without the fixed-function matrix stack: the
// model-view and projection matrices live in the calling thread's
// OGL_context, are changed by the operations here, and reach the shaders
// through the sync callback just before a draw. Matrices are 16 floats in
// column-major order (element (row r, column c) at index 4c + r).
//
// Threads: everything acts on the calling thread's OGL_context; `xcam`,
// `wins` and the transform uniform locations are main-thread only.
#pragma once

#include "core/OGL/OGL_context.h"

void setIdentityMatrixf(float* m);
// The glOrtho / glFrustum matrices of (left, right, bottom, top, near, far),
// column-major. The frustum's element 14 is computed in double precision.
void buildOrthoMatrixf(float* m, float l, float r, float b, float t, float n, float f);
void buildFrustumMatrixf(float* m, float l, float r, float b, float t, float n, float f);
// out = a x b (b applied first). out may not alias a or b.
void multMatrixf(float* out, const float* a, const float* b);

// GL_MODELVIEW or GL_PROJECTION select a matrix and its stack; any other
// mode changes nothing.
void OGL_MatrixMode(unsigned int mode);
void OGL_LoadIdentity();
void OGL_LoadMatrixf(const float* m);

// Installs the standard transform callback for `shader` and stores the
// uniform locations (-1: the shader has none).
void OGL_set_transform_uniforms(void* shader, int u_mvp, int u_mv, int u_proj, int u_mv_inv);
void OGL_sync_std_transform(unsigned int mode, void* arg);

// glViewport only for a different rectangle.
void OGL_Viewport(int x, int y, int w, int h);

// Sets projection, viewport and model-view. Type 2: orthographic; type 3:
// perspective; with type 2 and use_window the window's own extents replace
// the arguments.
void OGL_viewport(int type, float left, float px_left, float bottom, float px_bottom, float right,
                  float px_right, float near, float top, float px_top, float far, float divisor,
                  int keep_aspect, int use_window);

class xcam_class {
 public:
  xcam_class();
  void Identity();
  void SetupOrtho(float l, float r, float b, float t, float n, float f);
  void SetupFrustum(float l, float r, float b, float t, float n, float f);

  unsigned char ortho;  // 1: the last projection was orthographic
  float clip_near;      // minus the near distance
  float clip_far;       // minus the far distance
  float cull_far;
  float plane_top[3], plane_left[3], plane_right[3], plane_bottom[3];
  float ortho_top, ortho_left, ortho_right, ortho_bottom;
  unsigned char changed;  // 1 until OGL_viewport has loaded the matrices
  float proj_matrix[16];
  float model_matrix[16];
};

extern xcam_class xcam;

// Recomputes the interface pixel space from the view size in `ogl_view`;
// unless `window` is the start-up layout (below 0) also sets the full-view
// projection. Callers pass the current window's id (wins.wind_now).
void OGL_pix_specs(int window);

// Resets the current colour to the frame default of the colour filters and
// swaps the current window's buffers, adding the swap's duration to the
// frame clock.
void OGL_sbuff();

// Transform uniform locations of the bound shader (-1: none).
struct OGL_transform_locations {
  int u_mvp, u_mv, u_proj, u_mv_inv;
};
OGL_transform_locations OGL_get_transform_locations();
