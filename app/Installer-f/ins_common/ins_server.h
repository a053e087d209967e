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
// inside `temp_path` for each visit and removed with the loader.
//
// Finishing a copy whose mark cannot say which release its unfinished
// install was of, the page settles it from the copy's files, never by a
// guess: it fetches the manifest of every release the server list names
// (one per distinct folder; a folder the mirror does not hold, HTTP 404, is
// no release the copy can be finished with), runs the checksum pass once
// over the files of all of them (the program's own files, no scenery), and
// takes the release under which the fewest files present would be told as
// modified, then the one with the most files at its current version. When
// the files cannot tell the best two apart, an older mark's demo is kept;
// otherwise the user is asked which release to finish with (a closed
// question ends the visit with an error, nothing installed).
// Threads: main thread only; the transfers run on threads of their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer-f/ins_common/ins_wizard.h"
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
  // server list names, `release` only on a tie when `tie_to_release` (the
  // user is asked on other ties); else `release` is fetched.
  bool settle = false;
  bool tie_to_release = false;
};

// The loader: one step per frame.
//   state 0  created            -> 1 (or 5 when no lookup host / no folder)
//   state 1  server list        -> 3, 5 or 6
//   state 3  manifest           -> 3 (the next release to settle among), 4,
//                                  5, 6 or 8
//   state 4  manifest loaded
//   state 5  failed: `error` and `error_text` set
//   state 6  a newer format than this program reads
//   state 8  settling: the checksum pass over the releases' files -> 4 or 5
class download_directory {
 public:
  // Fetches the manifest of the release `pick` names or settles, the folder
  // the server list names for it; sim_info.release says which it was once
  // the manifest is read.
  explicit download_directory(const ins_release_pick& pick);
  // Cancels the transfers still held (waits for their threads) and removes
  // the private download folder.
  ~download_directory();
  download_directory(const download_directory&) = delete;
  download_directory& operator=(const download_directory&) = delete;

  // One step of the state machine; never blocks.
  void do_work();

  UTL_http_get_file* list_transfer = nullptr;      // owned
  UTL_http_get_file* manifest_transfer = nullptr;  // owned
  int state = 0;
  err_code_t error = 0;    // valid in state 5
  wizard_text error_text;  // in state 5: why, in plain words (translated where shown)
  ins_release_pick pick;
  std::string work_dir;  // private download folder ending in "/"; "" until made
  // The releases to fetch (one unless settling), each with its folder; their
  // manifests as read, in the same order up to `fetching`.
  std::vector<sim_info_struct> releases;
  size_t fetching = 0;
  int settle_next = 0;    // the checksum pass's next entry (state 8)
  bool settling = false;  // a checksum pass of this loader exists

 private:
  void start_list();
  void list_done();
  void start_manifest();
  void manifest_done();
  void next_release();
  void settle_step();
  void settle_done();
  // The catalogue becomes the release at `i` of `releases`, which empties:
  // the fetch is done.
  void take_release(size_t i);
  void fail(err_code_t code, const wizard_text& text);
};

// The indexes of the releases the copy's files fit best, in order: those
// under which the fewest files present (wanted, and checked: in `found`,
// not "NONE") are at a version the release does not know, the files the
// install would ask about as modified; of these, those with the most files
// at the release's current version. `found`: path -> the signature the
// checksum pass found. Empty only when `releases` is.
std::vector<size_t> ins_best_fitting_releases(const std::vector<sim_info_struct>& releases,
                                              const std::map<std::string, std::string>& found);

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
