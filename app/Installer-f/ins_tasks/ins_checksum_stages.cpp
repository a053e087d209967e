#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>
#include <new>

#include "app/Installer-f/utils/ins_state.h"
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

}  // namespace

// --- reader -----------------------------------------------------------------

ins_checksum_reader::ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                                         UTL_atomic_fifo<ins_checksum_data*>* out)
    : UTL_fifo_processor(1, in, out, nullptr, "Checksum Reader"),
      root_(std::make_unique<ins_install_root>(dest_dir_path)) {
  start_workers();
}

ins_checksum_reader::~ins_checksum_reader() {
  stop_workers();
}

float ins_checksum_reader::process(ins_checksum_req* request, ins_checksum_data*& data) {
  data = new ins_checksum_data;
  data->entry = request->entry;
  data->existence_only = request->existence_only;
  const std::string& rel = current_version(request->entry).path;
  const std::string full = root_->full_path() + rel;

  if (request->existence_only) {
    struct stat st;
    data->exists = root_->stat_at(rel, &st) == 0 && !S_ISDIR(st.st_mode);
  } else {
    err_code_t code = 0;
    try {
      struct stat st;
      if (prefetched_fd_ >= 0) {
        // Opened ahead: a regular file of the installation, found without
        // following a link.
        data->data = pool_take();
        code = ins_install_root::read_open_file(prefetched_fd_, data->data);
        if (code == 0) data->exists = 1;
      } else if ((code = root_->lstat_at(rel, &st)) == 0 && S_ISLNK(st.st_mode)) {
        // A link is checked by its own text, the way the writer makes it.
        std::string target;
        code = root_->read_link_at(rel, target);
        if (code == 0) {
          data->data.assign(target.begin(), target.end());
          data->exists = 1;
        }
      } else if (code == 0) {
        data->data = pool_take();
        code = root_->read_file_at(rel, data->data);
        if (code == 0) data->exists = 1;
      }
    } catch (const std::bad_alloc&) {
      code = err_from_errno(ENOMEM);
    }
    if (code != 0) {
      std::vector<char>().swap(data->data);
      data->exists = 0;
      if (!is_absent(code)) data->err.set(code, full, INS_ERR_DISK, k_line_read_failed);
    }
  }
  delete request;
  return 0;
}

void ins_checksum_reader::fifo_processor_worker() {
  struct ahead_t {
    ins_checksum_req* request;
    int64_t bytes;  // read-ahead asked for this file; -1 while not asked yet
    int fd;         // the file opened ahead, or -1
  };
  std::deque<ahead_t> window;
  int64_t ahead_bytes = 0;  // read-ahead asked for the files in the window
  bool ended = false;       // the sentinel was read
  int64_t t = UTL_fifo_now_us();
  int64_t in_us = 0, work_us = 0, out_us = 0;
  for (;;) {
    if (window.empty()) {
      if (ended) break;
      ins_checksum_req* item = nullptr;
      in_fifo->read(item, -1);
      if (item == sentinel) break;
      window.push_back({item, -1, -1});
    }
    const int64_t t1 = UTL_fifo_now_us();
    in_us += t1 - t;
    while (!ended && window.size() < k_read_ahead_files) {
      ins_checksum_req* item = nullptr;
      if (!in_fifo->read(item, 0)) break;
      if (item == sentinel) {
        ended = true;
        break;
      }
      window.push_back({item, -1, -1});
    }
    for (ahead_t& a : window) {
      if (ahead_bytes >= k_read_ahead_bytes) break;
      if (a.bytes >= 0) continue;
      a.bytes = 0;
      if (!a.request->existence_only)
        a.fd = root_->prefetch_file_at(current_version(a.request->entry).path, a.bytes);
      ahead_bytes += a.bytes;
    }
    const ahead_t front = window.front();
    window.pop_front();
    if (front.bytes > 0) ahead_bytes -= front.bytes;
    ins_checksum_data* result = nullptr;
    prefetched_fd_ = front.fd;
    process(front.request, result);
    prefetched_fd_ = -1;
    if (front.fd >= 0) close(front.fd);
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
