// Shader programs from resource files: variant ids and prefixes, stage
// headers, drawing through variants, the program-binding and uniform
// caches, include expansion, and the failure reports (the ones that end the
// program run in a child process).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <stdexcept>

#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "core/files/xmap.h"
#include "core/ui/alert.h"
#include "core/utils/registry.h"
#include "shader_fixture.h"

namespace {

// Six conditions with 2, 3, 2, 2, 2 and 3 values, so the family has 2*3*2*2*2*3 = 144 variants.
// The {nullptr, 0} entry ends the list.
const OGL_conditional_t kLegacyConditions[] = {{"FOG", 2},  {"NUM_TU", 3},       {"GAMMA", 2},
                                               {"LIT", 2},  {"TONE_MAPPING", 2}, {"ALPHA_TEST", 3},
                                               {nullptr, 0}};

// Looks in the registry first, then the waiting list, and returns the first stat with exactly this
// name, or nullptr.
UTL_stat* find_stat(const char* name) {
  for (const auto& kind : UTL_stat::registry())
    for (UTL_stat* s : kind.second)
      if (std::strcmp(s->name, name) == 0) return s;
  for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// Each search restarts one character past the previous match, so overlapping occurrences are all
// counted.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---- ids and prefixes (no GL) ----

TEST(ShaderVariants, IdsArePackedFirstConditionFirst) {
  OGL_shader_conditional family("a.glsl", nullptr, "a.glsl", nullptr, nullptr, nullptr,
                                kLegacyConditions, nullptr);
  const int flags[6] = {1, 2, 0, 1, 0, 0};
  // Ids are mixed-radix with the first condition lowest. FOG 1 plus NUM_TU 2×2 gives 5, GAMMA adds
  // 0×6, and LIT adds 1×12, for 17; the last two add 0.
  EXPECT_EQ(family.id_from_flags(flags), 17u);
  EXPECT_EQ(
      family.variant_prefix(17),
      "#define FOG 1\n#define NUM_TU 2\n#define GAMMA 0\n#define LIT 1\n#define TONE_MAPPING 0\n"
      "#define ALPHA_TEST 0\n");
  // Every id of the family splits into values that pack back to it.
  for (uint64_t id = 0; id < 144; ++id) {
    // Splitting each of the 144 ids and packing the result back must give the same id.
    const std::vector<int> v = family.flags_from_id(id);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(family.id_from_flags(v.data()), id);
  }
  const int last[6] = {1, 2, 1, 1, 1, 2};
  // 1 + 2×2 + 1×6 + 1×12 + 1×24 + 2×48 = 143, the largest id.
  EXPECT_EQ(family.id_from_flags(last), 143u);

  // No conditions: one variant, id 0, whose prefix is the family's.
  OGL_shader_conditional plain("a.glsl", nullptr, "a.glsl", nullptr, nullptr, nullptr, nullptr,
                               "#define X 1\n");
  // With no conditions, null flags pack to id 0. The variant map stays empty because nothing has
  // been bound yet.
  EXPECT_EQ(plain.id_from_flags(nullptr), 0u);
  EXPECT_EQ(plain.variant_prefix(0), "#define X 1\n");
  EXPECT_TRUE(plain.variants.empty());

  // A long family prefix is kept whole (no fixed-size buffer).
  const std::string long_prefix(5000, '/');
  // The 5000-character prefix plus its newline must come first, whole, ahead of the condition
  // defines.
  OGL_shader_conditional big("a.glsl", nullptr, "a.glsl", nullptr, nullptr, nullptr,
                             kLegacyConditions, (long_prefix + "\n").c_str());
  const std::string p = big.variant_prefix(143);
  EXPECT_EQ(p.substr(0, 5001), long_prefix + "\n");
  EXPECT_NE(p.find("#define ALPHA_TEST 2\n"), std::string::npos);
}

// Compares the variant map's hash against fixed reference values. Each is a 32-bit result widened
// to size_t for the comparison.
TEST(ShaderVariants, VariantMapHashesIdsWithThomasWangs64To32Hash) {
  // Reference values computed independently (logical shifts on 64 bits,
  // low 32 bits kept).
  const struct {
    uint64_t id;
    uint32_t hash;
  } kCases[] = {{0, 720020139u},           {1, 357654460u},
                {17, 1785106064u},         {0xffffffffffffffffull, 532412650u},
                {1ull << 40, 1776532303u}, {0x123456789abcdef0ull, 39739685u}};
  const OGL_variant_hash h;
  for (const auto& c : kCases) EXPECT_EQ(h(c.id), (size_t)c.hash) << c.id;
}

// ---- building and drawing ----

// A family whose variants draw different colours: COLOR picks the channel,
// the family prefix sets the strength.
const char* kColourShader =
    "varying vec4 v_c;\n"
    "#if VSHADER\n"
    "attribute vec4 a_vertex;\n"
    "attribute vec4 a_color;\n"
    "uniform mat4 u_mvp_matrix;\n"
    "void main() { gl_Position = u_mvp_matrix * a_vertex; v_c = a_color; }\n"
    "#endif\n"
    "#if FSHADER\n"
    "uniform int u_level;\n"
    "uniform vec2 u_pair;\n"
    "void main() {\n"
    "  vec3 c = vec3(0.0);\n"
    "#if COLOR == 0\n"
    "  c.r = STRENGTH;\n"
    "#elif COLOR == 1\n"
    "  c.g = STRENGTH;\n"
    "#else\n"
    "  c.b = STRENGTH;\n"
    "#endif\n"
    "  if (u_level < 0) c = vec3(1.0);\n"
    "  if (u_pair.y < 0.0) c = vec3(1.0);\n"
    "  gl_FragColor = vec4(c, 1.0) * v_c;\n"
    "}\n"
    "#endif\n";

// Uniform slots are positional: index 0 is u_mvp_matrix, 1 is u_level and 2 is u_pair. Index 3
// names a uniform the source lacks, so its location is -1, and nullptr ends the list.
const char* const kColourUniforms[] = {"u_mvp_matrix", "u_level", "u_pair", "u_not_there", nullptr};
// COLOR takes 0, 1 or 2, so with one condition a variant's id equals its COLOR value.
const OGL_conditional_t kColourConditions[] = {{"COLOR", 3}, {nullptr, 0}};

class ShaderTest : public LegacyGLTest {
 protected:
  // Draws a 100×100 pixel quad in white, so each fragment shows the variant's colour multiplied by
  // 1.
  void draw_square() {
    set_color(1, 1, 1);
    OGL_glBegin(GL_QUADS);
    OGL_Vertex2f(100, 100);
    OGL_Vertex2f(100, 200);
    OGL_Vertex2f(200, 200);
    OGL_Vertex2f(200, 100);
    OGL_glEnd();
  }
};

TEST_F(ShaderTest, VariantsDrawWhatTheirDefinesSay) {
  temp_resource src("colour.glsl", kColourShader);
  UTL_stat* count = find_stat("shader/total_shaders");
  ASSERT_NE(count, nullptr);
  // The count is read first because other live shaders add to the same stat; the checks are made
  // relative to it.
  const float before = *count->fptr;
  {
    OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), kColourUniforms,
                                  nullptr, k_std_attr_names, kColourConditions,
                                  "#define STRENGTH 0.5\n");
    // STRENGTH 0.5 in an 8-bit channel is 127.5, which is expected to come out as 128.
    const GLTest::rgba8 want[3] = {{128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}};
    for (int colour = 0; colour < 3; ++colour) {
      SCOPED_TRACE(colour);
      clear(0, 0, 0);
      // The first bind of an id builds that variant, so three ids add three shaders to the total.
      family.bind((uint64_t)colour);
      OGL_set_shader_transforms(&family, (uint64_t)colour, 0, -1, -1, -1);
      draw_square();
      EXPECT_EQ(count_pixels(100, 100, 200, 200, want[colour]), 100 * 100);
    }
    EXPECT_EQ(*count->fptr, before + 3);
    OGL_shader* s = family.cache_from_id(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vertex_path, "RESOURCE:" + src.name);
    EXPECT_EQ(s->fragment_path, "RESOURCE:" + src.name);
    EXPECT_TRUE(s->geometry_path.empty());
    // The variant prefix is the family's prefix followed by the condition's own define.
    EXPECT_EQ(s->prefix, "#define STRENGTH 0.5\n#define COLOR 1\n");
    // Attribute slots follow k_std_attr_names. Slot 1 is missing from this source, so its location
    // is -1.
    EXPECT_EQ(s->attribute_locations[0], 0);
    EXPECT_EQ(s->attribute_locations[2], 2);
    EXPECT_EQ(s->attribute_locations[1], -1);  // a_normal: not in this source
    EXPECT_EQ(s->uniform_locations[3], -1);
    EXPECT_EQ(OGL_shader::shaders.count(s), 1u);
    OGL_shader::unbind_shaders();
  }
  // Once `family` goes out of scope, the total is back where it started, so destroying the family
  // removes its variants from the count.
  EXPECT_EQ(*count->fptr, before);

  // A shader made without a prefix gets the placeholder line.
  temp_resource plain(
      "plain.glsl",
      "#if VSHADER\nattribute vec4 a_vertex;\nvoid main() { gl_Position = a_vertex; }\n"
      "#endif\n#if FSHADER\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
  // An empty prefix string gets the placeholder line. The program still links even though
  // u_mvp_matrix is absent, which leaves that uniform at -1.
  OGL_shader bare(plain.name, "", plain.name, nullptr, {"u_mvp_matrix"}, {}, {"a_vertex"});
  EXPECT_EQ(bare.prefix, "// no prefix\n");
  EXPECT_EQ(bare.linked, 1);
  EXPECT_EQ(bare.attribute_locations[0], 0);
  EXPECT_EQ(bare.uniform_locations[0], -1);
  OGL_shader empty(plain.name, "", plain.name, "", {}, {}, {});
  EXPECT_EQ(empty.prefix, "// no prefix\n");
}

TEST_F(ShaderTest, StageHeadersFollowTheDriver) {
  // Preconditions: a compatibility context that reports GLSL 150 or later. The cases overwrite
  // both glExt fields, and they are restored after the loop.
  ASSERT_EQ(glExt.core_profile, 0);
  ASSERT_GE(glExt.glsl_version, 150);
  const int saved_version = glExt.glsl_version;
  struct header_case {
    int core, version;
    unsigned int stage;
    std::string want;
  };
  const std::string vs_lines = "#define VSHADER 1\n#define GSHADER 0\n#define FSHADER 0\n";
  const std::string fs_lines = "#define VSHADER 0\n#define GSHADER 0\n#define FSHADER 1\n";
  // The cases cover the version thresholds: 150 and up gives "150 compatibility", 120 to 149 gives
  // 120, and below 120 gives no version line. A geometry stage gets no stage defines, and the core
  // profile adds keyword macros and HAS_CORE.
  const header_case cases[] = {
      {0, 450, GL_VERTEX_SHADER, "#version 150 compatibility\n" + vs_lines},
      {0, 150, GL_FRAGMENT_SHADER, "#version 150 compatibility\n" + fs_lines},
      {0, 149, GL_VERTEX_SHADER, "#version 120\n" + vs_lines},
      {0, 120, GL_FRAGMENT_SHADER, "#version 120\n" + fs_lines},
      {0, 110, GL_VERTEX_SHADER, vs_lines},
      {0, 450, GL_GEOMETRY_SHADER, "#version 150 compatibility\n"},
      {1, 450, GL_VERTEX_SHADER,
       "#version 150\n#define varying out\n#define attribute in\n#define HAS_CORE 1\n" + vs_lines},
      {1, 450, GL_GEOMETRY_SHADER, "#version 150\n#define HAS_CORE 1\n"},
      {1, 450, GL_FRAGMENT_SHADER,
       "#version 150\n#define varying in\n#define gl_FragColor out_frag_color\nout vec4 "
       "out_frag_color;\n"
       "#define HAS_CORE 1\n" +
           fs_lines},
  };
  for (const header_case& c : cases) {
    glExt.core_profile = c.core;
    glExt.glsl_version = c.version;
    EXPECT_EQ(OGL_shader::stage_header(c.stage), c.want)
        << c.core << " " << c.version << " " << c.stage;
  }
  // Restored before the shader below is built, because stage_header reads these fields.
  glExt.core_profile = 0;
  glExt.glsl_version = saved_version;

  // The common block on this driver.
  temp_resource src("colour.glsl", kColourShader);
  OGL_shader s(src.name, "", src.name, "#define STRENGTH 1.0\n#define COLOR 0\n", {}, {}, {});
  const std::string common = s.common_prefix();
  // 59 characters are the three 14-character platform lines plus the 17-character MOBILE line.
  EXPECT_EQ(common.substr(0, 59),
            "#define APL 0\n#define IBM 0\n#define LIN 1\n#define MOBILE 0\n");
  // Each feature flag must appear exactly once, with the value the driver reported.
  for (auto [name, flag] :
       {std::pair{"LIMITED", glExt.first_gen_shaders},
        std::pair{"HAS_SRGB", glExt.framebuffer_srgb},
        std::pair{"HAS_SHADER_LOD", glExt.shad_lod_avail}, std::pair{"HAS_UBO", glExt.ubo_avail},
        std::pair{"HAS_ARRAY_TEX", glExt.array_tex_avail}})
    EXPECT_EQ(count_of(common, std::string("#define ") + name + (flag ? " 1\n" : " 0\n")), 1)
        << name;
  EXPECT_EQ(count_of(common, "#define HAS_GSHADER 0\n"), 1);
  // Ten newlines are 4 platform lines + 5 flags + HAS_GSHADER, so the block has no other lines.
  EXPECT_EQ(count_of(common, "\n"), 10);
}

TEST_F(ShaderTest, GeometryStageIsBuiltFromItsOwnFile) {
  // The geometry stage gets no stage macros, so it lives in a file of its
  // own; it shifts every triangle 300 pixels to the right (in clip units
  // of an 800-pixel viewport).
  temp_resource geom("shift.glsl",
                     "#if HAS_GSHADER\n"
                     "layout(triangles) in;\n"
                     "layout(triangle_strip, max_vertices = 3) out;\n"
                     "in vec4 v_c[];\n"
                     "out vec4 g_c;\n"
                     "void main() {\n"
                     "  for (int i = 0; i < 3; ++i) {\n"
                     "    gl_Position = gl_in[i].gl_Position + vec4(0.75 * gl_in[i].gl_Position.w, "
                     "0.0, 0.0, 0.0);\n"
                     "    g_c = v_c[i];\n"
                     "    EmitVertex();\n"
                     "  }\n"
                     "  EndPrimitive();\n"
                     "}\n"
                     "#endif\n");
  temp_resource src("vf.glsl",
                    "#if VSHADER\n"
                    "attribute vec4 a_vertex;\n"
                    "attribute vec4 a_color;\n"
                    "uniform mat4 u_mvp_matrix;\n"
                    "varying vec4 v_c;\n"
                    "void main() { gl_Position = u_mvp_matrix * a_vertex; v_c = a_color; }\n"
                    "#endif\n"
                    "#if FSHADER\n"
                    "varying vec4 g_c;\n"
                    "void main() { gl_FragColor = g_c; }\n"
                    "#endif\n");
  const char* const uniforms[] = {"u_mvp_matrix", nullptr};
  OGL_shader_conditional family(src.name.c_str(), geom.name.c_str(), src.name.c_str(), uniforms,
                                nullptr, k_std_attr_names, nullptr, nullptr);
  clear(0, 0, 0);
  family.bind(0);
  OGL_shader* s = family.cache_from_id(0);
  ASSERT_EQ(s->linked, 1);
  EXPECT_EQ(s->geometry_path, "RESOURCE:" + geom.name);
  EXPECT_NE(s->geometry_obj, 0u);
  // With a geometry file, the common prefix switches HAS_GSHADER to 1, and the geometry file is
  // compiled under it.
  EXPECT_EQ(count_of(s->common_prefix(), "#define HAS_GSHADER 1\n"), 1);
  OGL_set_shader_transforms(&family, 0, 0, -1, -1, -1);
  draw_square();
  // The fragment stage reads g_c, which only the geometry stage writes. White pixels at the
  // shifted place therefore show that the geometry stage ran.
  EXPECT_EQ(count_pixels(400, 100, 500, 200, {255, 255, 255, 255}), 100 * 100);
  EXPECT_EQ(count_pixels(100, 100, 200, 200, {255, 255, 255, 255}), 0);
  OGL_shader::unbind_shaders();
}

TEST_F(ShaderTest, BindingTheCurrentVariantCostsNoGLCall) {
  temp_resource src("colour.glsl", kColourShader);
  OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), kColourUniforms,
                                nullptr, k_std_attr_names, kColourConditions,
                                "#define STRENGTH 1.0\n");
  shader_call_counter calls;
  // `dirty` is cleared so that only the bits set by this bind are seen.
  ctx->dirty = 0;
  family.bind(0);
  EXPECT_EQ(ctx->dirty & ogl_dirty_shader, ogl_dirty_shader);
  ctx->dirty = 0;
  // Binding the id that is already current sends no glUseProgram and sets no dirty bit.
  family.bind(0);
  EXPECT_EQ(calls.count("glUseProgram"), 1);
  EXPECT_EQ(ctx->dirty, 0);
  family.bind(1);
  family.bind(0);
  // 3 = the first bind(0) + bind(1), which builds and uses variant 1 + bind(0) again.
  EXPECT_EQ(calls.count("glUseProgram"), 3);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ((GLuint)current, family.cache_from_id(0)->program);

  // An id never bound: an empty entry, filled by a later bind.
  EXPECT_EQ(family.cache_from_id(2), nullptr);
  EXPECT_EQ(family.variants.count(2), 1u);
  family.bind(2);
  ASSERT_NE(family.cache_from_id(2), nullptr);
  EXPECT_EQ(OGL_shader::current_shader, family.cache_from_id(2));

  EXPECT_GE(family.get_uniform_loc(2, 0), 0);
  EXPECT_EQ(family.get_uniform_loc(2, 3), -1);
  // Index 4 is the nullptr terminator's place, past the last uniform, so the lookup throws.
  EXPECT_THROW(family.get_uniform_loc(2, 4), std::out_of_range);

  OGL_shader::unbind_shaders();
  EXPECT_EQ(OGL_shader::current_shader, nullptr);
  // 5 = 3 earlier + bind(2) + this unbind. The second unbind finds no current shader and sends
  // nothing.
  EXPECT_EQ(calls.count("glUseProgram"), 5);
  OGL_shader::unbind_shaders();
  EXPECT_EQ(calls.count("glUseProgram"), 5);
}

TEST_F(ShaderTest, UniformCacheSendsOnlyChanges) {
  temp_resource src("colour.glsl", kColourShader);
  OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), kColourUniforms,
                                nullptr, k_std_attr_names, kColourConditions,
                                "#define STRENGTH 1.0\n");
  family.bind(0);
  OGL_shader* s = family.cache_from_id(0);
  // Both uniforms must have real locations; otherwise the cache test would count skipped sends as
  // cached ones.
  ASSERT_GE(s->uniform_locations[1], 0);
  ASSERT_GE(s->uniform_locations[2], 0);
  shader_call_counter calls;
  s->set_uniform_1i(1, 3);
  s->set_uniform_1i(1, 3);
  EXPECT_EQ(calls.count("glUniform1i"), 1);
  s->set_uniform_1i(1, 4);
  EXPECT_EQ(calls.count("glUniform1i"), 2);
  GLint level = 0;
  // Reading the value back from GL shows the changed value reached the program, not just the
  // cache.
  glExt.glGetUniformiv(s->program, s->uniform_locations[1], &level);
  EXPECT_EQ(level, 4);
  s->set_uniform_2f(2, 0.25f, 0.5f);
  s->set_uniform_2f(2, 0.25f, 0.5f);
  s->set_uniform_2f(2, 0.25f, 0.75f);
  // Only the first call and the one that changes the second value reach GL.
  EXPECT_EQ(calls.count("glUniform2f"), 2);
  // A uniform the program does not have: nothing is sent.
  s->set_uniform_1i(3, 1);
  EXPECT_EQ(calls.count("glUniform1i"), 2);

  // A reload empties the cache: the next set reaches GL again.
  const unsigned int program = s->program;
  s->reload(1);
  // reload keeps the GL program name and empties the uniform cache, so 4 is sent again even though
  // it was the last value.
  EXPECT_EQ(s->program, program);
  s->set_uniform_1i(1, 4);
  EXPECT_EQ(calls.count("glUniform1i"), 3);
  OGL_shader::unbind_shaders();
}

// ---- include expansion ----

class IncludeTest : public ::testing::Test {
 protected:
  // Opens the top file through its RESOURCE: name and expands includes with a depth limit, 10 by
  // default.
  std::string expand(const temp_resource& top, int depth = 10) {
    xmap_class file("RESOURCE:" + top.name);
    EXPECT_TRUE(file.is_open());
    std::string out;
    do_glsl_substitutions(&file, out, depth);
    return out;
  }
  std::string inc(const temp_resource& r) { return "#include \"" + r.name + "\""; }
};

TEST_F(IncludeTest, NestedIncludesExpandInPlace) {
  log_capture log;
  temp_resource c("c.glsl", "C");
  temp_resource missing_name("gone.glsl", "");
  const std::string gone = missing_name.name;
  // The file is created and then unlinked so the test has a unique name that is certain not to
  // exist.
  unlink(missing_name.path.c_str());
  temp_resource b("b.glsl", "B[" + inc(c) + "]#include \"" + gone + "\"");
  temp_resource top("top.glsl", "top " + inc(b) + " tail\n// " + inc(c) + " in a comment\n");
  const std::string out = expand(top);
  // The missing file's directive, inserted by b's expansion, is not
  // searched again at the top level: one message.
  EXPECT_EQ(out, "top B[C]#include \"" + gone + "\" tail\n// C in a comment\n");
  const std::string text = log.text();
  // The message must match character for character and appear exactly once.
  EXPECT_EQ(count_of(text, "Aborted #include because the file RESOURCE:" + gone +
                               " does not exist or could not be opened.\n"),
            1);
}

TEST_F(IncludeTest, ProblemsAreLoggedAndLeaveTheDirective) {
  struct problem_case {
    const char* label;
    std::string source;
    std::string want_out;
    std::string want_log;
  };
  temp_resource c("c.glsl", "C");
  // In the first case, the valid include expands, and the later directive with no closing quote
  // stays as written. The empty name and the "../" name both become RESOURCE: paths that fail to
  // open, so their directives are left in place.
  const problem_case cases[] = {
      {"no closing quote", inc(c) + " #include \"" + c.name + " rest",
       "C #include \"" + c.name + " rest",
       "Aborted #include directive because there was no closign quote.\n"},
      {"empty name", "#include \"\"x", "#include \"\"x",
       "Aborted #include because the file RESOURCE: does not exist or could not be opened.\n"},
      {"outside the resources", "#include \"../" + c.name + "\"", "#include \"../" + c.name + "\"",
       "Aborted #include because the file RESOURCE:../" + c.name +
           " does not exist or could not be opened.\n"},
  };
  for (const problem_case& pc : cases) {
    SCOPED_TRACE(pc.label);
    // Each case gets its own capture, so message counts do not carry over between cases.
    log_capture log;
    temp_resource top("top.glsl", pc.source);
    EXPECT_EQ(expand(top), pc.want_out);
    EXPECT_EQ(count_of(log.text(), pc.want_log), 1);
  }
}

TEST_F(IncludeTest, LoopsAndDeepNestingStopAtTheLimit) {
  {
    SCOPED_TRACE("a file that includes itself");
    log_capture log;
    temp_resource self("self.glsl", "");
    // The self-include can only be written after construction, because the file's name is not
    // known until then.
    self.write("x" + inc(self));
    const std::string out = expand(self);
    // 11 x's: the top file's own x plus ten nested copies. The directive is left at the depth
    // limit and logged once.
    EXPECT_EQ(out, std::string(11, 'x') + inc(self));
    EXPECT_EQ(
        count_of(log.text(),
                 "Aborted #include directive because " + self.name +
                     " is part of an include-infinite loop, or at least too many includes.\n"),
        1);
  }
  {
    SCOPED_TRACE("twelve distinct levels");
    log_capture log;
    std::vector<std::unique_ptr<temp_resource>> files;
    // All twelve files share the tag, and the counter gives each a different name.
    for (int i = 0; i < 12; ++i) files.push_back(std::make_unique<temp_resource>("lvl.glsl", ""));
    for (int i = 0; i < 11; ++i)
      files[(size_t)i]->write(std::to_string(i) + inc(*files[(size_t)i + 1]));
    files[11]->write("end");
    // Ten levels below the top are expanded; the eleventh stays.
    EXPECT_EQ(expand(*files[0]), "012345678910" + inc(*files[11]));
    EXPECT_EQ(
        count_of(log.text(), "because " + files[11]->name + " is part of an include-infinite loop"),
        1);
  }
  {
    SCOPED_TRACE("a file included twice at every level stays bounded");
    log_capture log;
    temp_resource twice("twice.glsl", "");
    twice.write("y" + inc(twice) + inc(twice));
    const std::string out = expand(twice);
    // Levels 0 to 10 each double the copies, so 1+2+…+1024 = 2^11−1 y's are produced. The 2^11
    // directives left at the limit each log one message.
    EXPECT_EQ(count_of(out, "y"), (1 << 11) - 1);
    EXPECT_EQ(count_of(log.text(), "include-infinite loop"), 1 << 11);
  }
}

// ---- failures ----

// In a child process: a context with the start state, then `build` makes a
// shader from the file named by SKR_SHADER_FILE. Such a child ends through
// the error alert.
void child_build_named_shader() {
  // Sets up the child the same way start-up does: a context, the extension probe and per-thread GL
  // state, before building from the environment's file name.
  child_setup();
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  OGL_setup_ctx_for_thread(nullptr);
  const char* name = std::getenv("SKR_SHADER_FILE");
  ASSERT_NE(name, nullptr);
  OGL_shader_conditional family(name, nullptr, name, nullptr, nullptr, k_std_attr_names, nullptr,
                                nullptr);
  family.bind(0);
  // Printed only if bind returns; the failure tests require it to be absent.
  std::printf("CHILD SURVIVED\n");
  std::fflush(stdout);
}

TEST(ShaderFailureChild, Build) {
  // Skipped in a normal run; it does its work only when run_child_test starts it.
  if (!in_child_test()) GTEST_SKIP() << "runs as a child of the ShaderFailure tests";
  child_build_named_shader();
}

std::string run_build_child(const std::string& file, int* status) {
  std::string out;
  *status = run_child_test("ShaderFailureChild.Build", {{"SKR_SHADER_FILE", file}}, {}, &out);
  return out;
}

TEST(ShaderFailure, MissingFileEndsTheProgramWithTheLoadAlert) {
  int status = -1;
  // The pid-based name makes sure no such resource exists.
  const std::string name = "skr_shader_test_no_such_file_" + std::to_string(getpid()) + ".glsl";
  const std::string out = run_build_child(name, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("We were unable to load the shader file:"), std::string::npos) << out;
  EXPECT_NE(out.find("RESOURCE:" + name), std::string::npos) << out;
  EXPECT_NE(out.find("Re-run the Skyrend installer/updater to correct this problem."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("CHILD SURVIVED"), std::string::npos) << out;
}

TEST(ShaderFailure, SyntaxErrorWritesTheLogBlockAndEndsTheProgram) {
  test_resource_dir();
  temp_resource bad("bad.glsl",
                    "#if VSHADER\nvoid main() { gl_Position = vec4(0.0) }\n#endif\n"
                    "#if FSHADER\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
  int status = -1;
  const std::string out = run_build_child(bad.name, &status);
  EXPECT_EQ(status, 1) << out;
  const std::string path = "RESOURCE:" + bad.name;
  // The log block opens with the path between equals signs, followed by the prefix, whose first
  // line is the platform define.
  const size_t block = out.find("=====" + path + "=====\n   (prefix:\n#define APL 0\n");
  ASSERT_NE(block, std::string::npos) << out;
  EXPECT_NE(out.find("#define HAS_ARRAY_TEX", block), std::string::npos);
  // The family was built with a null prefix, so the prefix section ends with the placeholder line.
  EXPECT_NE(out.find("// no prefix\nend prefix)\n", block), std::string::npos) << out;
  EXPECT_NE(out.find(path + ": "), std::string::npos) << out;  // the standard-output line
  EXPECT_NE(out.find("There was a problem processing a GLSL pixel shader."), std::string::npos)
      << out;
  EXPECT_NE(out.find("You may need to rerun the installer or update your graphics drivers."),
            std::string::npos);
  EXPECT_EQ(out.find("CHILD SURVIVED"), std::string::npos) << out;
}

TEST(ShaderFailure, LinkErrorWritesTheProgramBlock) {
  // Both stages compile; the fragment stage calls a function nobody
  // defines, which only the link finds out.
  temp_resource bad("unlinked.glsl",
                    "#if VSHADER\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n"
                    "#if FSHADER\nvec4 nowhere();\n"
                    "void main() { gl_FragColor = nowhere(); }\n#endif\n");
  int status = -1;
  const std::string out = run_build_child(bad.name, &status);
  EXPECT_EQ(status, 1) << out;
  const std::string path = "RESOURCE:" + bad.name;
  // A link failure heads its block with the vertex and fragment paths joined by "+".
  EXPECT_NE(out.find("=====" + path + "+" + path + "=====\n"), std::string::npos) << out;
  EXPECT_NE(out.find("There was a problem processing a GLSL pixel shader."), std::string::npos)
      << out;
}

TEST(ShaderFailure, IncludeLoopIsReportedAndNeverHangs) {
  temp_resource loop("loop.glsl", "");
  // The loop file is written after construction so it can name itself. Each stage expands it once
  // before hitting the limit.
  loop.write("#if VSHADER\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n#include \"" +
             loop.name + "\"\n");
  int status = -1;
  const std::string out = run_build_child(loop.name, &status);
  EXPECT_EQ(status, 1) << out;
  // Once per stage, then the compiler rejects the directive left behind.
  EXPECT_EQ(count_of(out, "Aborted #include directive because " + loop.name +
                              " is part of an include-infinite loop"),
            2)
      << out;
  EXPECT_NE(out.find("There was a problem processing a GLSL pixel shader."), std::string::npos)
      << out;
}

// A developer's reload that fails warns and tries again.
int s_warnings = 0;
temp_resource* s_fix_file = nullptr;
std::string s_fix_text;
int s_fix_after = 0;

bool count_and_fix(const std::string& text, MACIBM_alert_mode_t mode) {
  // Only warning alerts whose text begins with the shader message are counted; the hook returns
  // true for every alert.
  if (mode == alert_warning &&
      text.find("There was a problem processing a GLSL pixel shader.") == 0) {
    ++s_warnings;
    if (s_fix_file && s_warnings == s_fix_after) s_fix_file->write(s_fix_text);
  }
  return true;
}

class ShaderReloadTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    s_warnings = 0;
    s_fix_file = nullptr;
    // Set after ShaderTest::SetUp, and removed in TearDown before ShaderTest's own teardown.
    MACIBM_alert_set_native_hook(&count_and_fix);
  }
  void TearDown() override {
    MACIBM_alert_set_native_hook(nullptr);
    s_fix_file = nullptr;
    ShaderTest::TearDown();
  }
};

TEST_F(ShaderReloadTest, FailedReloadWarnsRetriesAndRecovers) {
  log_capture log;
  temp_resource src("colour.glsl", kColourShader);
  OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), kColourUniforms,
                                nullptr, k_std_attr_names, kColourConditions,
                                "#define STRENGTH 1.0\n");
  family.bind(0);
  OGL_shader* s = family.cache_from_id(0);
  const unsigned int program = s->program;

  // Broken on disk; the second warning's "user" repairs it, now blue.
  src.write("#if VSHADER\nthis is not GLSL\n#endif\n");
  s_fix_file = &src;
  s_fix_text = std::string(kColourShader);
  s_fix_after = 2;
  std::string fixed = s_fix_text;
  // The 14- and 16-character replacements turn the COLOR 0 and 1 branches into tests that never
  // match. Variant 0 then takes the #else branch and draws blue.
  fixed.replace(fixed.find("#if COLOR == 0"), 14, "#if COLOR == 7");
  fixed.replace(fixed.find("#elif COLOR == 1"), 16, "#elif COLOR == 8");
  s_fix_text = fixed;

  do_reload();
  // The first warning leaves the file broken, the hook repairs it on the second, and the retry
  // after that succeeds.
  EXPECT_EQ(s_warnings, 2);
  EXPECT_EQ(s->linked, 1);
  // The rebuild keeps the same program name.
  EXPECT_EQ(s->program, program);
  // The failure unbound the program.
  EXPECT_EQ(OGL_shader::current_shader, nullptr);
  EXPECT_NE(log.text().find("=====RESOURCE:" + src.name + "====="), std::string::npos);

  clear(0, 0, 0);
  family.bind(0);
  OGL_set_shader_transforms(&family, 0, 0, -1, -1, -1);
  draw_square();
  // STRENGTH 1.0 in the blue channel gives 255.
  EXPECT_EQ(count_pixels(100, 100, 200, 200, {0, 0, 255, 255}), 100 * 100);
  OGL_shader::unbind_shaders();
}

TEST_F(ShaderReloadTest, ReloadThatNeverSucceedsGivesUp) {
  log_capture log;
  temp_resource src("colour.glsl", kColourShader);
  OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), kColourUniforms,
                                nullptr, k_std_attr_names, kColourConditions,
                                "#define STRENGTH 1.0\n");
  family.bind(0);
  src.write("#if FSHADER\nbroken\n#endif\n");
  family.cache_from_id(0)->reload(1);
  // The file is never repaired, so after 10 warnings the reload gives up and leaves the variant
  // unlinked.
  EXPECT_EQ(s_warnings, 10);
  EXPECT_EQ(family.cache_from_id(0)->linked, 0);
  EXPECT_NE(log.text().find("Gave up rebuilding RESOURCE:" + src.name), std::string::npos);
}

}  // namespace

namespace {

// ---- the glyph shader ----

GLuint make_texture(GLenum format, const unsigned char* texels) {
  // A 2×2 texture with nearest filtering, so each texel covers one 50×50 quarter of the glyph
  // quad.
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, 2, 2, 0, format, GL_UNSIGNED_BYTE, texels);
  return name;
}

class FontShaderTest : public LegacyGLTest {
 protected:
  // One glyph quad over [100,200) x [100,200) with atlas coordinates 0..1,
  // through the quad stream.
  void draw_glyph(OGL_shader_conditional& font, uint64_t id) {
    // Binds the variant, sets its transforms, and points u_tex (uniform slot 1) at texture unit 0
    // before streaming one quad.
    font.bind(id);
    OGL_set_shader_transforms(&font, id, 0, -1, -1, -1);
    font.cache_from_id(id)->set_uniform_1i(1, 0);
    OGL_quad_stream stream;
    stream.begin();
    // Four vertices, each given as x, y, s, t. Texture row 0 (t = 0) is drawn at the bottom (y =
    // 100).
    const float corners[16] = {100, 100, 0, 0, 100, 200, 0, 1, 200, 200, 1, 1, 200, 100, 1, 0};
    for (float f : corners) *stream.write_ptr++ = f;
    // The vertices were written straight through write_ptr, so the quad count is raised by hand
    // before end().
    ++stream.quad_count;
    stream.end();
    // Unbinding here makes the next draw_glyph bind again from no program.
    OGL_shader::unbind_shaders();
  }
};

TEST_F(FontShaderTest, BorderConditionReadsTheAtlasItsWay) {
  // BORDER 0 and BORDER 1 are the two variants, ids 0 and 1.
  const OGL_conditional_t conditions[] = {{"BORDER", 2}, {nullptr, 0}};
  const char* const uniforms[] = {"u_mvp_matrix", "u_tex", nullptr};
  OGL_shader_conditional font("font.glsl", nullptr, "font.glsl", uniforms, nullptr,
                              k_std_attr_names, conditions, nullptr);
  const float red[4] = {1, 0, 0, 1};
  OGL_set_current_color(red);
  glExt.glVertexAttrib4f(9, 0, 0, 1, 1);  // outline colour: blue
  OGL_set_blend(true);

  {
    SCOPED_TRACE("BORDER 0: coverage in alpha");
    // Bottom row: full, none; top row: half, full.
    const unsigned char alpha[4] = {255, 0, 128, 255};
    const GLuint tex = make_texture(GL_ALPHA, alpha);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    clear(0, 0, 0);
    draw_glyph(font, 0);
    // A texel of 255 gives full red, 0 leaves the black clear colour, and 128 blends to 128 red.
    EXPECT_EQ(count_pixels(100, 100, 150, 150, {255, 0, 0, 255}), 50 * 50);
    EXPECT_EQ(count_pixels(150, 100, 200, 150, {0, 0, 0, 255}), 50 * 50);
    EXPECT_EQ(count_pixels(100, 150, 150, 200, {128, 0, 0, 255}), 50 * 50);
    glDeleteTextures(1, &tex);
  }
  {
    SCOPED_TRACE("BORDER 1: fill in red, outline in green, premultiplied");
    // Bottom row: fill, outline; top row: nothing, fill over outline.
    const unsigned char rg[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    const GLuint tex = make_texture(GL_RG, rg);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    clear(0, 0, 0);
    draw_glyph(font, 1);
    EXPECT_EQ(count_pixels(100, 100, 150, 150, {255, 0, 0, 255}), 50 * 50);
    // Outline-only texels take the blue colour set through attribute 9.
    EXPECT_EQ(count_pixels(150, 100, 200, 150, {0, 0, 255, 255}), 50 * 50);
    EXPECT_EQ(count_pixels(100, 150, 150, 200, {0, 0, 0, 255}), 50 * 50);
    EXPECT_EQ(count_pixels(150, 150, 200, 200, {255, 0, 0, 255}), 50 * 50);

    // The same atlas read the BORDER 0 way: it has no coverage in alpha
    // (alpha reads 1 everywhere), so the glyph is a solid square.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    clear(0, 0, 0);
    draw_glyph(font, 0);
    EXPECT_EQ(count_pixels(100, 100, 200, 200, {255, 0, 0, 255}), 100 * 100);
    glDeleteTextures(1, &tex);
  }
  // Set back to the blend function that the BORDER 0 case used before blending is turned off.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  OGL_set_blend(false);
}

}  // namespace
