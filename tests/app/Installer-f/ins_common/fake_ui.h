// A recording stand-in for the interface toolkit: the pages draw into lists
// the tests read, and the tests answer with clicks by label. Header-only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/Installer-f/ins_common/ins_ui.h"
#include "core/ui/hl_init.h"

namespace skr_test {

struct drawn_widget {
  std::string kind;  // "check", "button", "text", "field", "bar", "panel", "quad"
  float x = 0, y = 0, width = 0;
  std::string label;
  int colour = 0;
  int value = 0;  // check boxes: the value after this frame; quads: texture
  float alpha = 0;
};

class fake_ui {
 public:
  fake_ui() {
    hooks_.check_box = [](float x, float y, int* value, const std::string& label, int radio) {
      drawn_widget w{"check", x, y, 0, label, radio, 0, 1};
      // Clicked by label, or pressed with the mouse in its box.
      const int hit = self()->take_click(label) ||
                      (mnw.went_down[0] && mnw.mouse_x >= x - 8 && mnw.mouse_x <= x + 8 &&
                       mnw.mouse_y >= y - 4 && mnw.mouse_y <= y + 12);
      if (hit) *value = *value ? 0 : 1;
      w.value = *value;
      self()->drawn.push_back(w);
      return hit;
    };
    hooks_.button = [](float x, float y, float width, int, int, const std::string& label,
                       const std::string&) {
      self()->drawn.push_back({"button", x, y, width, label});
      // Clicked by label, or released with the mouse in its box.
      const bool hit =
          self()->take_click(label) ||
          (mnw.went_up[0] && mnw.mouse_x >= x - width / 2 && mnw.mouse_x <= x + width / 2 &&
           mnw.mouse_y >= y - 10 && mnw.mouse_y <= y + 10);
      return hit ? 1 : 0;
    };
    hooks_.text = [](int colour, float x, float y, const std::string& text, float wrap, int, int,
                     float alpha) {
      self()->drawn.push_back({"text", x, y, wrap, text, colour, 0, alpha});
      return y - 20;
    };
    hooks_.measure = [](const std::string& text) {
      return static_cast<float>(text.size()) * self()->char_width;
    };
    hooks_.text_field = [](float x, float y, std::string* text, int, const std::string& label,
                           float width, int) {
      self()->drawn.push_back({"field", x, y, width, label});
      if (self()->type_text.empty()) return 0;
      *text = self()->type_text;
      self()->type_text.clear();
      return 1;
    };
    hooks_.bar = [](int style, float x, float y, float width, int colour, float alpha) {
      self()->drawn.push_back({"bar", x, y, width, std::to_string(style), colour, style, alpha});
    };
    hooks_.panel = [](int type, float l, float b, float w, float, const std::string& title,
                      float alpha) {
      self()->drawn.push_back({"panel", l, b, w, title, 0, type, alpha});
    };
    hooks_.quad = [](int texture, int colour, float alpha, const float c[16], int) {
      self()->drawn.push_back({"quad", c[0], c[1], c[8] - c[0], "", colour, texture, alpha});
    };
    // The chooser answers at the first poll, in the frame it was opened:
    // pick_poll when it is not 1, else the folder pick_answer (-1 without).
    hooks_.start_pick_folder = [](const std::string&, const std::string&, const std::string&,
                                  const std::string& start) {
      self()->pick_starts.push_back(start);
      return !self()->pick_start_fails;
    };
    hooks_.poll_pick_folder = [](std::string* out) {
      if (self()->pick_poll != 1) return self()->pick_poll;
      if (!self()->pick_answer) return -1;
      *out = *self()->pick_answer;
      return 1;
    };
    hooks_.pick_folder_fault = [] { return self()->pick_fault; };
    hooks_.open_url = [](const std::string& url) { self()->urls.push_back(url); };
    hooks_.quit_app = [] { self()->quit_requests++; };
    hooks_.run_prefs = [] { self()->prefs_runs++; };
    hooks_.want_frame_ms = [](int ms) { self()->frame_requests.push_back(ms); };
    instance() = this;
    ins_ui_set_hooks(&hooks_);
    forget_input();
  }
  ~fake_ui() {
    ins_ui_set_hooks(nullptr);
    instance() = nullptr;
    forget_input();
  }
  fake_ui(const fake_ui&) = delete;
  fake_ui& operator=(const fake_ui&) = delete;

  // Clicks, this frame, the widget whose label begins with `label`.
  void click(const std::string& label) { clicks.push_back(label); }
  void new_frame() { drawn.clear(); }
  // The keys and events of the shared input record (mnw) that the pages
  // read: tests press them there; none is left over from another test.
  static void forget_input() {
    for (const mnw_key_hit& k : k_mnw_key_hits) mnw.*k.flag = 0;
    mnw.took_event = 0;
  }

  const drawn_widget* find(const std::string& kind, const std::string& label_part) const {
    for (const auto& w : drawn)
      if (w.kind == kind && w.label.find(label_part) != std::string::npos) return &w;
    return nullptr;
  }

  std::vector<drawn_widget> drawn;
  std::vector<std::string> clicks;
  std::vector<std::string> urls;
  std::vector<std::string> pick_starts;
  const std::string* pick_answer = nullptr;
  bool pick_start_fails = false;
  int pick_poll = 1;
  std::string pick_fault;
  std::string type_text;
  std::vector<int> frame_requests;
  int quit_requests = 0;
  int prefs_runs = 0;
  float char_width = 7;

 private:
  int take_click(const std::string& label) {
    for (auto it = clicks.begin(); it != clicks.end(); ++it) {
      if (label.rfind(*it, 0) == 0) {
        clicks.erase(it);
        return 1;
      }
    }
    return 0;
  }
  static fake_ui*& instance() {
    static fake_ui* p = nullptr;
    return p;
  }
  static fake_ui* self() { return instance(); }
  ins_ui_hooks hooks_;
};

}  // namespace skr_test
