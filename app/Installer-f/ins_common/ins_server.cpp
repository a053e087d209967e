// The server and manifest screen and its loader.
#include "app/Installer-f/ins_common/ins_server.h"

#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_download_folder.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/files/zip_extract.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/installer/server_list.h"
#include "core/sockets/http.h"
#include "core/utils/credentials.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"

namespace {

// Name of the server list file. It is added to the lookup URL to fetch the list, and to the
// download folder to store it; the destructor removes that stored copy.
constexpr const char* k_list_name = "server_list_10.txt";
// Name of the only archive entry this program reads. It is also the name the entry is written
// under in the download folder, and the destructor removes that file.
constexpr const char* k_manifest_name = "directory.txt";
// A manifest of the whole product is a few megabytes; anything far beyond
// that is not a manifest.
constexpr size_t k_max_manifest_bytes = 64u * 1024 * 1024;

// Gives the label of the server picked by stg.server_index, with credentials hidden, for the
// download message. It gives an empty string when the index is negative or past the list, as it is
// before a list has been read.
std::string server_label_in_use() {
  const int i = stg.server_index;
  if (i >= 0 && static_cast<size_t>(i) < server_list.servers.size())
    return UTL_hide_credentials(server_list.servers[static_cast<size_t>(i)].label);
  return "";
}

// Removes the file only if it exists. A failure is logged at level 2 and not passed on, so the
// destructor can go on cleaning up.
void remove_quietly(const std::string& path) {
  if (file_exists(path)) {
    const err_code_t e = delete_file(path);
    if (e != 0)
      skyrend_log_write(2, "INS", "Could not remove %s: %s\n", path.c_str(), error_str(e).c_str());
  }
}

}  // namespace

// Gives an empty string when no lookup URL is configured; start_list takes that as "no lookup
// host". Otherwise it is the lookup base followed by the list name.
std::string ins_server_list_url() {
  const std::string base = ins_lookup_url("/_lookup_10_/");
  return base.empty() ? "" : base + k_list_name;
}

bool ins_is_newer_format(const std::string& path, const char* tag) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Reads into a fixed buffer, then shrinks it to the bytes actually read, so a short file is
  // checked only over what it holds.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  size_t p = 0;
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) p = 3;
  // Line 1: "I" or "A" alone.
  if (p >= head.size() || (head[p] != 'I' && head[p] != 'A')) return false;
  ++p;
  while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
  if (p >= head.size() || (head[p] != '\r' && head[p] != '\n')) return false;
  while (p < head.size() && (head[p] == '\r' || head[p] == '\n')) ++p;
  // Line 2: a version number.
  size_t digits = 0;
  while (p < head.size() && head[p] >= '0' && head[p] <= '9') ++p, ++digits;
  if (digits == 0 || digits > 9) return false;
  while (p < head.size() && head[p] != '\r' && head[p] != '\n') ++p;
  // Then the tag as the next word.
  while (p < head.size() &&
         (head[p] == '\r' || head[p] == '\n' || head[p] == ' ' || head[p] == '\t'))
    ++p;
  // compare stops at the end of the buffer, so a tag cut off by the 4096-byte limit or by the end
  // of the file does not match.
  const size_t n = strlen(tag);
  if (head.compare(p, n, tag) != 0) return false;
  // The tag must be a whole word: "SERVERSX" fails, while a tag ending exactly at the end of what
  // was read passes.
  return p + n == head.size() || head[p + n] == '\r' || head[p + n] == '\n' || head[p + n] == ' ' ||
         head[p + n] == '\t';
}

// Reads the zipped manifest from the memory buffer and writes its one entry to out_path. Any
// problem with the archive gives k_ins_err_bad_manifest with a reason in *why. A failed write
// gives the file error code itself. *why is cleared first, so it is empty on success.
err_code_t ins_extract_manifest(const void* data, size_t size, const std::string& out_path,
                                size_t max_bytes, std::string* why) {
  why->clear();
  zip_mem_file mem(data, static_cast<unsigned long>(size));
  unzFile zip = unzOpen2_64("", &mem);
  if (zip == nullptr) {
    *why = "The manifest archive cannot be opened as a zip archive.";
    return k_ins_err_bad_manifest;
  }
  // Closes the archive on every return below, including the early failures.
  struct closer {
    unzFile z;
    ~closer() { unzClose(z); }
  } hold{zip};
  // Case-sensitive lookup of the one entry this program reads.
  if (unzLocateFile(zip, k_manifest_name, 1) != UNZ_OK) {
    *why = "The manifest archive holds no entry \"directory.txt\".";
    return k_ins_err_bad_manifest;
  }
  // The declared size is checked against max_bytes before anything is allocated, so a header
  // claiming a huge size cannot force a huge buffer.
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size > max_bytes) {
    *why = "The manifest in the archive is damaged or too large.";
    return k_ins_err_bad_manifest;
  }
  // The buffer is sized from the size the archive header declares; the read loop below holds the
  // data to exactly that.
  std::vector<char> bytes(static_cast<size_t>(info.uncompressed_size));
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    *why = "The manifest in the archive cannot be read.";
    return k_ins_err_bad_manifest;
  }
  // Reads at most 1 MiB per call into the buffer. Once it is full, it asks for one more byte into
  // `extra` to detect data beyond the declared size. For a declared 3 MiB entry: three 1 MiB
  // reads, then a 1-byte probe. Only a result of 0 from that probe ends the loop cleanly.
  size_t got = 0;
  while (true) {
    char extra;
    char* dst = got < bytes.size() ? bytes.data() + got : &extra;
    const unsigned want =
        got < bytes.size() ? static_cast<unsigned>(std::min<size_t>(bytes.size() - got, 1u << 20))
                           : 1u;
    const int r = unzReadCurrentFile(zip, dst, want);
    // A negative result is a decompression error; any byte after the buffer is full means the
    // entry is longer than its header said.
    if (r < 0 || (r > 0 && got >= bytes.size())) {
      unzCloseCurrentFile(zip);
      *why = "The manifest in the archive is damaged.";
      return k_ins_err_bad_manifest;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  // unzCloseCurrentFile checks the CRC once the whole entry was read.
  if (unzCloseCurrentFile(zip) != UNZ_OK || got != bytes.size()) {
    *why = "The manifest in the archive is damaged.";
    return k_ins_err_bad_manifest;
  }
  // The file error code is returned as it is. Only here can the result differ from
  // k_ins_err_bad_manifest.
  const err_code_t e = FILE_buffer_to_disk_uncached(out_path, bytes);
  if (e != 0) *why = "The manifest could not be written to " + out_path + ": " + error_str(e);
  return e;
}

// ---------------------------------------------------------------------------
// download_directory
// ---------------------------------------------------------------------------

download_directory::download_directory(const ins_release_pick& pick_in) : pick(pick_in) {}

// Deletes any transfer still running and resets the settle pass, which restores the catalogue. If
// a download folder was made, it removes the two known files and then the folder; failures are
// only logged.
download_directory::~download_directory() {
  delete list_transfer;
  delete manifest_transfer;
  // Puts the catalogue back as it was before the pass.
  settle.reset();
  if (!work_dir.empty()) {
    remove_quietly(work_dir + k_list_name);
    remove_quietly(work_dir + k_manifest_name);
    const err_code_t e = delete_file(work_dir);
    if (e != 0)
      skyrend_log_write(2, "INS", "Could not remove %s: %s\n", work_dir.c_str(),
                        error_str(e).c_str());
  }
}

// Records the code and text and moves to failed. go() then hands them to the owner and shows the
// last screen.
void download_directory::fail(err_code_t code, const wizard_text& text) {
  error = code;
  error_text = text;
  state = loader_state_t::failed;
  skyrend_log_write(3, "INS", "Server and manifest: %s\n", text.shown().c_str());
}

// The first step, from created. With no lookup URL it fails at once. Otherwise it clears leftover
// download folders, makes a new one in temp_path, and starts fetching the list into it.
void download_directory::start_list() {
  const std::string url = ins_server_list_url();
  if (url.empty()) {
    fail(k_ins_err_no_lookup_host,
         wizard_text_tr("No lookup host is configured, so I cannot find a download server. Set "
                        "the installer preference _lookup_host, for example with "
                        "--pref:_lookup_host=https://host"));
    return;
  }
  // What runs killed before theirs ended left.
  (void)ins_sweep_download_folders(temp_path);
  // work_dir is set here. The destructor cleans up only when it is not empty.
  const err_code_t e = ins_make_download_folder(temp_path, work_dir);
  if (e != 0) {
    fail(k_ins_err_temp_folder,
         wizard_text_tr("I could not make a download folder in %1:folder%: %2:problem%",
                        {{temp_path}, {std::string(), e}}));
    return;
  }
  // The fetch runs in the background; do_work polls is_done each frame and then calls list_done.
  list_transfer = new UTL_http_get_file(url, work_dir + k_list_name, false, "", nullptr);
  state = loader_state_t::server_list;
}

// Deletes the finished transfer before looking at the result. It reads the list and sorts
// failures: an unknown header is either a newer layout or a wrong file, "no mirror" gets its own
// code, and any other reader result r becomes err_make(8, r).
void download_directory::list_done() {
  if (!list_transfer->is_ok()) {
    const err_code_t e = list_transfer->get_error();
    delete list_transfer;
    list_transfer = nullptr;
    fail(e, wizard_text_of_code(e));
    return;
  }
  delete list_transfer;
  list_transfer = nullptr;
  const std::string path = work_dir + k_list_name;
  std::string why;
  const int r = UTL_read_server_list(path, server_list, &why);
  if (r == k_list_bad_header) {
    // A header this reader does not know may belong to a newer installer's list. In that case the
    // screen hands over to it instead of failing.
    if (ins_is_newer_format(path, "SERVERS")) {
      state = loader_state_t::newer_format;
      return;
    }
    fail(k_ins_err_not_a_list,
         wizard_text_tr("The lookup host did not send a server list (a web page or another file "
                        "came in its place)"));
    return;
  }
  if (r == k_list_no_mirror) {
    fail(k_ins_err_no_mirror, wizard_text_tr("The server list names no download server"));
    return;
  }
  if (r != k_list_ok) {
    fail(err_make(8, r),
         why.empty() ? wizard_text_tr("The server list cannot be read") : wizard_text_as_is(why));
    return;
  }
  // The chosen server index must name an entry of the list just read; otherwise the list counts as
  // naming no server.
  const int index = stg.server_index;
  if (index < 0 || static_cast<size_t>(index) >= server_list.servers.size()) {
    fail(k_ins_err_no_mirror, wizard_text_tr("The server list names no download server"));
    return;
  }
  // Clears the catalogue so that no files from an earlier pass remain while manifests load.
  sim_info.version = -1;
  sim_info.source = static_cast<ins_data_src>(0);
  sim_info.disc_root.clear();
  sim_info.spare_names.clear();
  sim_info.files.clear();
  // The releases to fetch: the one picked, or every release the list names
  // in a folder of its own (the first release named for a folder stands for
  // it) when the copy's files are to settle it.
  releases.clear();
  // Builds the releases to fetch, one per distinct folder. When two releases share a folder, only
  // the first in k_release_facts gets an entry. Without settle, only the picked release's entry is
  // built.
  for (const ins_release_facts_t& facts : k_release_facts) {
    if (!pick.settle && facts.release != pick.release) continue;
    // Member pointer: each release's facts name which field of the server list holds its folder.
    const std::string& folder = server_list.*facts.folder;
    bool known = false;
    for (const sim_info_struct& other : releases) known = known || other.release_folder == folder;
    if (known) continue;
    sim_info_struct one;
    one.release = facts.release;
    one.release_folder = folder;
    releases.push_back(std::move(one));
  }
  // The catalogue names the release asked for from now on, the manifest
  // once it is read.
  sim_info.release = releases.front().release;
  sim_info.release_folder = releases.front().release_folder;
  // `fetching` indexes `releases`; each loaded manifest moves it one place on.
  fetching = 0;
  start_manifest();
}

// The manifest URL is the server's base URL, the release folder and "/directory.txt.zip". The body
// is kept in memory rather than written to disk.
void download_directory::start_manifest() {
  const UTL_server_info& server = server_list.servers[static_cast<size_t>(stg.server_index)];
  const std::string url =
      server.base_url() + releases[fetching].release_folder + "/directory.txt.zip";
  // Kept in memory: only the one entry is taken out of the archive.
  manifest_transfer = new UTL_http_get_file(url, nullptr, "", nullptr);
  state = loader_state_t::manifest;
}

// A 404 while several releases remain drops that release. `fetching` stays put because the erase
// shifts the next release into its place. For example, with [A,B,C] at index 1, a 404 for B leaves
// [A,C] and C is fetched next. With one release left, a 404 fails like any other error.
void download_directory::manifest_done() {
  if (!manifest_transfer->is_ok()) {
    const err_code_t e = manifest_transfer->get_error();
    delete manifest_transfer;
    manifest_transfer = nullptr;
    // A release the mirror does not hold is none the copy was installed
    // from, nor one to finish it with; the others still settle it.
    if (e == err_make(ERR_FAMILY_HTTP, 404) && releases.size() > 1) {
      skyrend_log_write(2, "INS", "The release folder %s is not on the mirror: not a candidate.\n",
                        releases[fetching].release_folder.c_str());
      releases.erase(releases.begin() + static_cast<std::ptrdiff_t>(fetching));
      next_release();
      return;
    }
    fail(e, wizard_text_of_code(e));
    return;
  }
  std::vector<char> body;
  manifest_transfer->swap_data(body);
  delete manifest_transfer;
  manifest_transfer = nullptr;
  const std::string path = work_dir + k_manifest_name;
  std::string why;
  err_code_t e = ins_extract_manifest(body.data(), body.size(), path, k_max_manifest_bytes, &why);
  if (e != 0) {
    // Every extraction failure, including a failed write, is reported as a bad manifest, with the
    // reason the extractor gave.
    fail(e == k_ins_err_bad_manifest ? e : k_ins_err_bad_manifest, wizard_text_as_is(why));
    return;
  }
  // Fills the entry being fetched with the manifest's contents; k_dir_ok moves on to the next
  // release.
  const int r = UTL_read_directory(path, releases[fetching], ins_src_mirrors, &why);
  if (r == k_dir_ok) {
    ++fetching;
    next_release();
    return;
  }
  if (r == k_dir_bad_header) {
    if (ins_is_newer_format(path, "INSTALLER")) {
      state = loader_state_t::newer_format;
      return;
    }
    fail(k_ins_err_bad_manifest, wizard_text_tr("The release manifest is not a manifest"));
    return;
  }
  fail(err_make(8, r), why.empty() ? wizard_text_tr("The release manifest cannot be read")
                                   : wizard_text_as_is(why));
}

// Fetches the next manifest while any remain. With exactly one release, that release is taken.
// With several, a settle pass over the copy's program files for stg.os decides, and `releases`
// moves into it until it is done.
void download_directory::next_release() {
  if (fetching < releases.size()) {
    start_manifest();
    return;
  }
  if (releases.size() == 1) {
    take_release(0);
    return;
  }
  // The copy's files say which release: the program's own files (scenery is
  // large and says nothing of the release).
  ins_filter_t filter;
  filter.sim = true;
  filter.scenery = false;
  filter.os = stg.os;
  settle = std::make_unique<ins_settle_pass>(std::move(releases), filter);
  releases.clear();
  state = loader_state_t::settling;
}

// Takes the releases back from the finished pass along with the indices that fit best. One best
// index settles it. Otherwise, when the mark ties to the picked release, that release wins if it
// is among the best.
void download_directory::settle_done() {
  releases = std::move(settle->releases());
  const std::vector<size_t> best = settle->best();
  settle.reset();
  size_t chosen = best.front();
  bool settled = best.size() == 1;
  // An older mark is the demo's, as it always was, when the demo is among
  // the releases the files fit best.
  for (size_t i : best)
    if (!settled && pick.tie_to_release && releases[i].release == pick.release) {
      chosen = i;
      settled = true;
    }
  if (!settled) {
    // The files fit several releases alike: the user says which, two at a
    // time (the one kept meets the next), or finishes nothing now.
    for (size_t k = 1; k < best.size(); ++k) {
      const sim_info_struct& a = releases[chosen];
      const sim_info_struct& b = releases[best[k]];
      const std::string note = UTL_translate_string("Finish it with this release.");
      const int answer = choice_alert(
          UTL_string_sub(
              UTL_translate_string(
                  "The files of %1:install path% fit the releases %2:release% and %3:release% "
                  "equally well, so I cannot tell which one its unfinished install was of. "
                  "Which release shall I finish it with?"),
              dest_dir_path, a.release_folder, b.release_folder),
          UTL_translate_string(ins_release_facts(a.release).word), note,
          UTL_translate_string(ins_release_facts(b.release).word), note,
          UTL_translate_string("Not Now"),
          UTL_translate_string("Install nothing; the copy stays unfinished as it is."));
      if (answer == 0) chosen = best[k];
      if (answer != 0 && answer != 1) {
        fail(k_ins_err_no_release,
             wizard_text_tr("No release was chosen to finish %1:install path% with",
                            {{dest_dir_path}}));
        return;
      }
    }
  }
  skyrend_log_write(3, "INS", "The files of %s settle its release: %s.\n", dest_dir_path.c_str(),
                    releases[chosen].release_folder.c_str());
  take_release(chosen);
}

// Moves the chosen release into the global catalogue, which is what later screens read, and marks
// the loader as loaded.
void download_directory::take_release(size_t i) {
  sim_info = std::move(releases[i]);
  releases.clear();
  state = loader_state_t::loaded;
  current_disk = -1;
}

// Runs one step per call, moving the state on when a transfer or the settle pass is done. The end
// states do nothing, so calling it again after the end is harmless.
void download_directory::do_work() {
  switch (state) {
    case loader_state_t::created:
      start_list();
      break;
    case loader_state_t::server_list:
      if (list_transfer != nullptr && list_transfer->is_done()) list_done();
      break;
    case loader_state_t::manifest:
      if (manifest_transfer != nullptr && manifest_transfer->is_done()) manifest_done();
      break;
    case loader_state_t::settling:
      // step() returns 1 once the pass is complete.
      if (settle->step() == 1) settle_done();
      break;
    case loader_state_t::loaded:
    case loader_state_t::failed:
    case loader_state_t::newer_format:
    case loader_state_t::handed_over:
      break;
  }
}

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------

any_get_install_info_net::any_get_install_info_net(wizard_collection* owner_in, bool demo_in,
                                                   bool beta_option_in,
                                                   const any_get_install_info_net_msgs& msgs,
                                                   bool finish_in)
    : wizard_func(owner_in, "Check Servers"),
      demo(demo_in),
      beta_option(beta_option_in),
      finish(finish_in),
      messages(msgs) {}

any_get_install_info_net::~any_get_install_info_net() {
  delete loader;
}

// A catalogue read from a disc needs no servers, so this screen is skipped.
wizard_func* any_get_install_info_net::open() {
  if (sim_info.source == ins_src_disc) return owner->next_for_step(this);
  return this;
}

// Drops the loader, so coming back to the screen starts a fresh pass.
void any_get_install_info_net::close() {
  delete loader;
  loader = nullptr;
}

// When finishing an unfinished copy, the mark decides. A named release is fetched alone; otherwise
// every release is fetched to settle it, and an older mark prefers the picked release when there
// is a tie.
ins_release_pick any_get_install_info_net::release_to_fetch() const {
  ins_release_pick pick;
  if (finish) {
    // A copy left unfinished by an update holds files of the release that
    // update fetched: finishing it with another would mix a third in. A
    // mark that does not name it leaves the copy's files to say which.
    const UTL_mark_release_t said = UTL_unfinished_release(dest_dir_path);
    pick.release = said.release;
    pick.settle = said.says != UTL_mark_says_t::named;
    pick.tie_to_release = said.says == UTL_mark_says_t::older;
    return pick;
  }
  // Beta is fetched only when this screen offers it and the setting asks for it.
  if (beta_option && stg.get_beta != 0)
    pick.release = ins_release_t::beta;
  else
    pick.release = demo ? ins_release_t::demo : ins_release_t::final;
  return pick;
}

// Called every frame: it makes the loader when needed, fills the page for the current state and
// runs one step of work. The bar shows the list fetch as 0–25% and the manifest as 25–100%.
// Manifest progress 40 gives 25 + 30 = 55, shown as "55" and a bar at 0.55.
wizard_func* any_get_install_info_net::go(wizard_screen& page) {
  page.title = UTL_translate_string(messages.title);
  page.back = owner->prev_for_step(this);
  page.next = k_wizard_none;
  const std::string contacting =
      UTL_string_sub(UTL_translate_string(messages.contacting), ins_lookup_host_name());
  if (loader == nullptr) loader = new download_directory(release_to_fetch());

  switch (loader->state) {
    case loader_state_t::created:
    case loader_state_t::server_list: {
      page.body = contacting;
      float progress = 0.0f;
      if (loader->state == loader_state_t::server_list && loader->list_transfer != nullptr) {
        const float p = loader->list_transfer->get_progress();
        // List progress 50 gives a bar at 0.125. A negative value shows 0 and anything above 100
        // is clamped to 0.25.
        progress = p < 0 ? 0.0f : p > 100 ? 0.25f : p * 0.25f / 100.0f;
      }
      page.progress = progress;
      loader->do_work();
      return this;
    }
    case loader_state_t::manifest: {
      const float p =
          loader->manifest_transfer != nullptr ? loader->manifest_transfer->get_progress() : -1.0f;
      const float v = p < 0 ? 25.0f : p > 100 ? 100.0f : 25.0f + 0.75f * p;
      page.progress_label = UTL_string_sub(UTL_translate_string(messages.progress),
                                           std::to_string(static_cast<int>(v)));
      page.progress = v / 100.0f;
      page.body = UTL_string_sub(UTL_translate_string(messages.downloading), server_label_in_use());
      loader->do_work();
      return this;
    }
    case loader_state_t::settling: {
      page.body = UTL_string_sub(
          UTL_translate_string("I am scanning %1:folder path% to see what files need updating."),
          dest_dir_path);
      const int total = loader->settle->total();
      const int checked = loader->settle->checked();
      // With no total yet, the bar stays at 0 rather than dividing by zero.
      page.progress = total > 0 ? static_cast<float>(checked) / static_cast<float>(total) : 0.0f;
      page.progress_label =
          UTL_string_sub(UTL_translate_string("Scanning %1:number% of %2:total% files."),
                         std::to_string(checked), std::to_string(total));
      loader->do_work();
      return this;
    }
    // The catalogue is in place; the loader's destructor removes the download folder before moving
    // on.
    case loader_state_t::loaded:
      delete loader;
      loader = nullptr;
      return owner->next_for_step(this);
    // The error is given to the owner before the loader holding it is deleted.
    case loader_state_t::failed:
      owner->set_error(loader->error, loader->error_text);
      delete loader;
      loader = nullptr;
      return owner->last_screen();
    // Moving to handed_over makes sure new_format runs only once.
    case loader_state_t::newer_format:
      new_format(demo ? 1 : 0);
      // The newer installer's page is open and the application quits after
      // this frame; the loader is not needed again.
      loader->state = loader_state_t::handed_over;
      return this;
    // Keeps the screen shown, doing no work, until the application quits.
    case loader_state_t::handed_over:
      page.body = contacting;
      return this;
  }
  return this;
}
