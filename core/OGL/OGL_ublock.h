// Uniform-block descriptions and the display-list builder.
//
// A shader's uniform block works on every driver: with uniform buffers its
// values live in a GL uniform buffer bound to the block's binding point;
// without, each member is a plain uniform named "block.member", uploaded
// member by member from a CPU copy (OGL_legacy_apply). The layout rule:
// members in table order, each at the running offset rounded up to its
// alignment; the block size is the final offset, not rounded further.
//
// xdl_add_command appends one primitive to a display list, turning strips,
// fans and quad strips into plain line, triangle and quad index lists.
//
// Threads: main thread, with the GL context current for the calls that touch
// GL. Memory comes from the retrying allocator, which ends the program when
// none can be found.
#pragma once

#include <cstdint>

// Member types.
enum {
  uni_float = 1,  // 4 bytes, align 4
  uni_vec2 = 2,   // 8, 8
  uni_vec3 = 3,   // 12, 16
  uni_vec4 = 4,   // 16, 16
  uni_int = 5,    // 4, 4
  uni_mat4 = 6,   // 64, 64
};

// One member; tables end with a null name.
struct uni_desc_entry_t {
  int type;
  const char* name;
};

// One block value: header then `size` bytes of data. Made by OGL_ubo_create,
// never freed by these functions.
struct OGL_ubo {
  uint64_t stamp;       // change it whenever the data changes
  unsigned int buffer;  // GL uniform buffer, 0 without uniform buffers
  int size;
  unsigned char data[];  // `size` bytes by the layout rule
};

// A block's members as found in one program; released by its owner with
// free().
struct uni_desc_for_shader_t {
  struct entry_t {
    int type;
    int offset;    // bytes into the block's data
    int location;  // in the program; never -1
  };
  unsigned int program;
  int count;
  entry_t entries[];
};

// Size and alignment of a member type (0 and 16 for unknown types).
int OGL_size_of_type(int type);
int OGL_align_of_type(int type);

// The block size of a member table (0 for an empty table).
int OGL_size_for_desc(const uni_desc_entry_t* desc);
// Allocates a block value (data left as allocated); makes its GL buffer when
// the driver has uniform buffers.
OGL_ubo* OGL_ubo_create(const uni_desc_entry_t* desc);
// Looks up "block.member" for each member in `program`; members the program
// lacks get no entry. Never null.
uni_desc_for_shader_t* OGL_apply_desc_to_shader(unsigned int program, const char* block_name,
                                                const uni_desc_entry_t* desc);
// Uploads `value` to the program's plain uniforms unless its stamp equals
// *last_stamp; then records the stamp. Needs the program bound.
void OGL_legacy_apply(const uni_desc_for_shader_t* desc, const OGL_ubo* value,
                      uint64_t* last_stamp);

// An append-only stream of 32-bit words in linked blocks of 1,036 bytes: a
// header of three words (next block, capacity 1,024, bytes left) and 1,024
// data bytes.
struct xdl_stream {
  xdl_stream();
  ~xdl_stream();
  xdl_stream(const xdl_stream&) = delete;
  xdl_stream& operator=(const xdl_stream&) = delete;

  void put_word(uint32_t w);
  void put_float(float f);
  // Number of words written and the word at an index (for readers).
  int word_count() const;
  uint32_t word_at(int index) const;

  struct block_t {
    block_t* next;
    int32_t capacity;  // data bytes, 1,024
    int32_t left;      // bytes left
    unsigned char data[1024];
  };
  block_t* first;
  block_t* current;
};
static_assert(sizeof(xdl_stream::block_t) == 1036 + sizeof(void*) - 4,
              "block header: pointer, capacity, bytes left");

enum {
  xdl_has_normal = 1,
  xdl_has_color = 2,
  xdl_has_tex0 = 4,
  xdl_has_tex1 = 8,
  xdl_unindexed = 16,
};

struct xdl {
  xdl_stream* vertices;
  xdl_stream* indices;
  int next_vertex;
  unsigned char flags;
};

// Appends one primitive of `count` vertices. A line loop or a mode above
// GL_QUAD_STRIP ends the program through the fatal alert.
void xdl_add_command(xdl* list, int mode, int count, const float* positions, const float* normals,
                     const float* colors, const float* tex0, const float* tex1);
