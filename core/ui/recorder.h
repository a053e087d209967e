// The interaction recorder: records timestamped input from any number of
// sources and replays a recording read from a text file, each source its own
// interactions at the recorded pace.
//
// Dormant in this program: the window delegates register as sources and ask
// whether a recording or playback is in progress, and the pre-event hook calls
// per_frame() every frame, but nothing starts a recording or loads a file, so
// nothing is recorded or replayed.
//
// File format (read only; nothing writes one): one interaction per line,
//   <source> <time> <type> <count> <label>( <arg> <arg> ... )
// with "#" comment lines; see read_interactions_from_file.
//
// Main thread only. Times come from the application clock (`xtim.elapsed`).
#pragma once

#include <list>
#include <ostream>
#include <string>
#include <vector>

class io_file;

// Names a source (a subsystem). The window delegate is 3.
typedef int recording_source_t;

constexpr recording_source_t k_recording_source_window = 3;

struct interaction {
  float time = 0.0f;  // s; recorded: since the recording began; scheduled: clock time to replay
  int type = 0;       // kind of event, defined by the source
  std::vector<float> args;        // the event's arguments, defined by the source
  recording_source_t source = 0;  // the source that recorded it and will replay it
};

// Base of every source. The constructor registers the object with the
// recorder and the destructor takes it off again, so a console's window
// delegate that goes away with its window is never called afterwards.
class interaction_recording_source {
 public:
  explicit interaction_recording_source(recording_source_t id);
  virtual ~interaction_recording_source();
  interaction_recording_source(const interaction_recording_source&) = delete;
  interaction_recording_source& operator=(const interaction_recording_source&) = delete;

  // Takes over this source's interactions, sorted by time (clock times).
  virtual void start_playback(std::list<interaction> interactions) = 0;
  virtual void stop_playback() = 0;
  // Called every frame while a playback runs.
  virtual void playback_per_frame() = 0;

  // Forwards to the recorder with this source's id.
  void record_interaction(int type, const std::vector<float>& args);

  recording_source_t source_id;
};

class interaction_recorder {
 public:
  // The one recorder, made on first use.
  static interaction_recorder& instance();

  bool recording_in_progress() const { return record_start_time > -1.0f; }
  bool playback_in_progress() const;

  void register_recording_source(interaction_recording_source* src);
  void unregister_recording_source(interaction_recording_source* src);
  // Appends {now - record_start_time, type, args, src's id}. Callers ask
  // recording_in_progress() first.
  void record_interaction(const interaction_recording_source* src, int type,
                          const std::vector<float>& args);
  // Empties `out`, then appends a copy of every interaction of source `id`,
  // in time order (equal times keep their stored order).
  void get_interactions_for_subsystem(recording_source_t id, std::list<interaction>& out) const;
  static bool compare_interactions_by_time(const interaction& a, const interaction& b) {
    return a.time < b.time;
  }

  // Every frame: counts down a scheduled playback, then drives the sources
  // while the clock has not passed the last interaction.
  void per_frame();
  // Hands every source its interactions, one second from now.
  void begin_scheduled_playback();
  // Reads a recording from `file` (and closes it) and schedules its playback
  // five frames from now.
  virtual void load_start_state_from_file(io_file& file);
  // Appends one interaction per data line from the file's read position to
  // its end.
  void read_interactions_from_file(io_file& file, std::vector<interaction>& out);

  virtual void write_start_state(std::ostream& out) = 0;
  virtual bool consume_start_state_line_in_playback_file(io_file& file) = 0;
  virtual void set_start_state() const = 0;
  virtual void playback_finished() {}

  std::vector<interaction_recording_source*> sources;  // in registration order
  float record_start_time = -1.0f;        // clock time recording began; -1 not recording
  std::string name;                       // nothing sets or reads it
  std::vector<interaction> interactions;  // recorded, or read and not yet handed out
  bool playback_scheduled = false;        // loaded, waiting for the countdown
  float playback_countdown = 0.0f;        // frames left before the playback begins
  float last_playback_time = -1.0f;       // clock time of the last interaction; -1 none

  static interaction_recorder* s_instance;

 protected:
  interaction_recorder() = default;
  ~interaction_recorder() = default;  // the instance is never destroyed
};

// The recorder of this program: it has no start state of its own.
class interaction_recorder_nonsim : public interaction_recorder {
 public:
  void write_start_state(std::ostream&) override {}
  bool consume_start_state_line_in_playback_file(io_file&) override { return false; }
  void set_start_state() const override {}
};
