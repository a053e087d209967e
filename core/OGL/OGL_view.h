// The view record `ogl_view`: the geometry every 2-D drawing call places
// things by. The whole interface is drawn into one GL view; the current
// logical window (core/GUI/wins.h) sits in it at an offset.
//
// Interface units: a point (x, y) of the current window has its origin at the
// window's bottom-left corner; the view pixel that shows it is
// ((x + x_off) * ui_scale, (y + y_off) * ui_scale) from the view's
// bottom-left.
//
// Written by window set-up (x_off, y_off), the live resize and start-up
// (x_pix, y_pix) and the pixel-spec step (the projection bounds and
// ui_scale); read by the drawing calls, the widgets and the window delegate.
// Ready from load (view 0 x 0). Main thread only.
#pragma once

struct OGL_view_struct {
  float x_off = 0, y_off = 0;      // current window's bottom-left corner in the view, units
  int x_pix = 0, y_pix = 0;        // current view size in pixels
  float ortho_l = 0, ortho_b = 0;  // full-view 2-D projection: 0, 0 ..
  float ortho_r = 0, ortho_t = 0;  // .. x_pix, y_pix (pixel-spec step)
  // Pixels per interface unit; 1.0 in this program. Starts at 1 rather than 0
  // so that a conversion made before the pixel-spec step never divides by 0.
  float ui_scale = 1.0f;
};

extern OGL_view_struct ogl_view;
