/*
 * Fills the global `cmdline` from argv and handles the options that print and end the process.
 * parse_unix splits each argument at its first "=" into the map. init_common then checks --cmnds,
 * --version, --fps_test without --load_smo, and -h/--help, in that order. The first one present
 * prints to standard output and exits with status 0, so the later checks never run. All lookups
 * after that only read the map.
 */
#include "core/utils/cmdline.h"

#include "core/ui/cmnd.h"
#include "core/utils/translate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

UTL_cmdline cmdline;

const char* const kUTL_cmdline_help_text =
    "Usage: Skyrend [options...]"
    "\n\n"
    "Skyrend can take a number of command-line flags, in the form of --flag or\n"
    "--flag=value.  OpenGL options are available for all Skyrend-related\n"
    "applications; the frame-rate test is only for Skyrend itself.  Here is a listof current flags:"
    "\n\n"
    "--help\n"
    "-h\n"
    "Prints this message listing all command-line options, then quits."
    "\n\n"
    "--no_sound\n"
    "Runs without initializing sound - can help identify a problem with sound hardware."
    "\n\n"
    "--missing_strings\n"
    "Causes Skyrend to output to the log file any string that it cannot find a localization\n"
    "to the current language for.  Since the sim runs natively in English, this option does\n"
    "nothing unless you change languages.\n"
    "--lang=<lang code>\n"
    "Runs the sim in a specific language (if available) - this only takes effect if there\n"
    "is no pre-saved preference.  This bypasses the regular system-language detection."
    "\n\n"
    "--allow_rosetta\n"
    "Normally Skyrend will not run under Rosetta PPC emulation.  Pass this flag to allow\n"
    "ppc execution on an x86 machine.  NOTE: running under Rosetta is storngly discouraged\n"
    "for performance reasons; this option is only provided so that plugin developers can\n"
    "test PPC plugins on an x86 Macintohs."
    "\n\n"
    "OPTIONS TO AUTO-CONFIGURE SKYREND\n"
    "--pref:<key>=<value>\n"
    "This command line option can be used more than one time, and sets an individual preference\n"
    "to the overloaded value specified on the command line."
    "\n\n"
    "--dref:<ref>=<value>\n"
    "This command line option sets a dataref to a value at startup.  Note: because this command "
    "line\n"
    "runs early in the sim's life-cycle, it is only appropriate for datarefs created by the sim."
    "\n\n"
    "OPTIONS TO DISABLE HARDWARE ACCELERATION\n"
    "Normally Skyrend uses all available hardware capabilities to maximize framerate.\n"
    "These options force Skyrend not to use some aspects of hardware acceleration.\n"
    "This hurts framerate, but can sometimes allow you to work around driver bugs.\n"
    "--no_vbos\n"
    "This disables the use of vertex buffer objects, as defined by \n"
    "GL_ARB_vertex_buffer_object.  VBOs are used to accelerate all aspects of Skyrend\n"
    "drawing.\n"
    "--no_fbos\n"
    "Disable the use of framebuffer obects, even if the hardware supports them.\n"
    "--no_pbos\n"
    "Disable the use of pixelbuffer obects, even if the hardware supports them.\n"
    "--no_sprites\n"
    "This disables the use of point sprites, as defined by GL_ARB_point_sprite.\n"
    "Point sprites are used to accelerate runway lights, among other things.\n"
    "--no_pixel_counters\n"
    "This disables pixel counters, as defined by GL_ARB_occlusion_query.  Pixel\n"
    "counters are used to calculate sun glare, among other things.\n"
    "--no_aniso_filtering\n"
    "This disables anisotropic filtering of textures, as defined by\n"
    "GL_EXT_texture_filter_anisotropic.  Anisotropic filtering is used to make\n"
    "runways look better.\n"
    "--no_hw_mipmap\n"
    "This disables hardware accelerated mipmap-creation, as defined by\n"
    "GL_SGIS_generate_mipmap.  Skyrend will still use mipmapping, but it will\n"
    "create the mipmap images on the CPU instead of the GPU.\n"
    "--no_fshaders\n"
    "Disable the use of fragment shaders, even on hardware that reports having them.\n"
    "--no_vshaders\n"
    "Disable the use of vertex shaders, even on hardware that reports having them.\n"
    "--no_glsl\n"
    "Disable the use of GLSL, even on hardware theat supports it.\n"
    "--limited_glsl\n"
    "Force shaders to act as if the graphics hardware has the most limited GLSL, e.g. R300 or "
    "NV25.\n"
    "--unlimited_glsl\n"
    "Override the detection of first-gen graphics hw to run advanced shaders on old machines.  "
    "WARNING: this may cause Skyrend to crash if it exceeds the maximum fragment program length.\n"
    "--no_threaded_ogl\n"
    "Disable the use of OpenGL via multiple threads."
    "\n\n"
    "OPTIONS TO ENABLE INCOMPATIBLE HARDWARE ACCELERATION\n"
    "Skyrend will in a few cases intentionally disable hardware acceleration\n"
    "to work around known driver compatibility bugs.  You can force Skyrend\n"
    "to use the feature anyway (if the card supports it) with these options,\n"
    "but they may cause the sim to crash.\n"
    "--use_vbos\n"
    "Forces the use of VBOs, even on drivers where we at one point found\n"
    "them to be unstable.\n"
    "--use_sprites\n"
    "Forces the use of point sprites, even on drivers where they cause bugs.\n"
    "--use_fshaders\n"
    "Force the use of fragment shaders, even if they would not normally be used.\n"
    "--use_vshaders\n"
    "Force the use of vertex shaders, even if they would not be used.\n"
    "--use_glsl\n"
    "Force the use of GLSL even on cards where we would avoid it due to driver compatibility "
    "problems.\n"
    "--use_fbos\n"
    "Force the use of FBOs even on hardware where it would not be used due to compatibility "
    "problems.\n"
    "--force_run\n"
    "Skyrend will not run on a machine that does not appear to have some\n"
    "minimum requirements, like at least two texture units.  This will allow\n"
    "Skyrend to run no matter what the hardware looks like.  Please note that\n"
    "most of the time if Skyrend out-right refuses to run, it will probably\n"
    "crash later if --force_run is used."
    "\n\n"
    "FRAMERATE TEST\n"
    "--fps_test=n\n"
    "This runs Skyrend in frame-rate test mode.  The number indicates a framerate\n"
    "test number, which is 3 digits indicating a combination of camera angle,\n"
    "scenery complexity, and weather settings.  Skyrend will run for 90 seconds\n"
    "and quit, outputting 3 framerates to the Log.txt file for panel view,\n"
    "no-panel view, and paused no-panel view.  This can be used to get repeatable\n"
    "performance measurements without changing preferences.  (The preferences\n"
    "file is ignored when the framerate test is in effect.)\n"
    "--require_fps=n\n"
    "When used after --fps_test this puts Skyrend into a pass-fail mode.  The\n"
    "sim will run only one 30 second test with the flight model paused.  The\n"
    "sim will then exit with 0 if the measured fps is higher than N or 1\n"
    "if the fps is lower.  This can be used to create a shell script that will\n"
    "automatically detect whether Skyrend performance is as expected.\n"
    "--qa_script=<file>\n"
    "This will use the specified text file to run some time-based commands tomonitor Skyrend's "
    "performance.  See the wiki for more info.\n"
    "";

namespace {

// Writes by size rather than as a C string, flushes, and exits with status 0 for every caller, the
// --fps_test refusal included; static destructors and atexit handlers still run.
[[noreturn]] void print_and_exit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

void UTL_cmdline::parse_unix(int argc, const char* const* argv) {
  // Starts at 1 to skip the program path; a null entry is skipped and never dereferenced.
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    std::string arg = argv[i];
    // Splits at the first '=' only: "--pref:a=b=c" gives key "--pref:a" and value "b=c". With no
    // '=' the value is empty, the same as "--k=".
    size_t eq = arg.find('=');
    std::string key = arg.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    // Strips one pair of enclosing double quotes, so "\"x y\"" becomes "x y". A lone quote
    // character matches both ends and, being shorter than 2, becomes empty.
    if (!value.empty() && value.front() == '"' && value.back() == '"')
      value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    // A repeated key keeps its last value, and an argument starting with '=' has an empty key and
    // is dropped. Arguments without dashes are stored as keys too.
    if (!key.empty()) m_options[key] = value;
  }
}

void UTL_cmdline::init_unix(int argc, const char* const* argv) {
  // parse_unix does not clear the map, so a second call merges into the first. The checks in
  // init_common need the map filled first.
  parse_unix(argc, argv);
  init_common();
}

void UTL_cmdline::init_common() {
  // Checked first, so when --cmnds is present the other print-and-exit options are never reached.
  if (has_option("--cmnds")) {
    std::string out;
    std::string which = get_option("--cmnds");
    if (which == "all") {
      const std::vector<std::string>& paths = cmnd.paths();
      const std::vector<std::string>& descs = cmnd.descriptions();
      // Pads each path to 50 columns, then adds a space and the description, so descriptions start
      // in column 52. Paths past the end of descs get an empty description. A path of 50 or more
      // characters is printed whole, since snprintf into the 64-byte head would cut anything past
      // 63.
      for (size_t i = 0; i < paths.size(); ++i) {
        // No translation is loaded this early, so descriptions print in
        // English; an empty one is not looked up.
        std::string desc = i < descs.size() ? descs[i] : std::string();
        if (!desc.empty()) desc = UTL_translate_string(desc, 0);
        char head[64];
        std::snprintf(head, sizeof head, "%-50s", paths[i].c_str());
        out += paths[i].size() >= 50 ? paths[i] : std::string(head);
        out += ' ';
        out += desc;
        out += '\n';
      }
    } else {
      // Any other value, even an empty one, goes to cmnd.get_cmds_in_path as given, and the result
      // is printed one per line in byte order.
      std::vector<std::string> parts;
      cmnd.get_cmds_in_path(which, parts);
      std::sort(parts.begin(), parts.end());
      for (const std::string& p : parts) out += p + "\n";
    }
    print_and_exit(out);
  }
  // Fixed text, independent of the other options.
  if (has_option("--version")) print_and_exit("Skyrend Demo Installer 3.30r2\n");
  // An fps test is refused only when --load_smo is absent; its value is not checked here.
  if (has_option("--fps_test") && !has_option("--load_smo"))
    print_and_exit(
        "FRAMERATE TEST\nA stationary framerate test is not meaningful. Therefore, an fps test "
        "must\n"
        "be done while using a replay file.\nSpecify a replay the --load_smo=X option, where X is "
        "usually a "
        "file in\nOutput/replays/ or Output/movies/\n");
  // Help is checked last, so --help together with --version prints the version.
  if (has_option("-h") || has_option("--help"))
    print_and_exit(std::string(kUTL_cmdline_help_text) + "\n");
}

bool UTL_cmdline::has_option(const char* key) const {
  // A null key counts as absent. Lookup is exact, so "--Help" and "-help" do not match "--help".
  return key && m_options.count(key) != 0;
}

std::string UTL_cmdline::get_option(const char* key) const {
  // An absent key and a key given with an empty value both give "", so callers that need the
  // difference ask has_option.
  if (!key) return std::string();
  auto it = m_options.find(key);
  return it == m_options.end() ? std::string() : it->second;
}

void UTL_cmdline::get_options(std::map<std::string, std::string>& out) const {
  // Assignment replaces whatever out held.
  out = m_options;
}

bool UTL_cmdline::no_alerts() const {
  // Presence alone counts, so "--script=" with no value still makes a scripted run.
  return has_option("--fps_test") || has_option("--qa_script") || has_option("--script");
}

bool IsSimACrashReporter() {
  // Only presence is checked; the values are not read here.
  return cmdline.has_option("--report_crash") || cmdline.has_option("--send_report");
}

// Takes both strings and ignores them.
void UTL_crash_report_show_modal_crash_win(const std::string&, const std::string&) {}
