/*
 * Counts download progress on the transfer threads and turns it into figures for the main thread.
 * Each transfer's ins_transfer_tally passes its start, bytes, announced length and end to its
 * mirror's ins_mirror_meter and, when its key is not -1, to the global ins_credits. Both objects
 * take their own lock in every public method. The main thread feeds a meter's bytes and busy time
 * into an ins_rate_window each frame, and that rate feeds ins_time_left_s.
 */
#include "app/Installer-f/utils/ins_progress.h"

#include <algorithm>
#include <cmath>

// Main thread and the transfers' threads; guarded by its own lock.
ins_credit_class ins_credits;

namespace {

// Readings kept per window at most: a frame's reading is kept only when the
// busy time moved, and frames come about 30 times a second.
constexpr size_t k_max_readings = 1024;
constexpr double k_max_time_left_s = 999.0 * 3600.0;

}  // namespace

// ---------------------------------------------------------------------------
// ins_mirror_meter

void ins_mirror_meter::transfer_begin(int64_t now_us) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the first of overlapping transfers opens a busy period, so time with two transfers
  // running counts once.
  if (active_++ == 0) since_us_ = now_us;
}

void ins_mirror_meter::transfer_end(int64_t now_us) {
  std::lock_guard<std::mutex> hold(lock_);
  // An end with no matching begin is ignored, so active_ never goes negative.
  if (active_ == 0) return;
  // Only the last transfer to end closes the period; the max keeps a clock reading earlier than
  // since_us_ from subtracting time.
  if (--active_ == 0) busy_us_ += std::max<int64_t>(0, now_us - since_us_);
}

void ins_mirror_meter::transfer_bytes(int64_t n) {
  if (n <= 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  bytes_ += n;
}

void ins_mirror_meter::read(int64_t now_us, int64_t* bytes, int64_t* busy_us) const {
  std::lock_guard<std::mutex> hold(lock_);
  *bytes = bytes_;
  *busy_us = busy_us_ + (active_ > 0 ? std::max<int64_t>(0, now_us - since_us_) : 0);
}

// ---------------------------------------------------------------------------
// ins_credit_class

double ins_credit_class::credit_of(const request_t& r) {
  if (r.delivered) return r.share_kb;
  // The server's announced length takes the place of the manifest size; for example, a share of
  // 200, announced 4000000 and received 1000000 give a part of 0.25 and a credit of 50.
  const int64_t whole = r.announced > 0 ? r.announced : r.archive_bytes;
  if (whole <= 0 || r.received <= 0) return 0;
  // More bytes than expected cap the part at 1, so a credit never exceeds its share.
  const double part = std::min(1.0, static_cast<double>(r.received) / static_cast<double>(whole));
  return r.share_kb * part;
}

void ins_credit_class::open(int key, double share_kb, int64_t archive_bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  request_t& r = requests_[key];
  // Opening a key that is already open starts it over from defaults.
  r = request_t();
  // NaN, infinite, zero and negative shares all count as 0.
  r.share_kb = std::isfinite(share_kb) && share_kb > 0 ? share_kb : 0;
  r.archive_bytes = std::max<int64_t>(0, archive_bytes);
}

void ins_credit_class::close(int key) {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.erase(key);
}

void ins_credit_class::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.clear();
}

void ins_credit_class::begin(int key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = requests_.find(key);
  if (it == requests_.end()) return;
  it->second.received = 0;
  it->second.announced = 0;
  it->second.delivered = false;
}

void ins_credit_class::arrived(int key, int64_t n, int64_t announced) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = requests_.find(key);
  if (it == requests_.end()) return;
  if (n > 0) it->second.received += n;
  if (announced > 0) it->second.announced = announced;
}

void ins_credit_class::end(int key, bool delivered) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = requests_.find(key);
  if (it == requests_.end()) return;
  it->second.delivered = delivered;
  // A failed attempt's bytes are taken back, so its credit drops to 0.
  if (!delivered) it->second.received = 0;
}

double ins_credit_class::credit_kb() const {
  std::lock_guard<std::mutex> hold(lock_);
  double sum = 0;
  for (const auto& [key, r] : requests_) sum += credit_of(r);
  return sum;
}

int ins_credit_class::first_key() const {
  std::lock_guard<std::mutex> hold(lock_);
  // std::map keeps keys ordered, so begin() holds the smallest.
  return requests_.empty() ? -1 : requests_.begin()->first;
}

// ---------------------------------------------------------------------------
// ins_transfer_tally

void ins_transfer_tally::begin(ins_mirror_meter* meter, int key, int64_t now_us) {
  meter_ = meter;
  key_ = key;
  announced_ = 0;
  if (meter_ != nullptr) meter_->transfer_begin(now_us);
  if (key_ >= 0) ins_credits.begin(key_);
}

void ins_transfer_tally::bytes(int64_t n) {
  if (meter_ != nullptr) meter_->transfer_bytes(n);
  if (key_ >= 0) ins_credits.arrived(key_, n, announced_);
}

void ins_transfer_tally::announce(int64_t total) {
  // Repeating the same length is skipped, saving a lock on ins_credits.
  if (total <= 0 || total == announced_) return;
  announced_ = total;
  if (key_ >= 0) ins_credits.arrived(key_, 0, announced_);
}

void ins_transfer_tally::end(bool delivered, int64_t now_us) {
  if (meter_ != nullptr) meter_->transfer_end(now_us);
  if (key_ >= 0) ins_credits.end(key_, delivered);
  meter_ = nullptr;
  // Resetting both fields makes a second end without a begin touch nothing.
  key_ = -1;
}

// ---------------------------------------------------------------------------
// ins_rate_window

void ins_rate_window::add(double busy_s, int64_t bytes) {
  if (!readings_.empty()) {
    const reading_t& last = readings_.back();
    // Nothing ran since the last reading: nothing to learn from it.
    if (busy_s <= last.busy_s) {
      if (bytes > last.bytes) readings_.back().bytes = bytes;
      return;
    }
  }
  readings_.push_back({busy_s, bytes});
  // Keep one reading at or before the window's start, as its anchor.
  const double start = busy_s - k_window_s;
  while (readings_.size() > 2 && readings_[1].busy_s <= start) readings_.pop_front();
  while (readings_.size() > k_max_readings) readings_.pop_front();
}

bool ins_rate_window::known() const {
  return readings_.size() >= 2 &&
         readings_.back().busy_s - readings_.front().busy_s >= k_min_span_s;
}

double ins_rate_window::kbps() const {
  if (!known()) return 0;
  const reading_t& a = readings_.front();
  const reading_t& b = readings_.back();
  // For example, 2500000 bytes over 5 busy seconds gives 500.
  return static_cast<double>(b.bytes - a.bytes) / 1000.0 / (b.busy_s - a.busy_s);
}

void ins_rate_window::clear() {
  readings_.clear();
}

// ---------------------------------------------------------------------------

float ins_time_left_s(double left_kb, double rate_kbps) {
  if (std::isnan(left_kb)) return -1.0f;
  if (left_kb <= 0) return 0.0f;
  // The negated test also catches a NaN rate.
  if (!(rate_kbps > 0) || !std::isfinite(left_kb) || !std::isfinite(rate_kbps)) return -1.0f;
  // A tiny result such as 0.3 s shows as 1.
  const double s = std::clamp(left_kb / rate_kbps, 1.0, k_max_time_left_s);
  return static_cast<float>(s);
}
