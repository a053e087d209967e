// Full screen and the window's size: the consoles are ordinary windows of
// the remembered windowed size centred on the main display, or full screen
// (borderless, covering the display, optionally in a chosen display mode).
// Nothing in this program turns full screen on; the windowed branch runs at
// shut-down, and a live resize keeps the view record in step.
//
// Main thread only.
#pragma once

// 0 windowed, 1 full screen, 2 full screen even when already so (re-applies
// the mode and placement). Nothing when mode equals the current setting
// (except 2).
void MACIBM_go_full_screen(int mode);
// 0: windowed. Non-zero: re-applies full screen when the setting is on.
void MACIBM_setres(int on);
// Size, depth and refresh rate of the main display.
void MACIBM_get_res_now(int& w, int& h, int& depth, int& hz);
// After the user resized a console window to w x h pixels: menus keep to the
// top, the view record takes the size (and the windowed size when not full
// screen), and the current window is laid out again. Nothing for a 0 size.
void MACIBM_live_resize(int w, int h);

// The window rectangle {left, top, right, bottom} of a windowed console of
// wind_w x wind_h centred on a display of disp_w x disp_h (integer halves).
void MACIBM_windowed_rect(int disp_w, int disp_h, int wind_w, int wind_h, int rect[4]);
