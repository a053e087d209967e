// The server and manifest screen: finds out what is to be installed.
//
// While current it downloads the server list from the lookup host (the
// `_lookup_host` preference), reads it into `server_list`, downloads the
// chosen release's manifest archive from the first mirror, takes the single
// entry "directory.txt" out of it and reads it into `sim_info`. It shows its
// progress, moves on by itself when the manifest is loaded, sends the
// collection to its last screen with the error when anything fails, and hands
// over to new_format when the server list or manifest is a framework file of
// a newer version than this program reads.
//
// The work is done by `download_directory`, one non-blocking step per frame
// (it polls the transfer objects). Downloads go to a private folder made
// inside `temp_path` for each visit and removed with the loader; the folders
// of runs killed meanwhile are removed as a visit starts
// (ins_download_folder.h).
//
// Finishing a copy whose mark cannot say which release its unfinished
// install was of, the page settles it from the copy's files, never by a
// guess: it fetches the manifest of every release the server list names
// (one per distinct folder; a folder the mirror does not hold, HTTP 404, is
// no release the copy can be finished with) and hands them to the engine's
// settling pass (ins_settle_pass: one checksum pass over the program's own
// files of all of them, no scenery), which gives the releases under which
// the fewest files present would be told as modified, then those with the
// most files at their current version. One release fitting best is taken.
// When several fit alike and an older mark's demo is among them, the demo
// is kept; otherwise the user is asked which of them to finish with, with
// a way out that installs nothing: it (or the window's close request, or
// Escape) ends the visit on the finish page with an error, the copy and its
// mark as they were.
// Threads: main thread only; the transfers run on threads of their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer-f/ins_common/ins_wizard.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"

class UTL_http_get_file;

// Codes of this screen's own failures (family 8; the number is the reader's
// result where there is one).
constexpr err_code_t k_ins_err_no_lookup_host = 0x80000001;   // no `_lookup_host` set
constexpr err_code_t k_ins_err_list_unreadable = 0x80000003;  // list cannot be opened
constexpr err_code_t k_ins_err_not_a_list = 0x80000005;       // a web page or other file
constexpr err_code_t k_ins_err_no_mirror = 0x80000006;        // the list names no mirror
constexpr err_code_t k_ins_err_bad_manifest = 0x80000007;     // archive or manifest refused
constexpr err_code_t k_ins_err_temp_folder = 0x80000008;      // private folder not made
constexpr err_code_t k_ins_err_no_release = 0x80000009;       // no release chosen to finish

// The four texts of the screen, in English; translated where shown.
struct any_get_install_info_net_msgs {
  std::string title;        // page title
  std::string contacting;   // body while the server list is fetched; %1 = lookup host
  std::string downloading;  // body while the manifest is fetched; %1 = server label
  std::string progress;     // progress label while the manifest is fetched; %1 = percent
};

// Which release a visit fetches.
struct ins_release_pick {
  ins_release_t release = ins_release_t::demo;
  // The files of the copy in dest_dir_path choose among the releases the
  // server list names; when several fit alike, `release` when
  // `tie_to_release` and it is among them (else the user is asked); without
  // `settle`, `release` is fetched.
  bool settle = false;
  bool tie_to_release = false;
};

// The loader's steps, one per frame.
enum class loader_state_t {
  created,       // -> server_list (or failed: no lookup host, no folder)
  server_list,   // the server list is fetched -> manifest, failed or newer_format
  manifest,      // a manifest is fetched -> manifest (the next release to settle
                 // among), settling, loaded, failed or newer_format
  settling,      // the settling pass over the releases' files -> loaded or failed
  loaded,        // the manifest is the catalogue
  failed,        // `error` and `error_text` set
  newer_format,  // a newer format than this program reads
  handed_over,   // the newer installer's page is open; the program quits
};

// The loader.
class download_directory {
 public:
  // Fetches the manifest of the release `pick` names or settles, the folder
  // the server list names for it; sim_info.release says which it was once
  // the manifest is read.
  explicit download_directory(const ins_release_pick& pick);
  // Cancels the transfers still held (waits for their threads), stops a
  // settling pass, and removes the private download folder.
  ~download_directory();
  download_directory(const download_directory&) = delete;
  download_directory& operator=(const download_directory&) = delete;

  // One step of the state machine; never blocks (but for the question).
  void do_work();

  UTL_http_get_file* list_transfer = nullptr;      // owned
  UTL_http_get_file* manifest_transfer = nullptr;  // owned
  loader_state_t state = loader_state_t::created;
  err_code_t error = 0;    // valid when failed
  wizard_text error_text;  // when failed: why, in plain words (translated where shown)
  ins_release_pick pick;
  std::string work_dir;  // private download folder ending in "/"; "" until made
  // The releases to fetch (one unless settling), each with its folder; their
  // manifests as read, in the same order up to `fetching`.
  std::vector<sim_info_struct> releases;
  size_t fetching = 0;
  // The settling pass; it holds the releases while it exists (settling).
  std::unique_ptr<ins_settle_pass> settle;

 private:
  void start_list();
  void list_done();
  void start_manifest();
  void manifest_done();
  void next_release();
  void settle_done();
  // The catalogue becomes the release at `i` of `releases`, which empties:
  // the fetch is done.
  void take_release(size_t i);
  void fail(err_code_t code, const wizard_text& text);
};

// The server and manifest screen.
class any_get_install_info_net : public wizard_func {
 public:
  // `finish`: the page of the wizard that finishes a copy left unfinished
  // (dest_dir_path), which fetches the release the copy's mark names.
  any_get_install_info_net(wizard_collection* owner, bool demo, bool beta_option,
                           const any_get_install_info_net_msgs& messages, bool finish = false);
  ~any_get_install_info_net() override;

  wizard_func* go(wizard_screen& page) override;
  // Passed over (next screen) when the manifest in use comes from the disc.
  wizard_func* open() override;
  // Cancels a download in progress.
  void close() override;
  int skip_back() override { return 1; }

  // The release a visit fetches, read anew at every visit: the one the copy
  // being finished was left unfinished by, as its mark names it, or settled
  // from its files when the mark cannot say; else the beta when offered and
  // asked for in the settings; else the demo for the demo's page, the full
  // release for an update's.
  ins_release_pick release_to_fetch() const;

  download_directory* loader = nullptr;  // owned; null between visits
  bool demo;
  bool beta_option;
  bool finish;
  any_get_install_info_net_msgs messages;
};

// Takes the entry "directory.txt" out of a zip archive held in memory and
// writes it as `out_path`. Only that one entry is read; the archive's other
// entries and their names play no part. The entry may be at most
// `max_bytes` long. Returns 0, or a code with the reason in *why.
[[nodiscard]] err_code_t ins_extract_manifest(const void* data, size_t size,
                                              const std::string& out_path, size_t max_bytes,
                                              std::string* why);

// Whether the file at `path` is a framework text file tagged `tag` whose
// version this program does not read (a newer release of the format), as
// opposed to something that is not such a file at all (a web page).
bool ins_is_newer_format(const std::string& path, const char* tag);

// The lookup host's server-list address, or "" when no lookup host is set.
std::string ins_server_list_url();
