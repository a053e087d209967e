// Installing through the pipeline: one network reader per mirror (or the
// disc reader), the decompressor and the writer, joined by four bounded
// queues, driven one non-blocking step per frame by install_files.
//
// Tickets: every request written into s_in_fifo comes back as exactly one
// result in s_out_fifo, so `s_tickets_in == s_tickets_out` means nothing is in
// flight. Network failures are re-queued without limit while some reader is
// working; corrupt downloads are re-queued within a budget (the first five
// always, then one more per 50 results back); anything else halts. An entry
// the checksum pass could not check is requested from no one: the install
// halts on it when it comes up, and goes on past it if the caller does.
#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include "app/Installer-f/ins_tasks/ins_dvd_reader.h"
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_hold.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_progress.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/fd_holder.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/server_list.h"
#include "core/sockets/http.h"
#include "core/ui/xtim.h"
#include "core/utils/clock.h"
#include "core/utils/credentials.h"
#include "core/utils/log.h"
#include "core/utils/md5.h"
#include "core/files/paths.h"

namespace {

// Packings of the manifest.
constexpr int k_pack_raw = 0x00;
constexpr int k_pack_zip = 0x40;
constexpr int k_pack_7z = 0x80;
constexpr int k_pack_folder = 0xC0;

ins_install_state& st() {
  return g_install_state;
}

int entry_count() {
  return static_cast<int>(sim_info.files.size());
}

// The current version of entry i; callers pass valid indices of entries
// that have one.
const file_version_struct& cur(int i) {
  return sim_info.files[static_cast<size_t>(i)].versions.back();
}

bool has_version(int i) {
  return i >= 0 && i < entry_count() && !sim_info.files[static_cast<size_t>(i)].versions.empty();
}

bool to_install(int i) {
  return has_version(i) && cur(i).to_install != 0;
}

// Whether the install halts on entry i: wanted, but not checked.
bool to_halt(int i) {
  return has_version(i) && cur(i).to_halt != 0;
}

// The archive's path for a request: relative to a mirror's base address
// (disc -1), or on the disc.
std::string request_path(const std::string& archive, int disc) {
  const std::string rel = sim_info.release_folder + "/" + archive;
  return disc < 0 ? rel : sim_info.disc_root + rel;
}

int64_t s_byte_budget = k_install_default_byte_budget;
int s_connections_per_mirror = ins_url_reader::k_connections;

// Each network reader's recent rate, in the order of s_net_readers; made with
// the pipeline. Main thread.
std::vector<ins_rate_window> s_rate_windows;

// The download size of the archive that delivers `entries`, kilobytes as the
// manifest gives them: a folder archive holds every member of its folder,
// requested or not.
double archive_kb(const std::vector<int>& entries) {
  double dl_kb = 0;
  std::string folder;
  for (int e : entries) {
    if (!has_version(e)) continue;
    if (cur(e).packing != k_pack_folder) {
      dl_kb += cur(e).dl_size;
    } else if (folder.empty()) {
      folder = FILE_get_dir_part(cur(e).path);
      for (int i = 0; i < entry_count(); ++i)
        if (has_version(i) && cur(i).packing == k_pack_folder &&
            FILE_get_dir_part(cur(i).path) == folder)
          dl_kb += cur(i).dl_size;
    }
  }
  return dl_kb;
}

// What the download size done grows by once the result for `entries` comes
// back installed (as install_files counts it).
double share_kb(const std::vector<int>& entries) {
  double kb = 0;
  for (int e : entries)
    if (to_install(e)) kb += cur(e).dl_size;
  return kb;
}

// Whether a request of `need` bytes may enter the pipeline now.
bool budget_allows(int64_t need) {
  const ins_install_state& s = st();
  return s.s_bytes_in_flight == 0 || s.s_bytes_in_flight + need <= s_byte_budget;
}

// Writes `req` into the in-queue without waiting, charging its bytes; the
// queue owns it from then on (req is left empty). False (nothing charged,
// req still held) when the budget or the queue has no room.
bool send_request(std::unique_ptr<ins_req_file>& req) {
  ins_install_state& s = st();
  const int64_t need = install_request_bytes(req->entries);
  if (!budget_allows(need)) return false;
  // A request is known by its first entry, and counted before it is out of
  // our hands (a reader may take it at once).
  const int key = req->entries.empty() ? -1 : req->entries.front();
  if (key >= 0)
    ins_credits.open(key, share_kb(req->entries), ins_figure_bytes(archive_kb(req->entries)));
  if (!s.s_in_fifo->write(req.get(), 0)) {
    if (key >= 0) ins_credits.close(key);
    return false;
  }
  // The reader that takes it owns it now (and may already have passed it on).
  (void)req.release();
  s.s_tickets_in += 1;
  s.s_bytes_in_flight += need;
  if (s.s_bytes_in_flight > s.s_bytes_in_flight_peak)
    s.s_bytes_in_flight_peak = s.s_bytes_in_flight;
  return true;
}

// A result came back: its request's bytes leave the pipeline.
void release_result(const ins_file_result& r) {
  ins_install_state& s = st();
  s.s_bytes_in_flight -= install_request_bytes(r.entries);
  if (s.s_bytes_in_flight < 0) s.s_bytes_in_flight = 0;
  // From here the install logic counts it (or sends it again).
  if (!r.entries.empty()) ins_credits.close(r.entries.front());
}

double app_clock() {
  return static_cast<double>(xtim.elapsed.load());
}

bool is_corrupt(err_code_t code) {
  return code == ERR_OWN_CORRUPT_CONTENTS || err_family(code) == ERR_FAMILY_ZIP;
}

void build_any_pipeline() {
  ins_install_state& s = st();
  s.s_in_fifo = new UTL_atomic_fifo<ins_req_file*>(k_in_fifo_capacity);
  s.s_encode_fifo = new UTL_atomic_fifo<ins_encoded_file*>(k_encode_fifo_capacity);
  s.s_decode_fifo = new UTL_atomic_fifo<ins_decoded_file*>(k_decode_fifo_capacity);
  s.s_out_fifo = new UTL_atomic_fifo<ins_file_result*>(k_out_fifo_capacity);
  if (sim_info.source == ins_src_disc) {
    s.s_dvd_reader = new ins_dvd_reader(s.s_in_fifo, s.s_encode_fifo);
  } else if (sim_info.source == ins_src_mirrors) {
    // The mirror's own scheme is kept: https unless the server list named
    // plain http (local mirrors).
    for (const UTL_server_info& m : server_list.servers)
      s.s_net_readers.push_back(
          new ins_url_reader(s.s_in_fifo, s.s_encode_fifo, m.base_url(), s_connections_per_mirror));
  }
  ins_credits.clear();
  s_rate_windows.assign(s.s_net_readers.size(), ins_rate_window());
  s.s_decompressor = new ins_decompressor(s.s_encode_fifo, s.s_decode_fifo);
  s.s_hd_writer = new ins_hd_writer(s.s_decode_fifo, s.s_out_fifo);
  s.s_tickets_out = 0;
  s.s_tickets_in = 0;
  s.s_bytes_in_flight = 0;
  s.s_bytes_in_flight_peak = 0;
  s.s_bad_dl = 0;
  s.s_down_now = 0.0f;
  s.s_down_tot = 0.0f;
  for (int i = 0; i < entry_count(); ++i)
    if (to_install(i)) s.s_down_tot += cur(i).dl_size;
}

// Tears the pipeline down. Every ticket must be back (nothing in flight), so
// every stage is idle and each only has its sentinels to read.
void nuke_any_pipeline() {
  ins_install_state& s = st();
  delete s.s_dvd_reader;
  s.s_dvd_reader = nullptr;
  // All readers share s_in_fifo: every reader's sentinels go in before the
  // first reader is destroyed, so no reader can take another's sentinel and
  // leave one of its own workers waiting.
  for (ins_url_reader* r : s.s_net_readers) {
    if (r->sentinels_sent) continue;
    for (size_t t = 0; t < r->threads.size(); ++t) s.s_in_fifo->write(nullptr, -1);
    r->sentinels_sent = 1;
  }
  while (!s.s_net_readers.empty()) {
    delete s.s_net_readers.back();
    s.s_net_readers.pop_back();
  }
  delete s.s_decompressor;
  s.s_decompressor = nullptr;
  delete s.s_hd_writer;
  s.s_hd_writer = nullptr;
  delete s.s_in_fifo;
  s.s_in_fifo = nullptr;
  delete s.s_encode_fifo;
  s.s_encode_fifo = nullptr;
  delete s.s_decode_fifo;
  s.s_decode_fifo = nullptr;
  delete s.s_out_fifo;
  s.s_out_fifo = nullptr;
  ins_credits.clear();
  s_rate_windows.clear();
  // Every record is gone: the buffers kept for the next ones go back to the
  // system.
  ins_buffers_release_idle();
}

void log_result(const ins_file_result& r) {
  log_err(r.err);
  for (const one_file_result& f : r.results) log_err(f.err);
}

bool every_reader_pausing() {
  const ins_install_state& s = st();
  if (s.s_net_readers.empty()) return true;
  for (const ins_url_reader* r : s.s_net_readers)
    if (!r->is_pausing()) return false;
  return true;
}

// The failure a result reports: the record's own code, or (when only its
// files failed) the first file's; 0 when it installed cleanly.
err_code_t result_code(const ins_file_result& r) {
  err_code_t code = r.err.code;
  for (size_t i = 0; code == 0 && i < r.results.size(); ++i) code = r.results[i].err.code;
  return code;
}

// Stops the install on `code`, kept for the page to show with `subject`,
// what it concerns (a file's full path, an archive's address or the
// installation folder): the code and the subject as they are, put into words
// only when the page asks (install_files_get_error).
void set_install_error(err_code_t code, const std::string& subject) {
  ins_install_state& s = st();
  s.install_err_num = code;
  s.install_err_subject = subject;
}

// The full path of entry i beneath the installation folder's own full path
// (dest_dir_path may be relative to app_path), with its case repaired as the
// writer names its failures.
std::string entry_full_path(int i) {
  std::string full = ins_install_folder()->full_path() + cur(i).path;
  set_path_to_full(full);
  return full;
}

// What the failure result_code(r) gives concerns, as the page names it: for
// one file of the archive, that file's full path in the installation (the
// record's own path is its catalogue path for some failures); for the
// archive as a whole, the address or disc path it came from, without any
// user name or password.
std::string failure_subject(const ins_file_result& r) {
  if (r.err.code != 0) return UTL_hide_credentials(r.err.path);
  for (const one_file_result& f : r.results)
    if (f.err.code != 0) return entry_full_path(f.entry);
  return std::string();
}

// Stops the install on entry i, which could not be checked: its reason and
// its full path, logged and kept for the page to show.
void halt_on_unchecked(int i) {
  ins_err err;
  err.set(cur(i).check_err, entry_full_path(i), INS_ERR_DISK, __LINE__);
  log_err(err);
  set_install_error(err.code, err.path);
}

// Each link entry is judged as it is written, through the links then in the
// copy; a later entry (of this install, in whatever order the writers take
// the records, or of the next update) may re-aim a link on its way and so
// lead it out. Once no record is in flight, every link of the release in
// the copy (one holding the release's own text, whichever install made it;
// a link of the user's own at that path is left alone) is judged again
// where it lies, and each that leads out is removed and logged with its
// full path. Returns 0, or ERR_OWN_LINK_LEADS_OUT with `first` the full
// path of the first such link in catalogue order. Blocks for one lookup of
// every entry; main thread.
err_code_t remove_links_leading_out(const ins_install_root& root, std::string& first) {
  first.clear();
  for (int i = 0; i < entry_count(); ++i) {
    if (!has_version(i)) continue;
    const file_version_struct& v = cur(i);
    const std::string rel = root.on_disk(v.path);
    // Anything but a link (or a folder not open) gives no text.
    std::string text;
    if (root.read_link_at(rel, text) != 0 || MD5_hex(text.data(), text.size()) != v.signature)
      continue;
    err_code_t error = 0;
    fd_holder folder(root.open_folder_at(FILE_get_dir_part(rel), error));
    if (folder.fd < 0 || root.judge_link_target(folder.fd, text) != ERR_OWN_LINK_LEADS_OUT)
      continue;
    std::string full = root.full_path() + rel;
    set_path_to_full(full);
    ins_err err;
    err.set(ERR_OWN_LINK_LEADS_OUT, full, INS_ERR_DISK, __LINE__);
    log_err(err);
    if (const err_code_t e = root.remove_at(rel, false)) {
      err.set(e, full, INS_ERR_DISK, __LINE__);
      log_err(err);
    }
    if (first.empty()) first = full;
  }
  return first.empty() ? 0 : ERR_OWN_LINK_LEADS_OUT;
}

// Writes a request without waiting; a full queue or budget keeps it on the
// retry list.
void send_or_keep(std::unique_ptr<ins_req_file> req) {
  ins_install_state& s = st();
  if (!send_request(req)) s.s_retry_list.push_back(std::move(req));
}

// Asks again for the archive that result r delivered. False when no network
// reader can take it (every one is pausing): the install stops on r's own
// failure, so the screen never shows success for a halt.
bool requeue(const ins_file_result& r, int disc) {
  auto req = std::make_unique<ins_req_file>();
  req->entries = r.entries;
  int smallest = -1;
  for (int e : req->entries)
    if (smallest < 0 || e < smallest) smallest = e;
  if (has_version(smallest))
    req->path = request_path(suffix_for_file(cur(smallest).path, smallest), disc);
  send_or_keep(std::move(req));
  if (!every_reader_pausing()) return true;
  set_install_error(result_code(r), failure_subject(r));
  return false;
}

// One step of install_files: writes what the pipeline has room for, first
// the requests that found it full before, then new ones from `next` on for
// as long as they are on `disc`. `next` moves past every entry sent or not
// to install; `furthest` follows it. An entry to halt on (on any disc) stops
// the feeding with `next` past it: k_install_halted, else k_install_busy.
int feed_requests(int& next, int disc, int& furthest) {
  ins_install_state& s = st();
  const int n = entry_count();
  while (!s.s_retry_list.empty() && send_request(s.s_retry_list.front()))
    s.s_retry_list.pop_front();

  while (next < n && !to_install(next) && !to_halt(next)) ++next;
  if (next > furthest) furthest = next;

  while (next < n) {
    if (!has_version(next)) {
      ++next;
      continue;
    }
    if (to_halt(next)) {
      halt_on_unchecked(next);
      ++next;
      if (next > furthest) furthest = next;
      return k_install_halted;
    }
    if (cur(next).disc != disc) break;
    if (!cur(next).to_install) {
      ++next;
      continue;
    }
    auto req = std::make_unique<ins_req_file>();
    const int k = get_slot_set(next, req->entries);
    req->path = request_path(suffix_for_file(cur(next).path, next), disc);
    if (!send_request(req)) break;
    next = k;
  }
  return k_install_busy;
}

// The next result back from the writer, or null when none is waiting.
std::unique_ptr<ins_file_result> take_result() {
  ins_file_result* r = nullptr;
  if (!st().s_out_fifo->read(r, 0)) return nullptr;
  return std::unique_ptr<ins_file_result>(r);
}

// What becomes of one result back from the pipeline.
enum class result_action {
  requeue,  // a network failure: asked for again, without limit while a reader works
  retry,    // a corrupt download within the retry budget: asked for again
  halt,     // any other failure, or a corrupt download past the budget
  count,    // installed: its download size counts as done
};

// Whether the record or any of its files came back corrupt.
bool any_corrupt(const ins_file_result& r) {
  if (is_corrupt(r.err.code)) return true;
  for (const one_file_result& f : r.results)
    if (is_corrupt(f.err.code)) return true;
  return false;
}

// Whether the record or any of its files failed in a way that no new
// download can change (ins_err::settled).
bool any_settled(const ins_file_result& r) {
  if (r.err.code != 0 && r.err.settled) return true;
  for (const one_file_result& f : r.results)
    if (f.err.code != 0 && f.err.settled) return true;
  return false;
}

// A corrupt download is fetched again within the retry budget, unless what
// was refused would be refused again: then fetching it (maybe gigabytes, a
// few times over) only delays the same halt.
result_action judge_result(const ins_file_result& r, bool corrupt_retry_allowed) {
  if (r.err.code != 0 && UTL_http_is_error_bad_net(r.err.code)) return result_action::requeue;
  if (any_corrupt(r))
    return corrupt_retry_allowed && !any_settled(r) ? result_action::retry : result_action::halt;
  return result_code(r) != 0 ? result_action::halt : result_action::count;
}

// One step of install_files: takes in one result, whose ticket and bytes
// come back, and acts on it. Returns k_install_busy to go on reading, or
// k_install_halted / k_install_no_reader when the install stops.
int settle_result(std::unique_ptr<ins_file_result> r, int disc, int& furthest) {
  ins_install_state& s = st();
  s.s_tickets_out += 1;
  release_result(*r);
  const result_action action =
      judge_result(*r, install_corrupt_retry_allowed(s.s_bad_dl, s.s_tickets_out));
  switch (action) {
    case result_action::requeue:
      log_err(r->err);
      return requeue(*r, disc) ? k_install_busy : k_install_no_reader;
    case result_action::retry:
      log_err(r->err);
      skyrend_log_write(skyrend_log_error, "INS",
                        "We will retry the file to see if we can get a clean download.");
      s.s_bad_dl += 1;
      return requeue(*r, disc) ? k_install_busy : k_install_no_reader;
    case result_action::halt:
      log_result(*r);
      if (any_corrupt(*r))
        skyrend_log_write(skyrend_log_error, "INS", "Halting on our %d bad DL of %d tickets.\n",
                          s.s_bad_dl, s.s_tickets_out);
      set_install_error(result_code(*r), failure_subject(*r));
      return k_install_halted;
    case result_action::count:
      log_result(*r);
      for (const one_file_result& f : r->results) {
        if (!to_install(f.entry)) continue;
        s.s_down_now += cur(f.entry).dl_size;
        if (f.entry > furthest) furthest = f.entry;
      }
      return k_install_busy;
  }
  return k_install_busy;
}

// The last step of install_files: every request is back, so the pipeline is
// torn down, the release's links are judged again (a halt, naming the first
// that led out, when any did: none is left in place) and the installation
// flushed once, through the folder held since make_dirs when there is one;
// "complete" means on stable storage.
int finish_install() {
  ins_install_state& s = st();
  std::printf("end time: %f\n", app_clock());
  std::fflush(stdout);
  nuke_any_pipeline();
  const std::shared_ptr<const ins_install_root> root = std::move(s.s_root);
  s.s_root.reset();
  {
    std::string first;
    if (const err_code_t e = remove_links_leading_out(*ins_root_for(root, dest_dir_path), first)) {
      set_install_error(e, first);
      return k_install_halted;
    }
  }
  const err_code_t sync = root && root->open_error() == 0 ? root->sync_filesystem()
                          : dir_exists(dest_dir_path)     ? ins_sync_filesystem(dest_dir_path)
                                                          : 0;
  if (sync != 0) {
    set_install_error(sync, root ? root->full_path() : ins_full_folder_path(dest_dir_path));
    return k_install_halted;
  }
  return k_install_done;
}

// What a step with no result waiting comes to: complete when every request
// is back (after one more step when the last came back in this one, so the
// page shows the install finishing before the flush holds this thread), a
// wait for the next disc once this disc's requests are all back, else busy.
int when_none_waiting(int next, int disc, bool any_back) {
  const ins_install_state& s = st();
  const int n = entry_count();
  const bool all_back = s.s_tickets_in == s.s_tickets_out;
  if (next == n && all_back && s.s_retry_list.empty())
    return any_back ? k_install_busy : finish_install();
  if (next < n && all_back && has_version(next) && cur(next).disc != disc && cur(next).to_install)
    return k_install_need_disc;
  return k_install_busy;
}

}  // namespace

bool install_corrupt_retry_allowed(int bad_dl, int tickets_out) {
  return bad_dl <= 4 || tickets_out > 50 * bad_dl;
}

void install_set_byte_budget(int64_t bytes) {
  s_byte_budget = bytes > 0 ? bytes : k_install_default_byte_budget;
}

int64_t install_byte_budget() {
  return s_byte_budget;
}

void install_set_connections_per_mirror(int count) {
  s_connections_per_mirror = count > 0 ? std::min(count, ins_url_reader::k_max_connections)
                                       : ins_url_reader::k_connections;
}

int install_connections_per_mirror() {
  return s_connections_per_mirror;
}

int64_t install_bytes_in_flight() {
  return g_install_state.s_bytes_in_flight;
}

int64_t install_bytes_in_flight_peak() {
  return g_install_state.s_bytes_in_flight_peak;
}

int64_t install_request_bytes(const std::vector<int>& entries) {
  // What the download holds (the archive's manifest size) and what each
  // entry unpacks to, each at what its hold (ins_hold.h) counts: the network
  // reader and the decompressor ask the same hold, so neither keeps more of
  // an item in memory than counted here.
  int64_t total = ins_hold_for_figure(archive_kb(entries)).charge;
  for (int e : entries)
    if (has_version(e)) total += ins_hold_for_figure(cur(e).install_size).charge;
  return total;
}

bool install_pipeline_exists() {
  return g_install_state.s_decompressor != nullptr;
}

std::string suffix_for_file(const std::string& path, int entry) {
  const int packing = has_version(entry) ? cur(entry).packing : k_pack_raw;
  switch (packing) {
    case k_pack_zip:
      return path + ".zip";
    case k_pack_7z:
      return path + ".7z";
    case k_pack_folder: {
      const std::string folder = FILE_get_dir_part(path);
      // A top-level file has no folder to name the archive after: it is
      // fetched as if zipped alone.
      return folder.empty() ? path + ".zip" : folder.substr(0, folder.size() - 1) + ".zip";
    }
    default:
      return path;
  }
}

int get_slot_set(int first, std::vector<int>& entries) {
  entries.clear();
  entries.push_back(first);
  const int n = entry_count();
  if (!has_version(first) || cur(first).packing != k_pack_folder) return first + 1;
  const std::string folder = FILE_get_dir_part(cur(first).path);
  int k = first + 1;
  for (; k < n; ++k) {
    if (!to_install(k)) continue;
    if (cur(k).packing != k_pack_folder || FILE_get_dir_part(cur(k).path) != folder) break;
    entries.push_back(k);
  }
  return k;
}

int install_files(int& next, int disc, int& furthest) {
  if (!install_pipeline_exists()) {
    std::printf("Start time: %f\n", app_clock());
    std::fflush(stdout);
    build_any_pipeline();
  }
  if (feed_requests(next, disc, furthest) == k_install_halted) return k_install_halted;
  bool any_back = false;
  while (std::unique_ptr<ins_file_result> r = take_result()) {
    any_back = true;
    const int step = settle_result(std::move(r), disc, furthest);
    if (step != k_install_busy) return step;
  }
  return when_none_waiting(next, disc, any_back);
}

int install_files_kill() {
  ins_install_state& s = st();
  if (s.s_decompressor == nullptr) {
    s.s_root.reset();
    return 1;
  }
  for (ins_url_reader* r : s.s_net_readers) r->cancel();
  if (s.s_dvd_reader != nullptr) s.s_dvd_reader->cancel();
  while (s.s_tickets_out < s.s_tickets_in) {
    ins_file_result* raw = nullptr;
    if (!s.s_out_fifo->read(raw, -1)) continue;
    const std::unique_ptr<ins_file_result> r(raw);
    if (r) {
      release_result(*r);
      log_result(*r);
    }
    s.s_tickets_out += 1;
  }
  s.s_retry_list.clear();
  nuke_any_pipeline();
  // An install given up at a halt (or cancelled) ends here: it leaves no
  // link of the release leading out either. What it halted on was shown.
  {
    std::string first;
    (void)remove_links_leading_out(*ins_root_for(s.s_root, dest_dir_path), first);
  }
  // Only now: the stages making spools read the held folder until they end.
  s.s_root.reset();
  return 1;
}

void install_get_download_rates(std::vector<std::pair<std::string, float>>& rates, float& done,
                                float& total) {
  const ins_install_state& s = st();
  if (sim_info.source == ins_src_mirrors) {
    const int64_t now = UTL_monotonic_us();
    for (size_t i = 0; i < s.s_net_readers.size(); ++i) {
      // Shown on screen: a label taken from an address may hold a password.
      const std::string label = i < server_list.servers.size()
                                    ? UTL_hide_credentials(server_list.servers[i].label)
                                    : std::string();
      const ins_url_reader* r = s.s_net_readers[i];
      // Each call reads the meters once: the recent rate follows the bytes.
      int64_t bytes = 0, busy_us = 0;
      r->meter.read(now, &bytes, &busy_us);
      float rate = 0;
      if (i < s_rate_windows.size()) {
        s_rate_windows[i].add(static_cast<double>(busy_us) / 1e6, bytes);
        rate = static_cast<float>(s_rate_windows[i].kbps());
      }
      rates.emplace_back(label, r->is_pausing() ? -1.0f : rate);
    }
  }
  // Done: the archives back and installed, and the part of those in flight
  // that has arrived (never more than the total).
  total = s.s_down_tot;
  done = s.s_down_now;
  if (install_pipeline_exists())
    done = std::min(total, done + static_cast<float>(ins_credits.credit_kb()));
}

int install_current_entry(int next) {
  const ins_install_state& s = st();
  if (!install_pipeline_exists()) return -1;
  const int key = ins_credits.first_key();
  if (key >= 0) return key;
  if (!s.s_retry_list.empty() && !s.s_retry_list.front()->entries.empty())
    return s.s_retry_list.front()->entries.front();
  while (next >= 0 && next < entry_count() && !to_install(next)) ++next;
  return next >= 0 && next < entry_count() ? next : -1;
}

err_code_t install_files_get_error(std::string& message, bool clear, std::string* subject) {
  ins_install_state& s = st();
  const err_code_t code = s.install_err_num;
  // In the language of the moment, not of the halt.
  message = code != 0 ? s.install_err_subject + ": " + error_str(code) : std::string();
  if (subject != nullptr) *subject = s.install_err_subject;
  if (clear) {
    s.install_err_num = 0;
    s.install_err_subject.clear();
  }
  return code;
}
