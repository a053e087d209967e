// Entry point of the installer: the run-from-disc relaunch, the framework's
// start-up, the installer's own start-up (language sheet, folders, install
// state, options, preferences, the "-path" relaunch argument, the demo
// wizard), the event loop and the shut-down.
//
// The "-path" protocol: a launching program passes "-path" and a value as the
// first two arguments. The value may begin with "SCN" (scenery request) and
// then "BTA" (beta), each recognised only while more than three characters
// remain; the rest is a folder ending in "/", or a folder and an application
// file name that replaces the simulator's launch name.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_disc.h"
#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_wizard.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/files/file_ops.h"
#include "core/files/launch.h"
#include "core/files/paths.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/thread/THREAD.h"
#include "core/ui/dialogs.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/hl_startup.h"
#include "core/ui/xtim.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "platform/sdl/WIN_app.h"

std::string cmd_line_path;  // the folder given with "-path"; read by nothing else
int go_scenery = 0;         // 1: the "-path" value carried the scenery prefix

namespace {

// The file name part of a path: after its last "/", a "/" at the very end
// passed over when the path is longer than two characters.
std::string last_component(std::string p) {
  if (p.size() > 2 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Why a run from the install disc did not start a copy of itself: the step
// that failed and its code. Kept until the log exists.
struct relaunch_failure {
  std::string step;  // empty: nothing failed
  err_code_t code = 0;
  std::string left_over;  // a copy that could not be removed again
  err_code_t remove_code = 0;
};

// Run from the install disc: copy the bundle into a new private temporary
// folder and start the copy's executable, so the disc can be ejected. Ends
// the process with status 1 once the copy runs; the copy removes that folder
// as it shuts down. Returns when there is no
// disc, the installer does not run from it, or the relaunch failed; then
// `failure` says why and nothing of the copy is left.
void relaunch_from_disc(const std::string& temp, const std::string& bundle,
                        relaunch_failure& failure) {
  const std::string disc = UTIL_locate_dvd_by_root_file("dvd_version.txt");
  sim_info.disc_root = disc;
  if (disc.empty()) return;
  const size_t n = disc.size() < bundle.size() ? disc.size() : bundle.size();
  if (disc.compare(0, n, bundle, 0, n) != 0) return;

  const std::string name = last_component(bundle);
  std::string private_folder;
  if (const err_code_t e = copy_folder_to_private_temp(bundle, temp, name, private_folder)) {
    failure.step = "Copying " + bundle + " into " + temp;
    failure.code = e;
    return;
  }
  // The bundle is the folder that holds the executable: the copy's
  // executable has the same name inside the copied folder.
  std::string exe;
  MACIBM_set_app_path(&exe, app_path_executable);
  const std::string copy = private_folder + name + "/" + last_component(exe);
  (void)launch_app(copy, "", 0);  // returns only when the copy could not be started
  failure.step = "Starting " + copy;
  failure.code = err_from_errno();
  if (const err_code_t e = recursive_delete_folder(private_folder)) {
    failure.left_over = private_folder;
    failure.remove_code = e;
  }
}

// Says in the log why the installer runs on from the disc.
void log_relaunch_failure(const relaunch_failure& failure) {
  if (failure.step.empty()) return;
  skyrend_log_write(skyrend_log_warn, "SYS",
                    "%s failed: %s. The installer runs from the install disc.",
                    failure.step.c_str(), error_str(failure.code).c_str());
  if (!failure.left_over.empty())
    skyrend_log_write(skyrend_log_warn, "SYS", "Could not remove the copy %s: %s",
                      failure.left_over.c_str(), error_str(failure.remove_code).c_str());
}

// The private folder of the copy this process runs from, when a run from the
// disc started it; empty otherwise. Set once at start; main thread.
std::string s_own_copy_folder;

// Shut-down's last step in the copy, and the last step when the X server goes
// away (Xlib then ends the process without the shut-down): its private
// folder goes, with the copy in it, so that no run from the disc leaves one
// behind.
void remove_own_copy_folder() {
  if (s_own_copy_folder.empty()) return;
  if (const err_code_t e = recursive_delete_folder(s_own_copy_folder))
    skyrend_log_write(skyrend_log_warn, "SYS", "Could not remove the copy %s: %s",
                      s_own_copy_folder.c_str(), error_str(e).c_str());
  s_own_copy_folder.clear();
}

void log_os_folders() {
  static const struct {
    int kind;
    const char* label;
  } kFolders[] = {{os_dir_app_folder, "os_dir_this_app\t\t="},
                  {os_dir_desktop, "os_dir_desktop\t\t="},
                  {os_dir_default_apps, "os_dir_default_apps\t="},
                  {os_dir_temp, "os_dir_temp\t\t\t="},
                  {os_dir_prefs, "os_dir_prefs\t\t\t="}};
  std::string text;
  for (const auto& f : kFolders) {
    std::string path;
    get_OS_abs_path(f.kind, path);
    text += f.label + path + "\n";
  }
  skyrend_log_write_plain(text + "\n");
  skyrend_log_flush();
}

void reset_install_state() {
  sim_info.spare_names.clear();
  sim_info.files.clear();
  sim_info.disc_root.clear();
  sim_info.release_folder.clear();
  sim_info.release = ins_release_t::demo;
  sim_info.version = 0;
  sim_info.source = static_cast<ins_data_src>(0);
  stg.server_index = 0;
  stg.download_size = 0;
  stg.install_size = 0;
  // This computer's system: the Linux files (and those for every system).
  stg.os = 3;
  if (cmdline.has_option("--os")) {
    const std::string os = cmdline.get_option("--os");
    if (os == "ALL") stg.os = 0;
    if (os == "APL") stg.os = 1;
    if (os == "IBM") stg.os = 2;
    if (os == "LIN") stg.os = 3;
  }
}

void read_path_argument(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "-path") return;
  std::string v = argv[2];
  if (v.size() > 3 && v.compare(0, 3, "SCN") == 0) {
    go_scenery = 1;
    v.erase(0, 3);
  }
  if (!v.empty()) stg.get_beta = 0;
  if (v.size() > 3 && v.compare(0, 3, "BTA") == 0) {
    stg.get_beta = 1;
    v.erase(0, 3);
  }
  cmd_line_path = v;
  if (!v.empty() && v.back() != '/') {
    launch_app_name = last_component(v);
    const size_t slash = v.rfind('/');
    cmd_line_path = slash == std::string::npos ? std::string() : v.substr(0, slash + 1);
  }
}

// The window manager's close button asks like the Quit button (the page may
// refuse); a termination signal closes the page without asking.
void quit_request(int forced) {
  // While the alert or a question window waits for its answer, the close
  // button does nothing, as the Quit button cannot be reached then either;
  // the user answers the dialog. This runs inside the dialog's own loop, so
  // asking the page here would stack a second question on the first (an
  // update's "stop the update?" over its modified-file question), or, when
  // Back asked the question, ask the page Back goes to, which agrees: the
  // program quits and the open question counts as gone, which cancels the
  // install and deletes its folder. A termination signal still quits.
  // A question with a way out is left by it instead: the page goes on from
  // there, as it would for the way out's button.
  if (!forced && BTN_modal_question_is_up()) {
    if (BTN_question_close_request()) {
      skyrend_log_write(skyrend_log_info, "SYS",
                        "Close request: the question is left by its way out.");
      return;
    }
    skyrend_log_write(skyrend_log_info, "SYS",
                      "Close request ignored: a dialog is waiting for its answer.");
    return;
  }
  wizard_func* cur = g_wizard;
  if (!wizard_is_special(cur)) {
    if (!forced && !cur->check_can_close()) return;
    cur->close();
    g_wizard = k_wizard_quit;
  }
  WIN_quit_app();
}

// A frame of the main loop: the shell's frame (which also shows any error a
// worker thread raised).
void frame_post() {
  MACIBM_post_event_proc();
}

}  // namespace

int main(int argc, char** argv) {
  std::string temp, bundle;
  get_OS_abs_path(os_dir_temp, temp);
  get_OS_abs_path(os_dir_app_bundle, bundle);
  relaunch_failure relaunch;
  relaunch_from_disc(temp, bundle, relaunch);
  s_own_copy_folder = private_temp_copy_holding(bundle, temp);
  g_finishup_program = &remove_own_copy_folder;

  MACIBM_init(argc, argv);
  log_relaunch_failure(relaunch);
  tman.load_texture(tex_fail_alert, manual_ref_elements, 0x240482, 2,
                    MACIBM_elements_sheet_path(mnw.language));
  log_os_folders();
  get_OS_abs_path(os_dir_temp, temp_path);
  reset_install_state();
  launch_app_name = mnw.runs_64bit ? "Skyrend.app" : "Skyrend-32bit.app";
  pref.IO_set(pref_installer, 0, false, false);
  read_path_argument(argc, argv);

  auto* demo = new demo_install_wizard(nullptr);  // lives for the whole run
  g_wizard = demo->screens.empty() ? k_wizard_none : demo->screens.front();
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  g_wizard = wizard_open_chain(g_wizard);

  g_frame_hooks.app_step = &APP_step;
  g_frame_hooks.app_update = &APP_update;
  WIN_set_quit_request_handler(&quit_request);
  WIN_run_app(&MACIBM_pre_event_proc, &frame_post);
  MACIBM_finishup(1);
  // The windows, the log and the threads are gone; program-lifetime objects
  // (textures, the wizard) are left to the system rather than to static
  // destructors that would reach for the closed GL context.
  std::fflush(nullptr);
  _exit(0);
}
