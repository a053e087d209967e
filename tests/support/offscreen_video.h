// Starts the platform layer on SDL's offscreen video driver with Mesa's
// software renderer, so tests make real windows and GL contexts with no
// display. For test programs that link the platform layer; header-only.
#pragma once

#include <stdlib.h>

#include "platform/sdl/WIN_app.h"

namespace skr_test {

// Sets the two variables (they stay set for the rest of the process) and
// calls WIN_initialize(0). True when the platform layer started.
inline bool start_offscreen_video() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return WIN_initialize(0) == 1;
}

}  // namespace skr_test
