#include "platform/sdl/WIN_display.h"

#include <SDL.h>
#include <strings.h>

#include <cmath>
#include <map>

#include "core/utils/log.h"

namespace {

// The mode each display had before this program first changed it.
std::map<int, SDL_DisplayMode> s_orig_modes;

// The pixel encoding of an SDL pixel format, in the system's notation, so
// that depth comes from the same table whatever reports the mode. (SDL's own
// bits-per-pixel says 24 for the usual 32-bit modes.)
std::string encoding_of(Uint32 format) {
  switch (format) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_RGBA8888:
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_BGRA8888:
    case SDL_PIXELFORMAT_RGBX8888:
    case SDL_PIXELFORMAT_BGRX8888:
      return "--------RRRRRRRRGGGGGGGGBBBBBBBB";
    case SDL_PIXELFORMAT_ARGB2101010:
      return "--RRRRRRRRRRGGGGGGGGGGBBBBBBBBBB";
    case SDL_PIXELFORMAT_RGB565:
    case SDL_PIXELFORMAT_BGR565:
    case SDL_PIXELFORMAT_RGB555:
    case SDL_PIXELFORMAT_BGR555:
    case SDL_PIXELFORMAT_ARGB1555:
      return "-RRRRRGGGGGBBBBB";
    case SDL_PIXELFORMAT_INDEX8:
      return "PPPPPPPP";
    default:
      return "";
  }
}

WIN_display_mode_t from_sdl(const SDL_DisplayMode& m) {
  WIN_display_mode_t out;
  out.w = m.w;
  out.h = m.h;
  out.encoding = encoding_of(m.format);
  out.hz = m.refresh_rate;
  return out;
}

bool video_ready() {
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetNumVideoDisplays() > 0;
}

}  // namespace

int MyDisplayModeGetDepth(const std::string& encoding) {
  static const struct {
    const char* encoding;
    int depth;
  } k_depths[] = {
      {"-16R16G16B16", 64},
      {"--RRRRRRRRRRGGGGGGGGGGBBBBBBBBBB", 30},
      {"--------RRRRRRRRGGGGGGGGBBBBBBBB", 32},
      {"-RRRRRGGGGGBBBBB", 16},
      {"PPPPPPPP", 8},
      {"-16FR16FG16FB16", 48},
      {"-32FR32FG32FB32", 96},
  };
  for (const auto& d : k_depths)
    if (strcasecmp(encoding.c_str(), d.encoding) == 0) return d.depth;
  return 0;
}

int WIN_match_display_mode(const std::vector<WIN_display_mode_t>& modes, int w, int h, int depth,
                           int hz) {
  int found = -1;
  for (size_t i = 0; i < modes.size(); ++i) {
    const WIN_display_mode_t& m = modes[i];
    if (m.w == w && m.h == h && MyDisplayModeGetDepth(m.encoding) == depth &&
        std::lround(m.hz) == hz)
      found = static_cast<int>(i);
  }
  return found;
}

int get_nth_display(int n) {
  // SDL numbers the active displays itself; when it cannot count them, the
  // main display (0) stands alone.
  const int count = video_ready() ? SDL_GetNumVideoDisplays() : 0;
  if (count <= 0 || n < 0 || n >= count) return 0;
  return n;
}

std::vector<WIN_display_mode_t> WIN_list_display_modes(int display) {
  std::vector<WIN_display_mode_t> out;
  if (!video_ready()) return out;
  const int n = SDL_GetNumDisplayModes(display);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w > 0 && m.h > 0) out.push_back(from_sdl(m));
  }
  // Virtual displays (SDL's offscreen driver) list no usable mode; a display
  // always offers at least the mode it is in.
  SDL_DisplayMode now;
  if (out.empty() && SDL_GetCurrentDisplayMode(display, &now) == 0) out.push_back(from_sdl(now));
  return out;
}

int UTL_set_monitor_res(int display, int w, int h, int depth, int hz) {
  const int id = get_nth_display(display);
  if (!video_ready()) return 0;
  if (!s_orig_modes.count(id)) {
    SDL_DisplayMode now;
    if (SDL_GetCurrentDisplayMode(id, &now) == 0) s_orig_modes[id] = now;
  }
  const std::vector<WIN_display_mode_t> modes = WIN_list_display_modes(id);
  if (modes.empty()) return 0;
  const int pick = WIN_match_display_mode(modes, w, h, depth, hz);
  if (pick < 0) return 0;
  // SDL applies a display mode through a full-screen window: the choice is
  // made the desktop mode of the display for the full-screen windows the
  // console places there, which is as far as SDL lets a program switch.
  SDL_DisplayMode chosen{};
  chosen.w = modes[static_cast<size_t>(pick)].w;
  chosen.h = modes[static_cast<size_t>(pick)].h;
  chosen.refresh_rate = static_cast<int>(std::lround(modes[static_cast<size_t>(pick)].hz));
  SDL_Window* full = SDL_GL_GetCurrentWindow();
  if (full && (SDL_GetWindowFlags(full) & SDL_WINDOW_FULLSCREEN)) {
    const int err = SDL_SetWindowDisplayMode(full, &chosen);
    if (err != 0) {
      skyrend_log_write(3, "OGL", "Could not set display mode: %d", err);
      return 0;
    }
  }
  return 1;
}

void UTL_get_monitor_res(int display, int* x, int* y, int* w, int* h, int* depth, int* hz) {
  const int id = get_nth_display(display);
  SDL_Rect r{0, 0, 0, 0};
  SDL_DisplayMode m{};
  const bool have_mode = video_ready() && SDL_GetCurrentDisplayMode(id, &m) == 0;
  if (video_ready()) SDL_GetDisplayBounds(id, &r);
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.w;
  if (h) *h = r.h;
  if (depth) *depth = have_mode ? MyDisplayModeGetDepth(encoding_of(m.format)) : 0;
  if (hz) *hz = have_mode ? static_cast<int>(std::lround(m.refresh_rate)) : 0;
}

void UTL_restore_monitor_res(int display) {
  const int id = get_nth_display(display);
  auto it = s_orig_modes.find(id);
  if (it == s_orig_modes.end() || !video_ready()) return;
  SDL_Window* win = SDL_GL_GetCurrentWindow();
  if (win && (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN))
    SDL_SetWindowDisplayMode(win, &it->second);
}
