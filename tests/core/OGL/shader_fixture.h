// Shared pieces of the shader, immediate-mode and uniform-block tests.
//
// A test executable's bundle is its own folder, so "RESOURCE:name" names
// <test folder>/Resources/name. The project's shader sources are copied
// there from the source tree (atomically: tests run in parallel processes),
// and each test writes its own fixture sources under unique names, removed
// when the test ends.
#pragma once

#include <map>
#include <string>

#include "core/OGL/OGL_shader.h"
#include "gl_fixture.h"

// <test folder>/Resources/, made when missing.
std::string test_resource_dir();
// Copies legacy.glsl and font.glsl from the source tree's Resources/.
void install_project_shaders();

// A resource file with a unique name for the life of the object.
struct temp_resource {
  // `tag` becomes part of the name ("<unique>_<tag>").
  temp_resource(const std::string& tag, const std::string& content);
  ~temp_resource();
  void write(const std::string& content);
  std::string name;  // what follows "RESOURCE:"
  std::string path;  // absolute
};

// Counts the shader calls that the general counter leaves alone
// (glUseProgram, glUniform1i, glUniform2f) while it lives. Make it after any
// gl_call_counter so that it is undone first.
struct shader_call_counter {
  shader_call_counter();
  ~shader_call_counter();
  int count(const std::string& name) const;
  void reset();
};

// A GL test with the program's streaming buffer and pixel units: the
// projection maps (0,0)-(width,height) to the viewport, the model-view is
// identity. Legacy variants built during a test are dropped at its end
// (they belong to the test's context).
class LegacyGLTest : public GLTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void set_color(float r, float g, float b, float a = 1.0f);
};
