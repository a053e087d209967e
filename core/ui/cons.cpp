// The GL consoles: making and closing the program's GL windows and giving
// each new context the framework's start state.
#include "core/ui/cons.h"

#include <cstdlib>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_gl.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_obj.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "platform/sdl/WIN_window.h"

cons_class cons;
cons_delegate_hooks_t g_cons_delegate_hooks;

namespace {

// The fixed-function part of the start state, which the compatibility
// profile keeps and the legacy drawing relies on.
void set_fixed_function_state() {
  const GLfloat black[4] = {0, 0, 0, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glAlphaFunc(GL_GREATER, 0.0f);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glHint(GL_FOG_HINT, GL_FASTEST);
  glEnable(GL_DITHER);
  glDisable(GL_COLOR_LOGIC_OP);
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_NORMALIZE);
}

}  // namespace

int cons_class::get_num_cons() const {
  return (win[0] ? 1 : 0) + (win[1] ? 1 : 0);
}

int cons_class::cons_make(int n) {
  if (n < 0 || n > 1) return 0;
  int x = cmdline.has_option("--monitor_offset_x")
              ? std::atoi(cmdline.get_option("--monitor_offset_x").c_str())
              : 0;
  int y = cmdline.has_option("--monitor_offset_y")
              ? std::atoi(cmdline.get_option("--monitor_offset_y").c_str())
              : 0;
  int wd = 0, hd = 0;
  WIN_get_display_size(&wd, &hd);
  int w = wins.x_res_wind, h = wins.y_res_wind;

  if (wd > 0) x = (wd - w) / 2 < 0 ? 0 : (wd - w) / 2;
  if (hd > 0) y = (hd - h) / 2 < 0 ? 0 : (hd - h) / 2;

  // A window larger than the display falls back to 1024 x 768 when that
  // fits, else to the display's own size. An unreadable display size (0)
  // is no reason to change anything.
  if (wd > 0 && hd > 0 && (wd < w || h > hd)) {
    skyrend_log_printf_plain(
        "The window was last: %d,%d and my monitor is %d,%d.  Setting window to 1024x768 it fits "
        "on screen.\n",
        w, h, wd, hd);
    w = 1024 <= wd ? 1024 : wd;
    h = 768 <= hd ? 768 : hd;
    wins.x_res_wind = w;
    wins.y_res_wind = h;
  }
  if (wins.is_full) {
    w = wins.x_res_full ? wins.x_res_full : wd;
    h = wins.y_res_full ? wins.y_res_full : hd;
  }

  WIN_ogl_window* share = nullptr;
  if (n == 0) {
    ogl_view.x_pix = w;
    ogl_view.y_pix = h;
  } else {
    // Console 0's context, still current, is put in the untextured blended
    // 2-D state before the second window is made.
    OGL_setstate_SKYRENDBAD(1, 0, 1, 1, 1, 1);
    share = win[0];
  }
  // Mesa chooses its threaded engine when a context is made, so the request
  // goes first.
  if (cmdline.has_option("--use_threaded_ogl")) OGL_request_threaded_engine();

  win[n] = WIN_ogl_window_create(x, y, w, h, w, h, WIN_style_titled, share);
  if (!win[n]) return 0;

  del[n] = g_cons_delegate_hooks.make ? g_cons_delegate_hooks.make(win[n], n) : nullptr;
  WIN_ogl_window_set_delegate(win[n], del[n]);
  WIN_ogl_window_set_vsync(win[n], 1);

  if (n == 0) glExt.init_extensions();

  OGL_set_initial_state(WIN_ogl_window_get_actual_fsaa() != 0);
  set_fixed_function_state();
  if (n != 0) TEX_reset_bind();

  if (n == 0) {
    OGL_setup_ctx_for_thread(&__g_gl);
    ctx[0] = &__g_gl;
  } else {
    ctx[n] = new OGL_context();
    OGL_swap_ctx_for_thread(ctx[n]);
  }
  OGL_init_context_objects(ctx[n]);
  cur = n;
  return 1;
}

void cons_class::cons_nuke(int n) {
  if (n < 0 || n > 1 || !win[n]) return;
  WIN_ogl_window_set_delegate(win[n], nullptr);
  if (del[n] && g_cons_delegate_hooks.destroy) g_cons_delegate_hooks.destroy(del[n]);
  del[n] = nullptr;
  WIN_ogl_window_destroy(win[n]);
  win[n] = nullptr;
  if (n != 0) {
    if (OGL_current_ctx() == ctx[n]) OGL_swap_ctx_for_thread(ctx[0]);
    delete ctx[n];
    ctx[n] = nullptr;
    WIN_ogl_window_set_current(win[0]);
  }
}

void cons_class::switch_to(int n) {
  if (n == cur || n < 0 || n > 1 || !win[n]) return;
  standard_ogl_state();
  cur = n;
  WIN_ogl_window_set_current(win[n]);
  OGL_swap_ctx_for_thread(ctx[n]);
  OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1);
  standard_ogl_state();
}

void cons_class::set_num_cons(int n) {
  if (n == 2) {
    if (!win[1]) {
      cons_make(1);
      switch_to(0);
    }
  } else if (n == 1) {
    if (win[1]) cons_nuke(1);
  }
}

WIN_ogl_context* cons_class::cons_make_loader() {
  return win[0] ? WIN_ogl_context_create_with_window(win[0]) : nullptr;
}
