#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/utils/ins_state.h"
#include "core/files/fd_holder.h"
#include "core/installer/ins_catalog.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/md5.h"

namespace {

// Line recorded in the error block of a failed read.
constexpr int32_t k_line_read_failed = 943;

// Most digest workers a stage starts, whatever the machine.
constexpr int k_max_calc_workers = 8;

// Read failures that mean "no file here" rather than a failure: nothing at
// the path, a file where a folder is expected above it, or something that is
// not a regular file (a folder, FIFO or device) where the file should be.
bool is_absent(err_code_t code) {
  return code == err_from_errno(ENOENT) || code == err_from_errno(EINVAL) ||
         code == err_from_errno(ENOTDIR);
}

file_version_struct& current_version(int32_t entry) {
  return sim_info.files[static_cast<size_t>(entry)].versions.back();
}

// Buffers the digest workers are done with, handed back to the reader so it
// reads into memory that is already mapped instead of faulting in fresh
// pages for every file. Bounded: buffers over k_pool_max_buffer are freed,
// and the pool keeps at most k_pool_max_bytes of room in all.
constexpr size_t k_pool_max_buffer = 8u << 20;
constexpr size_t k_pool_max_bytes = 32u << 20;
std::mutex s_pool_lock;
std::vector<std::vector<char>> s_pool;  // guarded by s_pool_lock
size_t s_pool_bytes = 0;                // their capacities; s_pool_lock

void pool_give(std::vector<char>& buffer) {
  const size_t room = buffer.capacity();
  if (room == 0 || room > k_pool_max_buffer) return;
  std::lock_guard<std::mutex> g(s_pool_lock);
  if (s_pool_bytes + room > k_pool_max_bytes) return;
  try {
    s_pool.push_back(std::move(buffer));
  } catch (const std::bad_alloc&) {
    return;
  }
  s_pool_bytes += room;
}

std::vector<char> pool_take() {
  std::lock_guard<std::mutex> g(s_pool_lock);
  if (s_pool.empty()) return {};
  std::vector<char> b = std::move(s_pool.back());
  s_pool.pop_back();
  s_pool_bytes -= b.capacity();
  return b;
}

// The file of one request once opened: what is left to read and the bytes
// that takes. Handed between threads with the window's slot (under its lock).
struct opened_request {
  int fd = -1;          // the regular file to read (owned), or -1
  int64_t bytes = 0;    // its size when opened
  bool link = false;    // a link in the last component: read its text instead
  err_code_t code = 0;  // failure so far (then nothing is read)
};

// First step of loading a request: finds what is at `rel` and opens it.
// Existence only: sets data.exists and is done. Otherwise a regular file is
// opened (not read yet); a link in the last component is noted; anything
// else leaves its failure in `opened`. Returns whether a file was opened
// (to be read by finish_request, which closes it).
bool open_request(const ins_install_root& root, const std::string& rel, ins_checksum_data& data,
                  opened_request& opened) {
  struct stat st;
  if (data.existence_only) {
    data.exists = root.stat_at(rel, &st) == 0 && !S_ISDIR(st.st_mode);
    return false;
  }
  int error = 0;
  opened.fd = root.open_regular_at(rel, error);
  if (opened.fd >= 0) {
    if (fstat(opened.fd, &st) == 0) {
      opened.bytes = static_cast<int64_t>(st.st_size);
    } else {
      opened.code = err_from_errno(errno);
      ::close(opened.fd);
      opened.fd = -1;
    }
    return opened.fd >= 0;
  }
  if (error == ELOOP) {
    // A link in the last component, or a loop on the way: only the first
    // is checked (by its own text, the way the writer makes it).
    const err_code_t code = root.lstat_at(rel, &st);
    if (code == 0 && S_ISLNK(st.st_mode)) {
      opened.link = true;
      return false;
    }
    opened.code = code != 0 ? code : err_from_errno(ELOOP);
    return false;
  }
  opened.code = err_from_errno(error);
  return false;
}

// Asks the system to start reading the opened file into its cache, without
// waiting, so the device has several files' reads in flight at once.
void advise_request(const opened_request& opened) {
  if (opened.fd >= 0 && opened.bytes > 0)
    posix_fadvise(opened.fd, 0, static_cast<off_t>(opened.bytes), POSIX_FADV_WILLNEED);
}

// Last step: reads what open_request opened into `data` (into a pooled
// buffer; the file's pages are dropped from the cache once read), closes it,
// and turns a failure into the record's outcome: absent, or an error on the
// full path.
void finish_request(const ins_install_root& root, const std::string& rel, ins_checksum_data& data,
                    opened_request& opened) {
  fd_holder file(opened.fd);
  opened.fd = -1;
  if (data.existence_only) return;
  err_code_t code = opened.code;
  if (code == 0) {
    try {
      if (file.fd >= 0) {
        data.data = pool_take();
        code = ins_install_root::read_open_file(file.fd, data.data);
        if (code == 0) data.exists = 1;
      } else if (opened.link) {
        std::string target;
        code = root.read_link_at(rel, target);
        if (code == 0) {
          data.data.assign(target.begin(), target.end());
          data.exists = 1;
        }
      }
    } catch (const std::bad_alloc&) {
      code = err_from_errno(ENOMEM);
    }
  }
  if (code != 0) {
    std::vector<char>().swap(data.data);
    data.exists = 0;
    if (!is_absent(code))
      data.err.set(code, root.full_path() + rel, INS_ERR_DISK, k_line_read_failed);
  }
}

}  // namespace

// --- reader's window and loading helpers -----------------------------------

// The requests the reader has taken and not yet handed on, and the helper
// threads that load them.
//
// Each request in the window (a slot) goes through these tasks, each done by
// whichever helper claims it first (the reader does the front slot's own
// when no helper has):
//
//   taken --open--> sized --(admitted)--[advise]--> advised --read--> loaded
//
//   open    resolve the path beneath the installation and open the file
//           (existence checks, links and absent files are finished here)
//   admit   in queue order, while the bytes admitted and not handed on fit
//           the budget (a slot fits alone when nothing else is admitted)
//   advise  start the device reading the file into the system's cache
//           (read-ahead advice, without waiting), so the reads of every
//           admitted file are in flight at once
//   read    copy the bytes out of the cache, drop the file's pages, close
//           the file
//
// The advice keeps the device busy; the helpers share the opening, copying
// and dropping, while the reader only hands records on. Helpers prefer
// advising (cheap), then opening, then reading the earliest readable slot.
// The reader hands the front slot on once it is loaded, so records leave in
// queue order.
//
// Invariant, under lock_: the slots before next_admit_ (numbered from
// front_) are admitted and those from it on are not; admitted_bytes_ is the
// size of the admitted slots not yet handed on. Because admission follows
// queue order, the front slot, when not admitted, has nothing admitted
// before or after it, so it is admitted as soon as it is sized: the loop
// always moves on, and the bytes in flight never exceed the larger of the
// budget and one file.
class ins_checksum_loader {
 public:
  ins_checksum_loader(ins_checksum_reader& reader, int helpers)
      : reader_(reader), root_(*reader.root_) {
    for (int i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { helper_run(); });
      } catch (const std::exception&) {
        break;  // no more threads: the reader loads what the others do not
      }
    }
  }

  // Stops and joins the helpers. The window must be empty (every request
  // handed on). Reader thread.
  ~ins_checksum_loader() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    helpers_cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
    for (slot& s : slots_) {  // only when the reader's loop was left by an exception
      if (s.opened.fd >= 0) ::close(s.opened.fd);
      delete s.request;
      delete s.data;
    }
  }

  ins_checksum_loader(const ins_checksum_loader&) = delete;
  ins_checksum_loader& operator=(const ins_checksum_loader&) = delete;

  // Takes `request` into the window (its data record is made here, on the
  // reader thread, so an allocation failure surfaces where it always has).
  // Reader thread.
  void add(ins_checksum_req* request) {
    slot s;
    s.request = request;
    s.data = new ins_checksum_data;
    s.data->entry = request->entry;
    s.data->existence_only = request->existence_only;
    s.rel = current_version(request->entry).path;
    {
      std::lock_guard<std::mutex> g(lock_);
      slots_.push_back(std::move(s));
    }
    helpers_cv_.notify_one();
  }

  // Waits until the front request is loaded (doing its remaining tasks on
  // this thread when no helper has claimed them), removes it from the
  // window, deletes the request and returns its record (the caller owns it).
  // The window must not be empty. Reader thread.
  ins_checksum_data* take_front() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
      slot& f = slots_.front();
      if (f.state == k_loaded && f.admitted) break;
      if (f.state == k_taken) {
        run_open(0, lk);
      } else if ((f.state == k_sized && f.admitted) || f.state == k_advised) {
        run_read(0, lk);  // read at once: advising first gains nothing here
      } else {
        loaded_cv_.wait(lk);
      }
    }
    slot s = std::move(slots_.front());
    slots_.pop_front();
    ++front_;
    admitted_bytes_ -= s.need;
    admit();
    lk.unlock();
    delete s.request;
    return s.data;
  }

 private:
  enum state_t { k_taken, k_opening, k_sized, k_advising, k_advised, k_reading, k_loaded };
  struct slot {
    ins_checksum_req* request = nullptr;  // the reader's; deleted when handed on
    ins_checksum_data* data = nullptr;    // filled by the thread holding a task
    std::string rel;                      // the entry's path under the root
    opened_request opened;                // from the open task to the read task
    state_t state = k_taken;
    int64_t need = -1;  // bytes to admit; -1 until sized
    bool admitted = false;
  };

  // The tasks. Each is called with `lk` held on a slot (index into slots_)
  // in the state it needs, claims it, works without the lock and returns
  // with it held. Slots only move forward and the front is removed only
  // when loaded, so a claimed slot stays in the window; its index may shift
  // (the front leaves), so it is found again by number.
  void run_open(size_t index, std::unique_lock<std::mutex>& lk) {
    const uint64_t seq = front_ + index;
    slot& s = slots_[index];
    s.state = k_opening;
    ins_checksum_data* data = s.data;
    const std::string rel = s.rel;
    lk.unlock();
    opened_request opened;
    const bool to_read = open_request(root_, rel, *data, opened);
    if (!to_read) finish_request(root_, rel, *data, opened);  // nothing more to read
    lk.lock();
    slot& t = at(seq);
    t.opened = opened;
    t.need = to_read ? opened.bytes : 0;
    t.state = to_read ? k_sized : k_loaded;
    admit();
    if (t.state == k_loaded) loaded_cv_.notify_one();
  }

  void run_advise(size_t index, std::unique_lock<std::mutex>& lk) {
    const uint64_t seq = front_ + index;
    slot& s = slots_[index];
    s.state = k_advising;
    const opened_request opened = s.opened;
    lk.unlock();
    advise_request(opened);
    lk.lock();
    at(seq).state = k_advised;
    helpers_cv_.notify_one();
    loaded_cv_.notify_one();  // the reader may read the front itself now
  }

  void run_read(size_t index, std::unique_lock<std::mutex>& lk) {
    const uint64_t seq = front_ + index;
    slot& s = slots_[index];
    s.state = k_reading;
    ins_checksum_data* data = s.data;
    const std::string rel = s.rel;
    opened_request opened = s.opened;
    s.opened.fd = -1;  // this task closes it
    lk.unlock();
    finish_request(root_, rel, *data, opened);
    lk.lock();
    at(seq).state = k_loaded;
    loaded_cv_.notify_one();
  }

  slot& at(uint64_t seq) { return slots_[static_cast<size_t>(seq - front_)]; }

  // Admits sized slots in queue order while they fit the budget. Under lock_.
  void admit() {
    bool any = false;
    while (next_admit_ < front_ + slots_.size()) {
      slot& s = at(next_admit_);
      if (s.need < 0) break;
      if (s.need > 0 && admitted_bytes_ > 0 && admitted_bytes_ + s.need > reader_.budget_bytes_)
        break;
      s.admitted = true;
      admitted_bytes_ += s.need;
      ++next_admit_;
      any = true;
    }
    if (!any) return;
    int64_t peak = reader_.peak_loaded_bytes_.load();
    while (admitted_bytes_ > peak &&
           !reader_.peak_loaded_bytes_.compare_exchange_weak(peak, admitted_bytes_)) {
    }
    helpers_cv_.notify_all();
    loaded_cv_.notify_one();
  }

  // Claims and runs the first task in order of preference; false when
  // there is none. Under lock_.
  bool run_one_task(std::unique_lock<std::mutex>& lk) {
    const size_t n = slots_.size();
    for (size_t i = 0; i < n; ++i) {
      if (slots_[i].state == k_sized && slots_[i].admitted) {
        run_advise(i, lk);
        return true;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (slots_[i].state == k_taken) {
        run_open(i, lk);
        return true;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (slots_[i].state == k_advised) {
        run_read(i, lk);
        return true;
      }
    }
    return false;
  }

  // A helper's loop: runs tasks while there are any, sleeps otherwise,
  // until stopped. Its time is added to the reader's helper totals.
  void helper_run() {
    int64_t busy_us = 0, idle_us = 0;
    int64_t t = UTL_fifo_now_us();
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
      const bool ran = run_one_task(lk);
      const int64_t now = UTL_fifo_now_us();
      (ran ? busy_us : idle_us) += now - t;
      t = now;
      if (ran) continue;
      if (stop_) break;
      helpers_cv_.wait(lk);
    }
    lk.unlock();
    reader_.helper_busy_ms_.fetch_add(busy_us / 1000);
    reader_.helper_idle_ms_.fetch_add(idle_us / 1000);
  }

  ins_checksum_reader& reader_;
  const ins_install_root& root_;
  std::mutex lock_;
  std::condition_variable helpers_cv_;  // tasks to claim, or stop
  std::condition_variable loaded_cv_;   // the front may have moved on (the reader waits)
  std::deque<slot> slots_;              // lock_; the first one is number front_
  uint64_t front_ = 0;                  // lock_
  uint64_t next_admit_ = 0;             // lock_
  int64_t admitted_bytes_ = 0;          // lock_
  bool stop_ = false;                   // lock_
  std::vector<std::thread> helpers_;
};

// --- reader -----------------------------------------------------------------

ins_checksum_reader::ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                                         UTL_atomic_fifo<ins_checksum_data*>* out,
                                         int64_t budget_bytes)
    : UTL_fifo_processor(1, in, out, nullptr, "Checksum Reader"),
      root_(std::make_unique<ins_install_root>(dest_dir_path)),
      budget_bytes_(budget_bytes) {
  start_workers();
}

ins_checksum_reader::~ins_checksum_reader() {
  stop_workers();
  const int64_t busy = helper_busy_ms_.load(), idle = helper_idle_ms_.load();
  const double sum = static_cast<double>(busy + idle);
  std::printf("Checksum Reader helpers: %d, %.1f%% loading, %.1f%% idle.\n", k_load_helpers,
              100.0 * static_cast<double>(busy) / sum, 100.0 * static_cast<double>(idle) / sum);
  std::fflush(stdout);
}

float ins_checksum_reader::process(ins_checksum_req* request, ins_checksum_data*& data) {
  data = new ins_checksum_data;
  data->entry = request->entry;
  data->existence_only = request->existence_only;
  const std::string& rel = current_version(request->entry).path;
  opened_request opened;
  open_request(*root_, rel, *data, opened);
  finish_request(*root_, rel, *data, opened);  // closes what was opened
  delete request;
  return 0;
}

void ins_checksum_reader::fifo_processor_worker() {
  {
    ins_checksum_loader window(*this, k_load_helpers);
    size_t held = 0;     // requests in the window (only this thread adds and takes)
    bool ended = false;  // the sentinel was read
    int64_t t = UTL_fifo_now_us();
    int64_t in_us = 0, work_us = 0, out_us = 0;
    for (;;) {
      if (held == 0) {
        if (ended) break;
        ins_checksum_req* item = nullptr;
        in_fifo->read(item, -1);
        if (item == sentinel) break;
        window.add(item);
        ++held;
      }
      const int64_t t1 = UTL_fifo_now_us();
      in_us += t1 - t;
      while (!ended && held < k_window_files) {
        ins_checksum_req* item = nullptr;
        if (!in_fifo->read(item, 0)) break;
        if (item == sentinel) {
          ended = true;
          break;
        }
        window.add(item);
        ++held;
      }
      ins_checksum_data* result = window.take_front();
      --held;
      const int64_t t2 = UTL_fifo_now_us();
      out_fifo->write(result, -1);
      const int64_t t3 = UTL_fifo_now_us();
      work_us += t2 - t1;
      out_us += t3 - t2;
      t = t3;
    }
    wait_in_ms.fetch_add(static_cast<int32_t>(in_us / 1000));
    work_ms.fetch_add(static_cast<int32_t>(work_us / 1000));
    wait_out_ms.fetch_add(static_cast<int32_t>(out_us / 1000));
  }
  cleanup();
}

// --- digest -----------------------------------------------------------------

int ins_checksum_calc::worker_count() {
  return std::clamp(UTL_count_processors(), 1, k_max_calc_workers);
}

ins_checksum_calc::ins_checksum_calc(UTL_atomic_fifo<ins_checksum_data*>* in,
                                     UTL_atomic_fifo<ins_checksum_result*>* out)
    : UTL_fifo_processor(worker_count(), in, out, nullptr, "Checksum calc") {
  start_workers();
}

ins_checksum_calc::~ins_checksum_calc() {
  stop_workers();
}

float ins_checksum_calc::process(ins_checksum_data* data, ins_checksum_result*& result) {
  result = new ins_checksum_result;
  result->entry = data->entry;
  result->err = data->err;
  if (data->err.code == 0) {
    file_version_struct& v = current_version(data->entry);
    try {
      std::string ondisk = "NONE";
      if (data->exists)
        ondisk = data->existence_only ? v.signature : MD5_hex(data->data.data(), data->data.size());
      v.unchanged = ondisk == v.signature ? 1 : 0;
      v.ondisk_signature = std::move(ondisk);
    } catch (const std::bad_alloc&) {
      result->err.set(err_from_errno(ENOMEM), dest_dir_path + v.path, INS_ERR_DISK, __LINE__);
    }
  }
  pool_give(data->data);
  delete data;
  return 0;
}
