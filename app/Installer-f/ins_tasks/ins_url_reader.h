// The network reader stage: downloads requests from one mirror.
//
// The install logic makes one reader per download mirror; all of them read
// ins_req_file records from one shared queue and write one ins_encoded_file per
// request (failures and cancellations included) to the decompressor's queue.
// A reader keeps a few connections to its mirror, one worker each, so that
// several requests are in flight and no round trip leaves the line idle; a
// faster mirror's workers come back sooner and so take more of the queue.
// Everything else is the mirror's, shared by its workers: a reader whose
// mirror fails with a network error pauses, all its workers with it, before
// taking the next request, for 10, 70, 130, 190, 250 and then 310 seconds; the
// count starts again when a failure comes more than 300 seconds after the last
// pause ended, and failures of transfers that end while a pause runs belong to
// it and count no further. The rate is the mirror's, over the time any of its
// transfers ran. While any reader exists the machine is kept from idling to
// sleep (best effort).
//
// Must not: touch UI or GL state; send again a request the mirror answered,
// whatever the answer (a failure goes back in the result, and the install
// logic re-queues it). The one request a reader sends again itself is one
// whose transfer went out on a kept connection and read no HTTP reply there:
// most likely bytes a reply that ran past its own length left on the
// connection, not the mirror's answer (see
// UTL_http_connection_cache::leftovers_read). It is sent once more at once, on
// a connection of its own, where what comes back stands, never a third time;
// the resend is logged, the spoilt try ends in the mirror's meter, and the two
// count as one request.
// Ready: after libcurl's global initialisation (start-up). The proxy host of
// the preferences is read at every request.
// Threads: made, cancelled and deleted on one owner thread (the main thread);
// take, process and the libcurl callbacks run on the reader's workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_progress.h"
#include "app/Installer-f/utils/ins_records.h"
#include "core/sockets/http_policy.h"

// Time base of the network readers. The production constants (60-s stall,
// 10..310-s pauses, 300-s reset) are always the ones used; a test may run the
// readers' clock faster than real time so those constants pass quickly.
struct ins_reader_clock_t {
  double (*app_seconds)();  // application clock, seconds (back-off bookkeeping)
  int64_t (*micros)();      // monotonic microseconds (stall rule)
  double speed;             // reader seconds per real second; a pause of p seconds waits p / speed
};

class ins_url_reader final : public UTL_fifo_processor<ins_req_file*, ins_encoded_file*> {
 public:
  // Most connections a reader keeps to one mirror, as browsers keep to one
  // host.
  static constexpr int k_max_connections = 6;
  // Connections (and workers) a reader keeps to its mirror. Measured with 2,
  // 4 and 6 over round trips of 0, 20 and 60 ms (benchmarks/README.md): with
  // one request in flight per connection, a release of many small archives
  // takes about requests / (mirrors x connections) round trips, and six
  // cost nothing on loopback.
  static constexpr int k_connections = k_max_connections;

  // Starts the workers, one per connection (connections is held to 1 ..
  // k_max_connections). base_url is the mirror's base address (ending in
  // "/"); a request's relative path is appended to it.
  ins_url_reader(UTL_atomic_fifo<ins_req_file*>* in, UTL_atomic_fifo<ins_encoded_file*>* out,
                 const std::string& base_url, int connections = k_connections);
  // Cancels, ends a pause, sends the sentinel unless the owner has, joins the
  // worker and prints the time-share line. A transfer in progress ends at
  // libcurl's next progress call (about a second). Owner thread.
  ~ins_url_reader();

  // Takes the next request, never while the mirror pauses: a request taken
  // just as a pause began goes back to the queue for another mirror (when
  // the queue is full, the worker keeps it and waits the pause out). Worker
  // thread.
  void take(ins_req_file*& item) override;
  // Downloads one request; consumes request, makes result. Returns the pause
  // in seconds (0: none). Worker thread.
  float process(ins_req_file* request, ins_encoded_file*& result) override;

  // From now on every request is answered at once with the cancellation error
  // and no entries; a pause ends at once, a transfer at libcurl's next
  // progress call. Owner thread.
  void cancel();
  // Kilobytes (1000 bytes) per second over all transfers so far, over the
  // time at least one of them ran; 0 before any. Any thread.
  float get_dl_rate() const;

  // The address a request path is fetched from: a path beginning with
  // "http://" or "https://" (any case) as it is, otherwise base_url followed by
  // the path with every byte outside the URL path characters percent-encoded
  // (a blank becomes "%20"). Blanks anywhere are written "%20".
  static std::string make_address(const std::string& base_url, const std::string& path);

  // Tests only, while no reader exists: replaces the clock (null: the
  // production clock) and the keep-awake command (empty: the default).
  static void set_clock(const ins_reader_clock_t* clock);
  static void set_keep_awake_command(const std::vector<std::string>& argv);
  // Readers alive, and whether the keep-awake hold is taken. Owner thread.
  static int readers_alive();
  static bool keep_awake_held();

  // This mirror's bytes as they arrive, for the install page: written by the
  // transfers, read by the owner thread.
  ins_mirror_meter meter;

  // Largest body a reader accepts (bytes) for a request whose entries are
  // not in the catalogue; a larger one fails with CURLE_FILESIZE_EXCEEDED
  // (family 1, 63) before or while it arrives.
  static constexpr int64_t k_max_body_bytes = int64_t(2) * 1024 * 1024 * 1024;
  // A request whose entries are in the catalogue is held to its own figure
  // instead, which may be more or less than that: the manifest's download
  // size of its archive (for a folder archive, the
  // shares of all its members, requested or not), with the slack of
  // ins_bytes_bound. A body beyond that ends at once, as a damaged download
  // (the corrupt-contents code with the address, and the log's note
  // "TOO-LARGE", which the install logic retries within its budget).
  //
  // Memory holds a body only as far as the pipeline's byte budget counts it
  // (the hold of ins_hold.h for that size; without a catalogue entry, up to
  // the spool threshold), in one buffer given at its first bytes. A body the
  // catalogue allows beyond the spool threshold goes to a spool (ins_spool.h)
  // from its first byte, whatever its size; any other that outgrows its
  // buffer, announced or not, goes on in a spool.

 private:
  struct transfer_t;

  // libcurl's callbacks; `transfer` is the transfer_t. Worker thread.
  static size_t write_cb(char* bytes, size_t size, size_t count, void* transfer);
  static int progress_cb(void* transfer, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                         int64_t ulnow);
  // The steps of process, in order. make_result always leaves a record in
  // result; false when it could not be made at the first try. Worker thread.
  static bool make_result(ins_encoded_file*& result);
  void configure(transfer_t& t, const std::vector<int>& entries, ins_encoded_file& result);
  void perform(transfer_t& t);
  // A transfer begins and ends, for the mirror's rate.
  void account_begin();
  void account_end(int64_t received);
  // While the mirror pauses, waits until the pause ends or the reader is
  // cancelled. Worker thread.
  void wait_out_pause();
  bool mirror_pausing();
  void classify(const transfer_t& t, ins_encoded_file& result);
  float back_off(err_code_t code);
  // The catalogue's download size (kilobytes) of the archive that delivers
  // `entries` into kb; false when the request names no entry or one outside
  // the catalogue. Worker thread.
  bool archive_figure(const std::vector<int>& entries, double& kb);
  // Whether n more bytes of a body in memory fit its buffer, which it is
  // given at its first bytes (ins_hold::body_buffer) and never outgrows:
  // false when they would pass it, or the hold sends the body to a spool.
  // Throws std::bad_alloc.
  // Worker thread.
  static bool room_in_memory(transfer_t& t, size_t n);
  // Moves a body that outgrew memory into its spool, where its further bytes
  // go; false (spool_err set) when the spool could not be made or written.
  // Worker thread.
  static bool spill(transfer_t& t);

  std::atomic<int32_t> cancelled{0};  // set once by cancel() or the destructor
  std::string base_url;
  // Kept-alive connections: a transfer takes a cache from here (or makes
  // one) and gives it back when its own easy handle is freed, so a worker
  // reuses its connection and no cache is used by two threads at once.
  std::mutex caches_lock;
  std::vector<std::unique_ptr<UTL_http_connection_cache>> idle_caches;  // guarded by caches_lock
  // Download size (kilobytes) of each folder archive by its folder ("A/B/"),
  // built from the catalogue at the first folder request; the catalogue does
  // not change while readers run. Worker thread only.
  std::mutex folder_kb_lock;  // guards folder_kb and folder_kb_entries
  std::map<std::string, double> folder_kb;
  size_t folder_kb_entries = SIZE_MAX;  // catalogue size folder_kb was built for
  // The mirror's own state, shared by its workers; guarded by mirror_lock.
  // mirror_wake is told when a pause is cut short.
  mutable std::mutex mirror_lock;
  std::condition_variable mirror_wake;
  int32_t error_count = 0;     // consecutive network failures (back-off rule)
  float backoff_end = -1.0f;   // application seconds at which the last pause ends
  int64_t pause_until_us = 0;  // monotonic microseconds (real time) the pause runs to
  double kilobytes = 0.0;      // total received, units of 1000 bytes
  int32_t active = 0;          // transfers running now
  int64_t busy_since_us = 0;   // monotonic microseconds the running ones began
  double busy_seconds = 0.0;   // earlier time in which any transfer ran
};
