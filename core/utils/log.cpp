// The log ring. gDebugLogLock (a critical section) guards the chunk list, every
// chunk, the line buffer and every write the log makes to `xer`.
#include "core/utils/log.h"

#include "core/memory/memory.h"
#include "core/thread/UTL_threads.h"
#include "core/ui/xtim.h"
#include "core/utils/credentials.h"
#include "core/utils/log_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

std::ofstream xer;

namespace {

constexpr int kChunkBytes = 16384;
constexpr int kLineBytes = 4096;

// One 16 KB block of the ring; the bytes in [written, used) are in the ring but not yet handed to
// xer.
struct log_chunk {
  char text[kChunkBytes];
  int32_t used;     // bytes filled
  int32_t written;  // bytes already handed to xer; 0 <= written <= used <= kChunkBytes
  int id;           // allocation order, for tests
};

const char* const kPriorityText[4] = {"D/", "I/", "W/", "E/"};

int gDebugLogLock = 0;
// The chunk list, oldest first. Never destroyed: the chunks live until the
// process ends, and lines may still be written while statics are torn down.
std::list<log_chunk*>& debug_log() {
  static std::list<log_chunk*>* list = new std::list<log_chunk*>();
  return *list;
}
char buf[kLineBytes];  // the one line buffer, used under the lock

// Hands only the not-yet-written tail to xer and marks it written, so a chunk flushed twice writes
// nothing the second time.
void write_unwritten(log_chunk* c) {
  if (c->used > c->written) {
    xer.write(c->text + c->written, c->used - c->written);
    c->written = c->used;
  }
}

// Copies [begin, end) into the ring; the caller holds the lock.
void skyrend_log_write_raw_internal(const char* begin, const char* end) {
  if (begin >= end || debug_log().empty()) return;
  // First fills whatever room the chunks have, in list order, so new text goes on right after the
  // last bytes stored.
  for (log_chunk* c : debug_log()) {
    int room = kChunkBytes - c->used;
    if (room <= 0) continue;
    int n = static_cast<int>(std::min<std::ptrdiff_t>(room, end - begin));
    std::memcpy(c->text + c->used, begin, n);
    c->used += n;
    begin += n;
    if (begin == end) return;
  }
  // Every chunk is full, so the oldest (front) chunk is written out, emptied and moved to the back
  // to take the rest; a 100-byte line arriving with all four chunks full costs one 16 KB write and
  // leaves the new back chunk holding 100 bytes.
  while (begin < end) {
    log_chunk* c = debug_log().front();
    write_unwritten(c);
    c->used = c->written = 0;
    debug_log().splice(debug_log().end(), debug_log(), debug_log().begin());
    int n = static_cast<int>(std::min<std::ptrdiff_t>(kChunkBytes, end - begin));
    std::memcpy(c->text, begin, n);
    c->used = n;
    begin += n;
  }
  // The stream is flushed only after a wrap, the one case in which this call writes to xer.
  xer.flush();
}

void flush_locked() {
  for (log_chunk* c : debug_log()) write_unwritten(c);
  xer.flush();
}

}  // namespace

extern "C" void skyrend_log_start(void) {
  UTL_critical_section_create(&gDebugLogLock);
  std::list<log_chunk*> fresh;
  for (int i = 0; i < 4; ++i) {
    auto* c = static_cast<log_chunk*>(malloc_retry(sizeof(log_chunk)));
    c->used = c->written = 0;
    c->id = i;
    fresh.push_back(c);
  }
  // The chunks are built outside the lock and spliced in under it, so a writer sees either no
  // chunks or all four.
  UTL_critical_section_holder hold(&gDebugLogLock);
  debug_log().splice(debug_log().end(), fresh);
}

extern "C" void skyrend_log_write(int priority, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  skyrend_log_write_va(priority, tag, format, args);
  va_end(args);
}

extern "C" void skyrend_log_write_va(int priority, const char* tag, const char* format,
                                     va_list args) {
  priority = std::clamp(priority, 0, 3);
  if (!tag) tag = "";
  if (!format) format = "";

  UTL_critical_section_holder hold(&gDebugLogLock);
  if (debug_log().empty()) return;  // never started: the line is dropped

  float h, m, s;
  xtim_class::xtim_hrs_min_sec(xtim.elapsed, &h, &m, &s);
  int prefix =
      std::snprintf(buf, kLineBytes, "%d:%02d:%06.3f %s%s: ", static_cast<int>(h),
                    static_cast<int>(m), static_cast<double>(s), kPriorityText[priority], tag);
  // snprintf gives the length it would have written; clamping keeps buf + prefix inside buf, so a
  // 5000-byte tag leaves prefix at 4095 and one byte, the NUL, for the message.
  prefix = std::clamp(prefix, 0, kLineBytes - 1);

  va_list copy;
  // Formatting a copy leaves the caller's args unconsumed.
  va_copy(copy, args);
  int message = std::vsnprintf(buf + prefix, kLineBytes - prefix, format, copy);
  va_end(copy);
  if (message < 0) message = 0;

  // message is also the untruncated length: prefix 20 and message 5000 give len 4095, and the
  // newline then lands in buf[4095], the last byte, over the NUL, which the ring does not need.
  int len = std::min(prefix + message, kLineBytes - 1);
  if (len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
  skyrend_log_write_raw_internal(buf, buf + len);
}

extern "C" void skyrend_log_flush(void) {
  UTL_critical_section_holder hold(&gDebugLogLock);
  flush_locked();
}

extern "C" void skyrend_dump_log_to_disk(void) {
  skyrend_log_flush();
}

std::string skyrend_log_escape(std::string_view text) {
  static const char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 and up pass through unchanged so UTF-8 survives; a newline becomes "\x0a".
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string skyrend_log_url(std::string_view url) {
  return skyrend_log_escape(UTL_hide_credentials(url));
}

void skyrend_log_write_plain(std::string_view text) {
  UTL_critical_section_holder hold(&gDebugLogLock);
  xer.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void skyrend_log_printf_plain(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first try formats a copy, so args stay usable for the second try into a buffer of exactly
  // n + 1 bytes when 256 are too few.
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(args);
    skyrend_log_write_plain(std::string_view(small, n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  // Drops the NUL that vsnprintf needed room for.
  big.resize(n);
  skyrend_log_write_plain(big);
}

void skyrend_log_close_stream() {
  UTL_critical_section_holder hold(&gDebugLogLock);
  xer.flush();
  if (xer.is_open()) xer.close();
}

std::vector<skyrend_log_chunk_state> skyrend_log_chunk_states() {
  UTL_critical_section_holder hold(&gDebugLogLock);
  std::vector<skyrend_log_chunk_state> out;
  for (log_chunk* c : debug_log()) out.push_back({c->id, c->used, c->written});
  return out;
}

void skyrend_log_reset_for_tests() {
  UTL_critical_section_holder hold(&gDebugLogLock);
  // Sorting by id restores allocation order after wraps have rotated the list.
  debug_log().sort([](const log_chunk* a, const log_chunk* b) { return a->id < b->id; });
  for (log_chunk* c : debug_log()) c->used = c->written = 0;
}
