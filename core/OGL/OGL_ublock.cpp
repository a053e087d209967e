/*
 * Lays out uniform blocks and builds display lists. One placement rule (place) gives each member
 * its offset, both when sizing a block value and when matching members to a program's plain
 * uniforms, so the offsets in a uni_desc_for_shader_t always point into an OGL_ubo of the same
 * table. OGL_legacy_apply then copies each member out of the value's bytes into its uniform, only
 * when the value's stamp has changed. The display list is two append-only word streams of linked
 * 1,024-byte blocks. xdl_add_command writes index words for each primitive, converted to plain
 * lists, and the interleaved vertex attributes chosen by the list's flags.
 */
#include "core/OGL/OGL_ublock.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_services.h"

// Unknown types have size 0, so they take no space but are still aligned to 16 by place.
int OGL_size_of_type(int type) {
  switch (type) {
    case uni_float:
      return 4;
    case uni_vec2:
      return 8;
    case uni_vec3:
      return 12;
    case uni_vec4:
      return 16;
    case uni_int:
      return 4;
    case uni_mat4:
      return 64;
    default:
      return 0;
  }
}

// vec3 is 12 bytes but aligns to 16, so a float placed after it packs into its last 4 bytes.
int OGL_align_of_type(int type) {
  switch (type) {
    case uni_float:
      return 4;
    case uni_vec2:
      return 8;
    case uni_vec3:
      return 16;
    case uni_vec4:
      return 16;
    case uni_int:
      return 4;
    case uni_mat4:
      return 64;
    default:
      return 16;
  }
}

namespace {

// The member's offset by the layout rule; advances the running offset.
int place(int& running, int type) {
  const int align = OGL_align_of_type(type);
  // Example: float, vec3, float gives offsets 0, 16 and 28. The running offset goes 4, 28, 32, so
  // the block size is 32.
  const int offset = (running + align - 1) / align * align;
  running = offset + OGL_size_of_type(type);
  return offset;
}

}  // namespace

int OGL_size_for_desc(const uni_desc_entry_t* desc) {
  int running = 0;
  // A null table and a table whose first name is null both give 0.
  if (desc)
    for (; desc->name; ++desc) place(running, desc->type);
  return running;
}

OGL_ubo* OGL_ubo_create(const uni_desc_entry_t* desc) {
  const int size = OGL_size_for_desc(desc);
  // Header and data share one allocation, with data[] right after the header. The data bytes are
  // not initialised.
  auto* u = static_cast<OGL_ubo*>(ogl_svc::alloc_retry(sizeof(OGL_ubo) + (unsigned long)size));
  u->stamp = 0;
  u->buffer = 0;
  u->size = size;
  // Without uniform buffers `buffer` stays 0. With them the GL storage has the block size and
  // undefined contents. Unbinding afterwards leaves no uniform buffer bound.
  if (glExt.ubo_avail) {
    glExt.glGenBuffers(1, &u->buffer);
    glExt.glBindBuffer(GL_UNIFORM_BUFFER, u->buffer);
    glExt.glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_STATIC_DRAW);
    glExt.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  }
  return u;
}

uni_desc_for_shader_t* OGL_apply_desc_to_shader(unsigned int program, const char* block_name,
                                                const uni_desc_entry_t* desc) {
  int members = 0;
  if (desc)
    for (const uni_desc_entry_t* d = desc; d->name; ++d) ++members;
  auto* out = static_cast<uni_desc_for_shader_t*>(
      ogl_svc::alloc_retry(sizeof(uni_desc_for_shader_t) +
                           sizeof(uni_desc_for_shader_t::entry_t) * (unsigned long)members));
  out->program = program;
  out->count = 0;
  int running = 0;
  for (int i = 0; i < members; ++i) {
    // place runs for every member, including ones skipped below, so each kept entry's offset stays
    // its layout offset.
    const int offset = place(running, desc[i].type);
    // Example: block "frame" and member "time" look up "frame.time".
    const std::string name = std::string(block_name) + "." + desc[i].name;
    const int loc = glExt.glGetUniformLocation(program, name.c_str());
    if (loc == -1) continue;
    out->entries[out->count++] = {desc[i].type, offset, loc};
  }
  return out;
}

void OGL_legacy_apply(const uni_desc_for_shader_t* desc, const OGL_ubo* value,
                      uint64_t* last_stamp) {
  // Equal stamps mean nothing is uploaded. Values start with stamp 0, so a tracker that also
  // starts at 0 uploads nothing until the stamp changes. The stamp is recorded even when some
  // members are skipped.
  if (value->stamp == *last_stamp) return;
  *last_stamp = value->stamp;
  for (int i = 0; i < desc->count; ++i) {
    const uni_desc_for_shader_t::entry_t& e = desc->entries[i];
    // A description made for a larger block never reads past this one.
    if (e.offset + OGL_size_of_type(e.type) > value->size) continue;
    const unsigned char* p = value->data + e.offset;
    // The bytes are copied into typed locals rather than read through a cast pointer.
    float f[16];
    int iv = 0;
    switch (e.type) {
      case uni_float:
        std::memcpy(f, p, 4);
        glExt.glUniform1fv(e.location, 1, f);
        break;
      case uni_vec2:
        std::memcpy(f, p, 8);
        glExt.glUniform2fv(e.location, 1, f);
        break;
      case uni_vec3:
        std::memcpy(f, p, 12);
        glExt.glUniform3fv(e.location, 1, f);
        break;
      case uni_vec4:
        std::memcpy(f, p, 16);
        glExt.glUniform4fv(e.location, 1, f);
        break;
      case uni_int:
        std::memcpy(&iv, p, 4);
        glExt.glUniform1iv(e.location, 1, &iv);
        break;
      case uni_mat4:
        std::memcpy(f, p, 64);
        glExt.glUniformMatrix4fv(e.location, 1, GL_FALSE, f);
        break;
      default:
        break;
    }
  }
}

// ---- display-list streams ----

namespace {

// Each block holds 1,024 data bytes, which is 256 words.
xdl_stream::block_t* new_block() {
  auto* b = static_cast<xdl_stream::block_t*>(ogl_svc::alloc_retry(sizeof(xdl_stream::block_t)));
  b->next = nullptr;
  b->capacity = 1024;
  b->left = 1024;
  return b;
}

}  // namespace

// The first block exists from construction, so `current` is never null. `current` is initialised
// from `first`, which relies on `first` being declared before it.
xdl_stream::xdl_stream() : first(new_block()), current(first) {}

xdl_stream::~xdl_stream() {
  for (block_t* b = first; b;) {
    block_t* next = b->next;
    std::free(b);
    b = next;
  }
}

void xdl_stream::put_word(uint32_t w) {
  // The capacity is a multiple of 4, so a block fills exactly and a word is never split. The write
  // position is capacity minus bytes left.
  if (current->left < 4) {
    block_t* b = new_block();
    current->next = b;
    current = b;
  }
  std::memcpy(current->data + (current->capacity - current->left), &w, 4);
  current->left -= 4;
}

void xdl_stream::put_float(float f) {
  uint32_t w;
  // The float's bits are stored unchanged.
  std::memcpy(&w, &f, 4);
  put_word(w);
}

int xdl_stream::word_count() const {
  int n = 0;
  // Walks every block on each call, so the cost grows with the stream's length.
  for (const block_t* b = first; b; b = b->next) n += (b->capacity - b->left) / 4;
  return n;
}

// An index past the last word returns 0, which looks the same as a stored 0.
uint32_t xdl_stream::word_at(int index) const {
  for (const block_t* b = first; b; b = b->next) {
    const int words = (b->capacity - b->left) / 4;
    if (index < words) {
      uint32_t w;
      std::memcpy(&w, b->data + index * 4, 4);
      return w;
    }
    index -= words;
  }
  return 0;
}

void xdl_add_command(xdl* list, int mode, int n, const float* positions, const float* normals,
                     const float* colors, const float* tex0, const float* tex1) {
  // Indices are absolute vertex numbers in the list: `v` is where this primitive's vertices will
  // start.
  const int v = list->next_vertex;
  xdl_stream& ix = *list->indices;
  auto put = [&](int i) { ix.put_word((uint32_t)i); };

  switch (mode) {
    case GL_POINTS:
    case GL_LINES:
    case GL_TRIANGLES:
    case GL_QUADS:
      // Only these modes honour xdl_unindexed. For an unindexed list they write no indices and do
      // not advance next_vertex, but their vertices are still appended below.
      if (!(list->flags & xdl_unindexed) && n >= 1) {
        for (int i = 0; i < n; ++i) put(v + i);
        list->next_vertex += n;
      }
      break;
    case GL_LINE_STRIP:
      // Example: n = 4 gives the pairs (0,1), (1,2), (2,3). next_vertex advances by at least 1
      // even for an empty strip.
      for (int i = 1; i < n; ++i) {
        put(v + i - 1);
        put(v + i);
      }
      list->next_vertex += std::max(n, 1);
      break;
    case GL_TRIANGLE_STRIP:
      // Every other triangle has its last two vertices swapped to keep one winding. Example: n = 5
      // gives (0,1,2), (1,3,2), (2,3,4).
      for (int j = 2; j < n; ++j) {
        if (j % 2 == 0) {
          put(v + j - 2);
          put(v + j - 1);
          put(v + j);
        } else {
          put(v + j - 2);
          put(v + j);
          put(v + j - 1);
        }
      }
      list->next_vertex += std::max(n, 2);
      break;
    case GL_TRIANGLE_FAN:
      // Example: n = 5 gives (0,1,2), (0,2,3), (0,3,4).
      for (int j = 2; j < n; ++j) {
        put(v);
        put(v + j - 1);
        put(v + j);
      }
      list->next_vertex += std::max(n, 2);
      break;
    case GL_QUAD_STRIP: {
      int quads = 0;
      // Each pair of strip vertices closes one quad, taken in the order around its edge. Example:
      // n = 6 gives (0,1,3,2) and (2,3,5,4), so quads = 2 and next_vertex advances by 6.
      for (int j = 3; j < n; j += 2) {
        put(v + j - 3);
        put(v + j - 2);
        put(v + j);
        put(v + j - 1);
        ++quads;
      }
      list->next_vertex += 2 + 2 * quads;
      break;
    }
    default:
      // Line loops and polygons land here, as does any other mode not listed above.
      ogl_svc::alert("Polygon or unknown command in XDL.", "", "", "", 3, __FILE__, __LINE__);
      return;  // not reached: the fatal alert ends the program
  }

  xdl_stream& vs = *list->vertices;
  // Each vertex is interleaved: 3 position floats, then 3 normal, 4 colour, 2 tex0 and 2 tex1
  // floats as the flags select. Arrays for unset flags are never read and may be null.
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) vs.put_float(positions[3 * i + k]);
    if (list->flags & xdl_has_normal)
      for (int k = 0; k < 3; ++k) vs.put_float(normals[3 * i + k]);
    if (list->flags & xdl_has_color)
      for (int k = 0; k < 4; ++k) vs.put_float(colors[4 * i + k]);
    if (list->flags & xdl_has_tex0)
      for (int k = 0; k < 2; ++k) vs.put_float(tex0[2 * i + k]);
    if (list->flags & xdl_has_tex1)
      for (int k = 0; k < 2; ++k) vs.put_float(tex1[2 * i + k]);
  }
}
