/*
 * Builds GLSL programs from resource files and manages families of variants of them. An OGL_shader
 * joins the class-wide set, creates its program once and builds it through reload: each attempt
 * compiles every stage from a version header, the capability block, its own prefix and
 * include-expanded source, binds attribute locations, links, then looks up uniform and attribute
 * locations and uniform-block bindings. OGL_shader_conditional packs one value per condition into
 * an id, builds that variant with "#define" lines on first bind and keeps it in a map.
 * current_shader is shared by both classes and is cleared whenever the shader it names is deleted.
 */
#include "core/OGL/OGL_shader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_services.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_ublock.h"
#include "core/files/xmap.h"
#include "core/utils/log.h"
#include "core/utils/registry.h"

// Order matters: build_once binds the name at index i to attribute location i.
const char* const k_std_attr_names[13] = {
    "a_vertex",     "a_normal",        "a_color",    "a_instance_x", "a_instance_y",
    "a_instance_z", "a_instance_tint", "a_lod_fade", "a_texcoord0",  "a_texcoord1",
    "a_texcoord2",  "a_texcoord3",     nullptr};

OGL_shader* OGL_shader::current_shader = nullptr;
std::set<OGL_shader*> OGL_shader::shaders;

// Live shader count; main thread.
UTL_stat g_num_shaders("shader/total_shaders", 0, 0.0f);
UTL_remote_cmd cmd_do_pick_tex("Reload Pixel Shaders...", &do_reload);

namespace {

// A developer's reload that keeps failing is tried this many times in all;
// a warning that nobody reads must not turn into an endless loop.
constexpr int k_max_reload_attempts = 10;

// How deep #include lines nest below a shader file.
constexpr int k_include_depth = 10;

std::vector<std::string> list_from(const char* const* names) {
  std::vector<std::string> out;
  if (names)
    for (; *names; ++names) out.emplace_back(*names);
  return out;
}

// GL's log length counts the terminating null and the written count does not, so the text is
// trimmed to what was written; an object with no log gives an empty string.
std::string read_info_log(unsigned int obj, bool is_program) {
  GLint len = 0;
  if (is_program)
    glExt.glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
  else
    glExt.glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return std::string();
  std::string text((size_t)len, '\0');
  GLsizei got = 0;
  if (is_program)
    glExt.glGetProgramInfoLog(obj, len, &got, text.data());
  else
    glExt.glGetShaderInfoLog(obj, len, &got, text.data());
  text.resize((size_t)std::max(0, (int)got));
  return text;
}

void log_object(const std::string& name, const std::string& prefix, unsigned int obj,
                bool is_program) {
  const std::string info = read_info_log(obj, is_program);
  // Writes the object's name, the prefix it was built with and its info log to the log, echoes the
  // log to stdout and flushes both before the caller's alert, which may end the program.
  ogl_svc::log_raw("=====" + name + "=====\n" + "   (prefix:\n" + prefix + "end prefix)\n" + info +
                   "\n");
  std::printf("%s: %s\n", name.c_str(), info.c_str());
  std::fflush(stdout);
  skyrend_log_flush();
}

void log_shader_obj(const std::string& name, const std::string& prefix, unsigned int obj) {
  log_object(name, prefix, obj, false);
}

void log_program_obj(const std::string& name, const std::string& prefix, unsigned int obj) {
  log_object(name, prefix, obj, true);
}

}  // namespace

void do_glsl_substitutions(xmap_class* file, std::string& out, int depth) {
  // The whole mapped file is copied first and each directive is replaced in place. The search
  // resumes after the inserted text, so nested directives are expanded only by the recursive call
  // with one level less: from compile_stage's depth of 10, ten levels of nested includes expand
  // and an eleventh stays as written, with a log line.
  out.assign(reinterpret_cast<const char*>(file->begin), file->size());
  static const std::string key = "#include \"";
  size_t pos = 0;
  for (;;) {
    const size_t p = out.find(key, pos);
    if (p == std::string::npos) return;
    const size_t name_at = p + key.size();
    const size_t close = out.find('"', name_at);
    if (close == std::string::npos) {
      ogl_svc::log_raw("Aborted #include directive because there was no closign quote.\n");
      return;
    }
    const std::string name = out.substr(name_at, close - name_at);
    // At depth 0 the directive is skipped, not removed, so the resulting source still holds the
    // #include line.
    if (depth < 1) {
      ogl_svc::log_raw("Aborted #include directive because " + name +
                       " is part of an include-infinite loop, or at least too many includes.\n");
      pos = close + 1;
      continue;
    }
    const std::string path = "RESOURCE:" + name;
    xmap_class inc(path);
    if (!inc.is_open()) {
      ogl_svc::log_raw("Aborted #include because the file " + path +
                       " does not exist or could not be opened.\n");
      pos = close + 1;
      continue;
    }
    std::string text;
    do_glsl_substitutions(&inc, text, depth - 1);
    inc.close();
    // Replaces from the # through the closing quote; anything after it on the line stays.
    out.replace(p, close + 1 - p, text);
    // Inserted text was expanded at its own level already.
    pos = p + text.size();
  }
}

// ---- OGL_shader ----

OGL_shader::OGL_shader(const std::string& vertex_file, const std::string& geometry_file,
                       const std::string& fragment_file, const char* in_prefix,
                       const std::vector<std::string>& uniforms,
                       const std::vector<OGL_buniform_t>& blocks,
                       const std::vector<std::string>& attributes)
    : program(0),
      vertex_obj(0),
      geometry_obj(0),
      fragment_obj(0),
      vertex_path("RESOURCE:" + vertex_file),
      geometry_path(geometry_file.empty() ? std::string() : "RESOURCE:" + geometry_file),
      fragment_path("RESOURCE:" + fragment_file),
      prefix(in_prefix && *in_prefix ? std::string(in_prefix) : std::string("// no prefix\n")),
      uniform_names(uniforms),
      attribute_names(attributes),
      uniform_locations(uniforms.size(), 0),
      attribute_locations(attributes.size(), 0),
      uniform_cache(uniforms.size(), uniform_cache_t{0, {0, 0, 0, 0}}),
      uniform_blocks(blocks),
      block_stamps(blocks.size(), 0),
      block_descs(blocks.size(), nullptr),
      linked(0) {
  *g_num_shaders.fptr += 1.0f;
  shaders.insert(this);
  // The program name is made once here; each reload replaces only the shader objects attached to
  // it.
  program = glExt.glCreateProgram();
  reload(0);
}

OGL_shader::~OGL_shader() {
  *g_num_shaders.fptr -= 1.0f;
  shaders.erase(this);
  // Shader objects go before the program; the block descriptors are released with free, as
  // build_once releases a replaced one.
  if (fragment_obj) glExt.glDeleteShader(fragment_obj);
  if (geometry_obj) glExt.glDeleteShader(geometry_obj);
  if (vertex_obj) glExt.glDeleteShader(vertex_obj);
  glExt.glDeleteProgram(program);
  for (uni_desc_for_shader_t* d : block_descs) std::free(d);
}

void OGL_shader::unbind_shaders() {
  if (!current_shader) return;
  glExt.glUseProgram(0);
  current_shader = nullptr;
}

std::string OGL_shader::common_prefix() const {
  // Each capability becomes a 0 or 1 macro, e.g. "#define HAS_UBO 1" with uniform buffers, so one
  // source can test each feature with #if.
  auto flag = [](const char* name, int on) {
    return std::string("#define ") + name + (on ? " 1\n" : " 0\n");
  };
  // This build runs on Linux: the platform macros say so.
  std::string s = "#define APL 0\n#define IBM 0\n#define LIN 1\n#define MOBILE 0\n";
  s += flag("LIMITED", glExt.first_gen_shaders);
  // Depends on this shader's geometry path, so the block differs between shaders and is computed
  // per shader.
  s += flag("HAS_GSHADER", !geometry_path.empty());
  s += flag("HAS_SRGB", glExt.framebuffer_srgb);
  s += flag("HAS_SHADER_LOD", glExt.shad_lod_avail);
  s += flag("HAS_UBO", glExt.ubo_avail);
  s += flag("HAS_ARRAY_TEX", glExt.array_tex_avail);
  return s;
}

std::string OGL_shader::stage_header(unsigned int stage_type) {
  std::string h;
  // Core profiles take GLSL 1.50 syntax: the macros map varying, attribute and gl_FragColor onto
  // in, out and a declared output, which build_once binds to colour output 0. Otherwise the header
  // is 150 compatibility, then 120, then no #version line at all.
  if (glExt.core_profile) {
    if (stage_type == GL_VERTEX_SHADER)
      h = "#version 150\n#define varying out\n#define attribute in\n#define HAS_CORE 1\n";
    else if (stage_type == GL_GEOMETRY_SHADER)
      h = "#version 150\n#define HAS_CORE 1\n";
    else
      h = "#version 150\n#define varying in\n#define gl_FragColor out_frag_color\n"
          "out vec4 out_frag_color;\n#define HAS_CORE 1\n";
  } else if (glExt.glsl_version >= 150) {
    h = "#version 150 compatibility\n";
  } else if (glExt.glsl_version >= 120) {
    h = "#version 120\n";
  }
  if (stage_type == GL_VERTEX_SHADER)
    h += "#define VSHADER 1\n#define GSHADER 0\n#define FSHADER 0\n";
  else if (stage_type == GL_FRAGMENT_SHADER)
    h += "#define VSHADER 0\n#define GSHADER 0\n#define FSHADER 1\n";
  return h;
}

namespace {

// Compiles one stage into a fresh shader object attached to `program`.
// Returns false when the stage did not compile (the object is still
// attached, as the link then reports).
bool compile_stage(unsigned int program, unsigned int type, unsigned int& obj,
                   const std::string& path, const std::string& common,
                   const std::string& own_prefix) {
  // Drops the previous attempt's object so the program never has two shaders of one stage
  // attached.
  if (obj) {
    glExt.glDetachShader(program, obj);
    glExt.glDeleteShader(obj);
    obj = 0;
  }
  obj = glExt.glCreateShader(type);
  xmap_class file(path);
  if (!file.is_open()) {
    ogl_svc::alert(ogl_svc::tr("We were unable to load the shader file:"), path, "",
                   ogl_svc::tr("Re-run the Skyrend installer/updater to correct this problem."), 2,
                   __FILE__, __LINE__);
    return false;  // not reached: the error alert ends the program
  }
  std::string text;
  do_glsl_substitutions(&file, text, k_include_depth);
  const std::string header = OGL_shader::stage_header(type);
  // This order puts the version line first, as GLSL requires, then the capability macros, the
  // shader's own defines and the expanded source.
  const GLchar* strings[4] = {header.data(), common.data(), own_prefix.data(), text.data()};
  const GLint lengths[4] = {(GLint)header.size(), (GLint)common.size(), (GLint)own_prefix.size(),
                            (GLint)text.size()};
  glExt.glShaderSource(obj, 4, strings, lengths);
  file.close();
  glExt.glCompileShader(obj);
  GLint ok = 0;
  glExt.glGetShaderiv(obj, GL_COMPILE_STATUS, &ok);
  // The logged prefix includes the common block, since a compile error may depend on which macros
  // were set.
  if (!ok) log_shader_obj(path, common + own_prefix, obj);
  glExt.glAttachShader(program, obj);
  return ok != 0;
}

}  // namespace

bool OGL_shader::build_once(const std::string& common) {
  // The call comes before "&& ok", so every stage is compiled even after an earlier one fails and
  // the log shows all broken stages of one attempt.
  bool ok = compile_stage(program, GL_VERTEX_SHADER, vertex_obj, vertex_path, common, prefix);
  // A geometry object from a previous build is removed even when the shader no longer has a
  // geometry path.
  if (geometry_obj) {
    glExt.glDetachShader(program, geometry_obj);
    glExt.glDeleteShader(geometry_obj);
    geometry_obj = 0;
  }
  if (!geometry_path.empty())
    ok = compile_stage(program, GL_GEOMETRY_SHADER, geometry_obj, geometry_path, common, prefix) &&
         ok;
  ok =
      compile_stage(program, GL_FRAGMENT_SHADER, fragment_obj, fragment_path, common, prefix) && ok;

  // Drivers without the EXT geometry entry point take these from the
  // source's layout qualifiers instead.
  if (geometry_obj && glExt.glProgramParameteriEXT) {
    glExt.glProgramParameteriEXT(program, GL_GEOMETRY_VERTICES_OUT_EXT, 3);
    glExt.glProgramParameteriEXT(program, GL_GEOMETRY_INPUT_TYPE_EXT, GL_TRIANGLES);
    glExt.glProgramParameteriEXT(program, GL_GEOMETRY_OUTPUT_TYPE_EXT, GL_TRIANGLE_STRIP);
  }
  // Bindings take effect only at the link below; index i of the name list becomes location i.
  for (size_t i = 0; i < attribute_names.size(); ++i)
    glExt.glBindAttribLocation(program, (GLuint)i, attribute_names[i].c_str());
  if (glExt.core_profile && glExt.glBindFragDataLocationEXT)
    glExt.glBindFragDataLocationEXT(program, 0, "out_frag_color");

  glExt.glLinkProgram(program);
  GLint link_ok = 0;
  glExt.glGetProgramiv(program, GL_LINK_STATUS, &link_ok);
  if (!link_ok) {
    log_program_obj(vertex_path + "+" + fragment_path, common + prefix, program);
    ok = false;
  }

  // Queried even after a failed link: a name the program lacks, or any name after a failed link,
  // comes back as -1, which the setters skip.
  for (size_t i = 0; i < attribute_names.size(); ++i)
    attribute_locations[i] = glExt.glGetAttribLocation(program, attribute_names[i].c_str());
  for (size_t i = 0; i < uniform_names.size(); ++i)
    uniform_locations[i] = glExt.glGetUniformLocation(program, uniform_names[i].c_str());

  for (size_t i = 0; i < uniform_blocks.size(); ++i) {
    const OGL_buniform_t& b = uniform_blocks[i];
    if (glExt.ubo_avail) {
      // With uniform buffers, the block named "ubo_" plus the table name is tied to its binding
      // point; a program without that block is left alone.
      const std::string block = std::string("ubo_") + b.name;
      const GLuint index = glExt.glGetUniformBlockIndex(program, block.c_str());
      if (index != GL_INVALID_INDEX) glExt.glUniformBlockBinding(program, index, (GLuint)b.binding);
    } else {
      // Without uniform buffers a per-program descriptor is made instead; the previous build's one
      // is freed first so a rebuild does not leak it.
      std::free(block_descs[i]);
      block_descs[i] = OGL_apply_desc_to_shader(program, b.name, b.description);
    }
  }
  return ok;
}

void OGL_shader::reload(int is_reload) {
  // Linking resets a program's uniform values, so the cache is emptied; otherwise a setter could
  // skip sending a value the new program no longer holds.
  for (uniform_cache_t& c : uniform_cache) c.kind = 0;
  const std::string common = common_prefix();
  for (int attempt = 1;; ++attempt) {
    if (build_once(common)) {
      linked = 1;
      return;
    }
    linked = 0;
    // Clears up to 64 pending GL errors from the failed attempt so later checks do not see them.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
    if (current_shader) {
      glExt.glUseProgram(0);
      current_shader = nullptr;
    }
    // is_reload 0 passes level 2, the error that ends the program; 1 passes level 1, a warning,
    // after which the loop builds again, up to k_max_reload_attempts builds in all.
    ogl_svc::alert("There was a problem processing a GLSL pixel shader.",
                   "You may need to rerun the installer or update your graphics drivers.",
                   vertex_path, fragment_path, is_reload ? 1 : 2, __FILE__, __LINE__);
    if (attempt >= k_max_reload_attempts) {
      ogl_svc::log_raw("Gave up rebuilding " + vertex_path + "+" + fragment_path + " after " +
                       std::to_string(attempt) + " attempts.\n");
      return;
    }
  }
}

// ---- OGL_shader_conditional ----

OGL_shader_conditional::OGL_shader_conditional(const char* vs, const char* gs, const char* fs,
                                               const char* const* uniforms,
                                               const OGL_buniform_t* blocks,
                                               const char* const* attributes,
                                               const OGL_conditional_t* conditions,
                                               const char* in_prefix)
    : prefix(in_prefix ? in_prefix : ""),
      vertex_file(vs ? vs : ""),
      geometry_file(gs ? gs : ""),
      fragment_file(fs ? fs : ""),
      uniform_names(list_from(uniforms)),
      attribute_names(list_from(attributes)),
      variants(100) {
  // Tables end at the first null name; the entries are copied as they are, so the block names they
  // point at must outlive the family.
  if (blocks)
    for (; blocks->name; ++blocks) uniform_blocks.push_back(*blocks);
  if (conditions)
    for (; conditions->name; ++conditions) {
      condition_names.emplace_back(conditions->name);
      condition_counts.push_back(conditions->count);
    }
}

OGL_shader_conditional::~OGL_shader_conditional() {
  clear_variants();
}

void OGL_shader_conditional::clear_variants() {
  for (auto& kv : variants) {
    // current_shader is cleared before the delete so it never names freed memory; the GL binding
    // itself is left unchanged.
    if (kv.second == OGL_shader::current_shader) OGL_shader::current_shader = nullptr;
    delete kv.second;
  }
  variants.clear();
}

uint64_t OGL_shader_conditional::id_from_flags(const int* flags) const {
  // Mixed radix: with counts {2, 3}, flags {1, 2} give 1 + 2 * 2 = 5.
  int64_t id = 0, radix = 1;
  for (size_t i = 0; i < condition_counts.size(); ++i) {
    id += (int64_t)flags[i] * radix;
    radix *= (int64_t)condition_counts[i];
  }
  return (uint64_t)id;
}

std::vector<int> OGL_shader_conditional::flags_from_id(uint64_t id) const {
  std::vector<int> out;
  for (int count : condition_counts) {
    // A condition with no values cannot be split off; it reads as 0.
    const uint64_t c = count > 0 ? (uint64_t)count : 1;
    // Inverse of id_from_flags: id 5 with counts {2, 3} gives 5 % 2 = 1, then 2 % 3 = 2, so {1,
    // 2}; digits beyond the last condition are dropped.
    out.push_back((int)(id % c));
    id /= c;
  }
  return out;
}

std::string OGL_shader_conditional::variant_prefix(uint64_t id) const {
  std::string s = prefix;
  const std::vector<int> values = flags_from_id(id);
  char line[256];
  for (size_t i = 0; i < values.size(); ++i) {
    // Lines that fit the 256-byte buffer are formatted there; a longer condition name falls back
    // to string concatenation, which yields the same text.
    const int n =
        std::snprintf(line, sizeof(line), "#define %s %d\n", condition_names[i].c_str(), values[i]);
    if (n > 0 && (size_t)n < sizeof(line))
      s += line;
    else
      s += "#define " + condition_names[i] + " " + std::to_string(values[i]) + "\n";
  }
  return s;
}

void OGL_shader_conditional::build(uint64_t id) {
  const std::string p = variant_prefix(id);
  // The OGL_shader constructor compiles and links at once, so this is a full build of every stage.
  OGL_shader* s = new OGL_shader(vertex_file, geometry_file, fragment_file, p.c_str(),
                                 uniform_names, uniform_blocks, attribute_names);
  // operator[] inserts a null slot for a new id; a variant already there is deleted and replaced,
  // with current_shader cleared first if it named that variant.
  OGL_shader*& slot = variants[id];
  if (slot && slot != s) {
    if (slot == OGL_shader::current_shader) OGL_shader::current_shader = nullptr;
    delete slot;
  }
  slot = s;
}

void OGL_shader_conditional::bind(uint64_t id) {
  auto it = variants.find(id);
  // A null entry, as cache_from_id leaves, counts as not built.
  if (it == variants.end() || !it->second) {
    build(id);
    it = variants.find(id);
  }
  OGL_shader* s = it->second;
  if (s == OGL_shader::current_shader) return;
  OGL_current_ctx()->dirty |= ogl_dirty_shader;
  glExt.glUseProgram(s->program);
  OGL_shader::current_shader = s;
}

OGL_shader* OGL_shader_conditional::cache_from_id(uint64_t id) {
  auto it = variants.find(id);
  // An unknown id gets a null entry, which a later bind treats as not yet built.
  if (it == variants.end()) {
    variants.emplace(id, nullptr);
    return nullptr;
  }
  return it->second;
}

int OGL_shader_conditional::get_uniform_loc(uint64_t id, int index) {
  // at throws std::out_of_range for an id with no entry as well as for an index past the uniform
  // list; a null entry throws the same type.
  OGL_shader* s = variants.at(id);
  if (!s) throw std::out_of_range("OGL_shader_conditional::get_uniform_loc: variant not built");
  return s->uniform_locations.at((size_t)index);
}

void OGL_set_shader_transforms(OGL_shader_conditional* family, uint64_t id, int u_mvp, int u_mv,
                               int u_proj, int u_mv_inv) {
  // Index -1 passes through without a lookup; any other index needs variant id to exist and be
  // built.
  auto loc = [&](int index) { return index == -1 ? -1 : family->get_uniform_loc(id, index); };
  const int l_mvp = loc(u_mvp), l_mv = loc(u_mv), l_proj = loc(u_proj), l_inv = loc(u_mv_inv);
  // When all four indices are -1 nothing checks the variant, and cache_from_id may insert a null
  // entry and pass null.
  OGL_set_transform_uniforms(family->cache_from_id(id), l_mvp, l_mv, l_proj, l_inv);
}

void do_reload() {
  // A copy: a reload never adds or removes shaders, but iterate safely.
  const std::set<OGL_shader*> all = OGL_shader::shaders;
  // reload(1), so a failed build warns and retries instead of ending the program.
  for (OGL_shader* s : all) s->reload(1);
}
