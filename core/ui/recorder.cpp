#include "core/ui/recorder.h"

#include <algorithm>
#include <cstdio>

#include "core/files/xmap.h"
#include "core/ui/xtim.h"

namespace {

// A recording names its argument count; more than this many arguments is
// not an event any source records, so a larger count is cut to it rather
// than allocated.
constexpr int k_max_args = 64;

float now() {
  return xtim.elapsed.load(std::memory_order_relaxed);
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == 0;
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the fields of one line, [p, end): every field skips the blanks
// before it; a field missing because the line has ended reads as 0.
class line_reader {
 public:
  line_reader(const char* p, const char* end) : p_(p), end_(end) {}

  int read_int() { return static_cast<int>(read_number(false)); }
  float read_float() { return static_cast<float>(read_number(true)); }

  // The label: everything up to the first "(" or the line's end; the "("
  // itself is passed over too.
  void skip_label() {
    skip_blanks();
    while (p_ < end_ && *p_ != '(') ++p_;
    if (p_ < end_) ++p_;
  }

 private:
  void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  // Digits with an optional sign (a "-" makes the value negative and a "+"
  // positive again wherever they stand in the number) and, for decimals, one
  // "." that starts the fraction. The number ends at the first other
  // character; the rest of its token (a closing parenthesis, say) is passed
  // over, so it never becomes part of the value.
  double read_number(bool decimal) {
    skip_blanks();
    bool negative = false;
    bool in_fraction = false;
    double value = 0.0;
    double scale = 1.0;
    for (; p_ < end_; ++p_) {
      const char c = *p_;
      if (c == '-') {
        negative = true;
      } else if (c == '+') {
        negative = false;
      } else if (decimal && c == '.' && !in_fraction) {
        in_fraction = true;
      } else if (c >= '0' && c <= '9') {
        value = value * 10.0 + (c - '0');
        if (in_fraction) scale *= 10.0;
      } else {
        break;
      }
    }
    while (p_ < end_ && !is_blank(*p_)) ++p_;
    const double v = value / scale;
    return negative ? -v : v;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

interaction_recorder* interaction_recorder::s_instance = nullptr;

interaction_recording_source::interaction_recording_source(recording_source_t id) : source_id(id) {
  interaction_recorder::instance().register_recording_source(this);
}

interaction_recording_source::~interaction_recording_source() {
  interaction_recorder::instance().unregister_recording_source(this);
}

void interaction_recording_source::record_interaction(int type, const std::vector<float>& args) {
  interaction_recorder::instance().record_interaction(this, type, args);
}

interaction_recorder& interaction_recorder::instance() {
  if (!s_instance) s_instance = new interaction_recorder_nonsim;
  return *s_instance;
}

bool interaction_recorder::playback_in_progress() const {
  if (last_playback_time >= now()) return true;
  return playback_scheduled;
}

void interaction_recorder::register_recording_source(interaction_recording_source* src) {
  sources.push_back(src);
}

void interaction_recorder::unregister_recording_source(interaction_recording_source* src) {
  sources.erase(std::remove(sources.begin(), sources.end(), src), sources.end());
}

void interaction_recorder::record_interaction(const interaction_recording_source* src, int type,
                                              const std::vector<float>& args) {
  interactions.push_back(interaction{now() - record_start_time, type, args, src->source_id});
}

void interaction_recorder::get_interactions_for_subsystem(recording_source_t id,
                                                          std::list<interaction>& out) const {
  out.clear();
  for (const interaction& i : interactions)
    if (i.source == id) out.push_back(i);
  out.sort(compare_interactions_by_time);  // std::list::sort is stable
}

void interaction_recorder::per_frame() {
  if (playback_scheduled) {
    playback_countdown -= 1.0f;
    if (playback_countdown == 0.0f) begin_scheduled_playback();
    return;
  }
  if (last_playback_time >= now()) {
    for (interaction_recording_source* src : sources) src->playback_per_frame();
  } else if (last_playback_time != -1.0f) {
    last_playback_time = -1.0f;
  }
}

void interaction_recorder::begin_scheduled_playback() {
  playback_scheduled = false;
  const float base = now() + 1.0f;
  for (interaction& i : interactions) {
    i.time += base;
    last_playback_time = std::max(last_playback_time, i.time);
  }
  std::printf("Current time: %f\nLast playback time: %f\n", static_cast<double>(now()),
              static_cast<double>(last_playback_time));
  for (interaction_recording_source* src : sources) {
    std::list<interaction> mine;
    get_interactions_for_subsystem(src->source_id, mine);
    std::printf("Sending %lu interactions to subsystem %d\n",
                static_cast<unsigned long>(mine.size()), src->source_id);
    src->start_playback(mine);
  }
  interactions.clear();
}

void interaction_recorder::load_start_state_from_file(io_file& file) {
  interactions.clear();
  last_playback_time = -1.0f;
  read_interactions_from_file(file, interactions);
  std::printf("Read in %lu interactions\n", static_cast<unsigned long>(interactions.size()));
  file.xmap_io_close();
  set_start_state();
  playback_scheduled = true;
  playback_countdown = 5.0f;
}

void interaction_recorder::read_interactions_from_file(io_file& file,
                                                       std::vector<interaction>& out) {
  const char* p = reinterpret_cast<const char*>(file.cursor);
  const char* const end = reinterpret_cast<const char*>(file.end);
  while (p && p < end) {
    const char* line_end = p;
    while (line_end < end && !is_line_end(*line_end)) ++line_end;

    const char* first = p;
    while (first < line_end && is_blank(*first)) ++first;
    const bool comment = first < line_end && *first == '#';
    if (!comment) {
      file.cursor = reinterpret_cast<const unsigned char*>(first);
      if (!consume_start_state_line_in_playback_file(file)) {
        line_reader r(first, line_end);
        interaction i;
        i.source = r.read_int();
        i.time = r.read_float();
        i.type = r.read_int();
        const int count = std::min(r.read_int(), k_max_args);
        r.skip_label();
        for (int n = 0; n < count; ++n) i.args.push_back(r.read_float());
        out.push_back(std::move(i));
      }
    }
    p = line_end;
    while (p < end && is_line_end(*p)) ++p;
  }
  if (p) file.cursor = file.end;
}
