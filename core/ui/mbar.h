// The interface's own menu system, drawn inside the view: a strip of menu
// titles along the top of the main window, menus that drop from them, and
// one reserved slot (1519) that serves as the open list of a pop-up list
// widget (BTN_textlist, butn_text.h). No menu is ever filled in this
// program, so the live part is the pop-up slot, which the widget fills and
// reads back every frame while its list is open.
//
// Boxes are in the current window's interface units, 16-bit, truncated when
// stored; hit tests on them include all four edges unless said otherwise.
//
// Ready: mbar_nuke_menus(1) at start-up. Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class mbar_class {
 public:
  struct item_struct {
    std::string text;  // "-..." separator line, "=..." shown but inert, "" skipped
    int item_id = 0;   // handed to the application's menu hook when chosen
    int16_t l = 0, b = 0, r = 0, t = 0;
  };
  struct menu_struct {
    std::string title;  // text on the bar; empty in this program
    int parent = -1;    // -1 hangs from the bar, else the slot it is a sub-menu of
    int unused = -1;
    int16_t l = 0, b = 0, r = 0, t = 0;  // the title's box on the bar
    std::vector<item_struct> items;
  };

  static constexpr int k_slots = 1520;
  static constexpr int k_popup_slot = 1519;

  std::vector<menu_struct> menus;  // exactly k_slots after start-up
  int open_menu = -1;              // open slot; -1 none; k_popup_slot the pop-up list
  int popup_owner = 0;             // id of the pop-up list whose list is open; 0 none
  int popup_result_owner = 0;      // id of the pop-up list a choice waits for; 0 none
  int popup_choice = 0;            // the chosen index, valid while popup_result_owner is set

  // 1: k_slots reset slots (empty title, parent -1, box 0,0,0,0, no items).
  // Any other value does nothing.
  void mbar_nuke_menus(int how);
  // Window set-up: the pop-up slot's title box becomes -1,-1,-1,-1.
  void mbar_init_popup();
  // A menu is open, or the mouse is in the menu-bar strip (above the view
  // height in pixels minus 18).
  bool showing_any_menus() const;
  // (x, y) lies in the bounding box of the open menu's entries with text.
  bool mbar_check_point(int x, int y) const;
  // The mouse is on the title of a bar menu that is not the open one.
  bool mbar_in_any_menu() const;
  // Moves every box by dy (live resize keeps menus at the top).
  void mbar_shift_menu_bar(float dy);
  // Chooses the entry under the mouse in the open slot: for the pop-up, the
  // choice goes to popup_choice / popup_result_owner and popup_owner
  // clears; otherwise the application's menu hook runs. Closes the menu and
  // consumes the press (went_down of both buttons). False when nothing is hit.
  bool mbar_select_an_item();
  // Every mouse press (the caller then clears popup_owner): titles first in
  // the main window, then the open slot's entries; a miss closes the menu.
  void mbar_select_an_item_click();
  // A release that is not a still click (1 s or more, or 3 units or more
  // from the press): chooses the entry under the mouse.
  bool mbar_select_an_item_release();
  // Opens the pop-up slot and lays out `items` around the widget at (x, y)
  // so that entry *selected sits on the widget's line; *scroll creeps one
  // row a frame until the list fits between the window's bottom and the
  // menu-bar strip.
  void mbar_fill_popup(float x, float y, float width, const std::vector<std::string>& items,
                       int* selected, int* scroll);
  // The bar strip, only while a bar menu is open.
  void mbar_draw_menu_bar();
  // The open menu or pop-up list, every frame.
  void mbar_draw_menus();

  // The application's menu hook (nothing in this program). Null: nothing.
  static void (*app_handlemenu)(int item_id);
};

extern mbar_class mbar;
