// Networking start-up and the HTTP transfer object.
//
// UTL_http_get_file performs one HTTP or HTTPS GET (or a JSON POST) with
// libcurl on a thread of its own, so the interface can poll it once per frame.
// The body is kept in memory, written to a file, or unpacked as a zip archive
// into the destination's folder. The same area holds the test that tells a
// network failure from other failures and the socket layer's start-up hooks.
// The transfer policy every transfer follows, the pipeline's network readers'
// too, is in http_policy.h.
//
// Ready: after start-up has called curl_global_init(CURL_GLOBAL_ALL) and then
// UTL_http_init(). Transfers are made and deleted by one owner thread (the
// main thread in this program).
//
// Must not: turn certificate verification off, follow a redirect to anything
// but http/https, or believe a server's announced length before bounding it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/err_code.h"

struct UTL_semaphore;

// Told by the transfer thread, after the transfer has ended. Nothing in this
// program implements it; every caller passes null.
class UTL_http_subscriber {
 public:
  virtual void transfer_finished() = 0;
  virtual ~UTL_http_subscriber() = default;
};

class UTL_http_get_file {
 public:
  // Fetches url into destination (a file path, made absolute against the
  // application folder), or, with unzip, unpacks the body as a zip archive
  // into the destination's folder. ca_path names a PEM bundle to trust in
  // place of the system's ("RESOURCE:" names a file among the application's
  // resources); empty uses libcurl's default. Starts the thread and returns
  // at once. Blanks (and control or non-ASCII bytes) in url are sent
  // percent-encoded.
  UTL_http_get_file(const std::string& url, const std::string& destination, bool unzip,
                    const std::string& ca_path, UTL_http_subscriber* subscriber);
  // The in-memory form: the body stays in memory for swap_data. When
  // post_body is not null its text is sent as a JSON POST.
  UTL_http_get_file(const std::string& url, const std::string* post_body,
                    const std::string& ca_path, UTL_http_subscriber* subscriber);
  // Cancels a running transfer and waits for its thread; libcurl gives up at
  // its next progress call, so this returns within about a second.
  ~UTL_http_get_file();

  UTL_http_get_file(const UTL_http_get_file&) = delete;
  UTL_http_get_file& operator=(const UTL_http_get_file&) = delete;

  bool is_done();                          // the transfer has ended, well or not
  bool is_ok();                            // it ended well
  float get_progress();                    // percent of the body, -1 until the size is known
  err_code_t get_error();                  // after is_done: 0, or why it failed
  float get_dl_rate();                     // bytes per second once finished, else 0
  void swap_data(std::vector<char>& out);  // after is_done: hands the body over
  // Waits (ms: 0 poll, -1 for ever, else at most ms) for the end; true once
  // the transfer has ended, on this and every later call.
  bool block_until_done(int ms);
  // After is_done: the name of the last entry the unzip step unpacked.
  const std::string& get_unzipped_name() const { return unzipped_name; }

  // The transfer's clock in microseconds, for the 30-second stall rule and
  // the rate. Tests install a faster clock; null restores the monotonic one.
  // Set it only while no transfer runs.
  static void set_clock_for_test(int64_t (*now_us)());

 private:
  static void* thread_entry(void* self);
  void start(const std::string& url_in);
  void thread_proc();
  // The steps of thread_proc, in order.
  bool read_ca_bundle(std::string& bytes);  // false: the transfer has failed
  err_code_t configure(void* curl, const std::string& ca_bytes);
  void perform(const std::string& ca_bytes);  // libcurl's objects all freed on return
  void store_result(int curl_result, long http_code);
  void succeed();
  // Marks the transfer finished: wakes the owner and tells the subscriber.
  void finish();
  void fail_with(err_code_t code);
  static size_t write_cb(char* data, size_t size, size_t count, void* self);
  static int progress_cb(void* self, int64_t total, int64_t received, int64_t, int64_t);

  std::atomic<int32_t> progress;  // percent; -1 until the total is known; transfer thread writes
  std::atomic<int32_t> state;     // 0 running, 1 done, 2 failed; set once by CAS from 0
  std::atomic<int32_t> cancel;    // 1 once the transfer is to be abandoned (owner)
  err_code_t error;               // written before state leaves 0; read after is_done
  pthread_t thread1;              // the transfer thread (two slots of one handle)
  pthread_t thread2;
  UTL_semaphore* done;              // count 0; incremented once the state is final
  std::vector<char> body;           // bytes received; owner reads after is_done
  std::string destination;          // absolute; empty: keep the body in memory
  std::string unzipped_name;        // set by the unzip step
  std::string url;                  // blanks already "%20"
  std::string ca_path;              // bundle to trust, empty for the default
  int32_t unzip;                    // unpack instead of writing
  std::string post_body;            // non-empty: POST this JSON
  double last_received;             // largest received count seen (transfer thread)
  int64_t last_data_time;           // us; last time the received count grew (transfer thread)
  std::atomic<float> rate;          // bytes/s of the finished transfer
  UTL_http_subscriber* subscriber;  // may be null; not owned
  std::string user_agent;           // fixed at construction on the owner's thread
  std::string proxy;                // from the preferences, copied at construction
  bool thread_started = false;
};

// The largest body a transfer object accepts, in bytes: the server list and
// the manifest archive are small, so anything larger is refused (libcurl
// result 63 for an announced length, 23 for one that grows past it).
constexpr int64_t k_http_max_body_bytes = 256ll * 1024 * 1024;

// The bundle of certificate authorities that secure transfers trust when no
// bundle is named: the one set here, else libcurl's built-in default (on
// Debian /etc/ssl/certs/ca-certificates.crt, from the ca-certificates
// package). Empty when neither names one. Any thread.
std::string UTL_http_system_ca_bundle();
// Replaces that bundle for every later transfer ("" restores libcurl's
// default). Start-up or tests, while no transfer runs.
void UTL_http_set_system_ca_bundle(const std::string& path);
// For a transfer of `url` on the libcurl handle `curl` that names no bundle of
// its own: when the address is https, checks that the system's bundle can be
// read and points the handle at it. Returns 0, or ERR_OWN_NO_CA_BUNDLE after
// logging (tag "NET") which file is missing or unreadable, for which URL.
// Plain http needs no bundle and always gives 0. Any thread.
err_code_t UTL_http_use_system_ca_bundle(void* curl, const std::string& url);
// The code a transfer reports for libcurl's result `res`: ERR_OWN_NO_CA_BUNDLE
// (logged as above) when libcurl could not load the bundle (77, as after a
// redirect from http to https), else family 1 with res.
err_code_t UTL_http_curl_error(int res, const std::string& url);

// The HTTP layer's start-up step, right after curl_global_init and before any
// transfer. Nothing in the layer needs preparing today.
void UTL_http_init();

// True for the libcurl results (family 1) that mean the network or server
// could not be reached or the transfer broke off: 5, 6, 7, 18, 28, 52, 55,
// 56. False for everything else, HTTP statuses and file errors included.
bool UTL_http_is_error_bad_net(err_code_t code);

// The socket layer's process-wide start-up and shut-down.
class PCSBSocket {
 public:
  // Ignores SIGPIPE (a peer that closes must not end the process); true.
  static bool StartupNetworking();
  static void ShutdownNetworking();  // nothing to undo
};
