/*
 * Keeps named statistics and remote commands that register themselves from global constructors,
 * before main. A statistic made before init_stats is pushed on the s_waiting list; init_stats
 * files that list into a map of sets keyed by kind and sets a flag, after which new statistics go
 * straight into the map. Commands form their own newest-first list with ids in construction order.
 * Beside them sit the broadcaster's delivery loops, two recursive printers of typeinfo_t
 * descriptions and records, and the statistics this file defines.
 */
#include "core/utils/registry.h"

#include <string>
#include <sys/types.h>

// Load-time state. Constant-initialised: global objects of other translation
// units register through these before any dynamic initialiser of this file
// could have run. Main thread only.
static constinit UTL_stat* s_waiting = nullptr;  // newest first; never emptied
// Zero until init_stats; register_self reads it to choose between the waiting list and the
// registry.
static constinit int s_stat_initialized = 0;
// Set by init_remote_cmds and only reported back by is_initialized.
static constinit int s_cmds_inited = 0;

constinit UTL_remote_cmd* UTL_remote_cmd::cmd_list = nullptr;
constinit int UTL_remote_cmd::free_id = 1;

// The registry proper is built on first use, which is never before init_stats
// or a statistic made after it, so its construction order does not matter.
static std::map<UTL_stat_type, std::set<UTL_stat*>>& all_stats() {
  // A function-local static is built on its first call, so no caller can reach it before it
  // exists.
  static std::map<UTL_stat_type, std::set<UTL_stat*>> s_all;
  return s_all;
}

UTL_stat::UTL_stat(const char* in_name, UTL_stat_type in_kind, float init)
    : value(init), kind(in_kind), next(nullptr), fptr(&value), iptr(nullptr), name(in_name) {
  // Every constructor ends in register_self, so a statistic is filed by the time its constructor
  // returns.
  register_self();
}

UTL_stat::UTL_stat(int* bound, const char* in_name, UTL_stat_type in_kind)
    : value(0.0f), kind(in_kind), next(nullptr), fptr(nullptr), iptr(bound), name(in_name) {
  register_self();
}

UTL_stat::UTL_stat(float* bound, const char* in_name, UTL_stat_type in_kind)
    : value(0.0f), kind(in_kind), next(nullptr), fptr(bound), iptr(nullptr), name(in_name) {
  register_self();
}

UTL_stat::~UTL_stat() {}

void UTL_stat::register_self() {
  if (s_stat_initialized) {
    all_stats()[kind].insert(this);
  } else {
    // Pushed on the front: after statistics A then B are made, the list reads B, A.
    next = s_waiting;
    s_waiting = this;
  }
}

void UTL_stat::init_stats() {
  // The list is walked but not cleared, so waiting_head still reaches these statistics afterwards;
  // a set ignores a pointer it already holds, so a second call adds nothing twice. Within one kind
  // the set orders statistics by address, not by construction.
  for (UTL_stat* s = s_waiting; s; s = s->next) all_stats()[s->kind].insert(s);
  s_stat_initialized = 1;
}

const std::map<UTL_stat_type, std::set<UTL_stat*>>& UTL_stat::registry() {
  return all_stats();
}
UTL_stat* UTL_stat::waiting_head() {
  return s_waiting;
}
bool UTL_stat::is_initialized() {
  return s_stat_initialized != 0;
}

UTL_remote_cmd::UTL_remote_cmd(const char* in_name, UTL_remote_cmd_fn in_func)
    : next(cmd_list), func(in_func), name(in_name), id(free_id++) {
  cmd_list = this;
}

UTL_remote_cmd::~UTL_remote_cmd() {}

void UTL_remote_cmd::init_remote_cmds() {
  s_cmds_inited = 1;
  // The list is walked so that a tool hooked in here could see every
  // command; this program offers them to nothing.
  for (UTL_remote_cmd* c = cmd_list; c; c = c->next) {
  }
}

bool UTL_remote_cmd::is_initialized() {
  return s_cmds_inited != 0;
}

void UTL_profiler_init() {}

void UTL_broadcaster::BroadcastMessage(long msg, long param) {
  // Copy first: a listener may remove itself while it is told.
  std::set<UTL_listener*> now = listeners;
  // Only the copy is walked, so a listener added during the broadcast is not called this time.
  for (UTL_listener* l : now) l->ListenToMessage(msg, param);
}

void UTL_postcard::send() {
  std::set<UTL_listener*> now = listeners;
  // The listeners are kept after sending, so the same postcard can be sent again to the same set.
  for (UTL_listener* l : now) l->ListenToMessage(msg, param);
}

// ---- reflection-record printers ----------------------------------------

namespace {

std::string indent_of(int depth) {
  // Clamped to 0..16 spaces, so a negative or very deep depth still prints.
  if (depth < 0) depth = 0;
  if (depth > 16) depth = 16;
  return std::string(static_cast<size_t>(depth), ' ');
}

std::string array_suffix(const fieldinfo_t& f) {
  // A count of 0 marks a plain field and adds nothing; a count of 3 adds "[3]".
  if (f.count == 0) return std::string();
  return "[" + std::to_string(f.count) + "]";
}

}  // namespace

void dump_typeinfo_indent(const typeinfo_t* info, int depth, FILE* out) {
  if (!info) return;
  const std::string ind = indent_of(depth);
  const std::string find = indent_of(depth + 2);
  // Sizes and offsets are cast to ssize_t to match the %zd conversion.
  fprintf(out, "%sstruct %s { // sizeof(%s) == %zd\n", ind.c_str(), info->name, info->name,
          static_cast<ssize_t>(info->size));
  for (int i = 0; i < info->num_fields; ++i) {
    const fieldinfo_t& f = info->fields[i];
    const std::string arr = array_suffix(f);
    const ssize_t off = static_cast<ssize_t>(f.offset);
    switch (f.kind) {
      case type_int:
        fprintf(out, "%sxint %s%s; // offset: %zd\n", find.c_str(), f.name, arr.c_str(), off);
        break;
      case type_float:
        fprintf(out, "%sxflt %s%s; // offset: %zd\n", find.c_str(), f.name, arr.c_str(), off);
        break;
      case type_string:
        fprintf(out, "%sstring %s%s; // offset: %zd\n", find.c_str(), f.name, arr.c_str(), off);
        break;
      case type_struct:
        // The nested record prints as its own block two spaces deeper; its closing brace has no
        // newline, so the next line puts the field name after it, as "} name // offset: 8".
        dump_typeinfo_indent(f.sub, depth + 2, out);
        fprintf(out, " %s%s // offset: %zd\n", f.name, arr.c_str(), off);
        break;
      case type_struct_ptr:
        dump_typeinfo_indent(f.sub, depth + 2, out);
        fprintf(out, " * %s%s // offset: %zd\n", f.name, arr.c_str(), off);
        break;
      case type_enum:
        fprintf(out, "%s%s %s%s; // offset: %zd, size = %zd\n", find.c_str(),
                f.enum_info ? f.enum_info->name : "", f.name, arr.c_str(), off,
                static_cast<ssize_t>(f.size));
        break;
      // Kinds outside 0..5 print nothing for the field.
      default:
        break;
    }
  }
  // No newline after the brace, so a nested call's caller can append the field name on the same
  // line.
  fprintf(out, "%s}", ind.c_str());
}

void dump_data_indent(const typeinfo_t* info, const void* data, int depth, FILE* out) {
  if (!info || !data) return;
  const std::string ind = indent_of(depth);
  const std::string find = indent_of(depth + 2);
  const unsigned char* base = static_cast<const unsigned char*>(data);
  fprintf(out, "%sstruct %s { // sizeof(%s) == %zd\n", ind.c_str(), info->name, info->name,
          static_cast<ssize_t>(info->size));
  for (int i = 0; i < info->num_fields; ++i) {
    const fieldinfo_t& f = info->fields[i];
    // An array field prints each element on its own line, a plain field (count 0) once. Example: a
    // 12-byte int field with count 3 at offset 8 prints name[0], name[1] and name[2] at offsets 8,
    // 12 and 16.
    const int elements = f.count > 0 ? f.count : 1;
    const size_t stride = f.count > 0 ? f.size / static_cast<size_t>(f.count) : f.size;
    for (int e = 0; e < elements; ++e) {
      const size_t offset = f.offset + static_cast<size_t>(e) * stride;
      const ssize_t off = static_cast<ssize_t>(offset);
      const unsigned char* addr = base + offset;
      std::string fname = f.name;
      if (f.count > 0) fname += "[" + std::to_string(e) + "]";
      switch (f.kind) {
        case type_int:
          fprintf(out, "%sxint %s = %d; // offset: %zd\n", find.c_str(), fname.c_str(),
                  *reinterpret_cast<const int*>(addr), off);
          break;
        case type_float:
          fprintf(out, "%sxflt %s = %f; // offset: %zd\n", find.c_str(), fname.c_str(),
                  static_cast<double>(*reinterpret_cast<const float*>(addr)), off);
          break;
        case type_string:
          fprintf(out, "%sstring %s = \"%s\"; // offset: %zd\n", find.c_str(), fname.c_str(),
                  reinterpret_cast<const std::string*>(addr)->c_str(), off);
          break;
        case type_struct:
          dump_data_indent(f.sub, addr, depth + 2, out);
          fprintf(out, " %s // offset: %zd\n", fname.c_str(), off);
          break;
        case type_struct_ptr: {
          // The field holds a pointer; the record printed is the one it points to, or the word
          // "null" when it is null.
          const void* target = *reinterpret_cast<const void* const*>(addr);
          if (target)
            dump_data_indent(f.sub, target, depth + 2, out);
          else
            fprintf(out, "%snull", find.c_str());
          fprintf(out, " * %s // offset: %zd\n", fname.c_str(), off);
          break;
        }
        case type_enum: {
          const int v = *reinterpret_cast<const int*>(addr);
          fprintf(out, "%s%s %s = ", find.c_str(), f.enum_info ? f.enum_info->name : "",
                  fname.c_str());
          if (f.enum_info) {
            // The first entry with a matching value is printed, as "name (2)"; with no match or no
            // table, nothing follows "=" before the offset comment.
            for (int k = 0; k < f.enum_info->count; ++k) {
              if (f.enum_info->entries[k].value == v) {
                fprintf(out, "%s (%d)", f.enum_info->entries[k].name, v);
                break;
              }
            }
          }
          fprintf(out, " // offset: %zd\n", off);
          break;
        }
        default:
          break;
      }
    }
  }
  fprintf(out, "%s}", ind.c_str());
}

// Kind 5, starting at 100; built with the other global statistics, it waits on the list until
// init_stats runs.
UTL_stat g_sh_sample_count("sh/sample_count", 5, 100.0f);
UTL_stat g_sh_kill_below("sh/kill_below_horizon", 5, 0.0f);
UTL_stat g_sh_debug("sh/debug", 5, 0.0f);

// The statistics of services that this program keeps dormant (display
// lists, frame-buffer flushes, the vertex stream's buffer mapping, memory and
// worker timing). Nothing here updates or reads them; they are registered so
// that the registry holds the system's whole set. This file is part of every
// program that has a statistic at all, so they are never left out at link
// time. Made before main, main thread.
namespace {

// Each brace triple calls the (name, kind, init) constructor, so every element registers itself
// like a single global; the kinds used are 0, 2, 4 and 5, each starting at 0.
UTL_stat s_dormant_stats[] = {
    {"memory/chunky_buffers", 0, 0.0f}, {"xdl/num_xdl", 0, 0.0f},
    {"xdl/num_xdl_group", 0, 0.0f},     {"xdl/num_xdl_group_map", 0, 0.0f},
    {"fbo/flush_per_frame", 2, 0.0f},   {"xdl/num_xdl_draw", 2, 0.0f},
    {"xdl/num_xdl_vert", 2, 0.0f},      {"xdl/num_xdl_inst", 2, 0.0f},
    {"xdl/geo_bytes_vram", 4, 0.0f},    {"xdl/geo_bytes_agp", 4, 0.0f},
    {"xdl/geo_bytes_sys", 4, 0.0f},     {"xdl/idx_bytes_vram", 4, 0.0f},
    {"xdl/idx_bytes_agp", 4, 0.0f},     {"xdl/idx_bytes_sys", 4, 0.0f},
    {"time/thread_sync_wait", 4, 0.0f}, {"perf/kill_counters", 5, 0.0f},
    {"vbo_stream/use_mbr", 5, 0.0f},    {"xdl/always_use_vram", 5, 0.0f},
    {"time/wait_workers", 5, 0.0f},
};

}  // namespace
