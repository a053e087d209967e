// The HTTP transfer object: one libcurl easy transfer on a thread of its own.
#include "core/sockets/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>

#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/files/zip_extract.h"
#include "core/sockets/http_policy.h"
#include "core/thread/THREAD.h"
#include "core/thread/UTL_threads.h"
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "core/utils/clock.h"

namespace {

int64_t monotonic_us() {
  return UTL_monotonic_us();
}

std::atomic<int64_t (*)()> s_clock{monotonic_us};

int64_t now_us() {
  return s_clock.load(std::memory_order_relaxed)();
}

// A transfer whose received count has not grown for this long is abandoned.
constexpr int64_t k_stall_us = 30000000;
// The body is pre-sized from the announced length only up to this many bytes;
// beyond it the vector grows as data really arrives.
constexpr int64_t k_max_reserve_bytes = 16ll * 1024 * 1024;

// Blanks become "%20"; control bytes and bytes outside ASCII are
// percent-encoded too, since libcurl would send them as they are.
std::string escape_url(const std::string& in) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c == ' ') {
      out += "%20";
    } else if (c < 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The system bundle set by UTL_http_set_system_ca_bundle; "" for libcurl's.
std::mutex s_ca_lock;
std::string s_system_ca;  // guarded by s_ca_lock

bool is_https(const std::string& url) {
  static const char k_https[] = "https://";
  if (url.size() < sizeof(k_https) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(k_https); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != k_https[i]) return false;
  }
  return true;
}

// Whether at least one byte of the file can be read: it exists, is not a
// folder and is not closed to this user.
bool can_read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 1;
}

err_code_t no_ca_bundle(const std::string& bundle, const std::string& url) {
  skyrend_log_write(skyrend_log_error, "NET",
                    "The system's certificate bundle %s is missing or unreadable (the "
                    "ca-certificates package provides it); cannot check the server of URL %s",
                    bundle.empty() ? "(none named)" : bundle.c_str(), skyrend_log_url(url).c_str());
  return ERR_OWN_NO_CA_BUNDLE;
}

}  // namespace

std::string UTL_http_system_ca_bundle() {
  {
    std::lock_guard<std::mutex> hold(s_ca_lock);
    if (!s_system_ca.empty()) return s_system_ca;
  }
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v != nullptr && v->cainfo != nullptr ? std::string(v->cainfo) : std::string();
}

void UTL_http_set_system_ca_bundle(const std::string& path) {
  std::lock_guard<std::mutex> hold(s_ca_lock);
  s_system_ca = path;
}

err_code_t UTL_http_use_system_ca_bundle(void* curl, const std::string& url) {
  if (!is_https(url)) return 0;
  const std::string bundle = UTL_http_system_ca_bundle();
  // No file named: libcurl then relies on its folder of certificates alone.
  if (bundle.empty()) return 0;
  if (!can_read_file(bundle)) return no_ca_bundle(bundle, url);
  curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CAINFO, bundle.c_str());
  return 0;
}

err_code_t UTL_http_curl_error(int res, const std::string& url) {
  if (res == CURLE_SSL_CACERT_BADFILE) return no_ca_bundle(UTL_http_system_ca_bundle(), url);
  return err_make(ERR_FAMILY_CURL, res);
}

void UTL_http_get_file::set_clock_for_test(int64_t (*clock)()) {
  s_clock.store(clock ? clock : monotonic_us, std::memory_order_relaxed);
}

UTL_http_get_file::UTL_http_get_file(const std::string& url_in, const std::string& destination_in,
                                     bool unzip_in, const std::string& ca_path_in,
                                     UTL_http_subscriber* subscriber_in)
    : progress(-1),
      state(0),
      cancel(0),
      error(0),
      thread1(),
      thread2(),
      done(nullptr),
      destination(destination_in),
      ca_path(ca_path_in),
      unzip(unzip_in ? 1 : 0),
      last_received(0),
      last_data_time(0),
      rate(0.0f),
      subscriber(subscriber_in) {
  if (!destination.empty()) set_path_to_full(destination);
  start(url_in);
}

UTL_http_get_file::UTL_http_get_file(const std::string& url_in, const std::string* post_body_in,
                                     const std::string& ca_path_in,
                                     UTL_http_subscriber* subscriber_in)
    : progress(-1),
      state(0),
      cancel(0),
      error(0),
      thread1(),
      thread2(),
      done(nullptr),
      ca_path(ca_path_in),
      unzip(0),
      post_body(post_body_in ? *post_body_in : std::string()),
      last_received(0),
      last_data_time(0),
      rate(0.0f),
      subscriber(subscriber_in) {
  start(url_in);
}

void UTL_http_get_file::start(const std::string& url_in) {
  url = escape_url(url_in);
  // The user agent is fixed when the transfer is made, on the owner's
  // thread, which is the thread that owns the settings record.
  user_agent = std::string("Skyrend Demo Installer 3.30r2") +
               (stg.get_beta ? "-beta-" : "-final-") + mnw.os_id;
  UTL_get_proxy_host(proxy);
  UTL_semaphore_create(&done, 0);
  pthread_t spare;
  UTL_thread_create(thread_entry, this, &thread1, &thread2, &spare);
  thread_started = true;
}

UTL_http_get_file::~UTL_http_get_file() {
  int32_t expected = 0;
  cancel.compare_exchange_strong(expected, 1);
  if (thread_started) UTL_thread_join(&thread1, &thread2);
  UTL_semaphore_destroy(done);
}

bool UTL_http_get_file::is_done() {
  int32_t s = 0;
  state.compare_exchange_strong(s, 0);
  return s != 0;
}

bool UTL_http_get_file::is_ok() {
  int32_t s = 1;
  return state.compare_exchange_strong(s, 1);
}

float UTL_http_get_file::get_progress() {
  return static_cast<float>(progress.load(std::memory_order_relaxed));
}

err_code_t UTL_http_get_file::get_error() {
  return error;
}

float UTL_http_get_file::get_dl_rate() {
  return rate.load(std::memory_order_relaxed);
}

void UTL_http_get_file::swap_data(std::vector<char>& out) {
  body.swap(out);
}

bool UTL_http_get_file::block_until_done(int ms) {
  if (!UTL_semaphore_dec(done, ms)) return false;
  UTL_semaphore_inc(done);  // later waits pass as well
  return true;
}

void* UTL_http_get_file::thread_entry(void* self) {
  static_cast<UTL_http_get_file*>(self)->thread_proc();
  return nullptr;
}

void UTL_http_get_file::fail_with(err_code_t code) {
  error = code;
  int32_t expected = 0;
  state.compare_exchange_strong(expected, 2);
}

size_t UTL_http_get_file::write_cb(char* data, size_t size, size_t count, void* p) {
  auto* self = static_cast<UTL_http_get_file*>(p);
  size_t n = size * count;
  // Returning less than n makes libcurl fail the transfer (result 23).
  if (static_cast<int64_t>(self->body.size() + n) > k_http_max_body_bytes) return 0;
  try {
    self->body.insert(self->body.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  self->last_data_time = now_us();
  return n;
}

int UTL_http_get_file::progress_cb(void* p, int64_t total, int64_t received, int64_t, int64_t) {
  auto* self = static_cast<UTL_http_get_file*>(p);
  if (self->cancel.load() == 1) return 1;
  int64_t now = now_us();
  double got = static_cast<double>(received);
  if (got > self->last_received) {
    self->last_received = got;
    self->last_data_time = now;
  } else if (now - self->last_data_time > k_stall_us) {
    return 1;  // stalled
  }
  if (total > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(total, k_max_reserve_bytes));
    if (self->body.capacity() < want) {
      try {
        self->body.reserve(want);
      } catch (const std::bad_alloc&) {
        // Growing as data arrives still works, or fails the write.
      }
    }
    self->progress.store(
        static_cast<int32_t>(static_cast<double>(received) * 100.0 / static_cast<double>(total)),
        std::memory_order_relaxed);
  }
  return 0;
}

namespace {

// Owners of one transfer's libcurl objects.
struct curl_handle {
  CURL* h = curl_easy_init();
  ~curl_handle() {
    if (h) curl_easy_cleanup(h);
  }
};
struct header_list {
  curl_slist* list = nullptr;
  ~header_list() {
    if (list) curl_slist_free_all(list);
  }
};

}  // namespace

// The bundle to trust is read before anything else: one that cannot be read
// is a damaged installation, reported as fatal. The transfer is marked
// failed first so that no owner waits for it.
bool UTL_http_get_file::read_ca_bundle(std::string& bytes) {
  if (ca_path.empty()) return true;
  xmap_class cert(ca_path);
  if (!cert.begin) {
    skyrend_log_write(skyrend_log_error, "NET", "Certificate bundle %s cannot be read for URL %s",
                      ca_path.c_str(), skyrend_log_url(url).c_str());
    fail_with(err_from_errno(ENOENT));
    UTL_semaphore_inc(done);
    __MACIBM_alert(0,
                   "rel_assert Error! Possibly an out of range vector! Attach the debugger and "
                   "see who called this!",
                   "cert.exists()", "thread_proc", "Please report this to Tessory.", alert_fatal,
                   "core/sockets/UTL_http", 345);
    return false;
  }
  bytes.assign(reinterpret_cast<const char*>(cert.begin), cert.size());
  return true;
}

// Every option of the transfer.
err_code_t UTL_http_get_file::configure(void* curl, const std::string& ca_bytes) {
  CURL* h = static_cast<CURL*>(curl);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  UTL_http_set_policy(h, proxy);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_http_max_body_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());

  if (ca_bytes.empty()) return UTL_http_use_system_ca_bundle(h, url);
  curl_blob blob{const_cast<char*>(ca_bytes.data()), ca_bytes.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  return 0;
}

void UTL_http_get_file::succeed() {
  int32_t expected = 0;
  state.compare_exchange_strong(expected, 1);
}

// What the finished transfer means: an error code, or the body kept in
// memory, unpacked, or written to its file.
void UTL_http_get_file::store_result(int curl_result, long code) {
  const CURLcode res = static_cast<CURLcode>(curl_result);
  if (res == CURLE_ABORTED_BY_CALLBACK) {
    // A cancel or a stall: both read as a time-out.
    skyrend_log_write(skyrend_log_error, "NET", "Download failed with error: %d for URL %s",
                      CURLE_OPERATION_TIMEDOUT, skyrend_log_url(url).c_str());
    fail_with(err_make(ERR_FAMILY_CURL, CURLE_OPERATION_TIMEDOUT));
  } else if (res != CURLE_OK) {
    skyrend_log_write(skyrend_log_error, "NET", "Download failed with error: %d for URL %s",
                      static_cast<int>(res), skyrend_log_url(url).c_str());
    fail_with(UTL_http_curl_error(res, url));
  } else if (code != 200) {
    skyrend_log_write(skyrend_log_error, "NET", "Download failed with http error: %ld for URL %s",
                      code, skyrend_log_url(url).c_str());
    // A reply without a status still fails with a non-zero code (family 2, number 0).
    fail_with(code ? err_make(ERR_FAMILY_HTTP, static_cast<int32_t>(code))
                   : (ERR_FAMILY_HTTP << 28));
  } else if (destination.empty()) {
    succeed();
  } else if (unzip) {
    const err_code_t e = mem_to_file(body.data(), static_cast<unsigned long>(body.size()),
                                     FILE_get_dir_part(destination), &unzipped_name, 0);
    if (e) {
      skyrend_log_write(skyrend_log_error, "NET", "Decompression error: %s for URL %s",
                        error_str(e).c_str(), skyrend_log_url(url).c_str());
      fail_with(e);
    } else {
      succeed();
    }
  } else {
    const err_code_t e = FILE_buffer_to_disk_uncached(destination, body);
    if (e) {
      skyrend_log_write(skyrend_log_error, "NET", "Disk error: %s for URL %s", error_str(e).c_str(),
                        skyrend_log_url(url).c_str());
      fail_with(e);
    } else {
      succeed();
    }
  }
}

void UTL_http_get_file::finish() {
  UTL_semaphore_inc(done);
  if (subscriber) subscriber->transfer_finished();
}

void UTL_http_get_file::perform(const std::string& ca_bytes) {
  curl_handle c;
  if (!c.h) {
    skyrend_log_write(skyrend_log_error, "NET", "Download failed with error: %d for URL %s",
                      CURLE_FAILED_INIT, skyrend_log_url(url).c_str());
    fail_with(err_make(ERR_FAMILY_CURL, CURLE_FAILED_INIT));
    return;
  }
  if (const err_code_t e = configure(c.h, ca_bytes)) {
    fail_with(e);
    return;
  }
  header_list headers;
  if (!post_body.empty()) {
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, post_body.c_str());
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body.size()));
    headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, headers.list);
  }

  const int64_t t0 = now_us();
  const CURLcode res = curl_easy_perform(c.h);
  const int64_t t1 = now_us();
  if (t1 > t0)
    rate.store(
        static_cast<float>(static_cast<double>(body.size()) * 1e6 / static_cast<double>(t1 - t0)));
  long code = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &code);
  store_result(res, code);
}

void UTL_http_get_file::thread_proc() {
  last_data_time = now_us();
  std::string ca_bytes;
  if (!read_ca_bundle(ca_bytes)) return;
  // The transfer's libcurl objects are gone before its owner hears it is
  // finished: the owner may destroy this object at once.
  perform(ca_bytes);
  finish();
}
