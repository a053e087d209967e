// The install screen.
#include "app/Installer-f/ins_common/ins_run.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "app/Installer-f/ins_common/ins_disc.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_prefs.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_progress.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/files/fd_holder.h"
#include "core/files/launch.h"
#include "core/files/whole_file.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"

namespace {

// Folders a cancel must never remove, whatever the pages left in
// dest_dir_path.
bool is_protected_folder(const std::string& folder) {
  if (folder.empty() || folder == "/") return true;
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::string h = home;
    if (h.back() != '/') h += '/';
    if (folder == h) return true;
  }
  return false;
}

// The disc (0 for the first) holding the archive of the entry the engine
// waits for; 0 when the entry is unknown.
int wanted_disc() {
  if (want_file_disk >= 0 && static_cast<size_t>(want_file_disk) < sim_info.files.size() &&
      !sim_info.files[static_cast<size_t>(want_file_disk)].versions.empty())
    return sim_info.files[static_cast<size_t>(want_file_disk)].versions.back().disc;
  return 0;
}

// Where the analytics preferences file of a copy lives, in the copy's folder:
// its folder, made by every install, and its name.
constexpr const char* k_analytics_folders[] = {"Output", "Output/preferences"};
constexpr const char* k_analytics_name = "Skyrend Analytics.prf";

std::string analytics_rel_path() {
  return std::string(k_analytics_folders[1]) + "/" + k_analytics_name;
}

// Whether the copy beneath `root` holds a plain file as its analytics file
// (kept when a copy is finished); anything else there is written over.
bool has_analytics_file(const ins_install_root& root) {
  struct stat st;
  return root.lstat_at(analytics_rel_path(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* run_state_name(run_state_t state) {
  switch (state) {
    case run_state_t::idle:
      return "idle";
    case run_state_t::installing:
      return "installing";
    case run_state_t::awaiting_disc:
      return "awaiting_disc";
  }
  return "unknown";
}

std::string get_time_str_one_unit(float x) {
  int n;
  const char* one;
  const char* many;
  if (x < 120.0f) {
    n = static_cast<int>(x);
    one = "%1:seconds% second";
    many = "%1:seconds% seconds";
  } else if (x < 7200.0f) {
    n = static_cast<int>(x / 60.0f);
    one = "%1:minutes% minute";
    many = "%1:minutes% minutes";
  } else {
    n = static_cast<int>(x / 3600.0f);
    one = "%1:hours% hour";
    many = "%1:hours% hours";
  }
  return UTL_string_sub(UTL_translate_plural(n, one, many), std::to_string(n));
}

std::string ins_rate_text(float rate) {
  const int n = static_cast<int>(rate);
  return UTL_string_sub(
      UTL_translate_plural(n, "%1:rate% kilobyte/second", "%1:rate% kilobytes/second"),
      std::to_string(n));
}

std::string ins_install_body(const std::vector<std::pair<std::string, float>>& rates, float done,
                             float total) {
  float sum = 0;
  bool any_alive = false;
  for (const auto& r : rates) {
    if (r.second >= 0) {
      sum += r.second;
      any_alive = true;
    }
  }
  // No figure while bytes remain and no rate is known; "0 seconds" only once
  // every byte has arrived.
  const float left = ins_time_left_s(total - done, sum);
  const int count = static_cast<int>(rates.size());
  std::string body;
  if (rates.empty()) {
    body = UTL_translate_string("Installing files from DVD.");
  } else if (!any_alive) {
    body = UTL_translate_string(
        "Unable to download. Please check your internet connection.\nThe installer will try to "
        "download again shortly.\nPress the Back button to cancel installation.\n");
  } else if (left < 0) {
    body = UTL_string_sub(
        UTL_translate_plural(
            count, "Estimating the time left in the install, with %1:number% download server.",
            "Estimating the time left in the install, with %1:number% download servers."),
        std::to_string(count));
  } else {
    body = UTL_string_sub(
        UTL_translate_plural(count,
                             "About %1:time% left in the install, downloading at %2:rate% from "
                             "%3:number% download server.",
                             "About %1:time% left in the install, downloading at %2:rate% from "
                             "%3:number% download servers."),
        get_time_str_one_unit(left), ins_rate_text(sum), std::to_string(count));
  }
  for (const auto& r : rates) {
    if (r.second > 0)
      body += UTL_string_sub(UTL_translate_string("\n\nDownloading at %1:rate% from %2:server%."),
                             ins_rate_text(r.second), r.first);
    else if (r.second < 0)
      body += UTL_string_sub(UTL_translate_string("\n\nUnable to download from server %1:server%."),
                             r.first);
    else
      body += UTL_string_sub(UTL_translate_string("\n\nContacting %1:server%."), r.first);
  }
  return body;
}

std::string ins_analytics_file_path(const ins_install_root& root) {
  return root.full_path() + analytics_rel_path();
}

err_code_t ins_write_analytics_file(const ins_install_root& root, int send_analytics,
                                    const std::string& proxy_host) {
  // Its folders, made by every install, are made again when they have gone
  // since; one there already (or a link in its place) is not a failure here:
  // opening the folder below tells what it is.
  for (const char* folder : k_analytics_folders) {
    const err_code_t made = root.make_folder_at(folder);
    if (made != 0 && made != ERR_FILE_EXISTS) return made;
  }
  err_code_t error = 0;
  fd_holder folder(root.open_folder_at(k_analytics_folders[1], error));
  if (folder.fd < 0) return error;
  // Written whole or not at all: a full disk keeps the file that was there,
  // and whatever stands in the file's place (a link, a FIFO) is replaced by
  // the rename, never written through.
  FILE_whole_file whole(folder.fd, k_analytics_name, ins_analytics_file_path(root));
  // The framework's text file header (as ouf_open writes it), form 10.
  std::string text = "I\n10 version\n";
  text += "_send_analytics " + std::to_string(send_analytics + 1) + "\n";
  const std::string proxy = ins_proxy_without_userinfo(proxy_host);
  if (!proxy.empty()) text += "_proxy_host " + proxy + "\n";
  if (const err_code_t e = whole.write(text)) return e;
  return whole.commit(FILE_masked_mode(0666));
}

int UTIL_cancel_install(const std::string& general, const std::string& options,
                        const std::string& b1, const std::string& e1, const std::string& b2,
                        const std::string& e2) {
  std::string text;
  install_files_get_error(text, false);
  const std::string message = UTL_string_sub(
      UTL_translate_string("%1:general error%\n\n%2:specific error%.\n\n%3:options%"), general,
      text, options);
  return abort_alert(message, b1, e1, b2, e2);
}

any_run_install::any_run_install(wizard_collection* owner_in, int demo_in,
                                 const any_run_install_msgs& msgs)
    : wizard_func(owner_in, "Install"), demo(demo_in), messages(msgs) {}

void any_run_install::set_state(run_state_t to, const char* why) {
  if (to == state_) return;
  skyrend_log_write(skyrend_log_info, "INS", "run page: %s -> %s (%s)\n", run_state_name(state_),
                    run_state_name(to), why);
  state_ = to;
}

wizard_func* any_run_install::open() {
  next_entry = 0;
  furthest_entry = 0;
  set_state(run_state_t::idle, "the page opens");
  created_folder.clear();
  carried_on = 0;
  if (demo) {
    // A new copy goes into a folder of its own making: one that appeared
    // since the location was judged is not taken over (nor later deleted).
    const err_code_t e = make_folder(dest_dir_path);
    if (e != 0) {
      skyrend_log_write(3, "INS", "Cannot create the install folder %s: %s\n",
                        dest_dir_path.c_str(), error_str(e).c_str());
      return owner->prev_for_step(this);
    }
    created_folder = dest_dir_path;
  }
  is_new_or_finishing = demo;
  // The copy is marked in the folder make_dirs holds, before anything is
  // made beneath it.
  if (choose_files(1) == 0 ||
      make_dirs([this](const ins_install_root& root) { return mark_unfinished(root); }) != 0) {
    stop_and_clean("nothing can be installed");
    return owner->prev_for_step(this);
  }
  // The folder make_dirs holds, kept for the files this page writes itself
  // once the install has let it go.
  folder_ = ins_install_folder();
  UTL_register_skyrend(dest_dir_path);
  delete_files();
  return this;
}

err_code_t any_run_install::mark_unfinished(const ins_install_root& root) {
  // Until the install completes the copy is known as unfinished, whatever
  // ends this program: a new copy is empty, an update leaves files of two
  // releases. The mark is on disk before the first folder, deletion or file,
  // and names the release this install fetches, the one to finish it with.
  // It is told, made and later removed beneath the folder the install holds,
  // as every file of the copy: a destination renamed or replaced by a link
  // meanwhile has no other copy's mark read or written through it. One that
  // cannot be written (nothing else than a plain file of one name is) is
  // told as a folder that cannot be made is, and nothing is installed.
  err_code_t m = 0;
  fd_holder folder(root.open_folder_at("", m));
  if (folder.fd >= 0) {
    is_new_or_finishing = demo || UTL_is_unfinished_at(folder.fd);
    m = UTL_mark_unfinished_at(folder.fd, sim_info.release);
  }
  if (m != 0)
    MACIBM_alert(UTL_translate_string(
                     "I am unable to install or update Skyrend. An error occurred while writing "
                     "the file that marks the install as unfinished, so nothing was installed."),
                 UTL_translate_string("Error: ") + error_str(m),
                 UTL_translate_string("Install Location: ") + dest_dir_path,
                 UTL_translate_string("Mark File: ") + UTL_unfinished_mark_path(root.full_path()),
                 alert_warning);
  return m;
}

void any_run_install::write_analytics_file(const ins_install_root& root) {
  // The usage-data answer is the one given on this run's agreement page. A
  // copy finished on a later run does not know the answer its first run was
  // given: it keeps the file written then, or gets one that sends nothing.
  if (!is_new_or_finishing || (!demo && has_analytics_file(root))) return;
  std::string proxy;
  UTL_get_proxy_host(proxy);
  const int send = demo ? stg.send_analytics : 0;
  const err_code_t e = ins_write_analytics_file(root, send, proxy);
  // No advice of its own: the reasons differ (a link out, no access, a full
  // disk...) and the reason's own sentence, on the next line, says what to
  // do where there is something to do.
  if (e != 0)
    MACIBM_alert(UTL_translate_string("An error occurred while writing the analytics "
                                      "preferences file of this copy of Skyrend."),
                 UTL_translate_string("Error: ") + error_str(e),
                 UTL_translate_string("Install Location: ") + dest_dir_path,
                 UTL_translate_string("Analytics File: ") + ins_analytics_file_path(root),
                 alert_warning);
}

void any_run_install::clear_mark(const ins_install_root& root) {
  // Everything is on disk (the install flushed it before reporting
  // complete): the copy is installed from now on, once its mark is gone. It
  // is removed beneath the folder the install held, the copy it installed,
  // never by the destination's path, which may name another copy by now. A
  // mark that stays would have the next run offer the copy for finishing
  // again, so the finish page tells of it rather than of a finished copy.
  err_code_t m = 0;
  fd_holder folder(root.open_folder_at("", m));
  if (folder.fd >= 0) m = UTL_clear_unfinished_at(folder.fd);
  if (m == 0) return;
  skyrend_log_write(3, "INS", "Could not mark %s as finished: %s\n", root.full_path().c_str(),
                    error_str(m).c_str());
  owner->set_error(
      m, wizard_text_tr("The files are all in place, but the file that marks the "
                        "install as unfinished, %1:mark file%, could not be "
                        "removed: %2:reason%. Until it can be removed, this copy "
                        "will be offered for finishing",
                        {{UTL_unfinished_mark_path(root.full_path())}, {std::string(), m}}));
}

void any_run_install::stop_and_clean(const char* why) {
  if (state_ != run_state_t::idle || install_pipeline_exists()) install_files_kill();
  set_state(run_state_t::idle, why);
  if (!created_folder.empty() && !is_protected_folder(created_folder)) {
    const err_code_t e = recursive_delete_folder(created_folder);
    if (e != 0)
      skyrend_log_write(3, "INS", "Recursive delete on %s failed: %s", created_folder.c_str(),
                        error_str(e).c_str());
  }
  created_folder.clear();
  folder_.reset();
}

void any_run_install::close() {
  if (state_ != run_state_t::idle) stop_and_clean("the page closes");
}

int any_run_install::check_can_close() {
  return abort_alert(
      UTL_translate_string(messages.leave_question), UTL_translate_string(messages.leave_button),
      UTL_translate_string(messages.leave_note), UTL_translate_string(messages.stay_button),
      UTL_translate_string(messages.stay_note));
}

void any_run_install::finishing_page(wizard_screen& page) {
  page.progress = 1.0f;
  page.progress_label = UTL_translate_string("Finishing up...");
  page.body = page.progress_label;
}

void any_run_install::progress_page(wizard_screen& page) {
  std::vector<std::pair<std::string, float>> rates;
  float done = 0;
  float total = 0;
  install_get_download_rates(rates, done, total);
  // Finishing only once every request has come back.
  const int current = install_current_entry(next_entry);
  if (current < 0) {
    finishing_page(page);
    return;
  }
  const int entries = static_cast<int>(sim_info.files.size());
  if (total > 0)
    page.progress = done / total;
  else if (entries > 0)
    page.progress = std::min(1.0f, static_cast<float>(furthest_entry) / entries);
  if (current < entries && !sim_info.files[static_cast<size_t>(current)].versions.empty())
    page.progress_label =
        UTL_string_sub(UTL_translate_string("Installing: %1:file%"),
                       sim_info.files[static_cast<size_t>(current)].versions.back().path);
  page.body = ins_install_body(rates, done, total);
}

wizard_func* any_run_install::show_disc_request(wizard_screen& page) {
  page.title =
      messages.disc_title.empty() ? std::string() : UTL_translate_string(messages.disc_title);
  const int disc = wanted_disc();
  page.body = UTL_string_sub(
      UTL_translate_string("Please insert DVD number %1:disk number%, then wait a few moments "
                           "for the DVD to be recognized by your computer."),
      std::to_string(disc + 1));
  // A volume was mounted since the last look: whether it is the disc that
  // holds the next archive. The install goes on from the next frame.
  if (mnw.new_disk) {
    mnw.new_disk = 0;
    if (UTIL_verify_disk()) {
      const std::string why = "disc " + std::to_string(disc + 1) + " is mounted";
      set_state(run_state_t::installing, why.c_str());
    }
  }
  return this;
}

wizard_func* any_run_install::wait_for_disc() {
  want_file_disk = next_entry;
  const std::string why = "the engine asked for disc " + std::to_string(wanted_disc() + 1);
  set_state(run_state_t::awaiting_disc, why.c_str());
  if (!sim_info.disc_root.empty()) {
    (void)eject_dvd(sim_info.disc_root);
    sim_info.disc_root.clear();
  }
  return this;
}

wizard_func* any_run_install::complete(wizard_screen& page) {
  set_state(run_state_t::idle, "the install is complete");
  // This frame still shows this page: as finished, not as an empty one.
  finishing_page(page);
  // The install has let its folder go; this page's own file goes beneath
  // the same open folder, handed over here: nothing opens the destination
  // by its path again.
  const std::shared_ptr<const ins_install_root> root = std::exchange(folder_, nullptr);
  write_analytics_file(*root);
  // Only an install that wrote and flushed every file makes the copy an
  // installed one. One that went on past a halt left files out: it stays
  // unfinished, so the next run offers to finish it (repairing what is
  // missing) and never runs it.
  if (carried_on)
    skyrend_log_write(3, "INS", "The install of %s went on past an error: it stays unfinished.\n",
                      dest_dir_path.c_str());
  else
    clear_mark(*root);
  created_folder.clear();
  return owner->next_for_step(this);
}

wizard_func* any_run_install::halted() {
  const int a = UTIL_cancel_install(
      UTL_translate_string(messages.error_general), UTL_translate_string(messages.error_options),
      UTL_translate_string(messages.give_up_button), UTL_translate_string(messages.give_up_note),
      UTL_translate_string(messages.carry_on_button), UTL_translate_string(messages.carry_on_note));
  // What the halt concerns (a file, an archive's address) and the code,
  // kept as the code so that its sentence is shown in the language of the
  // moment.
  std::string text;
  std::string subject;
  const err_code_t code = install_files_get_error(text, true, &subject);
  owner->set_error(
      code, code != 0 ? wizard_text{std::string(), {{subject}, {": "}, {std::string(), code}}}
                      : wizard_text_as_is(text));
  if (a != 0) {
    stop_and_clean("the halted install is given up");
    return owner->next_for_step(this);
  }
  // What the halt was about is not on disk (a file not written, or the
  // final flush failed); the install goes on without it, and the copy keeps
  // the mark open() put on it.
  carried_on = 1;
  return this;
}

wizard_func* any_run_install::go(wizard_screen& page) {
  page.title = UTL_translate_string(messages.title);
  page.back = owner->prev_for_step(this);
  page.next = k_wizard_none;
  if (state_ == run_state_t::awaiting_disc) return show_disc_request(page);

  set_state(run_state_t::installing, "the install starts");
  switch (install_files(next_entry, current_disk, furthest_entry)) {
    case k_install_done:
      return complete(page);
    case k_install_need_disc:
      return wait_for_disc();
    case k_install_halted:
      return halted();
    default:
      progress_page(page);
      return this;
  }
}
