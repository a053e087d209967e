#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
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
  err_code_t error = 0;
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
  if (error == err_from_errno(ELOOP)) {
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
  opened.code = error;
  return false;
}

// Asks the system to start reading the opened file into its cache, without
// waiting, so the device has several files' reads in flight at once.
void advise_request(const opened_request& opened) {
  if (opened.fd >= 0 && opened.bytes > 0)
    posix_fadvise(opened.fd, 0, static_cast<off_t>(opened.bytes), POSIX_FADV_WILLNEED);
}

}  // namespace

// --- what the reader's threads share with the records ------------------------

// One piece of a large file, read and not yet handed to its digest.
struct checksum_piece {
  ins_checksum_piece_room bytes;  // k_piece_bytes of room
  size_t size = 0;                // bytes of it that are the file's
};

// A large file being read in pieces: claimed by helpers a piece at a time in
// file order, handed to its record's digest in file order. Under the flow's
// lock, but for `fd` and `size`, fixed while any read is in progress.
struct ins_checksum_stream {
  uint64_t seq = 0;        // its request's place in queue order
  std::string path;        // full path, for the error block
  int fd = -1;             // open while listed (then the one who unlists it closes it)
  int64_t size = 0;        // when opened; later bytes are not read
  int64_t claimed = 0;     // bytes claimed by reads; the next read starts here
  int64_t taken = 0;       // bytes handed to the digest
  int64_t held = 0;        // bytes claimed and not yet given back by the digest
  int reading = 0;         // reads in progress
  err_code_t code = 0;     // the failure that ended the reading
  bool abandoned = false;  // the record was deleted before its end
  bool waiting = false;    // its digest waits for the piece at `taken`
  bool listed = true;      // in flow.streams: reads may still come
  std::map<int64_t, checksum_piece> ready;  // pieces read, by offset
  std::condition_variable ready_cv;         // a piece is ready, or the reading ended
};

// The state of one reader that its threads and its records share: the count
// of bytes read and not yet digested, the large files being read, and room
// kept for reading into. Outlives the reader while its records exist.
struct ins_checksum_flow {
  explicit ins_checksum_flow(int64_t budget) : budget_bytes(budget) {}

  const int64_t budget_bytes;
  std::mutex lock;
  std::condition_variable helpers_cv;  // a task to claim, the budget freed, or stop
  std::condition_variable loaded_cv;   // the front moved on, or a stream left the list
  int64_t in_flight = 0;               // bytes read (or being read) and not yet digested
  std::atomic<int64_t> peak{0};
  // Time digest workers spent waiting for a piece of a large file (us).
  std::atomic<int64_t> digest_wait_us{0};
  // Large files that may still be read, in queue order.
  std::vector<std::shared_ptr<ins_checksum_stream>> streams;
  // Room given back by the digest: whole-file buffers (each at most
  // k_room_max_buffer, k_room_max_bytes in all) and pieces (at most
  // k_spare_pieces), so reads go into memory that is already mapped instead
  // of faulting in fresh pages for every file. Freed with the flow.
  std::vector<std::vector<char>> room;
  size_t room_bytes = 0;
  std::vector<ins_checksum_piece_room> spare_pieces;

  static constexpr size_t k_room_max_buffer = ins_checksum_reader::k_piece_bytes;
  static constexpr size_t k_room_max_bytes = 16u << 20;
  static constexpr size_t k_spare_pieces = 32;

  // Under lock.
  void charge(int64_t bytes) {
    in_flight += bytes;
    int64_t p = peak.load();
    while (in_flight > p && !peak.compare_exchange_weak(p, in_flight)) {
    }
  }
  void release(int64_t bytes) {
    if (bytes == 0) return;
    in_flight -= bytes;
    helpers_cv.notify_one();
  }
  void spare(ins_checksum_piece_room piece) {
    if (piece && spare_pieces.size() < k_spare_pieces) spare_pieces.push_back(std::move(piece));
  }
  // Drops every piece read and not yet handed out (a failed or dropped
  // file). Under lock.
  void drop_ready(ins_checksum_stream& s) {
    for (auto& [offset, p] : s.ready) {
      s.held -= static_cast<int64_t>(p.size);
      release(static_cast<int64_t>(p.size));
      spare(std::move(p.bytes));
    }
    s.ready.clear();
  }
  // Takes `s` off the list once no read of it is in progress and none can
  // come; returns its descriptor for the caller to close after unlocking
  // (or -1). Under lock.
  int unlist_if_done(ins_checksum_stream& s) {
    if (!s.listed || s.reading > 0) return -1;
    if (s.claimed < s.size && s.code == 0 && !s.abandoned) return -1;
    s.listed = false;
    for (size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].get() == &s) {
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    loaded_cv.notify_all();
    const int fd = s.fd;
    s.fd = -1;
    return fd;
  }
};

namespace {

// Closes a large file's descriptor once its reading has ended, dropping any
// page a read-ahead brought in and no read took.
void close_stream_fd(int fd) {
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Last step: reads what open_request opened into `data` (into room given
// back earlier, when `flow` has some; the file's pages are dropped from the
// cache once read), closes it, and turns a failure into the record's
// outcome: absent, or an error on the full path. A file that was opened and
// then failed (it shrank or was removed while read) is an error.
void finish_request(const ins_install_root& root, const std::string& rel, ins_checksum_data& data,
                    opened_request& opened, ins_checksum_flow* flow) {
  fd_holder file(opened.fd);
  opened.fd = -1;
  if (data.existence_only) return;
  err_code_t code = opened.code;
  bool failure = false;  // a failure even when it reads as absent
  if (code == 0) {
    try {
      if (file.fd >= 0) {
        if (flow != nullptr) {
          std::lock_guard<std::mutex> g(flow->lock);
          if (!flow->room.empty()) {
            data.data = std::move(flow->room.back());
            flow->room.pop_back();
            flow->room_bytes -= data.data.capacity();
          }
        }
        code = ins_install_root::read_open_file(file.fd, data.data);
        failure = true;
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
    if (failure || !is_absent(code))
      data.err.set(code, root.full_path() + rel, INS_ERR_DISK, k_line_read_failed);
  }
}

}  // namespace

// --- feed ---------------------------------------------------------------------

void ins_checksum_piece_free::operator()(char* bytes) const {
  munmap(bytes, ins_checksum_reader::k_piece_bytes);
}

ins_checksum_feed::ins_checksum_feed(std::shared_ptr<ins_checksum_flow> flow)
    : flow_(std::move(flow)) {}

ins_checksum_feed::~ins_checksum_feed() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> g(flow_->lock);
    flow_->release(held_bytes_);
    if (stream_ != nullptr) {
      ins_checksum_stream& s = *stream_;
      s.held -= static_cast<int64_t>(piece_size_);
      flow_->release(static_cast<int64_t>(piece_size_));
      flow_->spare(std::move(piece_));
      if (s.listed) s.abandoned = true;
      flow_->drop_ready(s);
      fd = flow_->unlist_if_done(s);
    }
  }
  close_stream_fd(fd);
}

const std::string& ins_checksum_feed::path() const {
  static const std::string k_none;
  return stream_ != nullptr ? stream_->path : k_none;
}

err_code_t ins_checksum_feed::next_piece(const char*& piece, size_t& size) {
  piece = nullptr;
  size = 0;
  if (stream_ == nullptr) return 0;
  ins_checksum_stream& s = *stream_;
  std::unique_lock<std::mutex> lk(flow_->lock);
  if (piece_ != nullptr) {
    s.held -= static_cast<int64_t>(piece_size_);
    flow_->release(static_cast<int64_t>(piece_size_));
    flow_->spare(std::move(piece_));
    piece_size_ = 0;
  }
  auto at_hand = [&] { return s.code != 0 || s.taken == s.size || s.ready.count(s.taken) != 0; };
  if (!at_hand()) {
    const int64_t t0 = UTL_fifo_now_us();
    s.waiting = true;
    flow_->helpers_cv.notify_all();  // a helper may read past the budget for it
    s.ready_cv.wait(lk, at_hand);
    s.waiting = false;
    flow_->digest_wait_us.fetch_add(UTL_fifo_now_us() - t0);
  }
  if (s.code != 0) return s.code;
  if (s.taken == s.size) return 0;
  auto it = s.ready.find(s.taken);
  piece_ = std::move(it->second.bytes);
  piece_size_ = it->second.size;
  s.ready.erase(it);
  s.taken += static_cast<int64_t>(piece_size_);
  piece = piece_.get();
  size = piece_size_;
  return 0;
}

void ins_checksum_feed::give_back(std::vector<char>& data) {
  std::vector<char> taken = std::move(data);
  data = std::vector<char>();
  const size_t room = taken.capacity();
  if (room == 0 || room > ins_checksum_flow::k_room_max_buffer) return;
  std::lock_guard<std::mutex> g(flow_->lock);
  if (flow_->room_bytes + room > ins_checksum_flow::k_room_max_bytes) return;
  try {
    flow_->room.push_back(std::move(taken));
  } catch (const std::bad_alloc&) {
    return;
  }
  flow_->room_bytes += room;
}

// --- reader's window and loading helpers -----------------------------------

// The requests the reader has taken and not yet handed on, the large files
// being read in pieces, and the helper threads that read them.
//
// Each request in the window (a slot) goes through these tasks, each done by
// whichever helper claims it first (the reader does the front slot's own
// when no helper has):
//
//   taken --open--> sized --(admitted)--[advise]--> advised --read--> loaded
//          \--(larger than a piece: a stream)--> loaded
//
//   open    resolve the path beneath the installation and open the file
//           (existence checks, links and absent files are finished here;
//           a large file becomes a stream and its slot is loaded at once)
//   admit   in queue order, while the bytes read and not yet digested fit
//           the budget (the front slot is always admitted)
//   advise  start the device reading the file into the system's cache
//           (read-ahead advice, without waiting), so the reads of every
//           admitted file are in flight at once
//   read    copy the bytes out of the cache, drop the file's pages, close
//           the file
//   piece   read the next piece of one of the first k_stream_files streams
//           (queue order) while it has less than k_stream_ahead_bytes read
//           ahead and the budget has room for it; a stream whose digest
//           waits with no piece on the way gets one whatever the budget
//
// Helpers prefer advising (cheap), then a piece a digest waits for, then
// opening, then reading the earliest readable slot, then reading ahead in
// the streams. The reader hands the front slot on once it is loaded, so
// records leave in queue order.
//
// Why nothing waits for ever: the front slot is admitted as soon as it is
// sized, so the reader always moves on; records are digested in the order
// they leave, so a digest worker waiting on a stream only needs that
// stream's next piece, which it is given past the budget; every other byte
// counted is in a record or piece a digest will reach. Past the budget there
// is thus at most one small file (at most a piece) and one piece per digest
// worker.
class ins_checksum_loader {
 public:
  ins_checksum_loader(ins_checksum_reader& reader, int helpers)
      : reader_(reader), root_(*reader.root_), flow_(*reader.flow_), lock_(flow_.lock) {
    for (int i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { helper_run(); });
      } catch (const std::exception&) {
        break;  // no more threads: the reader loads what the others do not
      }
    }
    // Only helpers read pieces: without one, every file is loaded whole.
    in_pieces_ok_.store(!helpers_.empty());
  }

  // Waits until every stream has been read to its end or dropped, then
  // stops and joins the helpers. The window must be empty (every request
  // handed on). Reader thread.
  ~ins_checksum_loader() {
    {
      std::unique_lock<std::mutex> lk(lock_);
      if (slots_.empty()) flow_.loaded_cv.wait(lk, [this] { return flow_.streams.empty(); });
      stop_ = true;
    }
    flow_.helpers_cv.notify_all();
    for (std::thread& t : helpers_) t.join();
    for (slot& s : slots_) {  // only when the reader's loop was left by an exception
      if (s.opened.fd >= 0) ::close(s.opened.fd);
      delete s.request;
      delete s.data;
    }
  }

  ins_checksum_loader(const ins_checksum_loader&) = delete;
  ins_checksum_loader& operator=(const ins_checksum_loader&) = delete;

  // Takes `request` into the window (its data record and feed are made here,
  // on the reader thread, so an allocation failure surfaces where it always
  // has). Reader thread.
  void add(ins_checksum_req* request) {
    slot s;
    s.request = request;
    s.data = new ins_checksum_data;
    s.data->entry = request->entry;
    s.data->existence_only = request->existence_only;
    try {
      s.data->feed = std::make_shared<ins_checksum_feed>(reader_.flow_);
      s.rel = current_version(request->entry).path;
    } catch (...) {
      delete s.data;
      throw;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      slots_.push_back(std::move(s));
    }
    flow_.helpers_cv.notify_one();
  }

  // Waits until the front request is loaded (doing its remaining tasks on
  // this thread when no helper has claimed them), removes it from the
  // window, deletes the request and returns its record (the caller owns it;
  // the bytes it holds stay counted until it is deleted). The window must
  // not be empty. Reader thread.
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
        flow_.loaded_cv.wait(lk);
      }
    }
    slot s = std::move(slots_.front());
    slots_.pop_front();
    ++front_;
    s.data->feed->held_bytes_ = s.need;  // counted from now on by the record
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
    bool to_read = open_request(root_, rel, *data, opened);
    std::shared_ptr<ins_checksum_stream> stream;
    if (to_read && opened.bytes > static_cast<int64_t>(ins_checksum_reader::k_piece_bytes) &&
        in_pieces_ok_.load()) {
      try {
        stream = std::make_shared<ins_checksum_stream>();
        stream->seq = seq;
        stream->path = root_.full_path() + rel;
        stream->size = opened.bytes;
        stream->fd = opened.fd;
        opened.fd = -1;
        data->exists = 1;
      } catch (const std::bad_alloc&) {
        stream.reset();
        to_read = false;
        opened.code = err_from_errno(ENOMEM);
        ::close(opened.fd);
        opened.fd = -1;
      }
    }
    if (!to_read) finish_request(root_, rel, *data, opened, &flow_);  // nothing more to read
    lk.lock();
    slot& t = at(seq);
    if (stream != nullptr) {
      data->feed->stream_ = stream;
      auto& list = flow_.streams;
      auto after = std::find_if(list.begin(), list.end(),
                                [seq](const auto& other) { return other->seq > seq; });
      list.insert(after, std::move(stream));
      t.need = 0;
      t.state = k_loaded;
    } else {
      t.opened = opened;
      t.need = to_read ? opened.bytes : 0;
      t.state = to_read ? k_sized : k_loaded;
    }
    admit();
    if (t.state == k_loaded) flow_.loaded_cv.notify_all();
    if (data->feed->stream_ != nullptr) flow_.helpers_cv.notify_all();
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
    flow_.helpers_cv.notify_one();
    flow_.loaded_cv.notify_all();  // the reader may read the front itself now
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
    finish_request(root_, rel, *data, opened, &flow_);
    lk.lock();
    at(seq).state = k_loaded;
    flow_.loaded_cv.notify_all();
  }

  // Reads the next piece of stream `s` (its bytes already charged by the
  // caller's claim below).
  void run_piece(ins_checksum_stream& s, std::unique_lock<std::mutex>& lk) {
    const int64_t offset = s.claimed;
    const size_t len = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(ins_checksum_reader::k_piece_bytes), s.size - offset));
    s.claimed += static_cast<int64_t>(len);
    s.held += static_cast<int64_t>(len);
    ++s.reading;
    flow_.charge(static_cast<int64_t>(len));
    ins_checksum_piece_room bytes;
    if (!flow_.spare_pieces.empty()) {
      bytes = std::move(flow_.spare_pieces.back());
      flow_.spare_pieces.pop_back();
    }
    const int fd = s.fd;
    lk.unlock();
    err_code_t code = 0;
    if (bytes == nullptr) {
      void* room = mmap(nullptr, ins_checksum_reader::k_piece_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (room == MAP_FAILED) {
        code = err_from_errno(ENOMEM);
      } else {
        bytes.reset(static_cast<char*>(room));
      }
    }
    if (code == 0) {
      code = ins_install_root::read_open_piece(fd, offset, bytes.get(), len,
                                               offset + static_cast<int64_t>(len) == s.size);
    }
    lk.lock();
    --s.reading;
    if (code != 0 && s.code == 0 && !s.abandoned) {
      s.code = code;
      flow_.drop_ready(s);
    }
    if (s.code != 0 || s.abandoned) {
      s.held -= static_cast<int64_t>(len);
      flow_.release(static_cast<int64_t>(len));
      flow_.spare(std::move(bytes));
    } else {
      s.ready[offset] = checksum_piece{std::move(bytes), len};
    }
    s.ready_cv.notify_all();
    const int done_fd = flow_.unlist_if_done(s);
    if (done_fd >= 0) {
      lk.unlock();
      close_stream_fd(done_fd);
      lk.lock();
    }
  }

  // Whether stream `s` may have a piece read now: `urgent` for a digest
  // waiting with none on the way (past the budget), else within the
  // stream's read-ahead and the budget. Under lock_.
  bool piece_wanted(const ins_checksum_stream& s, bool urgent) const {
    if (s.code != 0 || s.abandoned || s.claimed >= s.size) return false;
    if (urgent) return s.waiting && s.claimed == s.taken;
    const int64_t len = std::min<int64_t>(static_cast<int64_t>(ins_checksum_reader::k_piece_bytes),
                                          s.size - s.claimed);
    return s.held + len <= ins_checksum_reader::k_stream_ahead_bytes &&
           flow_.in_flight + len <= flow_.budget_bytes;
  }

  slot& at(uint64_t seq) { return slots_[static_cast<size_t>(seq - front_)]; }

  // Admits sized slots in queue order while they fit the budget; the front
  // one always. Under lock_.
  void admit() {
    bool any = false;
    while (next_admit_ < front_ + slots_.size()) {
      slot& s = at(next_admit_);
      if (s.need < 0) break;
      if (s.need > 0 && next_admit_ != front_ && flow_.in_flight + s.need > flow_.budget_bytes)
        break;
      s.admitted = true;
      flow_.charge(s.need);
      ++next_admit_;
      any = true;
    }
    if (!any) return;
    flow_.helpers_cv.notify_all();
    flow_.loaded_cv.notify_all();
  }

  // Claims and runs the first task in order of preference; false when
  // there is none. Under lock_.
  bool run_one_task(std::unique_lock<std::mutex>& lk) {
    admit();  // the digest may have given bytes back
    const size_t n = slots_.size();
    for (size_t i = 0; i < n; ++i) {
      if (slots_[i].state == k_sized && slots_[i].admitted) {
        run_advise(i, lk);
        return true;
      }
    }
    if (run_stream_piece(lk, true)) return true;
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
    return run_stream_piece(lk, false);
  }

  // Reads a piece of the first stream that wants one (see piece_wanted),
  // among the first k_stream_files. Under lock_.
  bool run_stream_piece(std::unique_lock<std::mutex>& lk, bool urgent) {
    const size_t n = urgent ? flow_.streams.size()
                            : std::min(flow_.streams.size(), ins_checksum_reader::k_stream_files);
    for (size_t i = 0; i < n; ++i) {
      if (!piece_wanted(*flow_.streams[i], urgent)) continue;
      const std::shared_ptr<ins_checksum_stream> keep = flow_.streams[i];
      run_piece(*keep, lk);
      return true;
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
      flow_.helpers_cv.wait(lk);
    }
    lk.unlock();
    reader_.helper_busy_ms_.fetch_add(busy_us / 1000);
    reader_.helper_idle_ms_.fetch_add(idle_us / 1000);
  }

  ins_checksum_reader& reader_;
  const ins_install_root& root_;
  ins_checksum_flow& flow_;
  std::mutex& lock_;         // the flow's: guards what follows and the flow
  std::deque<slot> slots_;   // lock_; the first one is number front_
  uint64_t front_ = 0;       // lock_
  uint64_t next_admit_ = 0;  // lock_
  bool stop_ = false;        // lock_
  std::vector<std::thread> helpers_;
  std::atomic<bool> in_pieces_ok_{false};  // a helper runs: large files may be read in pieces
};

// --- reader -----------------------------------------------------------------

ins_checksum_reader::ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                                         UTL_atomic_fifo<ins_checksum_data*>* out,
                                         int64_t budget_bytes)
    : UTL_fifo_processor(1, in, out, nullptr, "Checksum Reader"),
      root_(std::make_unique<ins_install_root>(dest_dir_path)),
      flow_(std::make_shared<ins_checksum_flow>(budget_bytes)) {
  start_workers();
}

ins_checksum_reader::~ins_checksum_reader() {
  stop_workers();
  const int64_t busy = helper_busy_ms_.load(), idle = helper_idle_ms_.load();
  const double sum = static_cast<double>(busy + idle);
  std::printf(
      "Checksum Reader helpers: %d, %.1f%% loading, %.1f%% idle; digests waited %.2f s for "
      "pieces; at most %.1f MiB read and not digested.\n",
      k_load_helpers, sum > 0 ? 100.0 * static_cast<double>(busy) / sum : 0.0,
      sum > 0 ? 100.0 * static_cast<double>(idle) / sum : 0.0,
      static_cast<double>(flow_->digest_wait_us.load()) / 1e6,
      static_cast<double>(flow_->peak.load()) / 1048576.0);
  std::fflush(stdout);
}

int64_t ins_checksum_reader::peak_bytes_in_flight() const {
  return flow_->peak.load();
}

float ins_checksum_reader::process(ins_checksum_req* request, ins_checksum_data*& data) {
  data = new ins_checksum_data;
  data->entry = request->entry;
  data->existence_only = request->existence_only;
  const std::string& rel = current_version(request->entry).path;
  opened_request opened;
  open_request(*root_, rel, *data, opened);
  finish_request(*root_, rel, *data, opened, nullptr);  // closes what was opened
  delete request;
  return 0;
}

void ins_checksum_reader::fifo_processor_worker() {
  {
    ins_checksum_loader window(*this, k_load_helpers);
    size_t held = 0;     // requests in the window (only this thread adds and takes)
    bool ended = false;  // the sentinel was read
    UTL_stage_clock clock;
    for (;;) {
      if (held == 0) {
        if (ended) break;
        ins_checksum_req* item = nullptr;
        in_fifo->read(item, -1);
        if (item == sentinel) break;
        window.add(item);
        ++held;
      }
      clock.waited_input();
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
      clock.worked();
      out_fifo->write(result, -1);
      clock.waited_output();
    }
    clock.add_to(wait_in_ms, work_ms, wait_out_ms);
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

namespace {

// The MD5 of a large file's pieces as they come; "" and `code` set when its
// reading failed.
std::string digest_pieces(ins_checksum_feed& feed, err_code_t& code) {
  MD5_CTX md5;
  MD5Init(&md5);
  for (;;) {
    const char* piece = nullptr;
    size_t size = 0;
    code = feed.next_piece(piece, size);
    if (code != 0) return std::string();
    if (size == 0) break;
    MD5UpdateWide(&md5, piece, size);
  }
  return MD5_final_hex(&md5);
}

}  // namespace

float ins_checksum_calc::process(ins_checksum_data* data, ins_checksum_result*& result) {
  result = new ins_checksum_result;
  result->entry = data->entry;
  result->err = data->err;
  if (data->err.code == 0) {
    file_version_struct& v = current_version(data->entry);
    try {
      std::string ondisk = "NONE";
      err_code_t code = 0;
      if (data->exists && data->existence_only) {
        ondisk = v.signature;
      } else if (data->exists && data->feed != nullptr && data->feed->in_pieces()) {
        ondisk = digest_pieces(*data->feed, code);
      } else if (data->exists) {
        ondisk = MD5_hex(data->data.data(), data->data.size());
      }
      if (code != 0) {
        result->err.set(code, data->feed->path(), INS_ERR_DISK, k_line_read_failed);
      } else {
        v.unchanged = ondisk == v.signature ? 1 : 0;
        v.ondisk_signature = std::move(ondisk);
      }
    } catch (const std::bad_alloc&) {
      result->err.set(err_from_errno(ENOMEM), dest_dir_path + v.path, INS_ERR_DISK, __LINE__);
    }
  }
  if (data->feed != nullptr) data->feed->give_back(data->data);
  delete data;
  return 0;
}
