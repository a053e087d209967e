// PNG decoding throughput: TEX_load_png (rows bottom-up, gamma correction,
// power-of-two padding, straight from the mapped file) beside libpng's own
// simplified reader into a plain top-down buffer, and beside the `pngfix`
// tool checking the same file (which inflates every IDAT byte).
//
// Usage: bench_png [size]   (a size x size RGBA picture; default 2048)
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/TEX/TEX_image.h"
#include "core/files/xmap.h"
#include "bench_load.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes a size by size RGBA PNG through libpng's simplified writer and returns false when libpng
// reports failure.
bool write_picture(const std::string& path, int size) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(size);
  img.height = static_cast<png_uint_32>(size);
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4);
  // A fixed seed for this linear congruential generator makes every run write the same picture.
  uint32_t x = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    // Smooth gradients with a little noise: compresses like artwork.
    const size_t p = i / 4;
    x = x * 1103515245u + 12345u;
    // Each byte is column/8 + row/8 plus 0..7 of noise; at column 100, row 40 that is 12 + 5 +
    // noise, so 17 to 24; for sizes past about 1000 the sum can exceed 255 and keeps only its low
    // 8 bits.
    px[i] = static_cast<uint8_t>((p % size) / 8 + (p / size) / 8 + ((x >> 16) & 7));
  }
  // A row stride of 0 means rows packed at size*4 bytes, which is how px is laid out.
  return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0, which the range check rejects with exit code 2.
  const int size = argc > 1 ? atoi(argv[1]) : 2048;
  if (size < 1 || size > kTexMaxImageDim) {
    fprintf(stderr, "size must be 1..%d\n", kTexMaxImageDim);
    return 2;
  }
  char dir[] = "/tmp/skr_bench_png_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/picture.png";
  if (!write_picture(path, size)) return 1;
  // The default 2048 gives 4.19 Mpixel per decode.
  const double mpix = static_cast<double>(size) * size / 1e6;

  double best_tex = 1e9, best_simple = 1e9, best_tool = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    // Mapping the file is inside the timed span, so TEX_load_png's figure includes it.
    xmap_class src(path);
    unsigned char* px = nullptr;
    TEX_image_desc desc{};
    if (!TEX_load_png(path, src, &px, 0, GL_RGBA, 0, 1, png_alpha_keep, 1, &desc, nullptr))
      return 1;
    free(px);
    best_tex = std::min(best_tex, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return 1;
    // Setting the format after the header is read asks libpng to convert to RGBA, and
    // PNG_IMAGE_SIZE sizes the buffer for that format.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> plain(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, plain.data(), 0, nullptr)) return 1;
    best_simple = std::min(best_simple, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    const std::string cmd = "pngfix --quiet " + path + " >/dev/null 2>&1";
    // Only failure to start the shell aborts; pngfix's own exit status is ignored, and its time
    // includes starting the process.
    if (system(cmd.c_str()) == -1) return 1;
    best_tool = std::min(best_tool, seconds_since(t0));
  }
  const std::string load = bench::load_average();
  printf("PNG %dx%d RGBA, best of 3\n", size, size);
  printf("  TEX_load_png (bottom-up, gamma, padded) %8.1f Mpixel/s  load %s\n", mpix / best_tex,
         load.c_str());
  printf("  libpng simplified reader                 %8.1f Mpixel/s  load %s\n", mpix / best_simple,
         load.c_str());
  printf("  pngfix --quiet (process, inflate, check) %8.1f Mpixel/s  load %s\n", mpix / best_tool,
         load.c_str());
  unlink(path.c_str());
  rmdir(dir);
  return 0;
}
