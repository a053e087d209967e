// The texture manager `tman`: the table of every texture of the program.
//
// Each texture has an integer id: fixed ids (below 1044) chosen by the
// program for well-known images, and dynamic ids from 1044 up for textures
// loaded by path (shared through a path map) or from memory (never shared).
// Callers load by id or path, bind by id, ask for sizes, and unload (fixed)
// or release (dynamic) them.
//
// Threads: one critical section guards the table and the path map and is
// held only while they are read or changed, never while loading or binding.
// In this program every load through tman runs on the main thread.
// Ready: `tman` is built before main; TEX_init runs once the GL context
// exists and before any texture is drawn.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/TEX/TEX_obj.h"

enum {
  manual_ref_black = 1,
  manual_ref_white = 2,
  manual_ref_blank_gray = 3,
  manual_ref_debug_spectrum = 4,
  manual_ref_aa_lines = 5,
  manual_ref_interface = 989,
  manual_ref_elements = 990,
  manual_ref_map = 1008,
  manual_ref_background = 1009,
  manual_ref_movie_capture = 1027,
  manual_ref_last_fixed = 1043,
  manual_ref_first_dynamic = 1044,
};

// 0, 1 or 2; 2 is start-up, the only value that shows progress text.
typedef int tex_load_time;

// String hash of the path map: h = 5h + c over the characters as signed bytes.
struct tman_path_hash {
  size_t operator()(const std::string& s) const {
    size_t h = 0;
    for (char c : s) h = 5 * h + static_cast<size_t>(static_cast<signed char>(c));
    return h;
  }
};

class tman_class {
 public:
  tman_class();
  ~tman_class();
  tman_class(const tman_class&) = delete;
  tman_class& operator=(const tman_class&) = delete;

  // The main entry: id 0 asks for a dynamic texture by path. Returns the
  // id (the new one for id 0), or 0 when the path is empty or the load
  // failed. A path beginning "scratch_array" loads from the scratch buffer.
  int load_texture(tex_fail_mode fail_mode, int id, int flags, tex_load_time load_time,
                   const std::string& path);
  // File texture into fixed slot `id`; an existing object keeps its flags
  // and layers and only takes the new path and fail mode. Returns id or 0.
  int load_texture_idx(tex_fail_mode fail_mode, int id, int flags, tex_load_time load_time,
                       const std::string& path, int layers);
  // Memory texture into fixed slot `id` (an existing object keeps its
  // flags). Returns id or 0. Id 3 also sets g_blank_gray.
  int load_texture_mem_idx(int id, int flags, unsigned char* pixels, int width, int height,
                           int layers, const std::string& name);
  // Dynamic file texture shared by path ("/.." folded): a known path is
  // retained and returned without reloading. Null for an empty path.
  TEX_obj* load_texture_obj(tex_fail_mode fail_mode, int flags, tex_load_time load_time,
                            const std::string& path, int layers);
  // A new dynamic memory texture, loaded before it is returned.
  TEX_obj* load_texture_mem_obj(int flags, unsigned char* pixels, int width, int height, int layers,
                                const std::string& name);

  void bind_ref(int id, int unit, int value);
  bool tex_loaded(int id);
  float tex_dx_tot(int id);
  float tex_dy_tot(int id);
  // The object in slot `id` (null when empty or out of range). The caller
  // must hold a reference or own the slot for the pointer to stay valid.
  TEX_obj* get(int id);

  // Deletes the object of a fixed slot and empties the slot.
  void unload_texture(int id);
  // Removes the object's path from the map (only when the map names this
  // object) and empties its slot. Called by TEX_obj::release_kill.
  void unregister_one_texture(TEX_obj* obj);
  // Drops the last reference of `obj` atomically with its unregistration:
  // true when the count went from 1 to 0 and the object is now out of the
  // table (the caller deletes it); false when the count was above 1 (it is
  // then decremented).
  bool release_under_lock(TEX_obj* obj);

  // Texture-level scale from reno.tex_level: 0..4 give 1/32..1/2, others 1.
  static float scale_rat();

  void got_scene_load_fail();
  void got_plane_load_fail();
  void got_instl_load_fail();

  // Start-up textures (blank grey, black, white, anti-aliased lines).
  // Main thread, once, after the GL context exists.
  void TEX_init();

  // Fields, in the record's order.
  std::vector<TEX_obj*> table;
  std::unordered_map<std::string, int, tman_path_hash> path_map;
  TEX_obj* cached_blank_gray;
  TEX_obj* cached_white;
  TEX_obj* cached_black;
  std::atomic<int> scene_load_fail;
  int scene_unused;
  std::atomic<int> plane_load_fail;
  int plane_unused;
  std::atomic<int> instl_load_fail;
  int instl_unused;
  int lock;

 private:
  int choose_dynamic_slot_locked();
};

extern tman_class tman;

// Folds "/.." components: a/b/../c becomes a/c; a leading "/.." stays.
std::string tman_fold_dotdot(const std::string& path);

// The shared scratch pixel buffer: start-up decodes the interface sheet into
// it and the blank-grey texture is made from it. TEX_init allocates
// kScratchBytes when the shell has not set it up. scratch_dx and scratch_dy
// give the size of the picture it holds, set by whoever filled it.
inline constexpr size_t kScratchBytes = 2048u * 2048u * 4u;
extern unsigned char* scratch_array;
extern size_t scratch_bytes;  // capacity of scratch_array
extern int scratch_dx, scratch_dy;

// The folder of the framework's bitmaps (black.png, white.png).
extern std::string bmp_path;

// The start-up screen's progress text (MACIBM_show_init), installed by the
// shell; null: no progress is shown.
extern void (*g_tex_show_init)(const std::string& text, float* fraction);
