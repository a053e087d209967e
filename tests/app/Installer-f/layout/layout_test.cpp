// Every page, window and alert of the installer drawn whole, in every
// language, on a real GL context with the program's own sheets and fonts.
// The toolkit's box hook and the text layer's line hook report where each
// control, panel and line of text went; the test requires that no two
// controls overlap or touch, that no text runs into a control or into
// another text, that nothing straddles a panel's edge and that everything
// lies inside its window. A screenshot of each case is kept in
// <build>/layout_shots/<language>/<case>.png, named in the test's output.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_prefs.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_runsim.h"
#include "app/Installer-f/ins_common/ins_scan.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/ins_common/ins_update.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/tman.h"
#include "core/installer/ins_question_provider.h"
#include "core/installer/ins_registry.h"
#include "core/ui/alert.h"
#include "core/ui/butn_text.h"
#include "core/ui/dialogs.h"
#include "core/ui/focus.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_startup.h"
#include "core/ui/keys.h"
#include "core/ui/xtim.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "app/Installer-f/ins_common/sandbox.h"
#include "app/Installer-f/ins_common/screen_named.h"
#include "widget_fixture.h"

namespace {

using skr_test::make_sim;
using skr_test::sandbox;
using skr_test::screen_named;

constexpr int k_languages = 8;
const char* const k_language_names[k_languages] = {"English", "French",  "German",     "Russian",
                                                   "Italian", "Spanish", "Portuguese", "Japanese"};

// One thing drawn: a control or panel from the box hook, or a line of text.
struct drawn {
  int kind;  // btn_box_kind_t, or k_text
  float x0, y0, x1, y1;
  std::string text;
};
constexpr int k_text = -1;

std::vector<drawn> g_drawn;

void on_box(btn_box_kind_t kind, float x0, float y0, float x1, float y1) {
  g_drawn.push_back({kind, x0, y0, x1, y1, ""});
}

void on_line(float x0, float y0, float x1, float y1, const unsigned char* b,
             const unsigned char* e) {
  g_drawn.push_back({k_text, x0, y0, x1, y1, std::string(b, e)});
}

std::string describe(const drawn& d) {
  static const char* const names[] = {"button", "field", "list", "picture",
                                      "track",  "check", "panel"};
  std::ostringstream o;
  if (d.kind == k_text)
    o << "text \"" << d.text << "\"";
  else
    o << names[d.kind];
  o << " [" << d.x0 << "," << d.y0 << " - " << d.x1 << "," << d.y1 << "]";
  return o.str();
}

bool is_control(const drawn& d) {
  return d.kind != k_text && d.kind != btn_box_panel;
}

// Overlap of the open rectangles, grown by `gap` on every side.
bool overlap(const drawn& a, const drawn& b, float gap) {
  return a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
}

bool inside(const drawn& a, const drawn& outer) {
  return a.x0 >= outer.x0 && a.x1 <= outer.x1 && a.y0 >= outer.y0 && a.y1 <= outer.y1;
}

// The middle half of a line's height: its letters' bodies, so that the
// lines of a label split in two (10 units apart) do not count as touching.
drawn body_of(const drawn& t) {
  const float q = (t.y1 - t.y0) / 4;
  return {k_text, t.x0, t.y0 + q, t.x1, t.y1 - q, t.text};
}

// Controls keep this much room between them.
constexpr float k_control_gap = 2;

// Everything wrong with one drawn window of w x h units.
std::vector<std::string> layout_faults(const std::vector<drawn>& all, float w, float h) {
  std::vector<std::string> faults;
  const drawn window{btn_box_panel, 0, 0, w, h, ""};
  // A panel that covers the whole window is its background, drawn larger
  // than the window by its margins.
  std::vector<drawn> panels;
  for (const drawn& d : all)
    if (d.kind == btn_box_panel && !(d.x0 <= 0 && d.y0 <= 0 && d.x1 >= w && d.y1 >= h))
      panels.push_back(d);

  for (size_t i = 0; i < all.size(); ++i) {
    const drawn& a = all[i];
    if (a.kind == btn_box_panel) continue;
    if (!inside(a, window)) faults.push_back(describe(a) + " runs off the window");
    for (const drawn& p : panels)
      if (overlap(a, p, 0) && !inside(a, p))
        faults.push_back(describe(a) + " straddles the edge of " + describe(p));
    for (size_t j = 0; j < i; ++j) {
      const drawn& b = all[j];
      if (b.kind == btn_box_panel) continue;
      if (is_control(a) && is_control(b)) {
        if (overlap(a, b, k_control_gap))
          faults.push_back(describe(a) + " overlaps or touches " + describe(b));
      } else if (a.kind == k_text && b.kind == k_text) {
        if (overlap(body_of(a), body_of(b), 0))
          faults.push_back(describe(a) + " overlaps " + describe(b));
      } else {
        // A text wholly on a control is its label or value.
        const drawn& text = a.kind == k_text ? a : b;
        const drawn& control = a.kind == k_text ? b : a;
        if (overlap(text, control, 0) && !inside(text, control))
          faults.push_back(describe(text) + " runs into " + describe(control));
      }
    }
  }
  for (size_t i = 0; i < panels.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (overlap(panels[i], panels[j], 0) && !inside(panels[i], panels[j]) &&
          !inside(panels[j], panels[i]))
        faults.push_back(describe(panels[i]) + " crosses " + describe(panels[j]));
  return faults;
}

// One captured frame: what was drawn, in the units of the window that was
// current, and where its screenshot went.
struct captured {
  std::vector<drawn> items;
  float w = 0, h = 0;
  int window = 0;
  std::string shot;
};

std::vector<captured> g_frames;
std::string g_shot_path;  // where the next frame's screenshot goes

void capture() {
  captured f;
  f.items.swap(g_drawn);
  f.w = wins.wind_dx;
  f.h = wins.wind_dy;
  f.window = wins.wind_now;
  const int vw = ogl_view.x_pix, vh = ogl_view.y_pix;
  std::vector<unsigned char> pixels(static_cast<size_t>(vw) * vh * 4);
  glReadPixels(0, 0, vw, vh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  if (write_png_to_disk(g_shot_path, vw, vh, 4, pixels.data())) f.shot = g_shot_path;
  g_frames.push_back(std::move(f));
}

// The event pump of the modal windows: the frame they drew is captured,
// then the window goes away, as if closed.
void capture_and_close(int (*)(), void (*)()) {
  capture();
  wins.start_win(0);
}

// A stand-in for a page whose real form needs a running install or scan: it
// fills the page as that page does, from the same texts and functions, and
// takes its place in the wizard while it is drawn.
class standin : public wizard_func {
 public:
  standin(wizard_func* real_in, std::function<void(wizard_screen&)> fill_in)
      : wizard_func(real_in->owner, real_in->name), real(real_in), fill(std::move(fill_in)) {
    std::replace(owner->screens.begin(), owner->screens.end(), real,
                 static_cast<wizard_func*>(this));
  }
  ~standin() override {
    std::replace(owner->screens.begin(), owner->screens.end(), static_cast<wizard_func*>(this),
                 real);
  }
  wizard_func* go(wizard_screen& page) override {
    fill(page);
    return this;
  }

 private:
  wizard_func* real;
  std::function<void(wizard_screen&)> fill;
};

class Layout;
using surface_fn = void (*)(Layout&);

// A case: its name, a text it must show (English, looked up in the case's
// language) to be sure the intended page was drawn, and how to draw it.
struct surface {
  const char* name;
  const char* shows;
  surface_fn draw;
};
void PrintTo(const surface& s, std::ostream* os) {
  *os << s.name;
}

class Layout : public WidgetGLTest, public testing::WithParamInterface<std::tuple<surface, int>> {
 protected:
  void SetUp() override {
    WidgetGLTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"interface.png", "background.png", "elements_English.png",
                             "elements_French.png", "elements_German.png", "elements_Russian.png",
                             "elements_Italian.png", "elements_Spanish.png"})
      install_project_resource(name);
    tman.TEX_init();  // the scratch buffer the interface sheet is decoded through
    tman.unload_texture(989);
    ASSERT_TRUE(MACIBM_load_interface_sheet());
    ASSERT_EQ(tman.load_texture(tex_fail_alert, 1009, 0x240481, 2, "RESOURCE:background.png"),
              1009);

    language = std::get<1>(GetParam());
    mnw.language = language;
    if (language == 0)
      UTL_translate_clear();
    else
      UTL_translate_load_from(language, std::string(SKR_SOURCE_DIR "/Resources/") +
                                            k_language_names[language] + ".txt");
    tman.unload_texture(990);
    ASSERT_EQ(
        tman.load_texture(tex_fail_alert, 990, 0x240482, 2, MACIBM_elements_sheet_path(language)),
        990);

    saved_stg = stg;
    saved_frame_hooks = g_frame_hooks;
    g_frame_hooks = MACIBM_frame_hooks_t{};
    g_frame_hooks.event_loop_once = &capture_and_close;
    BTN_install_dialogs();
    ins_ui_install_toolkit();
    btn_hooks.box = &on_box;
    g_ogl_text_hooks.line_drawn = &on_line;
    OGL_pix_specs(0);
    wins.start_win(0);
    xtim.gl_frame_dt = 0.05f;
    g_drawn.clear();
    g_frames.clear();

    const std::string folder =
        std::string(SKR_BINARY_DIR "/layout_shots/") + k_language_names[language];
    mkdir(SKR_BINARY_DIR "/layout_shots", 0755);
    mkdir(folder.c_str(), 0755);
    g_shot_path = folder + "/" + std::get<0>(GetParam()).name + ".png";

    sim_info.files.clear();
    sim_info.release_folder = "skyrend_10_demo";
    stg.install_size = 1500;
    stg.download_size = 900;
  }

  void TearDown() override {
    g_ogl_text_hooks.line_drawn = nullptr;
    ins_ui_set_hooks(nullptr);
    ins_set_question_provider(nullptr);
    MACIBM_alert_set_window(nullptr);
    g_frame_hooks = saved_frame_hooks;
    g_wizard = k_wizard_none;
    UTL_translate_clear();
    sim_info.release_folder.clear();
    stg = saved_stg;
    BTN_text_reset_for_tests();  // the proxy field took the focus
    focus_id = 0;
    mnw.return_hit = mnw.escape_hit = 0;
    ogl_inited = 0;
    WidgetGLTest::TearDown();
  }

 public:
  // Draws `screen` as the current page of one whole frame of the main window.
  void page(wizard_func* screen) {
    wins.start_win(0);
    clear(0, 0, 0);
    g_drawn.clear();
    g_wizard = screen;
    APP_update();
    capture();
    g_wizard = k_wizard_none;
  }
  // The modified-file question for a file deep inside a copy.
  void ask_modified(const std::string& inside, int is_delete) {
    select_alert(box.dir / "Skyrend 10 Demo/" + inside, is_delete);
  }
  // Two registered copies of the demo, for the pages that list them.
  void two_copies() {
    make_sim(box.dir / "Skyrend 10 Demo");
    make_sim(box.dir / "Second Skyrend 10 Demo copy");
    UTL_register_skyrend(box.dir / "Skyrend 10 Demo/");
    UTL_register_skyrend(box.dir / "Second Skyrend 10 Demo copy/");
    UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  }
  // Two registered copies deep in folders with long names: their paths are
  // far wider than the page.
  void two_deep_copies() {
    std::string deep = box.dir.path();
    for (int i = 0; i < 4; ++i) {
      deep += "/A folder with a rather long name for the test, level " + std::to_string(i);
      mkdir(deep.c_str(), 0755);
    }
    make_sim(deep + "/Skyrend 10 Demo");
    make_sim(deep + "/Second Skyrend 10 Demo copy");
    UTL_register_skyrend(deep + "/Skyrend 10 Demo/");
    UTL_register_skyrend(deep + "/Second Skyrend 10 Demo copy/");
    UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  }
  // A registered copy whose install did not finish.
  void unfinished_copy() {
    const std::string part = box.dir / "Unfinished Skyrend 10 Demo/";
    make_sim(part);
    ASSERT_EQ(UTL_mark_unfinished(part, ins_release_t::demo), 0u);
    UTL_register_skyrend(part);
    UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  }

  sandbox box;
  demo_install_wizard demo{k_wizard_none};
  int language = 0;
  MACIBM_frame_hooks_t saved_frame_hooks;
  stg_struct saved_stg;
};

const surface k_surfaces[] = {
    {"welcome", "Welcome", [](Layout& t) { t.page(screen_named(t.demo, "Welcome")); }},
    {"welcome_with_copies", "Update the Skyrend Demo",
     [](Layout& t) {
       t.two_copies();
       t.page(screen_named(t.demo, "Welcome"));
     }},
    {"welcome_unfinished", "Finish Installing the Skyrend Demo",
     [](Layout& t) {
       t.unfinished_copy();
       t.page(screen_named(t.demo, "Welcome"));
     }},
    {"welcome_with_copies_and_unfinished", "Finish Installing the Skyrend Demo",
     [](Layout& t) {
       t.two_copies();
       t.unfinished_copy();
       t.page(screen_named(t.demo, "Welcome"));
     }},
    {"license", "End User License Agreement",
     [](Layout& t) {
       screen_named(t.demo, "License")->open();
       t.page(screen_named(t.demo, "License"));
     }},
    // With no lookup host the page fails at once, but its first frame shows.
    {"check_servers", "Check Servers",
     [](Layout& t) { t.page(screen_named(t.demo, "Check Servers")); }},
    {"pick_destination", "Change Destination",
     [](Layout& t) {
       ASSERT_EQ(screen_named(t.demo, "Pick Destination")->open(),
                 screen_named(t.demo, "Pick Destination"));
       t.page(screen_named(t.demo, "Pick Destination"));
     }},
    {"install", "Installing Skyrend 10 Demo",
     [](Layout& t) {
       auto* run = dynamic_cast<any_run_install*>(screen_named(t.demo, "Install"));
       standin s(run, [&](wizard_screen& page) {
         page.title = UTL_translate_string(run->messages.title);
         page.back = screen_named(t.demo, "Pick Destination");
         page.body = ins_install_body({{"mirror-one.example.net", 182.5f},
                                       {"mirror-two.example.net", -1},
                                       {"mirror-three.example.net", 0}},
                                      4200, 150000);
         page.progress = 0.42f;
         page.progress_label =
             UTL_string_sub(UTL_translate_string("Installing: %1:file%"),
                            "Resources/default scenery/Earth nav data/+40-080/+47-074.dsf");
       });
       t.page(screen_named(t.demo, "Install"));
     }},
    {"finish", "Fly Skyrend 10 Now",
     [](Layout& t) {
       dest_dir_path = t.box.dir / "Desktop/Skyrend 10 Demo/";
       t.page(screen_named(t.demo, "Finish"));
     }},
    {"finish_error", "Finished Web Demo Install",
     [](Layout& t) {
       t.demo.set_error(k_ins_err_no_lookup_host,
                        wizard_text_tr("No lookup host is configured, so I cannot find a "
                                       "download server. Set the installer preference "
                                       "_lookup_host, for example with "
                                       "--pref:_lookup_host=https://host"));
       t.page(screen_named(t.demo, "Finish"));
     }},
    {"update_start", "Skyrend 10 Web Updater",
     [](Layout& t) {
       net_update_wizard full(t.box.dir / "Skyrend 10/", nullptr, 0);
       t.page(screen_named(full, "Welcome"));
     }},
    {"update_pick_copy", "Find It",
     [](Layout& t) {
       t.two_copies();
       t.page(screen_named(*t.demo.updater, "Pick Destination"));
     }},
    {"update_pick_deep_copy", "Find It",
     [](Layout& t) {
       t.two_deep_copies();
       t.page(screen_named(*t.demo.updater, "Pick Destination"));
     }},
    {"update_scan", "Checking Installed Files",
     [](Layout& t) {
       auto* scan =
           dynamic_cast<any_checksum*>(screen_named(*t.demo.updater, "Scan Existing Files"));
       dest_dir_path = t.box.dir / "Skyrend 10 Demo/";
       standin s(scan, [&](wizard_screen& page) {
         page.title = UTL_translate_string(scan->messages.title);
         page.body = UTL_string_sub(UTL_translate_string(scan->messages.body), dest_dir_path);
         page.back = screen_named(*t.demo.updater, "Pick Destination");
         page.progress = 0.3f;
         page.progress_label = UTL_string_sub(
             UTL_translate_string("Scanning %1:number% of %2:total% files."), "1234", "5678");
       });
       t.page(screen_named(*t.demo.updater, "Scan Existing Files"));
     }},
    {"update_disk_space", "Check Disk Space",
     [](Layout& t) {
       dest_dir_path = t.box.dir / "Skyrend 10 Demo/";
       stg.files_to_install = 1;
       t.page(screen_named(*t.demo.updater, "Check Disk Space"));
     }},
    {"update_finish", "Finished Web Update",
     [](Layout& t) {
       dest_dir_path = t.box.dir / "Skyrend 10 Demo/";
       stg.files_to_install = 1;
       t.page(screen_named(*t.demo.updater, "Finish"));
     }},
    {"run_pick_copy", "Run Skyrend",
     [](Layout& t) {
       t.two_copies();
       t.page(screen_named(*t.demo.run_sim, "Run Skyrend"));
     }},
    {"preferences", "General Preferences", [](Layout&) { handle_prefs(); }},
    {"alert_warning", "BE ADVISED",
     [](Layout&) {
       // The newer-installer notice: a button that carries its own label.
       MACIBM_alert_window(UTL_translate_string("This demo installer is too old; a newer one is "
                                                "available for download from") +
                               " lookup.example.",
                           "",
                           UTL_translate_string("Click the button below to get the newest "
                                                "installer."),
                           UTL_translate_string("[ Download Now ]"), alert_warning, "");
     }},
    {"alert_error", "Understood",
     [](Layout&) {
       // Out of memory: three lines and a link to a help page.
       MACIBM_alert_window(
           UTL_translate_string("Skyrend is totally out of memory."),
           UTL_translate_string("Next time, turn down your rendering settings or remove add-ons "
                                "to avoid this problem."),
           UTL_translate_string("If you cannot restart Skyrend you may have to delete your "
                                "preferences, in the Output folder."),
           "http://lookup.example/_lookup_10_/no_mem.html", alert_error, "");
     }},
    {"language_chooser", "Language/",
     [](Layout&) { MACIBM_alert_window("-", "-", "-", "-", alert_choose_language, ""); }},
    {"modified_file", "KEEP THE OLD FILE",
     [](Layout& t) {
       t.ask_modified("Resources/plugins/Very Long Plugin Name With Many Words/64/settings.ini", 0);
     }},
    {"modified_file_delete", "DELETE THE OLD FILE",
     [](Layout& t) {
       t.ask_modified("Aircraft/General Aviation/Trainer/liveries/Blue and White/objects/body.png",
                      1);
     }},
    {"leave_install", "Continue",
     [](Layout& t) { screen_named(t.demo, "Install")->check_can_close(); }},
    {"install_error", "An error occurred during installation:",
     [](Layout& t) {
       const any_run_install_msgs& m =
           dynamic_cast<any_run_install*>(screen_named(t.demo, "Install"))->messages;
       UTIL_cancel_install(
           UTL_translate_string(m.error_general), UTL_translate_string(m.error_options),
           UTL_translate_string(m.give_up_button), UTL_translate_string(m.give_up_note),
           UTL_translate_string(m.carry_on_button), UTL_translate_string(m.carry_on_note));
     }},
};

TEST_P(Layout, NothingOverlapsOrRunsOff) {
  const surface& s = std::get<0>(GetParam());
  s.draw(*this);
  if (HasFatalFailure()) return;
  ASSERT_EQ(g_frames.size(), 1u) << "one frame of " << s.name;
  const captured& f = g_frames.front();
  std::printf("screenshot: %s\n", f.shot.c_str());
  EXPECT_FALSE(f.shot.empty()) << "no screenshot written to " << g_shot_path;
  // Something of the page itself was drawn: texts and at least one control.
  const auto texts = std::count_if(f.items.begin(), f.items.end(),
                                   [](const drawn& d) { return d.kind == k_text; });
  const auto controls = std::count_if(f.items.begin(), f.items.end(), is_control);
  EXPECT_GE(texts, 2) << s.name;
  EXPECT_GE(controls, 1) << s.name;
  const std::string shown = UTL_translate_string(s.shows);
  EXPECT_TRUE(std::any_of(
      f.items.begin(), f.items.end(),
      [&](const drawn& d) { return d.kind == k_text && d.text.find(shown) != std::string::npos; }))
      << s.name << " does not show \"" << shown << "\"";
  std::string all;
  for (const std::string& fault : layout_faults(f.items, f.w, f.h)) all += "  " + fault + "\n";
  EXPECT_EQ(all, "") << s.name << " in " << k_language_names[language] << " (window " << f.window
                     << ", " << f.w << " x " << f.h << "), see " << f.shot;
}

std::string case_name(const testing::TestParamInfo<std::tuple<surface, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         k_language_names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Installer, Layout,
                         testing::Combine(testing::ValuesIn(k_surfaces),
                                          testing::Range(0, k_languages)),
                         case_name);

// A language chosen in the preferences window shows from the next frame on,
// in the window's title as in its contents. The window is drawn by
// handle_prefs itself; its event pump clicks the French button once.
class PrefsLanguage : public Layout {};

int g_prefs_passes = 0;

void click_french_then_close(int (*)(), void (*)()) {
  capture();
  mnw.went_down[0] = 0;
  mnw.held[0] = 0;
  ++g_prefs_passes;
  if (g_prefs_passes == 1) {
    // The language buttons in their order: English, then French.
    int checks = 0;
    for (const drawn& d : g_frames.back().items) {
      if (d.kind != btn_box_check || ++checks != 2) continue;
      mnw.mouse_x = (d.x0 + d.x1) / 2;
      mnw.mouse_y = (d.y0 + d.y1) / 2;
      mnw.went_down[0] = 1;
      mnw.held[0] = 1;
    }
  } else if (g_prefs_passes == 3) {
    wins.start_win(0);
  }
}

bool shows(const captured& f, const std::string& text) {
  return std::any_of(f.items.begin(), f.items.end(),
                     [&](const drawn& d) { return d.kind == k_text && d.text == text; });
}

TEST_P(PrefsLanguage, TheTitleFollowsALanguageChosenInTheWindow) {
  install_project_resource("French.txt");
  ASSERT_EQ(mnw.language, 0);
  g_frame_hooks.event_loop_once = &click_french_then_close;
  g_prefs_passes = 0;
  handle_prefs();
  ASSERT_EQ(g_frames.size(), 3u);
  EXPECT_EQ(mnw.language, 1) << "the click did not choose French";
  EXPECT_TRUE(shows(g_frames[0], "Prefs"));
  EXPECT_TRUE(shows(g_frames[0], "General Preferences"));
  // The frame after the click is all French.
  const captured& after = g_frames[2];
  EXPECT_TRUE(shows(after, UTL_translate_string("Prefs", 0)));
  EXPECT_NE(UTL_translate_string("Prefs", 0), "Prefs");
  EXPECT_TRUE(shows(after, UTL_translate_string("General Preferences")));
  EXPECT_FALSE(shows(after, "Prefs"));
  EXPECT_FALSE(shows(after, "General Preferences"));
}

INSTANTIATE_TEST_SUITE_P(Installer, PrefsLanguage,
                         testing::Combine(testing::Values(surface{"preferences", "", nullptr}),
                                          testing::Values(0)),
                         case_name);

// The proxy field of the preferences window stands at (85, 40), its label
// ending 12 units before it, in every language whose label has that room;
// the Japanese label has not (it would start outside the window), so there
// the field moves right and the label starts 20 units inside the window.
class ProxyField : public Layout {};

TEST_P(ProxyField, StandsAt85UnlessItsLabelNeedsTheRoom) {
  handle_prefs();
  ASSERT_EQ(g_frames.size(), 1u);
  const std::string label = UTL_translate_string("-proxy host").substr(1);
  const drawn* field = nullptr;
  const drawn* text = nullptr;
  for (const drawn& d : g_frames[0].items) {
    if (d.kind == btn_box_field) field = &d;
    if (d.kind == k_text && d.text == label) text = &d;
  }
  ASSERT_NE(field, nullptr);
  ASSERT_NE(text, nullptr) << label;
  const float field_x = field->x0 + 9;  // the field's frame reaches 9 units left of its text
  if (language == 7) {
    EXPECT_GT(field_x, 85.0f);
    EXPECT_NEAR(text->x0, 20, 1.5) << "the label starts 20 units inside the window";
  } else {
    EXPECT_EQ(field_x, 85.0f);
  }
  EXPECT_EQ(field->y0, 34.0f) << "the field's baseline stays at 40";
  EXPECT_GE(text->x0, 0) << "the label starts inside the window";
  EXPECT_NEAR(field_x - 12, text->x1, 1.5) << "the label ends 12 units before the field";
}

INSTANTIATE_TEST_SUITE_P(Installer, ProxyField,
                         testing::Combine(testing::Values(surface{"preferences", "", nullptr}),
                                          testing::Range(0, k_languages)),
                         case_name);

// The check itself: a planted overlap, a text across a control's edge, one
// across a panel's edge and one off the window are each found; a label on
// its button and a text inside its panel are not.
TEST(LayoutFaults, FindsEachKindOfFault) {
  const drawn panel{btn_box_panel, 10, 10, 400, 300, ""};
  const drawn button{btn_box_button, 50, 50, 150, 70, ""};
  const drawn label{k_text, 70, 55, 130, 66, "OK"};
  const struct {
    drawn extra;
    const char* fault;
  } rows[] = {
      {{btn_box_button, 140, 50, 240, 70, ""}, "overlaps or touches"},
      {{btn_box_check, 151, 55, 165, 69, ""}, "overlaps or touches"},
      {{k_text, 140, 60, 200, 72, "label"}, "runs into"},
      {{k_text, 60, 52, 120, 64, "other"}, "overlaps"},
      {{k_text, 380, 100, 450, 112, "long"}, "straddles"},
      {{btn_box_field, 700, 100, 820, 118, ""}, "runs off the window"},
      {{btn_box_panel, 300, 200, 500, 400, ""}, "crosses"},
  };
  EXPECT_TRUE(layout_faults({panel, button, label}, 800, 600).empty());
  for (const auto& r : rows) {
    const auto faults = layout_faults({panel, button, label, r.extra}, 800, 600);
    ASSERT_FALSE(faults.empty()) << describe(r.extra);
    EXPECT_NE(faults.front().find(r.fault), std::string::npos) << faults.front();
  }
}

}  // namespace
