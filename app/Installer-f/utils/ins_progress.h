// Live download progress: bytes counted as they arrive, per mirror and per
// request, and the figures the install page makes of them.
//
// Three parts:
//   ins_mirror_meter   one per mirror: every byte its transfers receive and
//                      the time during which at least one of them ran. The
//                      mirror's transfers write it, the page reads it.
//   ins_credit_class   the requests in flight (global `ins_credits`): how
//                      much of each one's download size counts as done while
//                      its archive arrives, so the bar moves during a long
//                      transfer and never runs past what is really there.
//   ins_rate_window    a recent rate from a mirror's meter, and
//                      ins_time_left_s, the time left from it.
// A transfer feeds both the first two through one ins_transfer_tally.
//
// Must not: touch the catalogue, the queues or the screen; block for longer
// than a short lock.
// Ready: always (plain objects; nothing uses `ins_credits` before main).
// Threads: as each class says.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

// A mirror's byte meter. Any thread; the transfers of one mirror may run on
// several threads at once. Times are the caller's monotonic microseconds.
class ins_mirror_meter {
 public:
  // A transfer starts / ends. Calls pair up, one begin per end.
  void transfer_begin(int64_t now_us);
  void transfer_end(int64_t now_us);
  // `n` bytes arrived for a transfer in progress.
  void transfer_bytes(int64_t n);
  // Every byte received so far (those of failed transfers too), and the
  // microseconds up to `now_us` during which at least one transfer ran.
  void read(int64_t now_us, int64_t* bytes, int64_t* busy_us) const;

 private:
  mutable std::mutex lock_;
  int active_ = 0;        // transfers in progress
  int64_t bytes_ = 0;     // received, all transfers
  int64_t busy_us_ = 0;   // busy time of the periods that have ended
  int64_t since_us_ = 0;  // start of the current busy period (active_ > 0)
};

// The requests in flight and the part of their download size that counts as
// done. A request is known by its key, the first catalogue entry it
// delivers (unique among the requests in flight). Its credit is its share
// (the download size its result adds once installed) times the part of its
// archive that has arrived; the whole share once a transfer delivered it
// whole; nothing after a failed transfer (its bytes are taken back) and
// nothing once the result is back (the install logic counts it then, or
// sends it again).
// open/close/clear/credit_kb/first_key: main thread. begin/arrived/end: the
// transfers' threads. Keys not open are ignored (a transfer outside an
// install).
class ins_credit_class {
 public:
  // A request went into the pipeline: its share (manifest size units,
  // kilobytes) and its archive's size as the manifest gives it (bytes; 0
  // unknown).
  void open(int key, double share_kb, int64_t archive_bytes);
  // Its result came back.
  void close(int key);
  void clear();
  // A transfer of request `key` starts; an earlier attempt's bytes no longer
  // count.
  void begin(int key);
  // `n` bytes of it arrived; `announced` is the body's length as the server
  // announced it (0 while unknown), which, when known, takes the place of
  // the manifest's size.
  void arrived(int key, int64_t n, int64_t announced);
  // The transfer ended: delivered whole (the whole share counts until the
  // result is back) or not (nothing counts).
  void end(int key, bool delivered);
  // The credits of every request in flight (kilobytes, manifest units).
  double credit_kb() const;
  // The smallest key in flight, or -1 when none is.
  int first_key() const;

 private:
  struct request_t {
    double share_kb = 0;
    int64_t archive_bytes = 0;
    int64_t announced = 0;
    int64_t received = 0;  // of the current attempt
    bool delivered = false;
  };
  static double credit_of(const request_t& r);
  mutable std::mutex lock_;
  std::map<int, request_t> requests_;
};

// The requests of the install pipeline (see ins_credit_class for threads).
extern ins_credit_class ins_credits;

// One transfer's counting: feeds its mirror's meter and its request's
// credit. Owned by the thread that runs the transfer; begin and end pair up.
class ins_transfer_tally {
 public:
  // key: the request's key, or -1 for a transfer outside the pipeline.
  void begin(ins_mirror_meter* meter, int key, int64_t now_us);
  void bytes(int64_t n);
  // The body's length, when the server announced it (<= 0: not yet).
  void announce(int64_t total);
  void end(bool delivered, int64_t now_us);

 private:
  ins_mirror_meter* meter_ = nullptr;  // null between transfers
  int key_ = -1;
  int64_t announced_ = 0;
};

// A mirror's recent rate, from readings of its meter taken each frame. The
// rate is measured over the last k_window_s seconds of busy time (time with
// a transfer running), so a mirror that has nothing to do keeps its last
// rate, a stalled one falls towards 0, and a burst of tiny transfers does not
// count the time between them. Main thread.
class ins_rate_window {
 public:
  static constexpr double k_window_s = 5.0;
  // Busy time needed before any rate is given.
  static constexpr double k_min_span_s = 1.0;
  // A reading: busy seconds and bytes, as ins_mirror_meter::read gives them
  // (both never decrease).
  void add(double busy_s, int64_t bytes);
  // Whether enough busy time has been seen for a rate.
  bool known() const;
  // Kilobytes (1000 bytes) per second over the window; 0 while not known.
  double kbps() const;
  void clear();

 private:
  struct reading_t {
    double busy_s;
    int64_t bytes;
  };
  std::deque<reading_t> readings_;
};

// The time left (seconds) for `left_kb` kilobytes at `rate_kbps`: 0 once
// nothing is left to download (0 or less), whatever the rate; -1 while
// something is left and there is no figure to give (no rate is known, rate
// <= 0). At least 1 while something is left; at most 999 hours.
float ins_time_left_s(double left_kb, double rate_kbps);
