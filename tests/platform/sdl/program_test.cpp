// The whole installer under Xvfb (started here on a free display): it opens
// its 800 x 600 window, writes the log header and runs the whole start-up,
// draws frames that read back from the X server, and ends with status 0 on a
// termination signal and on the window manager's close request. Without any
// display (none named, or one nothing answers), a missing interface sheet or
// an impossible window ends in the start-up alert on standard error with the
// alert's exit status.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool ...) that gtest's names use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "xvfb_server.h"

namespace {

using skr_test::on_path;
using skr_test::read_file;
using skr_test::scratch_dir;
namespace fs = std::filesystem;
using skr_test::spawn;
using skr_test::wait_exit;
using skr_test::wait_for_text;
using skr_test::xvfb;

const std::string kInstaller = std::string(SKR_BINARY_DIR) + "/bundle/installer";

// The top-level window named `name` on the display, 0 when none.
Window find_window(Display* dpy, const char* name) {
  Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(dpy, kids[i], &title) && title) {
      if (std::strcmp(title, name) == 0) found = kids[i];
      XFree(title);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// Whether the window shows a drawn page: a frame read back from the X server
// has at least half of its pixels lit and the bottom bar's Quit picture (at
// window pixel (58, 577) in the English layout) drawn.
bool is_drawn(Display* dpy, Window win) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(dpy, win, 0, 0, 800, 600, AllPlanes, ZPixmap);
  if (!img) return false;
  int lit = 0;
  for (int yy = 0; yy < 600; yy += 4)
    for (int xx = 0; xx < 800; xx += 4)
      if (XGetPixel(img, xx, yy) & 0xFFFFFF) lit += 16;
  const bool quit_drawn = (XGetPixel(img, 58, 577) & 0xFFFFFF) != 0;
  XDestroyImage(img);
  return lit >= 800 * 600 / 2 && quit_drawn;
}

struct sandbox {
  scratch_dir dir;
  std::string home, cfg, tmp, log, out;
  sandbox() {
    home = dir / "home";
    cfg = dir / "home/.config";
    tmp = dir / "tmp";
    log = dir / "log.txt";
    out = dir / "out.txt";
    fs::create_directories(cfg);
    fs::create_directories(tmp);
  }
  std::map<std::string, std::string> env(const std::string& display) const {
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", cfg},
            {"TMPDIR", tmp},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"DISPLAY", display.empty() ? "<unset>" : display},
            {"WAYLAND_DISPLAY", "<unset>"},
            {"LANG", "C"}};
  }
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kInstaller.c_str(), X_OK), 0) << kInstaller;
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/setup.sh installs it)";
    x = std::make_unique<xvfb>();
    ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    dpy = XOpenDisplay(x->display.c_str());
    ASSERT_NE(dpy, nullptr);
    // The installer's window may go away while we still talk to it (a quit
    // test); Xlib's default handler would end this process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
    pid.end();
  }

  // Starts the installer and waits until its window is up, start-up done and
  // the first page drawn: a frame read back from the X server shows it.
  void start(const std::vector<std::string>& more_options = {}) {
    std::vector<std::string> args = {kInstaller, "--lang=en", "--log_path=" + box.log};
    args.insert(args.end(), more_options.begin(), more_options.end());
    pid = spawn(args, box.env(x->display), box.out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(box.log, "Start-up complete", 120))
        << read_file(box.log) << read_file(box.out);
    for (int i = 0; i < 2400 && !win; ++i) {
      win = find_window(dpy, "Skyrend Installer");
      if (!win) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(win, 0u);
    bool drawn = false;
    for (int i = 0; i < 1200 && !drawn; ++i) {
      drawn = is_drawn(dpy, win);
      if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(drawn) << "the window shows no drawn page\n" << read_file(box.log);
  }

  // Runs the installer with a scripted user (the program's --ui_script) and
  // waits for it to end; its exit status. The script's trace is in `trace`.
  int run_script(const std::string& script, int seconds = 180) {
    const std::string script_file = box.dir / "script.txt";
    trace = box.dir / "trace.txt";
    skr_test::write_file(script_file, script);
    pid = spawn({kInstaller, "--lang=en", "--log_path=" + box.log, "--ui_script=" + script_file,
                 "--ui_trace=" + trace},
                box.env(x->display), box.out);
    if (pid <= 0) return -1;
    const int status = wait_exit(pid, seconds);
    pid = -1;
    return status;
  }

  std::unique_ptr<xvfb> x;
  Display* dpy = nullptr;
  sandbox box;
  std::string trace;
  skr_test::child pid;  // the installer; ends with the test
  Window win = 0;
};

TEST_F(Program, StartsInItsWindowDrawsFramesAndEndsCleanlyOnSigterm) {
  start();
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 600);
  // Centred on the 1280 x 1024 screen (no window manager moves it).
  EXPECT_EQ(a.x, 240);
  EXPECT_EQ(a.y, 212);

  // Frames reached the screen: start() saw the page drawn.

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(box.out);
  pid = -1;

  const std::string log = read_file(box.log);
  const std::string in_order[] = {
      "Installer log.txt for Skyrend Demo Installer 3.30r2 compiled on Jul 17 2015 15:36:51\n",
      "Installer started on ",
      "This log file is generated automatically by Tessory applications",
      "\nLinux: ",
      "\nCPU type: ",
      "CPU speed (mhz): ",
      "Bus speed (mhz): 0 RAM (MB): ",
      "\nVelsor folder:'', case sensitive=",
      "-------------------------------------------------------------------\n"
      "Application was launched with the following command line options...\n"
      "\t'--lang'='en'\n\t'--log_path'='" +
          box.log + "'\n",
      "OpenGL Version   : ",
      "(Compatibility Profile)",
      "CPU count        : ",
      "I/SYS: Start-up complete: window 800x600, language 0.",
      "os_dir_desktop\t\t=",
      "os_dir_prefs\t\t\t=" + box.cfg + "/\n",
      "I/SYS: Termination signal: quitting.",
      "Clean exit from threads.\n",
  };
  size_t at = 0;
  for (const std::string& step : in_order) {
    const size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
    at = found + step.size();
  }
  EXPECT_EQ(log.substr(log.size() - std::strlen("Clean exit from threads.\n")),
            "Clean exit from threads.\n");
  // No error line: " E/" follows a line's time (a folder name of the
  // sandbox may end in "E" itself).
  EXPECT_EQ(log.find(" E/"), std::string::npos) << log;
  // An unscripted run writes the installer's preferences, private to the user.
  struct stat st;
  ASSERT_EQ(stat((box.cfg + "/Skyrend Installer.prf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Sends the window manager's close request (WM_DELETE_WINDOW) to `win`.
void send_close_request(Display* dpy, Window win) {
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, win, False, NoEventMask, &e);
  XFlush(dpy);
}

// A left click at window pixel (x, y), travelling through the X server.
void send_click(Display* dpy, Window win, int x, int y) {
  for (int type : {MotionNotify, ButtonPress, ButtonRelease}) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.xbutton.window = win;
    e.xbutton.root = DefaultRootWindow(dpy);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    if (type == ButtonRelease) e.xbutton.state = Button1Mask;
    const long mask = type == MotionNotify  ? PointerMotionMask
                      : type == ButtonPress ? ButtonPressMask
                                            : ButtonReleaseMask;
    XSendEvent(dpy, win, True, mask, &e);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Addresses with a user name and password on the command line: the start-up
// report shows them as "***", and neither the log nor the preferences file
// written at the end holds the password, whatever form it takes.
TEST_F(Program, NoPasswordFromTheCommandLineReachesTheLogOrThePreferences) {
  start({"--pref:_proxy_host=http://bob:PX/SECRET@127.0.0.1:9",
         "--pref:_lookup_host=http://alice:SECRET@127.0.0.1:9",
         "--server=carol:pw/SECRET@127.0.0.1:9/m1/"});
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(box.out);
  pid = -1;
  const std::string log = read_file(box.log);
  EXPECT_NE(log.find("\t'--pref:_lookup_host'='http://***@127.0.0.1:9'\n"
                     "\t'--pref:_proxy_host'='http://***@127.0.0.1:9'\n"
                     "\t'--server'='***@127.0.0.1:9/m1/'\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  const std::string prefs = read_file(box.cfg + "/Skyrend Installer.prf");
  EXPECT_NE(prefs.find("_proxy_host http://127.0.0.1:9\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("_lookup_host http://127.0.0.1:9\n"), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find("SECRET"), std::string::npos) << prefs;
}

TEST_F(Program, TheWindowManagersCloseRequestQuitsWithStatusZero) {
  start();
  send_close_request(dpy, win);
  EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(box.out);
  pid = -1;
  const std::string log = read_file(box.log);
  EXPECT_NE(log.find("Clean exit from threads.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Termination signal"), std::string::npos);
}

TEST_F(Program, TheQuitButtonEndsTheProgramWithStatusZero) {
  start();
  // The bottom bar's Quit picture (English layout) at window pixel (58, 577);
  // the bar acts on the press. The events travel like a user's through the
  // X server to the window.
  send_click(dpy, win, 58, 577);
  EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(box.out);
  pid = -1;
  const std::string log = read_file(box.log);
  EXPECT_NE(log.find("Clean exit from threads.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Termination signal"), std::string::npos);
}

TEST_F(Program, APreferencesWindowLanguageShowsInTheWindowAndOnThePageAtOnce) {
  // The window's own title follows a language chosen in it (the scripted user
  // waits for the French title), and so does the page behind it afterwards.
  const int status = run_script(
      "page Welcome\n"
      "prefs\n"
      "page General Preferences\n"
      "click |Fran\n"
      "page Pr\xC3\xA9"
      "f\xC3\xA9rences g\xC3\xA9n\xC3\xA9rales\n"
      "return\n"
      "page Je vais vous guider\n"
      "end\n"
      "quit\n");
  const std::string t = read_file(trace);
  EXPECT_EQ(status, 0) << t << read_file(box.out);
  EXPECT_EQ(t.find("FAIL"), std::string::npos) << t;
  EXPECT_NE(t.find("DONE"), std::string::npos) << t;
}

TEST(ProgramPreferences, AQuitAskedForWhileThePreferencesWindowIsOpenEndsTheProgram) {
  // The window manager's close button and a termination signal, each while
  // the preferences window is up: the program ends in order, status 0.
  for (const bool signal_it : {false, true}) {
    SCOPED_TRACE(signal_it ? "termination signal" : "close button");
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/setup.sh installs it)";
    xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    sandbox box;
    const std::string script = box.dir / "script.txt", trace = box.dir / "trace.txt";
    skr_test::write_file(script,
                         "page Welcome\nprefs\npage General Preferences\nend\n"
                         "frames 1000000000\n");
    skr_test::child pid = spawn({kInstaller, "--lang=en", "--log_path=" + box.log,
                                 "--ui_script=" + script, "--ui_trace=" + trace},
                                box.env(x.display), box.out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(trace, "DONE", 120)) << "the preferences window did not open\n"
                                                   << read_file(trace);
    if (signal_it) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
    } else {
      Display* dpy = XOpenDisplay(x.display.c_str());
      ASSERT_NE(dpy, nullptr);
      const Window win = find_window(dpy, "Skyrend Installer");
      ASSERT_NE(win, 0u);
      send_close_request(dpy, win);
      XCloseDisplay(dpy);
    }
    EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(trace) << read_file(box.out);
    EXPECT_NE(read_file(box.log).find("Clean exit from threads.\n"), std::string::npos)
        << read_file(box.log);
  }
}

// The lines of a trace that begin with `prefix`.
std::vector<std::string> trace_lines(const std::string& trace, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The questions asked so far: two-button questions ("ASK") and
// modified-file questions ("QUESTION").
size_t questions_in(const std::string& trace) {
  return trace_lines(trace, "ASK ").size() + trace_lines(trace, "QUESTION ").size();
}

// A run in which a question window of the install engine waits for the
// user's answer.
struct question_case {
  const char* name;
  const char* release;  // the mirror's release (generator description)
  const char* rules;    // the mirror's fault rules
  const char* folder;   // the installation below the home's Desktop
  // Files of a copy installed before the run (path and content), none for a
  // new install.
  std::vector<std::pair<std::string, std::string>> installed;
  const char* script;
  const char* question;  // the start of the question's trace line
  // A file of the installation and its content once the program has gone on
  // after the answer.
  const char* result_file;
  const char* result_content;
};

TEST_F(Program, TheCloseButtonIsIgnoredWhileAQuestionWaitsForItsAnswer) {
  // The window manager's close button pressed while a question waits does
  // nothing: no second question comes on top of it, the program does not
  // quit, the installation stays. The user's click then answers the one
  // question, the install goes on to its end and the program ends normally.
  const question_case cases[] = {
      // Back during a demo install asks whether to cancel it. The mirror
      // holds one archive back for a while, so the install is still running
      // when Back is pressed; the question waits however long that takes.
      // "Continue" is its second button.
      {"leave question of a running install",
       R"({"release_folder": "skyrend_10_demo",
           "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
           "files": [{"path": "Skyrend.app", "mode": "755", "content": "#!/bin/sh\n"},
                     {"path": "README.txt", "content": "read me\n", "packing": "raw"},
                     {"path": "Resources/data/one.dat", "content": "one\n"}]})",
       R"([{"path": "*one.dat*", "action": "stall", "seconds": 30, "count": 1}])",
       "Skyrend 10 Demo",
       {},
       "page Welcome\nnext\npage End User License Agreement\nclick |-I agree\nframes 3\nnext\n"
       "page Pick Install Destination\nnext\npage Installing Skyrend 10 Demo\nxbutton 2\nback\n"
       "page Finished Web Demo Install\nend\nquit\n",
       "ASK Are you sure you want to cancel the installation?",
       "Resources/data/one.dat",
       "one\n"},
      // An update finds a file the user changed and asks what to do with it
      // (answered "overwrite").
      {"modified-file question of an update",
       R"({"release_folder": "skyrend_10", "final_folder": "skyrend_10",
           "demo_folder": "skyrend_10_demo",
           "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
           "files": [{"path": "Skyrend.app", "mode": "755", "content": "#!/bin/sh\n"},
                     {"path": "Airfoils/a.afl", "content": "airfoil\n"},
                     {"path": "Instructions/manual.txt", "content": "manual\n"},
                     {"path": "Resources/keep.dat", "content": "data\n"},
                     {"path": "Output/preferences/notes.txt", "content": "notes, second\n",
                      "history": [{"content": "notes, first\n"}]}]})",
       "",
       "Skyrend 10",
       {{"Skyrend.app", "#!/bin/sh\n"},
        {"Airfoils/a.afl", "airfoil\n"},
        {"Instructions/manual.txt", "manual\n"},
        {"Resources/keep.dat", "data\n"},
        {"Output/preferences/notes.txt", "notes the user wrote\n"}},
       "page already have the Skyrend 10 demo\nxanswer change\nclick Update the Skyrend Demo\n"
       "page I found the following copy\nnext\npage You are about to download\nnext\n"
       "page I have finished updating\nend\nquit\n",
       "QUESTION ",
       "Output/preferences/notes.txt",
       "notes, second\n"},
  };
  for (const question_case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox run;
    const std::string root = run.dir / "tree";
    std::string error;
    skr_test::test_mirror mirror;
    ASSERT_TRUE(
        skr_test::serve_release(c.release, {.root = root, .rules_json = c.rules}, &mirror, &error))
        << error;
    fs::create_directories(run.home + "/Desktop");
    const std::string dest = run.home + "/Desktop/" + c.folder + "/";
    for (const auto& [path, content] : c.installed) {
      fs::create_directories(fs::path(dest + path).parent_path());
      ASSERT_TRUE(skr_test::write_file(dest + path, content));
    }
    if (!c.installed.empty()) {
      fs::permissions(dest + "Skyrend.app", fs::perms(0755));
      // The copies registry names it.
      ASSERT_TRUE(skr_test::write_file(run.cfg + "/skyrend_install_10.txt", dest + "\n"));
    }

    const std::string script = run.dir / "script.txt";
    const std::string trace_file = run.dir / "trace.txt";
    ASSERT_TRUE(skr_test::write_file(script, c.script));
    pid = spawn({kInstaller, "--lang=en", "--log_path=" + run.log,
                 "--pref:_lookup_host=" + mirror.base_url(), "--ui_script=" + script,
                 "--ui_trace=" + trace_file},
                run.env(x->display), run.out);
    ASSERT_GT(pid, 0);
    // The question is up once the script asked for the click that answers it.
    ASSERT_TRUE(wait_for_text(trace_file, "\nXCLICK ", 180))
        << read_file(trace_file) << read_file(run.out);
    const std::string before = read_file(trace_file);
    const std::vector<std::string> click = trace_lines(before, "XCLICK ");
    ASSERT_EQ(click.size(), 1u) << before;
    ASSERT_NE(before.find("\n" + std::string(c.question)), std::string::npos) << before;
    int cx = -1, cy = -1;
    ASSERT_EQ(std::sscanf(click[0].c_str(), "XCLICK %d %d", &cx, &cy), 2) << click[0];
    const size_t asked = questions_in(before);
    EXPECT_TRUE(fs::is_directory(dest)) << "no installation while the question is up";

    const Window w = find_window(dpy, "Skyrend Installer");
    ASSERT_NE(w, 0u);
    // The close request, then the click: they reach the program in this
    // order through the X server, and the program takes one event per pass,
    // so the close has been handled while the question was up.
    send_close_request(dpy, w);
    send_click(dpy, w, cx, cy);

    // The end of the run; a question asked meanwhile would wait for an
    // answer nobody gives: the test stops there.
    int status = -1;
    bool second_question = false;
    for (int i = 0; i < 240 * 20 && status < 0 && !second_question; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
      } else {
        second_question = questions_in(read_file(trace_file)) > asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    const std::string t = read_file(trace_file);
    EXPECT_EQ(questions_in(t), asked) << "a second question was asked\n" << t;
    pid.end();
    EXPECT_EQ(status, 0) << t << read_file(run.out);
    EXPECT_EQ(t.find("FAIL"), std::string::npos) << t;
    EXPECT_NE(t.find("\nDONE\n"), std::string::npos) << t;
    EXPECT_EQ(read_file(dest + c.result_file), c.result_content)
        << "the installation did not go on after the answer";
    const std::string log = read_file(run.log);
    EXPECT_NE(log.find("I/SYS: Close request ignored: a dialog is waiting for its answer."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Clean exit from threads.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Termination signal"), std::string::npos);
  }
}

TEST_F(Program, TheXServerGoingAwayEndsTheProgramWithoutACrash) {
  start();
  // Xlib ends the program from inside whatever X call finds the server gone
  // (in the middle of a frame); what runs at exit must not crash then. Our
  // own connection goes first, so that Xlib does not end this test too.
  XCloseDisplay(dpy);
  dpy = nullptr;
  ASSERT_EQ(kill(x->pid, SIGTERM), 0);
  ASSERT_GE(wait_exit(x->pid, 30), 0);
  x->pid = -1;
  // Xlib's own status for a lost server; a signal would read 128 + its number.
  EXPECT_EQ(wait_exit(pid, 60), 1) << read_file(box.out);
  pid = -1;
  // The log was written out before the end, with the reason.
  const std::string log = read_file(box.log);
  EXPECT_NE(log.find("E/SYS: The connection to the X server " + x->display +
                     " was lost: the program ends.\n"),
            std::string::npos)
      << log;
}

// A copy of the bundle with some resources left out.
std::string copy_bundle(const scratch_dir& dir, const std::vector<std::string>& leave_out) {
  const std::string bundle = dir / "bundle";
  fs::create_directories(bundle + "/Resources");
  fs::copy_file(kInstaller, bundle + "/installer");
  const fs::path res = fs::path(kInstaller).parent_path() / "Resources";
  for (const auto& entry : fs::directory_iterator(res)) {
    const std::string name = entry.path().filename().string();
    bool skip = false;
    for (const auto& l : leave_out) skip = skip || l == name;
    if (!skip) fs::copy(entry.path(), bundle + "/Resources/" + name, fs::copy_options::recursive);
  }
  return bundle + "/installer";
}

TEST(ProgramWithoutDisplay, AMissingInterfaceSheetEndsInTheStartUpAlert) {
  ASSERT_EQ(access(kInstaller.c_str(), X_OK), 0);
  sandbox box;
  const std::string exe = copy_bundle(box.dir, {"interface.png"});
  auto env = box.env("");
  env["SDL_VIDEODRIVER"] = "offscreen";  // a window, but no message box can show
  const skr_test::child pid = spawn({exe, "--lang=en", "--log_path=" + box.log}, env, box.out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid, 120), 1);  // the error alert's status
  const std::string out = read_file(box.out);
  EXPECT_NE(out.find("| I cannot open the graphics interface file!\n"
                     "| It seems that you have moved this program out of the Velsor folder!\n"),
            std::string::npos)
      << out;
  EXPECT_NE(read_file(box.log).find("| I cannot open the graphics interface file!"),
            std::string::npos);
}

TEST(ProgramWithoutDisplay, NoWindowSystemEndsInTheNoDisplayAlert) {
  ASSERT_EQ(access(kInstaller.c_str(), X_OK), 0);
  const std::string nobody = skr_test::unanswered_display();
  ASSERT_FALSE(nobody.empty());
  // The X driver asked for by name, or none named at all (SDL would fall
  // back to a driver whose window nobody sees), with no DISPLAY or one that
  // names a display nothing listens on (no desktop dialog can show there
  // either): the program ends at once with a failure status and says why on
  // standard error: no display, not the graphics requirements.
  const struct {
    const char* driver;
    std::string display;
  } cases[] = {{"x11", ""}, {"<unset>", ""}, {"x11", nobody}, {"<unset>", nobody}};
  for (const auto& c : cases) {
    sandbox box;
    auto env = box.env(c.display);
    env["SDL_VIDEODRIVER"] = c.driver;
    const std::string what = std::string(c.driver) + " DISPLAY=" + c.display + "\n";
    const skr_test::child pid =
        spawn({kInstaller, "--lang=en", "--log_path=" + box.log}, env, box.out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, 120), 1) << what;
    const std::string out = read_file(box.out);
    EXPECT_NE(out.find("| I could not open a display for Skyrend!\n"
                       "| No window system could be reached: start the installer from your "
                       "desktop, or set DISPLAY to a running X server.\n"),
              std::string::npos)
        << what << out;
    EXPECT_EQ(out.find("256 meg"), std::string::npos) << what << out;
    const std::string log = read_file(box.log);
    EXPECT_NE(log.find("E/SYS: | I could not open a display for Skyrend!"), std::string::npos)
        << what;
    EXPECT_EQ(log.find("256 meg"), std::string::npos) << what;
  }
}

}  // namespace
