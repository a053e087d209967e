// The install location screen and the disk-space panel.
#include "app/Installer-f/ins_common/ins_pick.h"

#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"
#include "core/utils/str_format.h"
#include "core/utils/translate.h"

// Starts the parent folder at the desktop folder and fills the install name by substituting the
// default name into its translated template. re_check is already 1, so the first go() judges this
// place.
any_pick_install::any_pick_install(wizard_collection* owner_in, int demo_in, int no_scenery_in,
                                   const any_pick_install_msgs& msgs)
    : wizard_func(owner_in, "Pick Destination"),
      no_scenery(no_scenery_in),
      messages(msgs),
      demo(demo_in) {
  get_OS_abs_path(2, desktop_folder);
  parent_folder = desktop_folder;
  install_name = UTL_string_sub(UTL_translate_string("%1:install name%"), messages.default_name);
}

// Each return to the page has the place judged again on the next go(), because the folder may have
// been made or removed while the page was away.
wizard_func* any_pick_install::open() {
  re_check = 1;
  return this;
}

void any_pick_install::close() {
  folder_choice.cancel();
}

// The name is checked first, so a bad name never gets a folder made for it. The place is then
// probed by creating the folder, and the creation error sets the verdict: EACCES or EPERM mean no
// access, EROFS means read-only, and any other error is logged as cannot.
int any_pick_install::analyze_install_location(const std::string& name, const std::string& path) {
  if (name == "." || name == "..") return k_loc_bad_name;
  for (unsigned char c : name) {
    // Control characters would make the folder a forged line of the
    // one-path-per-line copies registry.
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return k_loc_bad_name;
  }
  // An existing folder is reported here, so the removal below never reaches it.
  if (dir_exists(path)) return k_loc_exists;
  const err_code_t e = make_folder(path);
  if (e == err_from_errno(EACCES) || e == err_from_errno(EPERM)) return k_loc_no_access;
  if (e == err_from_errno(EROFS)) return k_loc_read_only;
  if (e != 0) {
    skyrend_log_write(3, "INS", "Attempting to validate the install path %s returned error %s.\n",
                      path.c_str(), error_str(e).c_str());
    return k_loc_cannot;
  }
  // The probe folder is removed at once, so judging leaves nothing on disk; if it cannot be
  // removed, the place counts as unusable.
  const err_code_t d = delete_file(path);
  if (d != 0) {
    skyrend_log_write(3, "INS",
                      "Attempting to post-validate the install path %s returned error %s.\n",
                      path.c_str(), error_str(d).c_str());
    return k_loc_cannot;
  }
  return k_loc_ok;
}

void any_pick_install::compute_totals() {
  // Scenery is wanted only when no_scenery is 0; the sim is always wanted.
  const int w = no_scenery == 0 ? 1 : 0;
  g_want_sim = 1;
  g_want_scenery = w;
  int next = 0;
  float progress = 0;
  // The folder does not exist yet, so the first step marks every entry
  // absent and completes; a failure (2) is not waited out.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int r = checksum_directory(next, 0, progress);
    if (r == 1) break;
    if (r == 2) {
      // The checksum pass is stopped before returning, and k_loc_cannot sends go() to its default
      // message with Next off.
      checksum_directory_kill();
      verdict = k_loc_cannot;
      return;
    }
  }
  // The scenery choice is cleared and then taken from the install; the disk sizes are recalculated
  // last, once every want is set.
  scenery_take_none();
  scenery_from_install(1);
  recalc_disk_sizes();
}

wizard_func* any_pick_install::go(wizard_screen& page) {
  page.title = UTL_string_sub(UTL_translate_string("Pick Install Destination for %1:install%."),
                              sim_info.release_folder);
  page.back = owner->prev_for_step(this);
  page.next = owner->next_for_step(this);

  const std::string change = UTL_translate_string("Change Destination");
  const int button_width = static_cast<int>(ui_measure(change) + 21);
  if (ui_button(290, 203, static_cast<float>(button_width), 0, 1, change, "-"))
    folder_choice.start(UTL_translate_string("Select Destination"),
                        UTL_translate_string(messages.chooser), UTL_translate_string("Select"),
                        parent_folder);
  std::string picked;
  if (folder_choice.chosen(&picked)) {
    // The chosen folder always ends in one "/": "/Users/a" becomes "/Users/a/", while "/" and
    // "/Users/a/" stay as they are.
    parent_folder =
        picked == "/" || (!picked.empty() && picked.back() == '/') ? picked : picked + "/";
    re_check = 1;
  }
  const std::string name_label = UTL_translate_string("Install Name:");
  // The field starts after half the button's width, 310 units and the label: a 120-unit button and
  // a 90-unit label give x = 60 + 310 + 90 = 460, leaving a field 760 - 460 = 300 units wide.
  const int x =
      static_cast<int>(button_width * 0.5f + 300 + 10 + static_cast<int>(ui_measure(name_label)));
  if (ui_text_field(static_cast<float>(x), 200, &install_name, 256, "-" + name_label,
                    static_cast<float>(760 - x), 0))
    re_check = 1;

  // With no name there is nothing to judge, so the destination is the parent folder itself and
  // Next stays off until a name is typed.
  if (install_name.empty()) {
    dest_dir_path = parent_folder;
    page.next = k_wizard_none;
    page.body = UTL_translate_string(messages.name_prompt);
    return this;
  }
  dest_dir_path = parent_folder + install_name;  // the setter adds the closing "/"

  // Judging makes and removes a folder, so it runs only after open or a change of folder or name,
  // not on every frame.
  if (re_check) {
    re_check = 0;
    verdict = analyze_install_location(install_name, dest_dir_path);
    if (verdict == k_loc_ok) compute_totals();
  }

  switch (verdict) {
    case k_loc_bad_name:
      page.body = UTL_translate_string(
          "Please pick a name for your Skyrend folder that does not contain the slashes or the "
          ": character.");
      break;
    case k_loc_no_access:
      page.body = UTL_string_sub(
          UTL_translate_string("You do not have permission to install Skyrend to the location "
                               "'%1:parent folder%'.\n\nPlease pick a new installation "
                               "location."),
          parent_folder);
      break;
    case k_loc_read_only:
      page.body = UTL_string_sub(
          UTL_translate_string("The location '%1:parent folder%' is on a read-only DVD-ROM or "
                               "drive.\n\nPlease pick a new installation location."),
          parent_folder);
      break;
    case k_loc_exists:
      page.body = UTL_string_sub(
          UTL_translate_string("The folder '%1:install name%' already exists inside the folder "
                               "'%2:parent folder%'.\n\nPlease change the install name or "
                               "destination."),
          install_name, parent_folder);
      break;
    case k_loc_ok:
      page.body = UTL_string_sub(
          UTL_translate_string(
              "I will create the folder '%1:install name%' inside the folder '%2:parent folder%'."),
          install_name, parent_folder);
      if (parent_folder == desktop_folder)
        page.body += UTL_string_sub(
            UTL_translate_string("\n\n(The folder %1:install name% will appear on your desktop.)"),
            install_name);
      break;
    default:
      page.body = UTL_string_sub(
          UTL_translate_string("Skyrend cannot be installed to the location '%1:parent "
                               "folder%'.\n\nPlease pick a new installation location."),
          parent_folder);
      break;
  }
  // Any verdict other than ok keeps Next off and draws no disk-space panel.
  if (verdict != k_loc_ok) {
    page.next = k_wizard_none;
    return this;
  }
  // Too little space turns Next off only when demo is set; otherwise the panel shows the shortfall
  // and Next stays on.
  if (!UTIL_disk_space(UTL_translate_string(messages.enough),
                       UTL_translate_string(messages.not_enough)) &&
      demo)
    page.next = k_wizard_none;
  return this;
}

namespace {

// The unit, scale and least decimals of a size (kilobytes).
struct size_unit {
  const char* name;
  double scale;
  int decimals;
};

// Examples: 999 gives "999 KB", 1500 gives "1.5 MB", 250000 gives "250 MB", exactly 1000000 gives
// "1000 MB", and 2500000 gives "2.5 GB".
size_unit unit_for(double kb) {
  if (kb < 1000.0) return {"KB", 1.0, 0};
  if (kb < 10000.0) return {"MB", 1000.0, 1};
  if (kb <= 1000000.0) return {"MB", 1000.0, 0};
  return {"GB", 1000000.0, 1};
}

// Kilobytes come from byte counts, so six decimals of the largest unit reach
// a single byte: no two different sizes need more.
constexpr int k_max_extra_decimals = 6;

std::string size_with(double kb, int extra) {
  const size_unit u = unit_for(kb);
  return stl_printf("%.*f %s", u.decimals + extra, kb / u.scale, u.name);
}

// Only the number before the first space is read, so the unit never counts: "0.00 MB" reads as
// zero, "0.04 MB" does not.
bool reads_as_zero(const std::string& text) {
  for (char c : text) {
    if (c == ' ') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

}  // namespace

std::string ins_size_text(double kb, double other_kb) {
  // Zero, negative and NaN sizes all fail kb > 0 and show as "0 KB".
  if (!(kb > 0)) return "0 KB";
  // For example, 0.3 first prints "0 KB", so one decimal is added to give "0.3 KB". Likewise
  // 2,310,000 beside 2,340,000 both print "2.3 GB", and one decimal gives "2.31 GB" against "2.34
  // GB".
  int extra = 0;
  while (extra < k_max_extra_decimals &&
         (reads_as_zero(size_with(kb, extra)) ||
          (other_kb >= 0 && other_kb != kb && size_with(kb, extra) == size_with(other_kb, extra))))
    ++extra;
  return size_with(kb, extra);
}

std::string ins_disk_space_text(double total_kb, double free_kb, double needed_kb,
                                const std::string& enough, const std::string& not_enough) {
  // Equal free and needed space counts as enough, the same rule UTIL_disk_space returns for Next.
  const std::string& status = needed_kb > free_kb ? not_enough : enough;
  return UTL_string_sub(
      UTL_translate_string("Disk size: %1:total disk space%\nFree disk space: %2:free disk "
                           "space%\nDisk space needed to install: %3:required disk "
                           "space%\n\n%4:status message%"),
      ins_size_text(total_kb, free_kb), ins_size_text(free_kb, needed_kb),
      ins_size_text(needed_kb, free_kb), status);
}

bool UTIL_disk_space(const std::string& enough, const std::string& not_enough) {
  uint64_t total = 0;
  uint64_t free = 0;
  if (get_free_space(dest_dir_path, &total, &free) != 0) return true;
  // Bytes are divided by 1000 to match the kilobyte ins_size_text expects, while stg.install_size
  // is used as kilobytes as it stands.
  const double total_kb = static_cast<double>(total) / 1000.0;
  const double free_kb = static_cast<double>(free) / 1000.0;
  const double needed_kb = stg.install_size;
  ui_text(54, 220, 130, ins_disk_space_text(total_kb, free_kb, needed_kb, enough, not_enough), 560,
          0, 0, 1.0f);
  // One rule for the text and for Next: equal is enough.
  return free_kb >= needed_kb;
}
