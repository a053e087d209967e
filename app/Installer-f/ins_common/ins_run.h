// The install screen: carries out an install or update once the manifest is
// loaded and the destination chosen. open() decides what to install and
// delete, makes the folders, registers the copy and deletes obsolete files;
// then go() drives the install pipeline one non-blocking step per frame and
// shows the file, the progress, the time left and each mirror's rate. When
// the engine asks for another install disc the page asks the user for it and
// waits until a mounted volume (mnw.new_disk) turns out to hold it. A
// halt on an error asks the user, and its finish page tells of it, with what
// it concerns (the file, the archive's address) and the reason; leaving while running asks too, and
// a confirmed cancel of a new (demo) install deletes the folder this install created, and nothing
// else. Every install marks its copy unfinished before writing anything into it (a new copy, an
// update of an installed one, or finishing one so marked), naming the release it fetches, and
// removes the mark only when it completes, unless the user went on past a halt: a file was then not
// written, and the copy stays marked, to be finished on a later run. The mark is read, made and
// removed beneath the installation folder the install holds, never by the destination's path, which
// a folder renamed and replaced by a link meanwhile leads elsewhere. A mark that cannot be written
// is told in an alert with the copy, the mark's path and the reason, and nothing is installed; one
// that cannot be removed at the end is told on the finish page, with its path and the reason, in
// place of a finished copy. A completed demo install, or the finishing of a marked copy, also
// writes the analytics preferences file into the copy, beneath the installation folder the install
// held (never through a link out of it); finishing keeps one already there. One that cannot be
// written is told in an alert with the copy, the file's path and the reason. Threads: main thread
// only; the pipeline's stages run their own threads.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Installer-f/ins_common/ins_wizard.h"

class ins_install_root;

// The thirteen texts of the screen, in English; translated where shown.
struct any_run_install_msgs {
  std::string leave_question;   // 1: question of the leave dialog
  std::string leave_button;     // 2: its first button (leave)
  std::string leave_note;       // 3
  std::string stay_button;      // 4: its second button (stay)
  std::string stay_note;        // 5
  std::string title;            // 6: page title
  std::string disc_title;       // 7: title while a disc is awaited
  std::string error_general;    // 8: general line of the error dialog
  std::string error_options;    // 9: options line of the error dialog
  std::string give_up_button;   // 10
  std::string give_up_note;     // 11
  std::string carry_on_button;  // 12
  std::string carry_on_note;    // 13
};

// What the install screen is doing. Every change is logged as an "INS" line
// ("run page: installing -> awaiting_disc (...)"); setting the state it is
// already in changes and logs nothing.
//   idle           not installing: before the first go() and after the end.
//   installing     go() steps the install pipeline each frame.
//   awaiting_disc  the install is under way but stopped until the disc the
//                  engine asked for is mounted; go() only shows the request.
// Transitions: open() and close() -> idle; go() -> installing; the engine
// asks for a disc -> awaiting_disc; the wanted disc mounted -> installing;
// the install done, a halt given up, or a cancel -> idle.
enum class run_state_t { idle, installing, awaiting_disc };

// The state's name as the log writes it ("idle", "installing",
// "awaiting_disc").
const char* run_state_name(run_state_t state);

class any_run_install : public wizard_func {
 public:
  any_run_install(wizard_collection* owner, int demo, const any_run_install_msgs& messages);

  wizard_func* go(wizard_screen& page) override;
  // Prepares the install; returns the previous screen when the user cancels,
  // the copy cannot be marked unfinished or a folder cannot be made (a demo
  // install's folder must not exist yet).
  wizard_func* open() override;
  // Stops a running install; a demo install's own folder is deleted.
  void close() override;
  // The leave dialog: 1 leave, 0 stay, 3 the dialog went away (leave).
  int check_can_close() override;

  run_state_t state() const { return state_; }
  // The only way the state changes: logs "run page: <from> -> <to> (<why>)"
  // when `to` differs from the state, else does nothing. Main thread.
  void set_state(run_state_t to, const char* why);

  int next_entry = 0;
  int furthest_entry = 0;
  int demo;
  // True while the page carries out a demo install or finishes a copy that
  // held the unfinished mark (its demo install, an update or an earlier
  // finishing did not finish): the copy's analytics file is written when it
  // completes. Set by open().
  bool is_new_or_finishing = false;
  // 1 once the user answered a halt of this install with the button that
  // carries on: something the halt was about is not on disk, so the copy
  // keeps its unfinished mark when the install completes. 0 from open().
  int carried_on = 0;
  any_run_install_msgs messages;
  // The folder a demo install created itself (ends in "/"); the only folder
  // a cancel may delete. Empty for updates and before open().
  std::string created_folder;

 private:
  // Stops the pipeline if one runs, goes idle (logged with `why`) and
  // deletes the folder a demo install created.
  void stop_and_clean(const char* why);
  // Marks the copy in the folder `root` (the one make_dirs holds)
  // unfinished, having first read whether it was marked already
  // (is_new_or_finishing); when it cannot, says so in an alert (which the
  // log keeps) with the copy, the mark's path and the reason, and returns
  // after the user dismissed it. 0 or the failure.
  err_code_t mark_unfinished(const ins_install_root& root);
  // At the end of an install: writes the analytics file beneath `root`, the
  // folder open() kept, when this install is a new or a finishing one (a finishing keeps a
  // plain file already there); when it cannot, says so in an alert with the
  // copy, the file's path and the reason, and returns once it is dismissed.
  void write_analytics_file(const ins_install_root& root);
  // At the end of an install every file of which is on disk: removes the
  // mark beneath `root`, the folder the install held; when it cannot, the
  // finish page tells of it (the wizard's error: the mark's path and the
  // reason) instead of a finished copy.
  void clear_mark(const ins_install_root& root);
  // go() by the install's outcome: the disc request while one is awaited;
  // the engine asking for a disc; the install complete; a halt, asked about.
  wizard_func* show_disc_request(wizard_screen& page);
  wizard_func* wait_for_disc();
  wizard_func* complete(wizard_screen& page);
  wizard_func* halted();
  void progress_page(wizard_screen& page);
  // Every request is back: the bar full, "Finishing up...".
  static void finishing_page(wizard_screen& page);

  run_state_t state_ = run_state_t::idle;
  // The installation folder make_dirs opened for this install, kept from
  // open() until the install completes or stops: the install lets its own
  // hold go when it completes, before this page writes the analytics file
  // beneath it. Null while none is kept.
  std::shared_ptr<const ins_install_root> folder_;
};

// The error dialog of a halted install; returns what abort_alert returns.
int UTIL_cancel_install(const std::string& general, const std::string& options,
                        const std::string& b1, const std::string& e1, const std::string& b2,
                        const std::string& e2);

// A time span in one unit: seconds below 120, minutes below 7200, else hours.
std::string get_time_str_one_unit(float seconds);

// The rate text for a rate in kilobytes per second.
std::string ins_rate_text(float rate_kbps);

// The body of the progress page from the readers' (label, rate) pairs and the
// amounts done and in total: the time left from what is left and the summed
// rate (no figure while no rate is known or nothing is left to fetch), then
// one paragraph per reader.
std::string ins_install_body(const std::vector<std::pair<std::string, float>>& rates, float done,
                             float total);

// The full path of the analytics preferences file of the copy `root`
// holds: its "Output/preferences/Skyrend Analytics.prf".
std::string ins_analytics_file_path(const ins_install_root& root);

// Writes the analytics preferences file of the copy beneath the open
// installation folder `root`, whole or not at all (a new file renamed over
// whatever stood in its place); its folders "Output" and
// "Output/preferences" are made first when missing. Every path is resolved
// beneath `root`, which is never opened again by its path: a link on the
// way that leads out of it is refused (ERR_OWN_LEADS_OUT) and nothing
// outside is written. The proxy host is written without any user
// name or password it carries. 0 or the code of the failure.
[[nodiscard]] err_code_t ins_write_analytics_file(const ins_install_root& root, int send_analytics,
                                                  const std::string& proxy_host);
