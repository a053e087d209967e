// The installed-copy picker.
#include "app/Installer-f/ins_common/ins_picker.h"

#include <string>
#include <vector>

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_registry.h"
#include "core/ui/alert.h"
#include "core/utils/translate.h"

int path_is_to_a_sim() {
  if (dest_dir_path.empty() || UTL_is_unfinished(dest_dir_path)) return 0;
  std::vector<std::string> names;
  std::vector<file_type_t> kinds;
  const int n = opensave_getitems(dest_dir_path, file_filter_visible, names, kinds);
  if (n <= 0) return 0;
  static const char* const k_marks[4] = {"Airfoils", "Instructions", "Output", "Resources"};
  bool found[4] = {false, false, false, false};
  for (size_t i = 0; i < names.size(); ++i) {
    if (kinds[i] != file_type_folder) continue;
    for (int k = 0; k < 4; ++k)
      if (names[i].find(k_marks[k]) != std::string::npos) found[k] = true;
  }
  return found[0] && found[1] && found[2] && found[3] ? 1 : 0;
}

namespace {

bool has_control_char(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// "Find It"'s chooser; one picker is on the screen at a time.
ins_folder_choice s_find_it;

// The folder the user picked with "Find It": the installed copy at or above
// it becomes the choice, else the user is told.
void found_it(const std::string& picked) {
  const std::string kept = dest_dir_path;
  // A folder name with a line break would become a forged registry line.
  if (!has_control_char(picked)) {
    dest_dir_path = picked;  // with its closing "/", which the setter adds
    while (true) {
      if (path_is_to_a_sim()) {
        UTL_register_skyrend(dest_dir_path);
        UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
        return;
      }
      const size_t cut = dest_dir_path.size() >= 2
                             ? dest_dir_path.str().rfind('/', dest_dir_path.size() - 2)
                             : std::string::npos;
      const std::string parent =
          cut == std::string::npos ? std::string() : dest_dir_path.str().substr(0, cut + 1);
      if (parent.empty() || parent == dest_dir_path) break;
      dest_dir_path = parent;
    }
  }
  MACIBM_alert(
      UTL_translate_string("You selected the folder path:"), picked,
      UTL_translate_string("But it does not appear to be an installed copy of Skyrend 10."),
      UTL_translate_string("Please be sure to select the folder that contains the Skyrend "
                           "application."),
      alert_warning);
  dest_dir_path = kept;
}

// A copy's folder as its label shows it in `room` units: unchanged when it
// fits, else its beginning and its end (the copy's own folder) with "..."
// between them, cut on character boundaries. The choice is still the whole
// path; only what is drawn is shortened.
std::string fitted_path(const std::string& path, float room) {
  if (ui_measure(path) <= room) return path;
  const auto is_lead = [&](size_t i) {
    return i >= path.size() || (static_cast<unsigned char>(path[i]) & 0xC0) != 0x80;
  };
  size_t head = path.size() / 2, tail = path.size() / 2;
  std::string shown;
  bool take_head = true;
  do {
    // Take one character away, from the end of the head and the start of
    // the tail by turns, until the two halves and the dots fit.
    if ((take_head && head > 0) || tail >= path.size()) {
      do --head;
      while (head > 0 && !is_lead(head));
    } else {
      do ++tail;
      while (!is_lead(tail));
    }
    take_head = !take_head;
    shown = path.substr(0, head) + "..." + path.substr(tail);
  } while ((head > 0 || tail < path.size()) && ui_measure(shown) > room);
  return shown;
}

}  // namespace

void UTIL_pick_install() {
  UTIL_pick_install(all_velsors);
}

void UTIL_pick_install(const std::vector<std::string>& copies) {
  // A label starts 12 units right of its box at x = 250 and must end inside
  // the page's panel, whose right edge is at x = 791.
  constexpr float k_label_room = 791.0f - 262.0f - 9.0f;
  const int n = static_cast<int>(copies.size());
  if (n == 1 && dest_dir_path.empty()) dest_dir_path = copies[0];
  for (int i = 0; i < n; ++i) {
    const std::string& copy = copies[static_cast<size_t>(i)];
    int ticked = dest_dir_path == copy ? 1 : 0;
    if (ui_check_box(250, 400.0f - 25.0f * i, &ticked, "|-" + fitted_path(copy, k_label_room), 1))
      dest_dir_path = copy;
  }
  const float e = n == 1 ? 25.0f : 0.0f;
  const std::string text = n == 1
                               ? UTL_translate_string(
                                     "Are you looking for a different copy of Skyrend 10 on your "
                                     "computer?")
                               : UTL_translate_string(
                                     "Is the copy of Skyrend 10 you're looking for missing from "
                                     "this list?");
  ui_text(54, 230, 400.0f - e - 25.0f * n, text, 400, 0, 0, 1.0f);
  const float width = ui_measure(text);
  const float x = width > 400 ? 685.0f : width + 285.0f;
  if (ui_button(x, 403.0f - e - 25.0f * n, 100, 0, 1, UTL_translate_string("Find It"), "-"))
    s_find_it.start(UTL_translate_string("Select Skyrend 10"),
                    UTL_translate_string("Select Your Copy of Skyrend 10."),
                    UTL_translate_string("Select"), dest_dir_path);
  std::string picked;
  if (s_find_it.chosen(&picked)) found_it(picked);
}
