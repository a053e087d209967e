// Registries of named statistics and remote commands, and the dormant
// runtime services that sit beside them (profiler hook, message broadcaster,
// reflection-record printers).
//
// Any source file may declare a statistic or a command as a global object; it
// registers itself while the global objects are built, before main, in link
// order. Everything the constructors touch is constant-initialised, so that
// registration never depends on the order in which translation units are
// initialised.
//
// Ready: registration works from load time. The shell calls
// UTL_stat::init_stats, UTL_remote_cmd::init_remote_cmds and UTL_profiler_init,
// in that order, near the end of start-up.
// Threads: registration and initialisation happen on the main thread before
// any worker exists; nothing here takes a lock. A statistic's value may be
// read by its owner from any thread as a plain float.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>

typedef int UTL_stat_type;

// One named statistic or tunable. Never unregistered: lives until exit.
class UTL_stat;
// The spherical-harmonics tunables ("sh/sample_count", starting at 100,
// "sh/kill_below_horizon", "sh/debug"), read by the projection code. They
// live with the registry so that every program registers them, also one that
// never links the projection. Made before main; main thread.
extern UTL_stat g_sh_sample_count;
extern UTL_stat g_sh_kill_below;
extern UTL_stat g_sh_debug;

class UTL_stat {
 public:
  float value;         // own value, used when the statistic is not bound
  UTL_stat_type kind;  // grouping only
  UTL_stat* next;      // next statistic on the waiting list
  float* fptr;         // the float that holds the statistic (&value or an outside float)
  int* iptr;           // outside int, or null
  const char* name;    // slash-separated; not copied, must outlive the statistic

  // Keeps its own value, initially `init`.
  UTL_stat(const char* in_name, UTL_stat_type in_kind, float init);
  // Bound to an outside int.
  UTL_stat(int* bound, const char* in_name, UTL_stat_type in_kind);
  // Bound to an outside float.
  UTL_stat(float* bound, const char* in_name, UTL_stat_type in_kind);
  ~UTL_stat();

  UTL_stat(const UTL_stat&) = delete;
  UTL_stat& operator=(const UTL_stat&) = delete;

  // Files every waiting statistic into the registry by kind and marks the
  // registry ready; statistics made later go straight in. Main thread, once.
  static void init_stats();

  // Inspection (main thread): the registry, the waiting list's head and
  // whether init_stats has run.
  static const std::map<UTL_stat_type, std::set<UTL_stat*>>& registry();
  static UTL_stat* waiting_head();
  static bool is_initialized();

 private:
  void register_self();
};

typedef void (*UTL_remote_cmd_fn)();

// One named command that a tool could trigger. Nothing runs commands in this
// program; they are registered and numbered only.
class UTL_remote_cmd {
 public:
  UTL_remote_cmd* next;  // next (older) command in cmd_list
  UTL_remote_cmd_fn func;
  const char* name;  // menu-like title; not copied
  int id;            // 1 for the first command constructed, then 2, ...

  UTL_remote_cmd(const char* in_name, UTL_remote_cmd_fn in_func);
  ~UTL_remote_cmd();

  UTL_remote_cmd(const UTL_remote_cmd&) = delete;
  UTL_remote_cmd& operator=(const UTL_remote_cmd&) = delete;

  // Marks the command list initialised and walks it. Main thread, once,
  // right after UTL_stat::init_stats.
  static void init_remote_cmds();
  static bool is_initialized();

  static constinit UTL_remote_cmd* cmd_list;  // newest first; null at load
  static constinit int free_id;               // next id; 1 at load
};

// The framework's profiler hook: does nothing.
void UTL_profiler_init();

// Message broadcasting, reached only from the widget framework.
class UTL_listener {
 public:
  virtual ~UTL_listener() = default;
  virtual void ListenToMessage(long msg, long param) = 0;
};

class UTL_broadcaster {
 public:
  void AddListener(UTL_listener* l) { listeners.insert(l); }
  void RemoveListener(UTL_listener* l) { listeners.erase(l); }
  // Calls every listener, in pointer order, with the message and parameter.
  void BroadcastMessage(long msg, long param);

 protected:
  std::set<UTL_listener*> listeners;
};

// A message stored for later delivery to its own set of listeners.
class UTL_postcard {
 public:
  UTL_postcard(long in_msg, long in_param) : msg(in_msg), param(in_param) {}
  void AddListener(UTL_listener* l) { listeners.insert(l); }
  void send();

 private:
  long msg;
  long param;
  std::set<UTL_listener*> listeners;
};

// Reflection records: a run-time description of a plain record.
enum typeinfo_kind_t {
  type_int = 0,
  type_float = 1,
  type_string = 2,  // a std::string object
  type_struct = 3,  // an embedded record
  type_struct_ptr = 4,
  type_enum = 5  // an int holding one of the table's values
};

struct enuminfo_entry_t {
  const char* name;
  int value;
};

struct enuminfo_t {
  const char* name;
  int count;
  const enuminfo_entry_t* entries;
};

struct typeinfo_t;

struct fieldinfo_t {
  const char* name;
  int kind;                     // typeinfo_kind_t
  size_t offset;                // bytes from the record's start
  size_t size;                  // bytes of the whole field, all elements together
  int count;                    // array element count; 0 when not an array
  const typeinfo_t* sub;        // kinds 3 and 4
  const enuminfo_t* enum_info;  // kind 5
  int int_min;
  int int_max;
  float flt_min;
  float flt_max;
};

struct typeinfo_t {
  const char* name;
  size_t size;
  int num_fields;
  const fieldinfo_t* fields;
};

// Printers of a description and of one record described by it. The indent
// is `depth` spaces, at most 16. They print to `out` (standard output unless
// told otherwise). Nothing in the program calls them.
void dump_typeinfo_indent(const typeinfo_t* info, int depth, FILE* out = stdout);
void dump_data_indent(const typeinfo_t* info, const void* data, int depth, FILE* out = stdout);
