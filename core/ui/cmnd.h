// The command registry: every named command with its path ("sim/general/left"),
// description, kind and default key. Built during static initialisation and
// read-only afterwards; in this program commands have no handlers, so the
// registry mainly answers path queries (command line, file browser) and gives
// the key bindings their default keys.
#pragma once

#include <map>
#include <string>
#include <vector>

typedef void (*cmnd_handler)(int phase, void* refcon);

// One row of the built-in command table; the row index is the command id.
struct cmnd_row_t {
  const char* enum_name;
  const char* path;
  const char* description;
  int kind;       // 2 or 3; stored, read by nothing
  int key;        // default virtual key code, 0 none
  int modifiers;  // default modifier flags: 1 Shift, 4 Control/Command
};

// The number of commands the program defines.
inline constexpr int k_command_count = 41;
extern const cmnd_row_t default_commands[k_command_count];

class cmnd_class {
 public:
  cmnd_class();

  // The command id of a path: the name map first, then the first command
  // whose path matches exactly; 0 when none does.
  int get_cmnd_by_name(const std::string& path) const;

  // Clears out, then for every command path (in id order) longer than the
  // prefix and beginning with it, appends the part after the prefix up to
  // and including the next "/" (to the end when none follows), unless an
  // equal part is already listed.
  void get_cmds_in_path(const std::string& prefix, std::vector<std::string>& out) const;

  // Key press, release, hold-through-a-frame and per-frame refresh entry
  // points; commands have no handlers in this program, so they do nothing.
  void press_one(int id);
  void release_one(int id);
  void press_always(int id);
  void refresh_all_HACK();

  const std::vector<std::string>& enum_names() const { return m_enum_names; }
  const std::vector<std::string>& paths() const { return m_paths; }
  const std::vector<std::string>& descriptions() const { return m_descriptions; }
  const std::vector<int>& kinds() const { return m_kinds; }

 private:
  std::vector<std::string> m_enum_names;
  std::vector<std::string> m_paths;
  std::vector<std::string> m_descriptions;
  std::vector<int> m_kinds;
  std::vector<cmnd_handler> m_handlers;  // all null in this program
  std::map<std::string, int> m_by_name;  // empty in this program, consulted first
};

extern cmnd_class cmnd;
