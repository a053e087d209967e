/*
 * Holds the program's 41 built-in commands with their default keys, and the global registry built
 * from that table. The constructor copies each row's enum name, path, description and kind into
 * parallel vectors, so a command's id is its row index in every vector. Nothing shown fills the
 * name map, so a path lookup always ends in a linear scan of the paths. Prefix listing walks the
 * same paths to give the next level of the command tree, and the press, release and refresh entry
 * points are empty.
 */
#include "core/ui/cmnd.h"

// Key codes are the system's virtual key codes: 32 Space, 37 Left, 38 Up,
// 39 Right, 40 Down, 69 'E', 70 'F', 81 'Q', 82 'R', 176 '=', 177 '-', 183 ',',
// 185 '.'.
const cmnd_row_t default_commands[k_command_count] = {
    {"cmnd_nothing", "sim/none/none", "Do nothing at all!", 3, 0, 0},
    {"cmnd_scrshot", "sim/operation/screenshot", "Take a screenshot.", 2, 32, 1},
    {"cmnd_qtim", "sim/operation/video_record_toggle", "Toggle recording of video.", 2, 32, 4},
    {"cmnd_load_acf", "sim/operation/load_aircraft", "Load an airplane.", 2, 0, 0},
    {"cmnd_quit", "sim/operation/quit", "Quit the simulation.", 2, 0, 0},
    {"cmnd_gen_lft", "sim/general/left", "General command: left.", 3, 37, 0},
    {"cmnd_gen_rgt", "sim/general/right", "General command: right.", 3, 39, 0},
    {"cmnd_gen_up", "sim/general/up", "General command: up.", 3, 38, 0},
    {"cmnd_gen_dn", "sim/general/down", "General command: down.", 3, 40, 0},
    {"cmnd_gen_for", "sim/general/forward", "General command: forward.", 3, 185, 0},
    {"cmnd_gen_aft", "sim/general/backward", "General command: backward.", 3, 183, 0},
    {"cmnd_gen_zoom_in", "sim/general/zoom_in", "General command: zoom in.", 3, 176, 0},
    {"cmnd_gen_zoom_out", "sim/general/zoom_out", "General command: zoom out.", 3, 177, 0},
    {"cmnd_gen_fast_lft", "sim/general/left_fast", "General command: left fast.", 3, 37, 1},
    {"cmnd_gen_fast_rgt", "sim/general/right_fast", "General command: right fast.", 3, 39, 1},
    {"cmnd_gen_fast_up", "sim/general/up_fast", "General command: up fast.", 3, 38, 1},
    {"cmnd_gen_fast_dn", "sim/general/down_fast", "General command: down fast.", 3, 40, 1},
    {"cmnd_gen_fast_for", "sim/general/forward_fast", "General command: forward fast.", 3, 185, 1},
    {"cmnd_gen_fast_aft", "sim/general/backward_fast", "General command: backward fast.", 3, 183,
     1},
    {"cmnd_gen_fast_zoom_in", "sim/general/zoom_in_fast", "General command: zoom in fast.", 3, 176,
     1},
    {"cmnd_gen_fast_zoom_out", "sim/general/zoom_out_fast", "General command: zoom out fast.", 3,
     177, 1},
    {"cmnd_gen_slow_lft", "sim/general/left_slow", "General command: left slow.", 2, 37, 4},
    {"cmnd_gen_slow_rgt", "sim/general/right_slow", "General command: right slow.", 2, 39, 4},
    {"cmnd_gen_slow_up", "sim/general/up_slow", "General command: up slow.", 2, 38, 4},
    {"cmnd_gen_slow_dn", "sim/general/down_slow", "General command: down slow.", 2, 40, 4},
    {"cmnd_gen_slow_for", "sim/general/forward_slow", "General command: forward slow.", 2, 185, 4},
    {"cmnd_gen_slow_aft", "sim/general/backward_slow", "General command: backward slow.", 2, 183,
     4},
    {"cmnd_gen_slow_zoom_in", "sim/general/zoom_in_slow", "General command: zoom in slow.", 2, 176,
     4},
    {"cmnd_gen_slow_zoom_out", "sim/general/zoom_out_slow", "General command: zoom out slow.", 2,
     177, 4},
    {"cmnd_rot_up", "sim/general/rot_up", "General command: tilt up.", 3, 82, 0},
    {"cmnd_rot_dn", "sim/general/rot_down", "General command: tilt down.", 3, 70, 0},
    {"cmnd_rot_lft", "sim/general/rot_left", "General command: pan left.", 3, 81, 0},
    {"cmnd_rot_rgt", "sim/general/rot_right", "General command: pan right.", 3, 69, 0},
    {"cmnd_rot_fast_up", "sim/general/rot_up_fast", "General command: tilt up fast.", 3, 82, 1},
    {"cmnd_rot_fast_dn", "sim/general/rot_down_fast", "General command: tilt down fast.", 3, 70, 1},
    {"cmnd_rot_fast_lft", "sim/general/rot_left_fast", "General command: pan left fast.", 3, 81, 1},
    {"cmnd_rot_fast_rgt", "sim/general/rot_right_fast", "General command: pan right fast.", 3, 69,
     1},
    {"cmnd_rot_slow_up", "sim/general/rot_up_slow", "General command: tilt up slow.", 2, 82, 4},
    {"cmnd_rot_slow_dn", "sim/general/rot_down_slow", "General command: tilt down slow.", 2, 70, 4},
    {"cmnd_rot_slow_lft", "sim/general/rot_left_slow", "General command: pan left slow.", 2, 81, 4},
    {"cmnd_rot_slow_rgt", "sim/general/rot_right_slow", "General command: pan right slow.", 2, 69,
     4},
};

// Built before main; nothing registers into it later, so its order does not
// depend on other static initialisers.
cmnd_class cmnd;

// Every vector gets exactly one entry per row, in table order, so all of them stay the same length
// and are indexed by command id. Key and modifiers are not copied: they are read only from
// default_commands.
cmnd_class::cmnd_class() {
  for (const cmnd_row_t& row : default_commands) {
    m_enum_names.emplace_back(row.enum_name);
    m_paths.emplace_back(row.path);
    m_descriptions.emplace_back(row.description);
    m_kinds.push_back(row.kind);
    m_handlers.push_back(nullptr);
  }
}

// An unknown path yields 0, which is also the id of the do-nothing row "sim/none/none".
int cmnd_class::get_cmnd_by_name(const std::string& path) const {
  auto it = m_by_name.find(path);
  // The map would win over the scan for any path it holds, but it stays empty unless something
  // outside this file fills it.
  if (it != m_by_name.end()) return it->second;
  // With duplicate paths, the lowest id wins.
  for (size_t i = 0; i < m_paths.size(); ++i)
    if (m_paths[i] == path) return static_cast<int>(i);
  return 0;
}

// Example: with prefix "sim/", "sim/operation/screenshot" has its next '/' at index 13, so the
// part is substr(4, 10), which is "operation/". The whole list is "none/", "operation/",
// "general/", in first-seen order.
void cmnd_class::get_cmds_in_path(const std::string& prefix, std::vector<std::string>& out) const {
  out.clear();
  for (const std::string& path : m_paths) {
    // A path equal to the prefix is skipped, because nothing follows it. An empty prefix matches
    // every non-empty path.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    size_t slash = path.find('/', prefix.size());
    // Without a further '/', the rest of the path is a leaf name such as "left" for prefix
    // "sim/general/", with no trailing slash.
    std::string part = slash == std::string::npos
                           ? path.substr(prefix.size())
                           : path.substr(prefix.size(), slash + 1 - prefix.size());
    // Duplicates are found by a linear search of what is already listed, which keeps the
    // first-seen order without sorting.
    bool seen = false;
    for (const std::string& p : out)
      if (p == part) {
        seen = true;
        break;
      }
    if (!seen) out.push_back(part);
  }
}

// With no handlers installed, key events reach these entry points and stop here.
void cmnd_class::press_one(int) {}
void cmnd_class::release_one(int) {}
void cmnd_class::press_always(int) {}
void cmnd_class::refresh_all_HACK() {}
