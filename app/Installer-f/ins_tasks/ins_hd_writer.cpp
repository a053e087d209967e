#include "app/Installer-f/ins_tasks/ins_hd_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_state.h"
#include "app/Installer-f/utils/ins_write_behind.h"
#include "core/files/err_code.h"
#include "core/files/fd_holder.h"
#include "core/files/fd_io.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/installer/ins_catalog.h"
#include "core/thread/UTL_threads.h"

namespace {

std::atomic<int> s_delay_for_tests_ms{0};
std::atomic<void (*)()> s_before_file_hook{nullptr};
std::atomic<int64_t> s_spools_copied{0};
std::atomic<int> s_refuse_copy_range{0};
std::atomic<int> s_refuse_link{0};
// Links still to refuse with s_refuse_link; negative: every one.
std::atomic<int> s_refuse_link_left{-1};
// The hook runs on one helper at a time, whichever writes the next file.
std::mutex s_before_file_hook_lock;

// Line numbers reported in error blocks: stable identifiers of each check.
constexpr int32_t k_line_link = 836;
constexpr int32_t k_line_write = 845;
constexpr int32_t k_line_no_memory = 850;

std::string name_of(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Where one file goes: its folder, open beneath the held installation
// folder, and its name in that folder.
struct file_place {
  fd_holder dir{-1};
  std::string name;
};

// Opens the folder that will hold the catalogue path `rel` beneath the held
// installation folder (links inside it followed, never out of it). 0, or the
// code to report: the folder's own, or ERR_OWN_LEADS_OUT for a folder that
// would lie outside the installation (the reason the checksum pass gives
// for a file there, so one case reads alike wherever it stops the install;
// a new download cannot change it, so it is never fetched again).
err_code_t open_place(const ins_install_root& root, const std::string& rel, file_place& place) {
  if (const err_code_t e = root.open_error()) return e;
  const std::string on_disk = root.on_disk(rel);
  place.name = name_of(on_disk);
  err_code_t error = 0;
  place.dir.fd = root.open_folder_at(FILE_get_dir_part(on_disk), error);
  return place.dir.fd >= 0 ? 0 : error;
}

// The modification time of a decoded file: today's local calendar time with
// seconds..month replaced and the year set from the file's full year.
// The C library guards its time-zone state with a lock of its own, which
// the thread checker cannot see; the writers take this one around it too,
// so that their calls are ordered where the checker can see it.
std::mutex g_local_time_lock;

time_t file_time(const one_decoded_file& f) {
  std::lock_guard<std::mutex> hold(g_local_time_lock);
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  t.tm_sec = f.date[0];
  t.tm_min = f.date[1];
  t.tm_hour = f.date[2];
  t.tm_mday = f.date[3];
  t.tm_mon = f.date[4];
  t.tm_year = f.date[5] - 1900;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Renames the temporary entry `tmp` over `name` in the place's folder;
// removes it when that fails. 0 or the family-4 code.
err_code_t rename_into_place(const file_place& place, const std::string& tmp) {
  if (renameat(place.dir.fd, tmp.c_str(), place.dir.fd, place.name.c_str()) == 0) return 0;
  const err_code_t e = err_from_errno();
  unlinkat(place.dir.fd, tmp.c_str(), 0);
  return e;
}

// Makes the link entry `f` at the catalogue path `rel`. Its target is judged
// where the link really lands (a folder on its way may be a link to another
// folder of the installation) and as the file system would follow it, links
// already in the installation included (those the same install made just
// before among them): one that does not stay inside is never made
// (ERR_OWN_LINK_LEADS_OUT, which no new download changes, so the install
// halts on it at once). 0, or the code of the failure.
err_code_t write_link(const ins_install_root& root, const std::string& rel,
                      const one_decoded_file& f) {
  const std::string target(f.data.begin(), f.data.end());
  file_place place;
  if (const err_code_t e = open_place(root, rel, place)) return e;
  if (const err_code_t e = root.judge_link_target(place.dir.fd, target)) return e;
  // A fresh name next to the link, then an atomic rename over whatever is
  // at the path.
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = FILE_temp_name_for(place.name);
    if (symlinkat(target.c_str(), place.dir.fd, tmp.c_str()) == 0) break;
    if (errno != EEXIST || attempt == 100) return err_from_errno();
  }
  if (const err_code_t e = rename_into_place(place, tmp)) return e;
  timespec ts[2];
  ts[0].tv_sec = file_time(f);
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  (void)utimensat(place.dir.fd, place.name.c_str(), ts, AT_SYMLINK_NOFOLLOW);  // failures ignored
  return 0;
}

// Gives the file open as `fd` the decoded file's bits and times, on its
// descriptor. Failures are ignored.
void set_bits_and_times(int fd, const one_decoded_file& f) {
  // The archive's bits (0660 when it gives none), masked by the umask: an
  // archive never makes a file writable by others against the user's wish.
  (void)fchmod(fd, FILE_masked_mode(f.mode != 0 ? f.mode : 0660u));
  timespec ts[2];
  ts[0].tv_sec = file_time(f);
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  (void)futimens(fd, ts);
}

// Gives the written temporary file `tmp` (open as `fd`) its bits and times
// on its descriptor and renames it over the place's name. On success
// `fd_out` is `fd`; on failure `fd` is closed, `tmp` removed and the
// family-4 code returned.
err_code_t place_temp_file(int fd, const file_place& place, const std::string& tmp,
                           const one_decoded_file& f, int& fd_out) {
  set_bits_and_times(fd, f);
  if (const err_code_t e = rename_into_place(place, tmp)) {
    close(fd);
    return e;
  }
  fd_out = fd;
  return 0;
}

// Writes the file through one descriptor (the temporary file's own, so
// nothing is opened twice by path), sets its bits and times on that
// descriptor and renames it into place. On success `fd_out` is the open
// descriptor of the installed file, handed to the write-behind for its
// pages; on failure it is -1 and nothing is left behind.
err_code_t write_regular(const ins_install_root& root, const std::string& rel,
                         const one_decoded_file& f, int& fd_out) {
  fd_out = -1;
  file_place place;
  if (const err_code_t e = open_place(root, rel, place)) return e;
  std::string tmp;
  const int fd = FILE_create_temp_at(place.dir.fd, place.name, tmp);
  if (fd < 0) return err_from_errno();
  if (const err_code_t e = FILE_write_all(fd, f.data.data(), f.data.size())) {
    close(fd);
    unlinkat(place.dir.fd, tmp.c_str(), 0);
    return e;
  }
  return place_temp_file(fd, place, tmp, f, fd_out);
}

// copy_file_range, or the refusal a test asked for.
ssize_t copy_range(int in, loff_t* in_off, int out, size_t n) {
  if (const int e = s_refuse_copy_range.load()) {
    errno = e;
    return -1;
  }
  return copy_file_range(in, in_off, out, nullptr, n, 0);
}

// Copies the whole spool into `fd` (in the kernel where it can). Returns 0 or
// the family-4 code of the failure.
err_code_t copy_spool(const ins_spool& spool, int fd) {
  loff_t in_off = 0;
  while (in_off < spool.size()) {
    const ssize_t n =
        copy_range(spool.fd(), &in_off, fd, static_cast<size_t>(spool.size() - in_off));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return err_from_errno(EIO);
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return err_from_errno();
    // No in-kernel copy between these files: through a buffer.
    std::vector<char> piece(k_spool_piece_bytes);
    while (in_off < spool.size()) {
      const ssize_t r = spool.read_at(piece.data(), piece.size(), in_off);
      if (r <= 0) return err_from_errno(r < 0 ? errno : EIO);
      if (err_code_t e = FILE_write_all(fd, piece.data(), static_cast<size_t>(r))) return e;
      in_off += r;
    }
  }
  return 0;
}

// Whether a test asked for this link to be refused: every one, or one of
// the next few.
bool refuse_this_link() {
  int left = s_refuse_link_left.load();
  while (left != 0) {
    if (left < 0 || s_refuse_link_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// linkat of `from` (a /proc/self/fd path) as `to` in `dirfd`, following it,
// or the refusal a test asked for.
int link_spool(const std::string& from, int dirfd, const std::string& to) {
  if (const int e = s_refuse_link.load(); e != 0 && refuse_this_link()) {
    errno = e;
    return -1;
  }
  return linkat(AT_FDCWD, from.c_str(), dirfd, to.c_str(), AT_SYMLINK_FOLLOW);
}

// A file the decompressor left in a spool: the spool lies in the
// installation's file system, so no byte is copied. An unnamed spool is
// linked under a temporary name in the file's folder and renamed into place
// like any other file; a spool with a private name (a file system without
// unnamed files) is renamed from it into place. Only where the file's folder
// lies on another file system than the installation's top folder (EXDEV)
// are its bytes copied into a temporary file instead; any other failure is
// the file's, with its own code (a private name the rename left stays the
// spool's, removed when it goes). On success `fd_out` is the installed
// file's open descriptor for the write-behind and the spool is empty.
err_code_t write_spooled(const ins_install_root& root, const std::string& rel, one_decoded_file& f,
                         int& fd_out) {
  fd_out = -1;
  file_place place;
  if (const err_code_t e = open_place(root, rel, place)) return e;
  std::string tmp;
  if (f.spool.named()) {
    set_bits_and_times(f.spool.fd(), f);
    const err_code_t e = f.spool.move_to(place.dir.fd, place.name, fd_out);
    if (e == 0 || err_number(e) != EXDEV) return e;
  } else {
    const std::string proc = "/proc/self/fd/" + std::to_string(f.spool.fd());
    for (int attempt = 0;; ++attempt) {
      tmp = FILE_temp_name_for(place.name);
      if (link_spool(proc, place.dir.fd, tmp) == 0)
        return place_temp_file(f.spool.release(), place, tmp, f, fd_out);
      if (errno != EEXIST || attempt == 15) break;
    }
    if (errno != EXDEV) return err_from_errno();
  }
  const int fd = FILE_create_temp_at(place.dir.fd, place.name, tmp);
  if (fd < 0) return err_from_errno();
  if (const err_code_t e = copy_spool(f.spool, fd)) {
    close(fd);
    unlinkat(place.dir.fd, tmp.c_str(), 0);
    return e;
  }
  // The spool is let go now, not with its record: its descriptor and its
  // disk space are not held while the record's other files are written.
  f.spool.reset();
  s_spools_copied.fetch_add(1);
  return place_temp_file(fd, place, tmp, f, fd_out);
}

void write_files(const ins_install_root& root, ins_decoded_file* decoded, ins_file_result* result,
                 ins_write_behind& behind) {
  result->results.reserve(decoded->files.size());
  result->err = decoded->err;
  result->entries = decoded->entries;
  for (one_decoded_file& f : decoded->files) {
    if (const auto hook = s_before_file_hook.load()) {
      std::lock_guard<std::mutex> one_at_a_time(s_before_file_hook_lock);
      hook();
    }
    one_file_result r;
    r.entry = f.entry;
    r.err = f.err;
    if (f.err.code == 0) {
      file_version_struct& v = sim_info.files[static_cast<size_t>(f.entry)].versions.back();
      const bool is_link = (f.mode & 0xA000) == 0xA000;
      int fd = -1;
      const int64_t bytes = f.spool.active() ? f.spool.size() : static_cast<int64_t>(f.data.size());
      err_code_t e = is_link            ? write_link(root, v.path, f)
                     : f.spool.active() ? write_spooled(root, v.path, f, fd)
                                        : write_regular(root, v.path, f, fd);
      if (fd >= 0) behind.add(fd, bytes);
      if (e) {
        std::string full = root.full_path() + v.path;
        set_path_to_full(full);  // its case repaired, as the log and the pages name it
        r.err.set(e, full, INS_ERR_DISK, is_link ? k_line_link : k_line_write);
      } else {
        v.ondisk_signature = v.signature;
        v.unchanged = 1;
      }
    }
    result->results.push_back(std::move(r));
  }
}

}  // namespace

ins_hd_writer::ins_hd_writer(UTL_atomic_fifo<ins_decoded_file*>* in,
                             UTL_atomic_fifo<ins_file_result*>* out)
    : UTL_fifo_processor(1, in, out, nullptr, "HDD Writer"),
      behind_(std::make_unique<ins_write_behind>()),
      root_(ins_install_folder()) {
  tzset();  // before the worker's first mktime, as the decompressor does
  start_workers();
}

ins_hd_writer::~ins_hd_writer() {
  stop_workers();
}

void ins_hd_writer::set_delay_for_tests(int ms) {
  s_delay_for_tests_ms.store(ms > 0 ? ms : 0);
}

void ins_hd_writer::set_before_file_hook_for_tests(void (*hook)()) {
  s_before_file_hook.store(hook);
}

void ins_hd_writer::refuse_copy_range_for_tests(int error) {
  s_refuse_copy_range.store(error > 0 ? error : 0);
}

void ins_hd_writer::refuse_link_for_tests(int error, int times) {
  s_refuse_link.store(0);
  s_refuse_link_left.store(times > 0 ? times : -1);
  s_refuse_link.store(error > 0 ? error : 0);
}

int64_t ins_hd_writer::spools_copied() {
  return s_spools_copied.load();
}

float ins_hd_writer::process(ins_decoded_file* decoded, ins_file_result*& result) {
  if (const int ms = s_delay_for_tests_ms.load()) UTL_sleep(ms);
  result = new (std::nothrow) ins_file_result;
  while (!result) {
    // One output per input is what the install logic counts on.
    UTL_sleep(100);
    result = new (std::nothrow) ins_file_result;
  }
  try {
    write_files(*root_, decoded, result, *behind_);
  } catch (const std::bad_alloc&) {
    result->results.clear();
    result->err.set(err_from_errno(ENOMEM), root_->full_path(), INS_ERR_DISK, k_line_no_memory);
  }
  delete decoded;
  return 0.0f;
}

void ins_hd_writer::fifo_processor_worker() {
  UTL_stage_clock clock;
  std::mutex lock;
  std::condition_variable wake_helper, wake_worker;
  std::deque<ins_decoded_file*> records;  // handed over, not yet taken; lock
  int busy = 0;                           // records handed over and not done; lock
  bool ending = false;                    // lock
  auto helper = [&] {
    for (;;) {
      ins_decoded_file* decoded = nullptr;
      {
        std::unique_lock<std::mutex> g(lock);
        wake_helper.wait(g, [&] { return ending || !records.empty(); });
        if (records.empty()) return;
        decoded = records.front();
        records.pop_front();
      }
      ins_file_result* result = nullptr;
      process(decoded, result);
      out_fifo->write(result, -1);
      {
        std::lock_guard<std::mutex> g(lock);
        busy -= 1;
      }
      wake_worker.notify_one();
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 0; i < k_helpers; ++i) {
    try {
      helpers.emplace_back(helper);
    } catch (const std::system_error&) {
      break;  // fewer helpers; with none, the worker writes
    }
  }
  const int room = static_cast<int>(helpers.size());
  for (;;) {
    ins_decoded_file* decoded = nullptr;
    take(decoded);
    clock.waited_input();
    if (decoded == sentinel) break;
    if (room == 0) {
      ins_file_result* result = nullptr;
      process(decoded, result);
      clock.worked();
      out_fifo->write(result, -1);
      clock.waited_output();
      continue;
    }
    {
      std::unique_lock<std::mutex> g(lock);
      wake_worker.wait(g, [&] { return busy < room; });
      busy += 1;
      records.push_back(decoded);
    }
    wake_helper.notify_one();
    clock.worked();
  }
  {
    std::lock_guard<std::mutex> g(lock);
    ending = true;
  }
  wake_helper.notify_all();
  for (std::thread& t : helpers) t.join();
  clock.worked();
  clock.add_to(wait_in_ms, work_ms, wait_out_ms);
  cleanup();
}
