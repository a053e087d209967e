/*
 * Builds orthographic and perspective matrices and keeps the calling context's model-view and
 * projection matrices. It hands them to the bound shader through a sync callback that runs only
 * when a matrix or the callback has changed. OGL_viewport turns window or caller extents into a
 * projection on the global camera `xcam`, sets the GL viewport through a cache, and then loads the
 * camera's projection and identity model matrix into the context. The camera also derives its clip
 * distances and four side planes for culling. OGL_pix_specs resets the interface space to whole
 * pixels, and OGL_sbuff swaps buffers and times the swap.
 */
#include "core/OGL/OGL_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/OGL/OGL_view.h"
#include "core/OGL/OGL_services.h"
#include "core/OGL/colr.h"
#include "core/utils/registry.h"
#include "core/utils/clock.h"

xcam_class xcam;

namespace {

// Statistics registered with the camera; only the first two are read.
UTL_stat s_kill_cull("perf/kill_cull", 5, 0.0f);
UTL_stat s_kill_clip("perf/kill_clip", 5, 0.0f);
UTL_stat s_pad_near_const("shadow/csm/pad_near_const", 5, 5.0f);
UTL_stat s_pad_near_ratio("shadow/csm/pad_near_ratio", 5, 1.0f);

// Transform uniform locations of the bound shader; main thread.
int s_u_mvp = -1, s_u_mv = -1, s_u_proj = -1, s_u_mv_inv = -1;

// `out` must be distinct from `a` and `b`: out[0] is written before a[0] and b[0] are read for
// out[1].
void cross(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A zero-length vector is left as it is rather than divided by zero.
void normalize(float* v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 0) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

// The middle tenth of [a, b], kept within it.
void narrow(float a, float b, float* lo, float* hi) {
  // Example: a = -2, b = 2 gives lo = -2 + 1.8 = -0.2 and hi = -2 + 2.2 = 0.2.
  const float mn = std::min(a, b), mx = std::max(a, b);
  *lo = std::clamp(a + 0.45f * (b - a), mn, mx);
  *hi = std::clamp(a + 0.55f * (b - a), mn, mx);
}

long long monotonic_us() {
  return UTL_monotonic_us();
}

}  // namespace

void setIdentityMatrixf(float* m) {
  // i % 5 == 0 holds for indices 0, 5, 10 and 15, the diagonal of a 4x4 matrix in either order.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void buildOrthoMatrixf(float* m, float l, float r, float b, float t, float n, float f) {
  std::memset(m, 0, 16 * sizeof(float));
  // Example: l = 0, r = 800 gives m[0] = 0.0025 and m[12] = -1, so x = 0 maps to -1 and x = 800
  // maps to 1.
  m[0] = 2.0f / (r - l);
  m[5] = 2.0f / (t - b);
  m[10] = -2.0f / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(f + n) / (f - n);
  m[15] = 1.0f;
}

void buildFrustumMatrixf(float* m, float l, float r, float b, float t, float n, float f) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = 2.0f * n / (r - l);
  m[5] = 2.0f * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = -(f + n) / (f - n);
  m[11] = -1.0f;
  // m[15] stays 0 from the memset, and m[11] = -1 copies -z into w for the perspective divide.
  m[14] = (float)(-2.0 * (double)f * (double)n / ((double)f - (double)n));
}

void multMatrixf(float* out, const float* a, const float* b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      // a[4k + r] is row r, column k of a, so out = a·b. For example, projection·modelview applies
      // the model-view to a vertex first.
      for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = s;
    }
}

void OGL_MatrixMode(unsigned int mode) {
  OGL_context* c = OGL_current_ctx();
  // cur_matrix points into the context's own array, so later LoadIdentity and LoadMatrixf calls
  // write the selected matrix directly. An unknown mode keeps the previous selection.
  if (mode == GL_MODELVIEW) {
    c->cur_matrix = c->modelview;
    c->cur_stack = c->modelview_stack;
    c->cur_depth = &c->modelview_depth;
    c->cur_stack_size = 40;
  } else if (mode == GL_PROJECTION) {
    c->cur_matrix = c->projection;
    c->cur_stack = c->projection_stack;
    c->cur_depth = &c->projection_depth;
    c->cur_stack_size = 10;
  }
}

void OGL_LoadIdentity() {
  OGL_context* c = OGL_current_ctx();
  setIdentityMatrixf(c->cur_matrix);
  // Marks the matrices changed so the next OGL_sync_std_transform uploads them.
  c->dirty |= ogl_dirty_matrix;
}

void OGL_LoadMatrixf(const float* m) {
  OGL_context* c = OGL_current_ctx();
  std::memcpy(c->cur_matrix, m, 16 * sizeof(float));
  c->dirty |= ogl_dirty_matrix;
}

void OGL_set_transform_uniforms(void* shader, int u_mvp, int u_mv, int u_proj, int u_mv_inv) {
  // The locations are kept file-wide, not per shader, so a later call for another shader replaces
  // the ones the callback uses.
  OGL_set_shader_sync_cb(&OGL_sync_std_transform, shader);
  s_u_mvp = u_mvp;
  s_u_mv = u_mv;
  s_u_proj = u_proj;
  s_u_mv_inv = u_mv_inv;
}

OGL_transform_locations OGL_get_transform_locations() {
  return {s_u_mvp, s_u_mv, s_u_proj, s_u_mv_inv};
}

void OGL_sync_std_transform(unsigned int, void*) {
  OGL_context* c = OGL_current_ctx();
  // Skips the upload unless the callback was newly installed or a matrix changed; otherwise the
  // shader still holds the last values.
  if (!(c->dirty & (ogl_dirty_sync_cb | ogl_dirty_matrix))) return;
  float mvp[16];
  multMatrixf(mvp, c->projection, c->modelview);
  if (s_u_mvp >= 0) glExt.glUniformMatrix4fv(s_u_mvp, 1, GL_FALSE, mvp);
  if (s_u_mv >= 0) glExt.glUniformMatrix4fv(s_u_mv, 1, GL_FALSE, c->modelview);
  if (s_u_proj >= 0) glExt.glUniformMatrix4fv(s_u_proj, 1, GL_FALSE, c->projection);
  if (s_u_mv_inv >= 0) {
    // Inverse of a rigid transform: the rotation transposed, the
    // translation rotated back and negated.
    const float* m = c->modelview;
    float inv[16];
    // inv(r, col) = m(col, r): the upper 3x3 is transposed.
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) inv[4 * col + r] = m[4 * r + col];
    for (int r = 0; r < 3; ++r)
      inv[12 + r] = -(inv[r] * m[12] + inv[4 + r] * m[13] + inv[8 + r] * m[14]);
    // The fourth row (indices 3, 7, 11, 15) is copied unchanged, which is (0, 0, 0, 1) for an
    // affine model-view.
    inv[3] = m[3];
    inv[7] = m[7];
    inv[11] = m[11];
    inv[15] = m[15];
    glExt.glUniformMatrix4fv(s_u_mv_inv, 1, GL_FALSE, inv);
  }
}

void OGL_Viewport(int x, int y, int w, int h) {
  int* v = OGL_current_ctx()->viewport_cache;
  // The cache must mirror the GL state: a glViewport call made outside this function would leave
  // it stale, and a later call with the cached rectangle would be skipped.
  if (v[0] == x && v[1] == y && v[2] == w && v[3] == h) return;
  v[0] = x;
  v[1] = y;
  v[2] = w;
  v[3] = h;
  ogl_gl.glViewport(x, y, w, h);
}

void OGL_viewport(int type, float left, float px_left, float bottom, float px_bottom, float right,
                  float px_right, float near, float top, float px_top, float far, float divisor,
                  int keep_aspect, int use_window) {
  // Full-window orthographic: the interface extents and the pixel size from ogl_view, with depth
  // from -1 to 1.
  if (type == 2 && use_window) {
    left = ogl_view.ortho_l;
    bottom = ogl_view.ortho_b;
    right = ogl_view.ortho_r;
    top = ogl_view.ortho_t;
    px_left = px_bottom = 0;
    px_right = (float)ogl_view.x_pix;
    px_top = (float)ogl_view.y_pix;
    near = -1;
    far = 1;
  }
  // For perspective, the extents are scaled by `near`, so they are given per unit of distance.
  // Example: left = -1, near = 0.5 gives -0.5 on the near plane. Only this type scales the pixel
  // rectangle by ui_scale.
  if (type == 3) {
    left *= near;
    bottom *= near;
    right *= near;
    top *= near;
    px_left *= ogl_view.ui_scale;
    px_bottom *= ogl_view.ui_scale;
    px_right *= ogl_view.ui_scale;
    px_top *= ogl_view.ui_scale;
  }
  const float px_w = px_right - px_left, px_h = px_top - px_bottom;
  // Example: an 800x600 pixel rectangle with bottom = -1 and top = 1 becomes -0.75..0.75, so units
  // stay square.
  if (keep_aspect) {
    bottom *= px_h / px_w;
    top *= px_h / px_w;
  }
  OGL_MatrixMode(GL_PROJECTION);
  OGL_LoadIdentity();
  // Only the four side extents are divided by `divisor`; near and far are not. A type other than 2
  // or 3 leaves the camera's projection as it was but still sets the viewport.
  if (type == 2)
    xcam.SetupOrtho(left / divisor, right / divisor, bottom / divisor, top / divisor, near, far);
  else if (type == 3)
    xcam.SetupFrustum(left / divisor, right / divisor, bottom / divisor, top / divisor, near, far);
  OGL_Viewport((int)px_left, (int)px_bottom, (int)px_w, (int)px_h);
  // The camera's model matrix is reset before loading, so the context's model-view becomes
  // identity. The LoadIdentity above is then overwritten by the camera's projection.
  xcam.Identity();
  OGL_MatrixMode(GL_PROJECTION);
  OGL_LoadMatrixf(xcam.proj_matrix);
  OGL_MatrixMode(GL_MODELVIEW);
  OGL_LoadMatrixf(xcam.model_matrix);
  xcam.changed = 0;
}

xcam_class::xcam_class() {
  // Every field starts at zero before the few non-zero ones are set.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  ortho = 1;
  changed = 1;
  setIdentityMatrixf(proj_matrix);
  setIdentityMatrixf(model_matrix);
}

void xcam_class::Identity() {
  setIdentityMatrixf(model_matrix);
}

void xcam_class::SetupOrtho(float l, float r, float b, float t, float n, float f) {
  ortho = 1;
  buildOrthoMatrixf(proj_matrix, l, r, b, t, n, f);
  ortho_top = t;
  ortho_left = l;
  ortho_right = r;
  ortho_bottom = b;
  // Near and far are stored negated: the view-space z of each plane, with the camera looking down
  // -z. cull_far always equals clip_far here.
  clip_near = -n;
  clip_far = cull_far = -f;
}

void xcam_class::SetupFrustum(float l, float r, float b, float t, float n, float f) {
  ortho = 0;
  float nl, nr, nb, nt;
  // Both narrowed ranges are always computed. A non-zero kill_clip statistic builds the projection
  // from the middle tenth, and a non-zero kill_cull builds the planes from it. Both are 0 by
  // default.
  narrow(l, r, &nl, &nr);
  narrow(b, t, &nb, &nt);
  if (*s_kill_clip.fptr != 0)
    buildFrustumMatrixf(proj_matrix, nl, nr, nb, nt, n, f);
  else
    buildFrustumMatrixf(proj_matrix, l, r, b, t, n, f);
  if (*s_kill_cull.fptr != 0) {
    l = nl;
    r = nr;
    b = nb;
    t = nt;
  }
  // These are directions from the eye to the four corners of the near rectangle, so each plane
  // passes through the eye. With l < r, b < t and n > 0, every normal points into the frustum. For
  // example, the top normal is proportional to (0, -n, -t).
  float tl[3] = {l, t, -n}, tr[3] = {r, t, -n}, bl[3] = {l, b, -n}, br[3] = {r, b, -n};
  normalize(tl);
  normalize(tr);
  normalize(bl);
  normalize(br);
  cross(plane_top, tl, tr);
  cross(plane_left, bl, tl);
  cross(plane_right, tr, br);
  cross(plane_bottom, br, bl);
  normalize(plane_top);
  normalize(plane_left);
  normalize(plane_right);
  normalize(plane_bottom);
  clip_near = -n;
  clip_far = cull_far = -f;
}

void OGL_pix_specs(int window) {
  // Resets interface units to whole pixels: the ortho extents are 0..x_pix and 0..y_pix.
  ogl_view.ui_scale = 1.0f;
  ogl_view.ortho_l = 0;
  ogl_view.ortho_b = 0;
  ogl_view.ortho_r = (float)ogl_view.x_pix;
  ogl_view.ortho_t = (float)ogl_view.y_pix;
  if (window < 0) return;
  // Type 2 with use_window takes the extents just set; divisor is 1 and keep_aspect is 0.
  OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1);
}

void OGL_sbuff() {
  // Measures only the colour reset and the swap. Example: 16,000 µs is added as 0.016 s.
  const long long start = monotonic_us();
  float c[4];
  colr.frame_default(c);
  OGL_set_current_color(c);
  if (g_ogl_window_hooks.swap_current_window) g_ogl_window_hooks.swap_current_window();
  const int took_us = (int)(monotonic_us() - start);
  ogl_svc::add_swap_time((float)took_us / 1000000.0f);
}
