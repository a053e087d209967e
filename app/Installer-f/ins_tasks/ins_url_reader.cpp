#include "app/Installer-f/ins_tasks/ins_url_reader.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Installer-f/utils/ins_hold.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"
#include "core/sockets/http.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/clock.h"

extern char** environ;

namespace {

// Stall limit of a transfer.
constexpr int64_t k_stall_us = 60 * 1000000LL;
// How long a worker waits on the queue before it looks again whether its
// mirror has begun to pause.
constexpr int k_take_wait_ms = 100;
// A failure this long after the last pause ended starts the count again.
constexpr double k_backoff_reset_s = 300.0;

// Line numbers reported in error blocks: stable identifiers of each check,
// which the install logic's error log shows after the source file name.
constexpr int32_t k_line_cancelled_before = 225;
constexpr int32_t k_line_cancelled_during = 295;
constexpr int32_t k_line_transfer_failed = 307;
constexpr int32_t k_line_http_status = 317;
constexpr int32_t k_line_too_large = 320;
constexpr int32_t k_line_spool_write = 322;

constexpr int k_pack_folder = 0xC0;  // packing of an entry delivered in its folder's archive

int64_t monotonic_us() {
  return UTL_monotonic_us();
}

double app_clock_seconds() {
  return static_cast<double>(xtim.elapsed.load(std::memory_order_relaxed));
}

const ins_reader_clock_t k_production_clock = {&app_clock_seconds, &monotonic_us, 1.0};
// Written by tests while no reader exists; read by the workers.
const ins_reader_clock_t* s_clock = &k_production_clock;

// ---------------------------------------------------------------------------
// Keep-awake hold. Linux has no power assertion object; the stand-in is a
// logind idle inhibitor held by a systemd-inhibit process for as long as the
// readers live. Its command reads standard input from a pipe whose write end
// we keep: closing it ends the command and with it the inhibitor, and if this
// process dies the pipe closes by itself, so no hold outlives the installer.
// Where there is no logind (containers) systemd-inhibit just exits: the hold
// is then silently absent. Owner thread only.
// ---------------------------------------------------------------------------

int s_count_disable_sleep_network = 0;  // readers alive
bool s_sleep_is_disabled = false;       // whether the hold was started
struct keep_awake_t {
  pid_t pid = -1;
  int pipe_fd = -1;  // write end; closing it releases the hold
} s_assertion_no_sleep;

std::vector<std::string> default_keep_awake_command() {
  return {"systemd-inhibit",         "--what=idle",  "--who=Skyrend 10 Installer",
          "--why=Downloading files", "--mode=block", "cat"};
}
std::vector<std::string> s_keep_awake_command = default_keep_awake_command();

bool keep_awake_take(keep_awake_t& hold) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char*> argv;
  for (auto& a : s_keep_awake_command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc =
      argv.size() > 1 ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) : ENOENT;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return false;
  }
  hold.pid = pid;
  hold.pipe_fd = fds[1];
  return true;
}

void keep_awake_release(keep_awake_t& hold) {
  if (hold.pipe_fd >= 0) close(hold.pipe_fd);
  if (hold.pid > 0) {
    // The command ends on end of input; give it a moment, then insist.
    for (int i = 0; i < 200; ++i) {
      pid_t r = waitpid(hold.pid, nullptr, WNOHANG);
      if (r == hold.pid || (r < 0 && errno != EINTR)) {
        hold = keep_awake_t();
        return;
      }
      usleep(10000);
    }
    kill(hold.pid, SIGKILL);
    while (waitpid(hold.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  hold = keep_awake_t();
}

// Bytes that may stand in a URL path as they are: RFC 3986 unreserved,
// sub-delims, ":", "@" and the separator "/".
bool is_path_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

ins_url_reader::ins_url_reader(UTL_atomic_fifo<ins_req_file*>* in,
                               UTL_atomic_fifo<ins_encoded_file*>* out, const std::string& base,
                               int connections)
    : UTL_fifo_processor(std::clamp(connections, 1, k_max_connections), in, out, nullptr,
                         "Net Read"),
      base_url(base) {
  if (s_count_disable_sleep_network++ == 0)
    s_sleep_is_disabled = keep_awake_take(s_assertion_no_sleep);
  start_workers();
}

ins_url_reader::~ins_url_reader() {
  if (--s_count_disable_sleep_network == 0 && s_sleep_is_disabled) {
    keep_awake_release(s_assertion_no_sleep);
    s_sleep_is_disabled = false;
  }
  cancel();
  stop_workers();
}

void ins_url_reader::cancel() {
  int expected = 0;
  cancelled.compare_exchange_strong(expected, 1);
  wake_pause();
  // Under the lock, so that no worker between its check and its wait misses it.
  std::lock_guard<std::mutex> hold(mirror_lock);
  mirror_wake.notify_all();
}

float ins_url_reader::get_dl_rate() const {
  std::lock_guard<std::mutex> hold(mirror_lock);
  double s = busy_seconds;
  if (active > 0) s += static_cast<double>(monotonic_us() - busy_since_us) / 1e6;
  return s > 0.0 ? static_cast<float>(kilobytes / s) : 0.0f;
}

bool ins_url_reader::mirror_pausing() {
  std::lock_guard<std::mutex> hold(mirror_lock);
  return monotonic_us() < pause_until_us;
}

void ins_url_reader::wait_out_pause() {
  std::unique_lock<std::mutex> hold(mirror_lock);
  while (cancelled.load() == 0) {
    const int64_t left_us = pause_until_us - monotonic_us();
    if (left_us <= 0) return;
    mirror_wake.wait_for(hold, std::chrono::microseconds(left_us));
  }
}

void ins_url_reader::take(ins_req_file*& item) {
  for (;;) {
    wait_out_pause();
    // Woken now and then, so that a pause that began while this worker
    // waited for the queue holds it too.
    if (!in_fifo->read(item, k_take_wait_ms)) continue;
    if (item == nullptr || cancelled.load() != 0 || !mirror_pausing()) return;
    if (in_fifo->write(item, 0)) continue;
    wait_out_pause();
    return;
  }
}

void ins_url_reader::account_begin() {
  std::lock_guard<std::mutex> hold(mirror_lock);
  if (active++ == 0) busy_since_us = monotonic_us();
}

void ins_url_reader::account_end(int64_t received) {
  std::lock_guard<std::mutex> hold(mirror_lock);
  kilobytes += static_cast<double>(received) / 1000.0;
  if (--active == 0) busy_seconds += static_cast<double>(monotonic_us() - busy_since_us) / 1e6;
}

void ins_url_reader::set_clock(const ins_reader_clock_t* clock) {
  s_clock = clock ? clock : &k_production_clock;
}

void ins_url_reader::set_keep_awake_command(const std::vector<std::string>& argv) {
  s_keep_awake_command = argv.empty() ? default_keep_awake_command() : argv;
}

int ins_url_reader::readers_alive() {
  return s_count_disable_sleep_network;
}
bool ins_url_reader::keep_awake_held() {
  return s_sleep_is_disabled;
}

std::string ins_url_reader::make_address(const std::string& base, const std::string& path) {
  std::string url;
  if (starts_with_nocase(path, "http://") || starts_with_nocase(path, "https://")) {
    url = path;
  } else {
    static const char k_hex[] = "0123456789ABCDEF";
    url = base;
    for (unsigned char c : path) {
      if (is_path_char(c)) {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += k_hex[c >> 4];
        url += k_hex[c & 15];
      }
    }
  }
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

// One transfer: its easy handle and what the libcurl callbacks fill in. On
// its worker's stack for the length of one request; the callbacks run on
// that worker too.
struct ins_url_reader::transfer_t {
  explicit transfer_t(ins_url_reader& r) : reader(r) {}
  ~transfer_t() {
    if (curl) curl_easy_cleanup(curl);
  }
  // A new easy handle and a new try's state, for sending the request once
  // more (configure sets the rest again).
  void start_again() {
    if (curl) curl_easy_cleanup(curl);
    curl = curl_easy_init();
    res = CURLE_FAILED_INIT;
    received = 0;
    spool_err = 0;
    stalled = false;
    too_big = false;
  }
  transfer_t(const transfer_t&) = delete;
  transfer_t& operator=(const transfer_t&) = delete;

  ins_url_reader& reader;
  CURL* curl = curl_easy_init();  // null when libcurl could not make one
  std::string address;
  std::string proxy;                    // from the preferences, as the transfer starts
  ins_bytes* sink = nullptr;            // the body in memory, during the transfer only
  ins_spool* spool_sink = nullptr;      // instead of sink, for a body beyond memory
  ins_spool* overflow = nullptr;        // where a body that outgrows memory goes
  err_code_t spool_err = 0;             // code of a failed spool write, 0 while none
  int64_t received = 0;                 // bytes of this transfer
  int64_t last_data_time = 0;           // reader-clock microseconds of the last data
  int64_t body_max = k_max_body_bytes;  // bytes this transfer may bring
  bool limit_from_manifest = false;     // body_max is the catalogue's figure
  ins_hold hold;                        // memory or spool, and how much memory
  bool stalled = false;                 // the progress function ended a stall
  bool too_big = false;                 // write_cb refused an over-long body
  bool ca_missing = false;              // https without a readable system bundle
  CURLcode res = CURLE_FAILED_INIT;
  ins_transfer_tally tally;  // counts the bytes for the install's progress
};

namespace {

// Lends a worker a connection cache for one transfer (see http_policy.h):
// taken from the reader's idle ones, or made, and given back when the lease
// ends. The lease must outlive the transfer's easy handle, whose freeing
// still uses the cache: so a cache is never used by two threads at once, and
// each worker keeps its connection. Without memory for a cache the transfer
// connects on its own.
class cache_lease {
 public:
  cache_lease(std::mutex& lock, std::vector<std::unique_ptr<UTL_http_connection_cache>>& idle)
      : lock_(lock), idle_(idle) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        cache_ = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!cache_) cache_.reset(new (std::nothrow) UTL_http_connection_cache);
    if (cache_) cache_->take();
  }
  ~cache_lease() {
    if (!cache_) return;
    cache_->give_back();
    std::lock_guard<std::mutex> hold(lock_);
    try {
      idle_.push_back(std::move(cache_));
    } catch (const std::bad_alloc&) {
      // The cache and its connection go; the next transfer connects anew.
    }
  }
  cache_lease(const cache_lease&) = delete;
  cache_lease& operator=(const cache_lease&) = delete;

  void attach(void* curl) {
    if (cache_) cache_->attach(curl);
  }
  bool leftovers_read(void* curl, CURLcode res) {
    return cache_ && cache_->leftovers_read(curl, static_cast<int>(res));
  }

 private:
  std::mutex& lock_;
  std::vector<std::unique_ptr<UTL_http_connection_cache>>& idle_;
  std::unique_ptr<UTL_http_connection_cache> cache_;
};

}  // namespace

size_t ins_url_reader::write_cb(char* bytes, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<transfer_t*>(transfer);
  size_t n = size * count;
  t->last_data_time = s_clock->micros();
  t->tally.bytes(static_cast<int64_t>(n));
  if (!t->sink && !t->spool_sink) return 0;
  const int64_t have =
      t->spool_sink ? t->spool_sink->size() : static_cast<int64_t>(t->sink->size());
  if (have + static_cast<int64_t>(n) > t->body_max) {
    t->too_big = true;
    return 0;
  }
  try {
    if (t->sink && !room_in_memory(*t, n) && !spill(*t)) return 0;
    if (t->spool_sink) {
      t->spool_err = t->spool_sink->append(bytes, n);
      if (t->spool_err != 0) return 0;  // libcurl ends the transfer with a write error
    } else {
      t->sink->insert(t->sink->end(), bytes, bytes + n);  // within its capacity
    }
  } catch (const std::bad_alloc&) {
    return 0;  // libcurl ends the transfer with a write error
  }
  t->received += static_cast<int64_t>(n);
  return n;
}

bool ins_url_reader::room_in_memory(transfer_t& t, size_t n) {
  ins_bytes& body = *t.sink;
  const int64_t need = static_cast<int64_t>(body.size() + n);
  // The body's one buffer, given at its first bytes: room for the announced
  // length, or without one for all that memory may hold of it. Growing by
  // copies would hold the old and the new buffer at once, beyond what the
  // byte budget counts. A body announced beyond what its hold lets memory
  // keep goes to a spool
  // at once.
  if (body.capacity() == 0) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
      announced = -1;
    const int64_t want = t.hold.body_buffer(announced, need);
    if (want < 0) return false;
    body.reserve(static_cast<size_t>(want));
  }
  return need <= static_cast<int64_t>(body.capacity());
}

bool ins_url_reader::spill(transfer_t& t) {
  ins_spool& spool = *t.overflow;
  err_code_t e = spool.create();
  if (e == 0) e = spool.append(t.sink->data(), t.sink->size());
  if (e != 0) {
    spool.reset();
    t.spool_err = e;
    return false;
  }
  ins_bytes().swap(*t.sink);
  t.sink = nullptr;
  t.spool_sink = &spool;
  return true;
}

int ins_url_reader::progress_cb(void* transfer, int64_t dltotal, int64_t, int64_t, int64_t) {
  auto* t = static_cast<transfer_t*>(transfer);
  t->tally.announce(dltotal);
  if (s_clock->micros() - t->last_data_time > k_stall_us) {
    t->stalled = true;
    return 1;
  }
  return t->reader.cancelled.load() != 0;
}

float ins_url_reader::process(ins_req_file* request_in, ins_encoded_file*& result) {
  const std::unique_ptr<ins_req_file> request(request_in);
  // Exactly one result per request: an allocation failure still yields one.
  if (!make_result(result)) {
    result->err.set(err_from_errno(ENOMEM), request->path, INS_ERR_NETWORK, __LINE__);
    result->entries = std::move(request->entries);
    return 0.0f;
  }
  if (request->err.code != 0) {
    result->err = request->err;
    result->entries = request->entries;
    return 0.0f;
  }
  // Declared before the transfer, so that the transfer's easy handle is
  // freed while this worker still holds the cache it was attached to.
  cache_lease cache(caches_lock, idle_caches);
  transfer_t t(*this);
  try {
    t.address = make_address(base_url, request->path);
  } catch (const std::bad_alloc&) {
    result->err.set(err_from_errno(ENOMEM), request->path, INS_ERR_NETWORK, __LINE__);
    result->entries = std::move(request->entries);
    return 0.0f;
  }
  if (cancelled.load() != 0) {
    result->err.set(err_from_errno(ECANCELED), t.address, INS_ERR_NETWORK, k_line_cancelled_before);
    return 0.0f;
  }

  account_begin();
  for (int tries = 0; t.curl != nullptr; ++tries) {
    cache.attach(t.curl);
    configure(t, request->entries, *result);
    t.tally.begin(&meter, request->entries.empty() ? -1 : request->entries.front(), monotonic_us());
    perform(t);
    if (tries > 0 || !cache.leftovers_read(t.curl, t.res)) break;
    // The request went out on a connection kept from an earlier transfer and
    // what came back was no HTTP reply. Most likely those were bytes an
    // earlier reply left on the connection (one that ran past its own
    // length), not the mirror's answer; nothing tells the two apart here. So
    // the request goes out once more, on a new handle, as if it were the
    // first; libcurl closed the spoilt connection, so that handle opens one
    // of its own, where whatever comes back is the mirror's answer and
    // stands. The try ends in the mirror's meter and its bytes are taken back
    // from the progress; its body is dropped.
    skyrend_log_write(skyrend_log_warn, "INS",
                      "What came back from server %s for %s on a kept connection was no HTTP "
                      "reply; we will retry the file on a new connection.\n",
                      skyrend_log_url(base_url).c_str(), skyrend_log_url(t.address).c_str());
    t.tally.end(false, monotonic_us());
    result->spool.reset();
    ins_bytes().swap(result->data);
    t.start_again();
  }
  account_end(t.received);
  classify(t, *result);
  // Only a body that arrived whole counts as delivered; a failed one's bytes
  // (and those of one cut short) are taken back from the install's progress.
  t.tally.end(t.res == CURLE_OK && result->err.code == 0, monotonic_us());
  result->entries = std::move(request->entries);
  return back_off(result->err.code);
}

bool ins_url_reader::make_result(ins_encoded_file*& result) {
  try {
    result = new ins_encoded_file;
    return true;
  } catch (const std::bad_alloc&) {
    result = nullptr;
  }
  // Nothing sensible can be made without memory; retry until it can, since
  // the owner counts on one record per request.
  while (!result) {
    usleep(100000);
    result = new (std::nothrow) ins_encoded_file;
  }
  return false;
}

void ins_url_reader::configure(transfer_t& t, const std::vector<int>& entries,
                               ins_encoded_file& result) {
  CURL* h = t.curl;
  // The body's limits. With the catalogue's figure for its archive: that
  // figure with its slack, and in memory what the byte budget counts for it
  // (ins_hold.h). Without one: the reader's own limit, and the spool
  // threshold.
  double kb = 0;
  const bool listed = archive_figure(entries, kb);
  // A listed archive of more than 2 GiB is spooled (below), so its figure
  // alone bounds it; the reader's own limit is for bodies nothing lists.
  t.limit_from_manifest = listed;
  t.body_max = listed ? ins_bytes_bound(kb) : k_max_body_bytes;
  t.hold = listed ? ins_hold_for_figure(kb) : ins_hold_unlisted();
  UTL_get_proxy_host(t.proxy);
  curl_easy_setopt(h, CURLOPT_URL, t.address.c_str());
  UTL_http_set_policy(h, t.proxy);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.body_max));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ins_url_reader::write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ins_url_reader::progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // A body the catalogue lists beyond the spool threshold, however large,
  // goes to a spool from its first byte. Any other is held in memory within
  // what its hold allows and moves to a spool when it would pass that
  // (write_cb), as does one whose spool could not be made here: should the
  // spool fail again, the transfer fails as the disk's.
  const bool to_spool = t.hold.spool_at_once && result.spool.create() == 0;
  t.sink = to_spool ? nullptr : &result.data;
  t.spool_sink = to_spool ? &result.spool : nullptr;
  t.overflow = &result.spool;
  // Without the system's certificate bundle no https mirror can be checked.
  t.ca_missing = UTL_http_use_system_ca_bundle(h, t.address) != 0;
}

void ins_url_reader::perform(transfer_t& t) {
  t.last_data_time = s_clock->micros();
  t.res = t.ca_missing ? CURLE_SSL_CACERT_BADFILE : curl_easy_perform(t.curl);
  if (t.res == CURLE_ABORTED_BY_CALLBACK && t.stalled) t.res = CURLE_OPERATION_TIMEDOUT;
  if (t.res == CURLE_WRITE_ERROR && t.too_big) t.res = CURLE_FILESIZE_EXCEEDED;
  t.sink = nullptr;
  t.spool_sink = nullptr;
  t.overflow = nullptr;
}

void ins_url_reader::classify(const transfer_t& t, ins_encoded_file& result) {
  const std::string& address = t.address;
  const CURLcode res = t.res;
  if (res != CURLE_OK) {
    result.spool.reset();
    ins_bytes().swap(result.data);
  }
  if (res == CURLE_WRITE_ERROR && t.spool_err != 0) {
    // The installation's disk refused the spooled body.
    result.err.set(t.spool_err, address, INS_ERR_DISK, k_line_spool_write);
  } else if (res == CURLE_FILESIZE_EXCEEDED && t.limit_from_manifest) {
    // Announced or delivered beyond the archive's size: damaged, not a
    // failure of the network.
    result.err.set(ERR_OWN_CORRUPT_CONTENTS, address, INS_ERR_NETWORK, k_line_too_large);
    result.err.log_note = "TOO-LARGE";
  } else if (res == CURLE_ABORTED_BY_CALLBACK) {
    result.err.set(err_from_errno(ECANCELED), address, INS_ERR_NETWORK, k_line_cancelled_during);
  } else if (res == CURLE_PARTIAL_FILE) {
    // No error: the empty data fails as a damaged archive downstream, which
    // the install logic retries, and names the archive by the address it
    // came from (its bytes, cut short, are dropped).
    result.source = address;
    std::printf("  (will retry, tries = %d\n", 0);
    std::fflush(stdout);
  } else if (res != CURLE_OK) {
    // Logged once, by the check before the transfer or here.
    const err_code_t code =
        t.ca_missing ? ERR_OWN_NO_CA_BUNDLE : UTL_http_curl_error(static_cast<int>(res), address);
    result.err.set(code, address, INS_ERR_NETWORK, k_line_transfer_failed);
  } else {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      result.source = address;
    } else {
      ins_bytes().swap(result.data);
      result.spool.reset();
      result.err.set(err_make(ERR_FAMILY_HTTP, static_cast<int32_t>(status)), address,
                     INS_ERR_NETWORK, k_line_http_status);
    }
  }
}

bool ins_url_reader::archive_figure(const std::vector<int>& entries, double& kb) {
  kb = 0.0;
  const size_t n = sim_info.files.size();
  for (int e : entries) {
    if (e < 0 || static_cast<size_t>(e) >= n ||
        sim_info.files[static_cast<size_t>(e)].versions.empty())
      return false;
    const file_version_struct& v = sim_info.files[static_cast<size_t>(e)].versions.back();
    if (v.packing != k_pack_folder) {
      kb += v.dl_size;
      continue;
    }
    // A folder archive holds every member of the folder: one figure for the
    // whole request, however many of them it asks for.
    std::lock_guard<std::mutex> hold(folder_kb_lock);
    if (folder_kb_entries != n) {
      folder_kb.clear();
      std::string folder;
      for (const file_history_struct& h : sim_info.files) {
        if (h.versions.empty() || h.versions.back().packing != k_pack_folder) continue;
        get_path_with_path(folder, h.versions.back().path);
        folder_kb[folder] += h.versions.back().dl_size;
      }
      folder_kb_entries = n;
    }
    std::string folder;
    get_path_with_path(folder, v.path);
    kb = folder_kb[folder];
    return true;
  }
  return !entries.empty();
}

float ins_url_reader::back_off(err_code_t code) {
  if (!UTL_http_is_error_bad_net(code)) return 0.0f;
  std::lock_guard<std::mutex> hold(mirror_lock);
  // A transfer that fails while the mirror pauses failed with it: the pause
  // already runs and is not counted again. Its result still goes out as a
  // pausing one, for the rest of that pause, so that whoever reads it sees the
  // stage pause even when this worker hands its result on before the worker
  // that started the pause.
  const int64_t real_now = monotonic_us();
  if (real_now < pause_until_us) return static_cast<float>((pause_until_us - real_now) / 1e6);
  const double now = s_clock->app_seconds();
  int n = error_count;
  double pause;
  if (n > 0 && now - backoff_end > k_backoff_reset_s) {
    skyrend_log_write(1, "INS",
                      "Server %s had its last error %f seconds ago; resetting error counter.\n",
                      skyrend_log_url(base_url).c_str(), now - backoff_end);
    n = 0;
    pause = 10.0;
  } else if (n < 5) {
    pause = n * 60.0 + 10.0;
  } else {
    pause = 310.0;
  }
  error_count = n + 1;
  backoff_end = static_cast<float>(now + pause);
  skyrend_log_write(
      3, "INS",
      "Server %s hit error %s and will time out for %f seconds.  Error count is now %d.\n",
      skyrend_log_url(base_url).c_str(), error_str(code).c_str(), pause, error_count);
  // The workers wait this long in real time; a test clock runs faster.
  const double real_pause = pause / s_clock->speed;
  pause_until_us = real_now + static_cast<int64_t>(real_pause * 1e6);
  return static_cast<float>(real_pause);
}
