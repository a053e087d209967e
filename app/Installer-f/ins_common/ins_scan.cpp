// The checksum screen.
#include "app/Installer-f/ins_common/ins_scan.h"

#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/translate.h"

// Only the first two flags reach the globals the install logic reads; the third is dropped.
void set_install_filter(int want_sim, int want_scenery, int /*third_flag*/) {
  g_want_sim = want_sim;
  g_want_scenery = want_scenery;
}

any_checksum::any_checksum(wizard_collection* owner_in, const any_checksum_config& config_in,
                           const any_checksum_msgs& messages_in)
    : wizard_func(owner_in, "Scan Existing Files"), config(config_in), messages(messages_in) {}

// Resetting next_entry means re-entering the screen always restarts the pass from the first entry,
// with the filter set before the first step.
wizard_func* any_checksum::open() {
  next_entry = 0;
  running = 0;
  set_install_filter(config.want_sim, config.want_scenery, config.third_flag);
  return this;
}

// running is 1 only after a step left the pass unfinished, so a finished or failed pass is not
// killed twice.
void any_checksum::close() {
  if (running) checksum_directory_kill();
  running = 0;
}

wizard_func* any_checksum::go(wizard_screen& page) {
  page.title = UTL_translate_string(messages.title);
  page.body = UTL_string_sub(UTL_translate_string(messages.body), dest_dir_path);
  page.back = owner->prev_for_step(this);
  page.next = k_wizard_none;

  float progress = 0;
  // Result 1 means the pass is done and 2 means a file failed. Anything else means still going,
  // with next_entry advanced and progress filled in.
  switch (checksum_directory(next_entry, config.existence_only, progress)) {
    case 1:
      running = 0;
      return owner->next_for_step(this);
    case 2: {
      running = 0;
      // The file and why it could not be checked, its reason kept as the
      // code so that it is shown in the language of the moment.
      std::string path;
      const err_code_t code = checksum_get_error(path);
      owner->set_error(code, wizard_text{std::string(), {{path}, {": "}, {std::string(), code}}});
      // running is already 0 here, so close() will not kill the pass again.
      checksum_directory_kill();
      return owner->last_screen();
    }
    default:
      running = 1;
      page.progress = progress;
      // For example, 40 entries done of a 120-file manifest shows "Scanning 40 of 120 files."
      page.progress_label =
          UTL_string_sub(UTL_translate_string("Scanning %1:number% of %2:total% files."),
                         std::to_string(next_entry), std::to_string(sim_info.files.size()));
      return this;
  }
}
