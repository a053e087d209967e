// GLSL programs built at run time from the application's resource files, and
// families of variants of one source chosen by small integer conditions.
//
//   OGL_shader              one linked program from a vertex, an optional
//                           geometry and a fragment file ("RESOURCE:" names).
//                           Each stage gets a version header chosen from the
//                           driver's capabilities, the capability #define
//                           block shared by all shaders, and the shader's own
//                           prefix, in front of its source with #include
//                           lines expanded.
//   OGL_shader_conditional  a family of OGL_shader built from the same files;
//                           a variant is named by a 64-bit id packing one
//                           value per condition, gets "#define NAME value"
//                           lines as its prefix, and is compiled the first
//                           time it is bound.
//
// A source file holds every stage; it tells them apart with the VSHADER,
// GSHADER and FSHADER macros of the stage header.
//
// Failure: a source file that cannot be read ends the program through the
// error alert; a stage that fails to compile or a program that fails to link
// writes its info log to the log and raises the alert (an error at the first
// build, a warning on a developer's reload, after which the build is tried
// again a bounded number of times).
//
// Threads: only the thread whose GL context is current (the main thread).
// The class-wide state (current shader, the set of live shaders) and the
// variant maps are unlocked.
// Ready: after the capability probe and with the window's context current.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/OGL/OGL_extensions.h"

struct uni_desc_entry_t;
struct uni_desc_for_shader_t;

// One condition of a family; tables end with a null name.
struct OGL_conditional_t {
  const char* name;  // the macro the source tests, e.g. "FOG"
  int count;         // values 0 .. count-1
};

// One uniform block; tables end with a null name.
struct OGL_buniform_t {
  const char* name;
  int binding;                          // uniform-buffer binding point
  const uni_desc_entry_t* description;  // the block's member table
};

// The twelve standard vertex attributes; a name's index is its location.
// Null-terminated.
extern const char* const k_std_attr_names[13];

class OGL_shader {
 public:
  // The last value sent to one uniform. kind 0: nothing cached; 1: one
  // integer (kept as a float in v[0]); 6: two floats.
  struct uniform_cache_t {
    int kind;
    float v[4];
  };

  // File names without "RESOURCE:"; an empty geometry name means no
  // geometry stage. `prefix` may be null. Returns with the program linked
  // (or the program has ended through the alert).
  OGL_shader(const std::string& vertex_file, const std::string& geometry_file,
             const std::string& fragment_file, const char* prefix,
             const std::vector<std::string>& uniforms, const std::vector<OGL_buniform_t>& blocks,
             const std::vector<std::string>& attributes);
  // Must not be the current shader.
  ~OGL_shader();
  OGL_shader(const OGL_shader&) = delete;
  OGL_shader& operator=(const OGL_shader&) = delete;

  // Recompiles every stage and relinks. `is_reload` 0 at the first build
  // (failure ends the program), 1 for a developer's reload (failure warns
  // and tries again). The program name stays the same.
  void reload(int is_reload);

  // When a shader is current, binds program 0 and forgets it.
  static void unbind_shaders();

  // Uniform setters through the cache: a GL call only when the value
  // differs from the one last sent. `index` is into the uniform names.
  void set_uniform_1i(int index, int value) {
    const int loc = uniform_locations[(size_t)index];
    if (loc == -1) return;
    uniform_cache_t& c = uniform_cache[(size_t)index];
    if (c.kind == 1 && c.v[0] == (float)value) return;
    glExt.glUniform1i(loc, value);
    c.kind = 1;
    c.v[0] = (float)value;
  }
  void set_uniform_2f(int index, float a, float b) {
    const int loc = uniform_locations[(size_t)index];
    if (loc == -1) return;
    uniform_cache_t& c = uniform_cache[(size_t)index];
    if (c.kind == 6 && c.v[0] == a && c.v[1] == b) return;
    glExt.glUniform2f(loc, a, b);
    c.kind = 6;
    c.v[0] = a;
    c.v[1] = b;
  }

  // The texts that reload sends in front of each stage's source (exposed
  // for inspection).
  std::string common_prefix() const;
  static std::string stage_header(unsigned int stage_type);

  unsigned int program;
  unsigned int vertex_obj, geometry_obj, fragment_obj;
  std::string vertex_path, geometry_path, fragment_path;
  std::string prefix;
  std::vector<std::string> uniform_names;
  std::vector<std::string> attribute_names;
  std::vector<int> uniform_locations;
  std::vector<int> attribute_locations;
  std::vector<uniform_cache_t> uniform_cache;
  std::vector<OGL_buniform_t> uniform_blocks;
  std::vector<uint64_t> block_stamps;
  std::vector<uni_desc_for_shader_t*> block_descs;  // owned, released with free
  int linked;                                       // 1 after a successful build

  static OGL_shader* current_shader;
  static std::set<OGL_shader*> shaders;

 private:
  // One build attempt; true when every stage compiled and the program
  // linked.
  bool build_once(const std::string& common);
};

// Thomas Wang's 64-to-32-bit integer hash, for the variant map.
struct OGL_variant_hash {
  size_t operator()(uint64_t key) const {
    key = (~key) + (key << 18);
    key = key ^ (key >> 31);
    key = key * 21;
    key = key ^ (key >> 11);
    key = key + (key << 6);
    key = key ^ (key >> 22);
    return (size_t)(uint32_t)key;
  }
};

class OGL_shader_conditional {
 public:
  // Names may be null (no such stage / no list). Builds no variant.
  OGL_shader_conditional(const char* vertex_file, const char* geometry_file,
                         const char* fragment_file, const char* const* uniforms,
                         const OGL_buniform_t* blocks, const char* const* attributes,
                         const OGL_conditional_t* conditions, const char* prefix);
  ~OGL_shader_conditional();
  OGL_shader_conditional(const OGL_shader_conditional&) = delete;
  OGL_shader_conditional& operator=(const OGL_shader_conditional&) = delete;

  // The id of one value per condition, first condition least significant.
  uint64_t id_from_flags(const int* flags) const;
  // The values of an id, in condition order.
  std::vector<int> flags_from_id(uint64_t id) const;
  // The prefix that variant `id` is built with.
  std::string variant_prefix(uint64_t id) const;

  // Makes variant `id` current (building it first when needed); no GL call
  // when it already is.
  void bind(uint64_t id);
  void build(uint64_t id);
  // The variant stored for `id`; inserts an empty entry and returns null
  // when there is none.
  OGL_shader* cache_from_id(uint64_t id);
  // Location of uniform `index` in variant `id` (which must exist); an
  // index past the uniform list throws std::out_of_range.
  int get_uniform_loc(uint64_t id, int index);

  // Deletes every variant (none may be current). Used when the GL context
  // that owns the programs goes away.
  void clear_variants();

  std::string prefix;
  std::string vertex_file, geometry_file, fragment_file;
  std::vector<std::string> uniform_names;
  std::vector<OGL_buniform_t> uniform_blocks;
  std::vector<std::string> attribute_names;
  std::vector<std::string> condition_names;
  std::vector<int> condition_counts;
  std::unordered_map<uint64_t, OGL_shader*, OGL_variant_hash> variants;
};

// Points the standard transform callback at variant `id` of `family` with
// the locations of four of its uniforms (indices; -1 for none): the
// model-view-projection, model-view, projection and inverse model-view
// matrices.
void OGL_set_shader_transforms(OGL_shader_conditional* family, uint64_t id, int u_mvp, int u_mv,
                               int u_proj, int u_mv_inv);

// Rebuilds every live shader from its files (the developer command).
void do_reload();

// Expands `#include "name"` lines of the mapped text into `out`, reading
// "RESOURCE:name"; `depth` is how many further levels may be expanded.
// Problems are written to the log and leave the directive in place.
class xmap_class;
void do_glsl_substitutions(xmap_class* file, std::string& out, int depth);
