// Start-up of the framework: the order in which the log, the threads, the
// GL window, the textures, networking and the translation come up, the log
// header, and the hooks through which the runtime and the graphics layer
// reach the window layer.
//
// Sections: 1 system facts for the log header; 2 hooks into the window
// layer; 3 the interface sheet and its colours; 4 MACIBM_init; 5 the
// start-up screen and loader contexts.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "core/GUI/GUI_table.h"
#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/gui_fonts.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_gl.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "core/OGL/colr.h"
#include "core/OGL/reno.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/memory/memory.h"
#include "core/sockets/http.h"
#include "core/thread/THREAD.h"
#include "core/ui/alert.h"
#include "core/ui/butn.h"
#include "core/ui/cons.h"
#include "core/ui/dialogs.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_display.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/hl_startup.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/registry.h"
#include "core/utils/translate.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_keys.h"
#include "platform/sdl/WIN_services.h"
#include "platform/sdl/WIN_window.h"

namespace {

const char kProductName[] = "Skyrend Demo Installer 3.30r2";
const char kLogFileName[] = "Skyrend Installer Log.txt";
const char kDashes[] = "-------------------------------------------------------------------\n";

// ---------------------------------------------------------------------------
// 1. System facts

// The processor's brand text ("model name" of /proc/cpuinfo); empty when
// the system does not say.
std::string read_cpu_brand() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);) {
    if (line.compare(0, 10, "model name") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t b = line.find_first_not_of(" \t", colon + 1);
    return b == std::string::npos ? std::string() : line.substr(b);
  }
  return std::string();
}

// The processor's top speed in Hz: the kernel's frequency table, else the
// current speed in /proc/cpuinfo; 0 when neither is there.
long long read_cpu_hz() {
  std::ifstream mx("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  long long khz = 0;
  if (mx >> khz && khz > 0) return khz * 1000;
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);) {
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return (long long)(std::atof(line.c_str() + colon + 1) * 1000000.0);
  }
  return 0;
}

long long read_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? (long long)pages * size : 0;
}

// The header lines after the notice: system, processor, memory, the
// application folder and the options. Fills mnw's system facts on the way.
void write_log_header() {
  const time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char when[64];
  asctime_r(&local, when);

  xer << "Installer log.txt for " << kProductName << " compiled on Jul 17 2015 15:36:51\n";
  xer << "Installer "
      << "started on " << when << "\n";
  xer << "This log file is generated automatically by Tessory applications and contains "
         "diagnostics about your graphics hardware, installation, and any error conditions.\n";
  xer << "If you need to contact tech support or file a bug, please send us this file. NOTE: "
         "this file is rewritten every time you start ANY of your Velsor applications.\n\n";
  xer << "Linux: " << UTL_cocoa_copy_os_version_string_human_readable() << "\n";

  std::string brand = read_cpu_brand();
  if (brand.empty()) {
    xer << "CPU type: (unknown) ";
    brand = "Unknown";
  } else {
    xer << "CPU type: " << brand << " ";
  }
  const long long cpu_hz = read_cpu_hz(), bus_hz = 0, mem = read_memory_bytes();
  xer << "CPU speed (mhz): " << cpu_hz / 1000000 << " ";
  set_mnw_cpu(brand, (int)(cpu_hz / 1000000));
  xer << "Bus speed (mhz): " << bus_hz / 1000000 << " "
      << "RAM (MB): " << mem / 1048576 << "\n";
  mnw.ram_class = MACIBM_ram_class(mem / 1048576, mnw.ram_class);
  mnw.runs_64bit = 1;
  std::snprintf(mnw.os_id, sizeof mnw.os_id, "%s",
                MACIBM_make_os_id(UTL_cocoa_copy_os_release()).c_str());

  xer << "\nVelsor folder:'" << app_path << "', case sensitive=" << g_case_sensitive << "\n\n";
  xer.flush();

  std::map<std::string, std::string> options;
  cmdline.get_options(options);
  if (options.empty()) return;
  xer << kDashes << "Application was launched with the following command line options...\n";
  for (const auto& [key, value] : options) {
    xer << "\t'" << key;
    // A value may be an address with a user name and password in it.
    if (!value.empty()) xer << "'='" << skyrend_log_url(value);
    xer << "'\n";
  }
  xer << kDashes << "\n";
  xer.flush();
}

// ---------------------------------------------------------------------------
// 2. Hooks into the window layer

void swap_current_console() {
  WIN_ogl_window_swap(cons.win[cons.cur]);
}

int console_count() {
  return cons.get_num_cons();
}

int gl_threaded_avail() {
  return glExt.threaded_avail;
}

WIN_ogl_context* gl_make_loader() {
  return cons.cons_make_loader();
}

void gl_setup_thread() {
  OGL_setup_ctx_for_thread(nullptr);
}

void gl_cleanup_thread() {
  OGL_cleanup_ctx_for_thread();
  WIN_ogl_context_detach_from_thread();
}

void gl_threaded_failed() {
  glExt.threaded_ogl_failed();
}

const THREAD_gl_hooks_t s_thread_gl_hooks = {&gl_threaded_avail,         &gl_make_loader,
                                             &MACIBM_set_context_loader, &gl_setup_thread,
                                             &gl_cleanup_thread,         &gl_threaded_failed};

void close_windows() {
  // Back to the windowed display mode (a no-op unless something went full
  // screen), restoring the display's own mode. The shared buffers
  // go while their context is still current; afterwards no GL state record
  // is current, so nothing left (static destructors at exit included)
  // reaches for a context that is gone.
  MACIBM_setres(0);
  plot_init_lights = 0;  // nothing left to draw the start-up screen on
  if (cons.win[0]) {
    cons.switch_to(0);
    g_draw_context.kill();
    g_vbo.release();
  }
  if (cons.get_num_cons() == 2) cons.cons_nuke(1);
  cons.cons_nuke(0);
  OGL_swap_ctx_for_thread(nullptr);
}

WIN_ogl_window* console_window(int n) {
  return n == 0 || n == 1 ? cons.win[n] : nullptr;
}

void install_window_hooks() {
  g_delegate_hooks.console_count = &console_count;
  g_delegate_hooks.console_window = &console_window;
  g_delegate_hooks.set_window_size = &WIN_ogl_window_set_size;
  g_delegate_hooks.shift_key = &WIN_has_shiftkey;
  pnl_table::has_shiftkey = &WIN_has_shiftkey;
  // The frame's edges (hl_frame.h has the table): the event pass here and
  // the worker alerts below; main adds the installer's step and update.
  g_frame_hooks.event_loop_once = &WIN_event_loop_once;
  gui_fonts_install_text_fonts();
  // Between passes the loop waits for input, or for what a page asked for;
  // twice a second at the least, for what nothing announces (a mounted
  // disc, an alert from a worker, a termination signal).
  WIN_set_rest_ms(500);
  wins_class::hooks.set_plot_init_lights = [] { plot_init_lights = 1; };
  // Every pass, the main loop's and every dialog's: an error raised on a
  // worker thread is shown at the next frame even while a dialog is open.
  g_frame_hooks.show_worker_alerts = [] { THREAD_show_worker_alerts(); };
  g_ogl_window_hooks.get_actual_fsaa = &WIN_ogl_window_get_actual_fsaa;
  g_ogl_window_hooks.set_actual_fsaa = &WIN_ogl_window_set_actual_fsaa;
  g_ogl_window_hooks.swap_current_window = &swap_current_console;
  xtim_class::hooks.console_count = &console_count;
  xtim_class::hooks.double_click_time = &WIN_get_double_click_time;
  gui_event_dispatcher::hooks.double_click_time = &WIN_get_double_click_time;
}

// ---------------------------------------------------------------------------
// 3. The interface sheet

// Decodes "RESOURCE:interface.png" into the scratch buffer and loads it as
// texture 989; false when the file cannot be mapped or decoded.
bool load_interface_sheet() {
  xmap_class sheet("RESOURCE:interface.png", 0, 0);
  if (!sheet.begin) return false;
  unsigned char* pixels = scratch_array;
  TEX_image_desc desc{};
  if (!TEX_load_png("RESOURCE:interface.png", sheet, &pixels, scratch_bytes, GL_RGBA, 0, 0,
                    png_alpha_keep, 1, &desc, nullptr))
    return false;
  scratch_dx = desc.width;
  scratch_dy = desc.height;
  tman.load_texture(tex_fail_silent, manual_ref_interface, 0x200482, static_cast<tex_load_time>(2),
                    "scratch_array-interface");
  return true;
}

// The interface colours sit at fixed byte offsets of the decoded sheet
// (pixels of a 512-wide RGBA sheet, rows from the bottom).
void take_interface_colours() {
  static const int kOffsets[][2] = {{43, 318716}, {44, 302332}, {45, 285948}, {46, 269564},
                                    {47, 253180}, {49, 236796}, {50, 220412}, {51, 204028},
                                    {52, 187644}, {54, 171260}, {55, 154876}, {56, 138492},
                                    {53, 237100}};
  float rgb[57][3] = {};
  for (const auto& o : kOffsets) {
    const size_t at = (size_t)o[1];
    if (at + 3 > scratch_bytes) continue;
    for (int c = 0; c < 3; ++c) rgb[o[0]][c] = scratch_array[at + (size_t)c] / 255.0f;
    colr.col_assign(o[0], rgb[o[0]][0], rgb[o[0]][1], rgb[o[0]][2]);
  }
  colr.col_assign(48, (rgb[44][0] + rgb[47][0]) * 0.5f, (rgb[44][1] + rgb[47][1]) * 0.5f,
                  (rgb[44][2] + rgb[47][2]) * 0.5f);
}

}  // namespace

bool MACIBM_load_interface_sheet() {
  if (!load_interface_sheet()) return false;
  take_interface_colours();
  return true;
}

// ---------------------------------------------------------------------------
// 4. Start-up

void MACIBM_init(int argc, const char* const* argv) {
  WIN_install_native_alert();
  cmdline.init_unix(argc, argv);
  MACIBM_set_app_path(&app_path, app_path_folder);
  app_path.clear();
  const bool reporter = IsSimACrashReporter();
  if (!reporter) {
    skyrend_log_start();
    UTL_init_reserve_fund();
  }
  WIN_install_volume_handler(&APL_AppEvents);

  mnw.page_size = (int)sysconf(_SC_PAGESIZE);
  xmap_class::set_granularity(mnw.page_size);

  std::string log_path;
  get_OS_abs_path(os_dir_desktop, log_path);
  log_path += kLogFileName;
  if (cmdline.has_option("--log_path")) {
    log_path = cmdline.get_option("--log_path");
    std::printf("Log path changed to: %s\n", log_path.c_str());
    std::fflush(stdout);
  }
  if (!reporter) {
    xer.open(log_path, std::ios::out | std::ios::trunc);
    if (xer.is_open())
      xer.clear();
    else
      xer.setstate(std::ios::failbit);
  }
  xer.setf(std::ios::fixed, std::ios::floatfield);
  write_log_header();

  THREAD_init();

  wins.x_res_wind = 800;
  wins.y_res_wind = 600;
  reno.tex_level = 5;
  reno.alias_req = 0;
  mnw.language = -1;
  mnw.language = UTL_get_default_language();

  install_window_hooks();
  const bool window_system = WIN_initialize(reno.alias_req) == 1;
  WIN_set_app_deleate(new skyrend_app_delegate());  // lives for the whole run
  MACIBM_install_delegates();

  // With no display there is no window to make: the user is told that, not
  // to look at the computer's memory and graphics card.
  if (!window_system)
    MACIBM_alert("I could not open a display for Skyrend!",
                 "No window system could be reached: start the installer from your desktop, or "
                 "set DISPLAY to a running X server.",
                 "", "", alert_error);
  if (!cons.cons_make(0))
    MACIBM_alert(
        "I could not set up the graphics for Skyrend! I hope your monitor is at 1024x768 "
        "or higher! It must be!",
        "You do not meet the system requirements or you do not have OpenGL drivers or "
        "you entered a bad resolution in Skyrend!",
        "You need at least 256 meg of RAM, 16 meg of VRAM, and OpenGl drivers for your "
        "3-D accelerator card!",
        "If you reset the resolution, you can try launching Skyrend again, since I am "
        "resetting Skyrend to default resolution now.",
        alert_error);
  g_finishup_windows = &close_windows;

  OGL_pix_specs(wins.wind_now);
  g_vbo.init(0x20000, 0x8000);
  g_draw_context.init(0x100000, 0x4000);
  cons.set_num_cons(1 + cons.sec_mon_inuse);
  reno.reno_init();

  tman.TEX_init();
  g_tex_show_init = &MACIBM_show_init;
  if (reporter) glExt.kill_threaded_avail_for_tavo();

  THREAD_set_gl_hooks(&s_thread_gl_hooks);
  THREAD_make_workers();

  const auto at_startup = static_cast<tex_load_time>(2);
  tman.load_texture(tex_fail_alert, manual_ref_map, 0x240482, at_startup, "RESOURCE:map.png");
  tman.load_texture(tex_fail_alert, manual_ref_background, 0x240481, at_startup,
                    "RESOURCE:background.png");
  if (!MACIBM_load_interface_sheet())
    MACIBM_alert("I cannot open the graphics interface file!",
                 "It seems that you have moved this program out of the Velsor folder!",
                 "NO! NO! Create a shortcut if you want, but do not move the Skyrend application "
                 "itself out of the Velsor folder that it came in!",
                 bmp_path, alert_error);

  // The start-up view (window -1) fills the window until the first frame.
  mbar.mbar_nuke_menus(1);
  wins.start_win(k_win_startup);
  OGL_pix_specs(wins.wind_now);
  BTN_install_dialogs();  // alerts and the engine's questions in drawn windows from here on
  ogl_inited = 1;

  if (reporter)
    UTL_crash_report_show_modal_crash_win(cmdline.get_option("--dump_file"),
                                          cmdline.get_option("--report_crash"));

  std::vector<int> languages;
  UTL_lang_get_languages(languages);
  bool listed = false;
  for (int l : languages) listed = listed || l == mnw.language;
  if (!listed) mnw.language = languages.size() == 1 ? languages[0] : -1;
  if (mnw.language < 0) {
    mnw.language = 0;
    MACIBM_alert("-", "-", "-", "-", alert_choose_language);
  }

  if (!PCSBSocket::StartupNetworking())
    MACIBM_alert("I could not initialize network services.",
                 "You can still fly, but you will not be able to use multiplayer or other network "
                 "features.",
                 "", "", alert_warning);
  curl_global_init(CURL_GLOBAL_ALL);
  UTL_http_init();

  MACIBM_show_init("Will init plugins.", nullptr);
  UTL_stat::init_stats();
  UTL_remote_cmd::init_remote_cmds();
  UTL_profiler_init();
  keys.keys_io(0);
  g_finishup_write_keys = [] { keys.keys_io(1); };
  MACIBM_setupforlang();
  MACIBM_show_init("Starting application.", nullptr);
  skyrend_log_write(skyrend_log_info, "SYS", "Start-up complete: window %dx%d, language %d.",
                    ogl_view.x_pix, ogl_view.y_pix, mnw.language);
  skyrend_log_flush();
}

// ---------------------------------------------------------------------------
// 5. The start-up screen and loader contexts

int plot_init_lights = 0;

void MACIBM_show_init(const std::string&, float* progress) {
  static int counter_now = 0;
  if (!plot_init_lights) return;
  OGL_plot_back_col();
  // Drawn relative to the view, whichever window is current, and laid out
  // on the view's own size (units of the interface scale): the panel in its
  // middle, the bar across its foot.
  const float ox = wins.wind_now == k_win_startup ? 0.0f : -ogl_view.x_off;
  const float oy = wins.wind_now == k_win_startup ? 0.0f : -ogl_view.y_off;
  const float scale = ogl_view.ui_scale > 0 ? ogl_view.ui_scale : 1.0f;
  const float view_w = ogl_view.x_pix > 0 ? static_cast<float>(ogl_view.x_pix) / scale : 1024.0f;
  const float view_h = ogl_view.y_pix > 0 ? static_cast<float>(ogl_view.y_pix) / scale : 768.0f;
  const float panel_x = std::max(10.0f, (view_w - 560.0f) / 2.0f);
  const float panel_y = std::max(31.0f, (view_h - 200.0f) / 2.0f);
  BTN_frame2(18, ox + panel_x, oy + panel_y, 560, 200, "", 1);
  OGL_string(61, ox + panel_x + 12, oy + panel_y + 179, "www.skyrend.com", 440, charset_t(0),
             just_t(0), 1);
  float p;
  if (progress) {
    p = *progress;
  } else {
    p = counter_now / 100.0f;
    ++counter_now;
  }
  p = p < 0.02f ? 0.02f : p > 1.0f ? 1.0f : p;
  const float left = ox + 8, right = ox + view_w - 8;
  const float f = left + (right - left) * p;
  BTN_frame1(5, (left + right) / 2, oy + 15, right - left, 61, 1);
  BTN_frame1(6, (left + f) / 2, oy + 15, f - left, 61, 1);
  OGL_sbuff();
}

int MACIBM_set_context_loader(WIN_ogl_context* ctx) {
  if (!WIN_ogl_context_attach_to_thread(ctx)) return 0;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glDepthMask(GL_FALSE);
  glFrontFace(GL_CW);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  return 1;
}
