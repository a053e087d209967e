// The texture manager (see tman.h).
#include "core/TEX/tman.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/reno.h"
#include "core/memory/memory.h"
#include "core/thread/UTL_threads.h"
#include "core/ui/alert.h"
#include "core/ui/xtim.h"

tman_class tman;

unsigned char* scratch_array = nullptr;
size_t scratch_bytes = 0;
int scratch_dx = 0, scratch_dy = 0;
std::string bmp_path = "RESOURCE:bitmaps/";
void (*g_tex_show_init)(const std::string& text, float* fraction) = nullptr;

namespace {

const char* const k_src_tman = "core/TEX/tman";
constexpr int k_line_load_time = 80;
constexpr int k_line_bad_id = 81;
constexpr int k_line_null_tex = 246;
constexpr int k_line_unload_dynamic = 506;

// Set when the manager is destroyed at exit; releases after that do not
// touch it. Only the exiting main thread writes it.
bool tman_is_dead = false;

// Formats one number with a printf format into a 64-byte buffer, cutting longer text. Integer ids
// are widened to double, so "%1.0f" with id 5 gives "5".
std::string value_text(const char* fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// True for any path starting with "scratch_array": "scratch_array-blank_gray" matches, while a
// 12-character string like "scratch_arra" fails the size test first.
bool is_scratch(const std::string& path) {
  return path.size() > 12 && path.compare(0, 13, "scratch_array") == 0;
}

// Ids for which load_texture shows no start-up progress text, alongside id 0.
bool quiet_id(int id) {
  return id == 0 || id == manual_ref_blank_gray || id == 964 || id == manual_ref_interface ||
         (id >= 992 && id <= 1007);
}

}  // namespace

// Each pass finds a "/..", removes it together with the component before it, and searches again
// from that slash, so nested ups fold. For example, "a/b/c/../../d" becomes "a/b/../d" and then
// "a/d". The loop stops when "/.." sits at the start or has no earlier slash, so "a/.." is left as
// it is.
std::string tman_fold_dotdot(const std::string& in) {
  std::string path = in;
  size_t pos = 1;
  for (;;) {
    const size_t up = path.find("/..", pos);
    if (up == std::string::npos || up == 0) break;
    const size_t slash = path.rfind('/', up - 1);
    if (slash == std::string::npos) break;
    path.erase(slash, up + 3 - slash);
    pos = slash;
    // Keeps the search from position 0, where a leading "/.." would stop the loop.
    if (pos == 0) pos = 1;
  }
  return path;
}

// The path map starts with 193 buckets. The critical section is created here and must exist before
// any table access.
tman_class::tman_class()
    : path_map(193),
      cached_blank_gray(nullptr),
      cached_white(nullptr),
      cached_black(nullptr),
      scene_load_fail(0),
      scene_unused(0),
      plane_load_fail(0),
      plane_unused(0),
      instl_load_fail(0),
      instl_unused(0),
      lock(0) {
  UTL_critical_section_create(&lock);
}

tman_class::~tman_class() {
  // The objects themselves are left alone: the process is ending.
  UTL_critical_section_destroy(&lock);
  // Tells unregister_one_texture and release_under_lock that the lock is gone, so they no longer
  // take it.
  tman_is_dead = true;
}

// Each level up doubles the ratio. Level 2 gives 1/8 and level 4 gives 1/2; any other value,
// negative ones included, gives 1.
float tman_class::scale_rat() {
  switch (reno.tex_level) {
    case 0:
      return 1.0f / 32.0f;
    case 1:
      return 1.0f / 16.0f;
    case 2:
      return 1.0f / 8.0f;
    case 3:
      return 1.0f / 4.0f;
    case 4:
      return 1.0f / 2.0f;
    default:
      return 1.0f;
  }
}

// The compare-exchange sets the flag only while it is 0, so repeated failures leave it at 1.
void tman_class::got_scene_load_fail() {
  int expected = 0;
  scene_load_fail.compare_exchange_strong(expected, 1);
}
void tman_class::got_plane_load_fail() {
  int expected = 0;
  plane_load_fail.compare_exchange_strong(expected, 1);
}
void tman_class::got_instl_load_fail() {
  int expected = 0;
  instl_load_fail.compare_exchange_strong(expected, 1);
}

int tman_class::load_texture(tex_fail_mode fail_mode, int id, int flags, tex_load_time load_time,
                             const std::string& path) {
  if (path.empty()) return 0;
  // Updated on every call, so progress text appears only when more than a second has passed since
  // the previous load, of any kind.
  static double last_t = 0.0;  // s; main thread (all loads through tman run there)
  const double now = xtim_class::microsecs() / 1e6;
  const double since = now - last_t;
  last_t = now;
  if (since > 1.0 && load_time == 2 && !is_scratch(path) && !quiet_id(id) && g_tex_show_init)
    g_tex_show_init("Loading bitmap " + path + ".", nullptr);
  if (load_time < 0 || load_time > 2)
    __MACIBM_alert(0, "Trying to create an invalid texture load_time!", path,
                   "value:", value_text("%1.0f", load_time), alert_fatal, k_src_tman,
                   k_line_load_time);
  if (id < 0 || id > manual_ref_last_fixed)
    __MACIBM_alert(0, "Trying to bind too low or high a manual_ref!", path,
                   "value:", value_text("%1.0f", id), alert_fatal, k_src_tman, k_line_bad_id);
  // A scratch path loads from scratch_array at the size scratch_dx by scratch_dy, which must be
  // set before the call.
  if (is_scratch(path))
    return load_texture_mem_idx(id, flags, scratch_array, scratch_dx, scratch_dy, 1, path);
  // A nonzero id goes to its fixed slot. With id 0 the object's new dynamic id is returned, or 0
  // when no object came back.
  if (id != 0) return load_texture_idx(fail_mode, id, flags, 2, path, 1);
  TEX_obj* obj = load_texture_obj(fail_mode, flags, 2, path, 1);
  return obj ? obj->id : 0;
}

int tman_class::load_texture_idx(tex_fail_mode fail_mode, int id, int flags, tex_load_time,
                                 const std::string& path, int layers) {
  if (path.empty() || id < 0) return 0;
  TEX_obj* obj;
  {
    UTL_critical_section_holder hold(&lock);
    // Grows the table with null slots. For example, id 5 on a 3-entry table makes 6 entries.
    if (table.size() < static_cast<size_t>(id) + 1)
      table.resize(static_cast<size_t>(id) + 1, nullptr);
    obj = table[id];
    if (obj) {
      obj->change_path(path, fail_mode);
    } else {
      obj = new TEX_obj(id, 0, path, layers, flags, fail_mode);
      table[id] = obj;
    }
  }
  // Loading runs after the lock is dropped. A reused object keeps its id and is reloaded with the
  // new path.
  return obj->load() ? id : 0;
}

int tman_class::load_texture_mem_idx(int id, int flags, unsigned char* pixels, int width,
                                     int height, int layers, const std::string& name) {
  if (id < 0) return 0;
  TEX_obj* obj;
  bool made = false;
  {
    UTL_critical_section_holder hold(&lock);
    if (table.size() < static_cast<size_t>(id) + 1)
      table.resize(static_cast<size_t>(id) + 1, nullptr);
    // Only records whether the slot is empty. The object is built later, so the lock is taken
    // twice when a new one is made.
    obj = table[id];
    if (!obj) {
      made = true;
    }
  }
  // The constructor may raise an alert; it runs outside the lock.
  if (made) {
    obj = new TEX_obj(id, 0, flags, pixels, width, height, layers, name);
    UTL_critical_section_holder hold(&lock);
    table[id] = obj;
  } else {
    obj->change_mem(pixels, width, height, layers, name);
  }
  const int ok = obj->load();
  // Set after every load of this id, whether or not the load succeeded.
  if (id == manual_ref_blank_gray) g_blank_gray = obj->gl_name.load();
  return ok ? id : 0;
}

// The lock must be held. Picks the first empty slot at or above the first dynamic id, or appends
// one. A table shorter than that id yields the first dynamic id and grows to one entry past it.
// With slots 1044..1049 all full in a 1050-entry table, the result is 1050 and the table grows to
// 1051.
int tman_class::choose_dynamic_slot_locked() {
  size_t slot = manual_ref_first_dynamic;
  if (table.size() > static_cast<size_t>(manual_ref_first_dynamic)) {
    slot = table.size();
    for (size_t i = manual_ref_first_dynamic; i < table.size(); ++i) {
      if (!table[i]) {
        slot = i;
        break;
      }
    }
  }
  if (table.size() < slot + 1) table.resize(slot + 1, nullptr);
  return static_cast<int>(slot);
}

TEX_obj* tman_class::load_texture_obj(tex_fail_mode fail_mode, int flags, tex_load_time,
                                      const std::string& path_in, int layers) {
  if (path_in.empty()) return nullptr;
  // Folding first lets "a/b/../c" and "a/c" share one entry.
  const std::string path = tman_fold_dotdot(path_in);
  TEX_obj* obj;
  {
    UTL_critical_section_holder hold(&lock);
    auto it = path_map.find(path);
    if (it != path_map.end()) {
      // The count cannot reach 0 while the lock is held: the last
      // release takes this lock to drop it (release_under_lock).
      TEX_obj* found = table[it->second];
      found->retain();
      return found;
    }
    const int slot = choose_dynamic_slot_locked();
    // The path is registered before loading, so a later call for it finds this object. The object
    // is returned even when its load fails.
    path_map[path] = slot;
    obj = new TEX_obj(slot, 0, path, layers, flags, fail_mode);
    table[slot] = obj;
  }
  obj->load();
  return obj;
}

// Never put in the path map, so every call makes a new, unshared object.
TEX_obj* tman_class::load_texture_mem_obj(int flags, unsigned char* pixels, int width, int height,
                                          int layers, const std::string& name) {
  // The constructor may raise an alert, so it runs before the lock.
  TEX_obj* obj = new TEX_obj(0, 0, flags, pixels, width, height, layers, name);
  {
    UTL_critical_section_holder hold(&lock);
    const int slot = choose_dynamic_slot_locked();
    // Built with id 0; the real slot is known only under the lock.
    obj->id = slot;
    table[slot] = obj;
  }
  obj->load();
  return obj;
}

TEX_obj* tman_class::get(int id) {
  UTL_critical_section_holder hold(&lock);
  return (id >= 0 && static_cast<size_t>(id) < table.size()) ? table[id] : nullptr;
}

void tman_class::bind_ref(int id, int unit, int value) {
  TEX_obj* obj = get(id);
  if (!obj)
    __MACIBM_alert(0, "Null texture - how?", "", value_text("ref=%6.0f", id), "", alert_fatal,
                   k_src_tman, k_line_null_tex);
  else
    obj->bind(unit, value);
}

bool tman_class::tex_loaded(int id) {
  TEX_obj* obj = get(id);
  // Only a loaded value of exactly 1 counts.
  return obj && obj->loaded.load() == 1;
}

float tman_class::tex_dx_tot(int id) {
  UTL_critical_section_holder hold(&lock);
  if (id < 0 || static_cast<size_t>(id) >= table.size() || !table[id]) return 0.0f;
  // Gives the uploaded width, or 0 for an empty or out-of-range slot.
  return static_cast<float>(table[id]->uploaded_width);
}

float tman_class::tex_dy_tot(int id) {
  UTL_critical_section_holder hold(&lock);
  if (id < 0 || static_cast<size_t>(id) >= table.size() || !table[id]) return 0.0f;
  return static_cast<float>(table[id]->uploaded_height);
}

void tman_class::unload_texture(int id) {
  // Dynamic ids are refused here; they are dropped through release_under_lock instead.
  if (id >= manual_ref_first_dynamic) {
    TEX_obj* obj = get(id);
    __MACIBM_alert(0, "Error: dynamic textures should be released, not unloaded.",
                   obj ? obj->name : "", value_text("%f", id), "", alert_fatal, k_src_tman,
                   k_line_unload_dynamic);
    return;
  }
  TEX_obj* obj = nullptr;
  {
    UTL_critical_section_holder hold(&lock);
    if (id >= 0 && static_cast<size_t>(id) < table.size()) obj = table[id];
    if (obj) {
      obj->nuke_all_refs();
      table[id] = nullptr;
      // Clears the cached pointers so none is left pointing at the object deleted below.
      if (cached_blank_gray == obj) cached_blank_gray = nullptr;
      if (cached_white == obj) cached_white = nullptr;
      if (cached_black == obj) cached_black = nullptr;
    }
  }
  // The delete happens after the lock is released; deleting null does nothing.
  delete obj;
}

namespace {

// Under the lock: erase the object's path only when the map names this very
// object, and empty its slot only when it holds it.
void unregister_locked(tman_class& t, TEX_obj* obj) {
  // A path that now maps to another object's id is left in place.
  auto it = t.path_map.find(obj->name);
  if (it != t.path_map.end() && it->second == obj->id) t.path_map.erase(it);
  if (obj->id >= 0 && static_cast<size_t>(obj->id) < t.table.size() && t.table[obj->id] == obj)
    t.table[obj->id] = nullptr;
}

}  // namespace

void tman_class::unregister_one_texture(TEX_obj* obj) {
  // After the manager is destroyed, the lock no longer exists, so nothing is removed.
  if (tman_is_dead) return;
  UTL_critical_section_holder hold(&lock);
  unregister_locked(*this, obj);
}

bool tman_class::release_under_lock(TEX_obj* obj) {
  for (;;) {
    // Above 1, the count is decremented by compare-exchange without the lock. A lost race rereads
    // the count.
    int n = obj->ref_count.load();
    if (n > 1) {
      if (obj->ref_count.compare_exchange_weak(n, n - 1)) return false;
      continue;
    }
    if (tman_is_dead) return obj->ref_count.fetch_sub(1) == 1;
    // At 1, the drop to 0 happens under the lock that load_texture_obj holds while it retains. A
    // lookup therefore never finds an object whose count already reached 0.
    UTL_critical_section_holder hold(&lock);
    n = 1;
    if (obj->ref_count.compare_exchange_strong(n, 0)) {
      unregister_locked(*this, obj);
      return true;
    }
    // Retained meanwhile (or already at 0): look again.
    if (n <= 0) return false;
  }
}

void tman_class::TEX_init() {
  TEX_obj::init_texes();
  if (!scratch_array) {
    // Allocated only when the shell has not already set up the buffer.
    scratch_array = static_cast<unsigned char*>(malloc_retry(kScratchBytes));
    scratch_bytes = kScratchBytes;
  }
  // The first 12 bytes and a 2 by 2 size form the picture that the scratch-named blank-grey load
  // reads next.
  memset(scratch_array, 0x82, 12);
  scratch_dx = 2;
  scratch_dy = 2;
  load_texture(tex_fail_silent, manual_ref_blank_gray, 0x401, 2, "scratch_array-blank_gray");
  load_texture(tex_fail_silent, manual_ref_black, 0x402, 2, bmp_path + "black.png");
  load_texture(tex_fail_silent, manual_ref_white, 0x402, 2, bmp_path + "white.png");
  // The caches are read after the loads; a slot that failed to fill is cached as null.
  cached_blank_gray = get(manual_ref_blank_gray);
  cached_white = get(manual_ref_white);
  cached_black = get(manual_ref_black);
  OGL_lines_setup_texture(manual_ref_aa_lines);
}
