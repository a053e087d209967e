// The choice of files, disk totals, scenery blocks, archive names and slot
// sets, and the preparation of folders, on small hand-made catalogues and
// real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "install_harness.h"
#include "core/ui/alert.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

using ins_test::log_file;

// Four distinct 32-character signatures, the length of the MD5 hex digests the installer compares;
// k_sig_user is in no entry's history, so a file on disk carrying it matches no release version
// and counts as changed on disk.
const std::string k_sig_a(32, 'a');
const std::string k_sig_b(32, 'b');
const std::string k_sig_c(32, 'c');
const std::string k_sig_user(32, 'e');

file_version_struct version(const std::string& path, const std::string& sig, float size = 1) {
  file_version_struct v;
  v.path = path;
  v.signature = sig;
  // The download size is always half the installed size, so a size of 4 gives 2 and 4; the totals
  // test relies on this when it expects a download of 4 against an install of 8.
  v.dl_size = size / 2;
  v.install_size = size;
  v.packing = 0x40;
  return v;
}

// One entry: the history's signatures oldest first, the on-disk one.
file_history_struct entry(const std::string& path, const std::vector<std::string>& sigs,
                          const std::string& have, float size = 1) {
  // Every version in the history shares the path and size; only the newest carries the on-disk
  // signature, and the newest is where choose_files and recalc_disk_sizes read and write their
  // flags.
  file_history_struct h;
  for (const std::string& s : sigs) h.versions.push_back(version(path, s, size));
  h.versions.back().ondisk_signature = have;
  return h;
}

// SetUp and TearDown reset the globals the installer works on (the catalogue, the settings, the
// destination, the log), since every test here shares them; the question provider is cleared so no
// test inherits another's answers.
class install_choose : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file::get().take();
    sim_info = sim_info_struct();
    stg = stg_struct();
    // The catalogue's files default to no system restriction; the wanted-rule test gives one file
    // system 2 and another system 3 to show that only the matching one is chosen.
    stg.os = 3;
    g_want_sim = 1;
    g_want_scenery = 1;
    // The destination ends in "/" because the tests build every expected path by appending a
    // relative path to it directly.
    dest_dir_path = dir_.path() + "/inst/";
  }
  void TearDown() override {
    sim_info = sim_info_struct();
    dest_dir_path.clear();
    ins_set_question_provider(nullptr);
  }
  // The newest version of entry i, the one whose decision flags the tests check.
  const file_version_struct& cur(size_t i) { return sim_info.files[i].versions.back(); }
  skr_test::scratch_dir dir_;
};

// A dry run, choose_files(0), only reports the decisions; the real run asks about the files
// changed on disk, and the scripted answers then change their flags.
TEST_F(install_choose, decisions_follow_the_table_and_dry_runs_never_ask) {
  struct row {
    const char* name;
    std::vector<std::string> sigs;
    std::string have;
    int install, remove;  // dry run
  } rows[] = {
      {"absent_wanted", {k_sig_a}, "NONE", 1, 0},
      {"absent_gone", {k_sig_a, "GONE"}, "NONE", 0, 0},
      {"current", {k_sig_a}, k_sig_a, 0, 0},
      {"older_version", {k_sig_a, k_sig_b}, k_sig_a, 1, 0},
      {"gone_untouched", {k_sig_a, "GONE"}, k_sig_a, 0, 1},
      {"modified", {k_sig_a, k_sig_b}, k_sig_user, 1, 0},
      {"gone_modified", {k_sig_a, "GONE"}, k_sig_user, 0, 1},
  };
  for (const row& r : rows)
    sim_info.files.push_back(entry(std::string("d/") + r.name, r.sigs, r.have));
  // An empty script installed for the scope: any question asked would be recorded in asked, which
  // must stay empty.
  ins_test::scripted_answers none;
  ins_test::answer_scope scope(none);
  ASSERT_EQ(choose_files(0), 1);
  EXPECT_TRUE(none.asked.empty());
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(cur(i).to_install, rows[i].install) << rows[i].name;
    EXPECT_EQ(cur(i).to_delete, rows[i].remove) << rows[i].name;
  }

  // For real, the two modified files are asked about (keep, then change):
  // the overwrite wording for the first, the delete wording for the second.
  ins_test::scripted_answers answers;
  // Answers are consumed in order: keep goes to "modified" (entry 5), change goes to
  // "gone_modified" (entry 6).
  answers.answers = {k_select_keep, k_select_change};
  ins_test::answer_scope scope2(answers);
  ASSERT_EQ(choose_files(1), 1);
  ASSERT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[0], dest_dir_path + "d/modified");
  // One flag per question, 0 for the overwrite wording and 1 for the delete wording, in the order
  // asked.
  EXPECT_EQ(answers.asked_delete, (std::vector<int>{0, 1}));
  // Keeping the user's copy clears the install the dry run chose for it.
  EXPECT_EQ(cur(5).to_install, 0);
  EXPECT_EQ(cur(6).to_delete, 1);
  const std::string log = log_file::get().take();
  // The log names the file with the signature the release wants and the one found on disk, two
  // spaces apart.
  EXPECT_NE(log.find("File: " + dest_dir_path + "d/modified  sig_want=" + k_sig_b +
                     "  sig_have=" + k_sig_user),
            std::string::npos)
      << log;
}

// keep_all answered for A/1 covers A/2 and A/4 without asking but not A/sub/3, which is asked and
// answered change_all; B/5 lies in another folder and is asked too, giving three questions in all.
TEST_F(install_choose, folder_answers_hold_for_exactly_that_folder_and_cancel_stops_mid_walk) {
  // Modified files: two in A/, one in A/sub/, one more in A/.
  for (const char* p : {"A/1", "A/2", "A/sub/3", "A/4", "B/5"})
    sim_info.files.push_back(entry(p, {k_sig_a, k_sig_b}, k_sig_user));
  ins_test::scripted_answers a;
  a.answers = {k_select_keep_all, k_select_change_all, k_select_change};
  {
    ins_test::answer_scope scope(a);
    ASSERT_EQ(choose_files(1), 1);
  }
  ASSERT_EQ(a.asked.size(), 3u);  // A/1, A/sub/3, B/5
  EXPECT_EQ(a.asked[1], dest_dir_path + "A/sub/3");
  EXPECT_EQ(a.asked[2], dest_dir_path + "B/5");
  const int expect_install[] = {0, 0, 1, 0, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(cur(i).to_install, expect_install[i]) << i;

  // Cancel on the second question: the first entry keeps its new flags, the
  // one asked about has none, later ones keep their earlier flags.
  for (auto& h : sim_info.files) h.versions.back().to_install = 7;
  ins_test::scripted_answers c;
  c.answers = {k_select_change, k_select_cancel};
  ins_test::answer_scope scope(c);
  // A/1 gets change and becomes 1; A/2 is asked, the cancel leaves it 0 and choose_files returns
  // 0; A/sub/3 is never reached and keeps 7.
  EXPECT_EQ(choose_files(1), 0);
  EXPECT_EQ(cur(0).to_install, 1);
  EXPECT_EQ(cur(1).to_install, 0);
  EXPECT_EQ(cur(2).to_install, 7);
}

// TearDown left no provider installed, so the question about the changed file gets no answer;
// choose_files returns 0 and the file is not marked for install.
TEST_F(install_choose, no_provider_means_cancel_never_overwrite) {
  sim_info.files.push_back(entry("x", {k_sig_a, k_sig_b}, k_sig_user));
  EXPECT_EQ(choose_files(1), 0);
  EXPECT_EQ(cur(0).to_install, 0);
}

TEST_F(install_choose, wanted_rule_scenery_area_progress_and_totals) {
  sim_info.files.push_back(entry("a", {k_sig_a}, "NONE", 3));
  sim_info.files.push_back(entry("other_os", {k_sig_a}, "NONE", 100));
  sim_info.files.back().versions.back().os = 2;
  sim_info.files.push_back(entry("linux", {k_sig_a}, "NONE", 1));
  sim_info.files.back().versions.back().os = 3;
  auto scenery = [&](const char* p, const std::string& have, int lon0, int lat0, int lon1,
                     int lat1) {
    sim_info.files.push_back(entry(p, {k_sig_c}, have, 4));
    file_version_struct& v = sim_info.files.back().versions.back();
    v.is_scenery = 1;
    v.lon0 = lon0, v.lat0 = lat0, v.lon1 = lon1, v.lat1 = lat1;
  };
  // s_in covers blocks lon 10 to 11, lat 13 to 14 inclusive; the preset chosen by
  // scenery_from_install(1) includes at least one of them.
  scenery("s_in", "NONE", 10, 13, 11, 14);           // meets the preset
  scenery("s_out_present", k_sig_c, 0, 0, 1, 1);     // outside: deleted
  scenery("s_out_absent", "NONE", 0, 0, 1, 1);       // outside: nothing
  // lon0 12 lies beyond lon1 11, so the range holds no block at all.
  scenery("s_empty_range", "NONE", 12, 14, 11, 14);  // empty range: never chosen
  // Clearing the area first means the count of 69 comes from scenery_from_install(1) alone; no
  // "Global Scenery/" folder exists in the destination here.
  scenery_take_none();
  scenery_from_install(1);
  int cells = 0;
  for (auto& col : stg.scenery_wanted)
    for (int c : col) cells += c;
  EXPECT_EQ(cells, 69);

  // Totals: installed a (3) + linux (1) + s_in (4) = 8, downloaded half of that, 4; s_out_present
  // is the only deletion.
  recalc_disk_sizes();
  EXPECT_EQ(cur(0).to_install, 1);
  EXPECT_EQ(cur(1).to_install, 0);  // another system's
  EXPECT_EQ(cur(2).to_install, 1);
  EXPECT_EQ(cur(3).to_install, 1);
  EXPECT_EQ(cur(4).to_delete, 1);
  EXPECT_EQ(cur(4).to_install, 0);
  EXPECT_EQ(cur(5).to_install + cur(5).to_delete, 0);
  EXPECT_EQ(cur(6).to_install, 0);
  EXPECT_EQ(stg.files_to_install, 3);
  EXPECT_EQ(stg.files_to_delete, 1);
  EXPECT_FLOAT_EQ(stg.install_size, 8);
  EXPECT_FLOAT_EQ(stg.download_size, 4);
  // Progress starts: shares of the installed size before each entry.
  EXPECT_FLOAT_EQ(cur(0).progress_start, 0);
  EXPECT_FLOAT_EQ(cur(2).progress_start, 3.0f / 8);
  EXPECT_FLOAT_EQ(cur(3).progress_start, 4.0f / 8);
  EXPECT_FLOAT_EQ(cur(6).progress_start, 1);

  // Without the scenery filter, scenery gets neither flag.
  g_want_scenery = 0;
  recalc_disk_sizes();
  EXPECT_EQ(cur(4).to_delete, 0);
  EXPECT_EQ(cur(3).to_install, 0);
  EXPECT_EQ(stg.files_to_install, 2);

  // Nothing to install: every start is one half.
  for (auto& h : sim_info.files) h.versions.back().ondisk_signature = h.versions.back().signature;
  recalc_disk_sizes();
  EXPECT_FLOAT_EQ(cur(0).progress_start, 0.5f);
  EXPECT_EQ(stg.files_to_install, 0);

  // scenery_avail marks every block some scenery range covers, whether or not it is chosen: (1,1)
  // comes from the two ranges outside the area, while (12,14) lies only in the empty range and
  // stays unmarked.
  init_directory();
  EXPECT_EQ(stg.files_to_delete, 0);
  EXPECT_EQ(stg.scenery_avail[10][13], 1);
  EXPECT_EQ(stg.scenery_avail[1][1], 1);
  EXPECT_EQ(stg.scenery_avail[12][14], 0);  // only in an empty range
  EXPECT_EQ(stg.scenery_avail[20][5], 0);
}

// Ranges are inclusive at both ends: "last_column" spans lon 18 to 20 and so holds lon 20, while
// "one_column_short" stops at 19 and misses the chosen block.
TEST_F(install_choose, a_scenery_range_meets_the_area_in_any_of_its_blocks_edges_included) {
  // One chosen block, (20, 5); each range touches it in one block only, at
  // an edge of the range, or misses it by one.
  const struct {
    const char* name;
    int lon0, lat0, lon1, lat1;
    int install;
  } ranges[] = {
      {"last_column", 18, 5, 20, 5, 1},      {"first_column", 20, 5, 22, 5, 1},
      {"last_row", 20, 3, 20, 5, 1},         {"first_row", 20, 5, 20, 7, 1},
      {"last_corner", 17, 2, 20, 5, 1},      {"one_column_short", 18, 5, 19, 5, 0},
      {"one_row_short", 20, 3, 20, 4, 0},    {"one_column_beyond", 21, 5, 23, 5, 0},
      {"the_block_itself", 20, 5, 20, 5, 1},
  };
  for (const auto& r : ranges) {
    sim_info.files.push_back(entry(r.name, {k_sig_c}, "NONE", 4));
    file_version_struct& v = sim_info.files.back().versions.back();
    v.is_scenery = 1;
    v.lon0 = r.lon0, v.lat0 = r.lat0, v.lon1 = r.lon1, v.lat1 = r.lat1;
  }
  scenery_take_none();
  stg.scenery_wanted[20][5] = 1;
  recalc_disk_sizes();
  for (size_t i = 0; i < std::size(ranges); ++i)
    EXPECT_EQ(cur(i).to_install, ranges[i].install) << ranges[i].name;
}

// The first index is longitude and the second latitude, each in 10-degree steps from -180 and -90,
// and the folder name puts latitude first: (10,13) gives lon -180+100 = -80 and lat -90+130 = +40,
// hence "+40-080/".
TEST_F(install_choose, scenery_blocks_from_the_installation) {
  EXPECT_EQ(scenery_block_folder(10, 13), "+40-080/");
  EXPECT_EQ(scenery_block_folder(0, 0), "-90-180/");
  EXPECT_EQ(scenery_block_folder(18, 9), "+00+000/");
  stg.scenery_wanted[3][3] = 1;
  // The block set beforehand is cleared even though no scenery folder exists.
  scenery_from_install(0);  // no "Global Scenery/": nothing chosen
  EXPECT_EQ(stg.scenery_wanted[3][3], 0);

  const std::string gs = dest_dir_path + "Global Scenery/";
  auto mk = [](const std::string& p) { ASSERT_EQ(system(("mkdir -p '" + p + "'").c_str()), 0); };
  // Only block folders under a package's "Earth nav data" that hold a visible entry are chosen:
  // the empty +30-080 and the +10+000 holding only a dot-file are not, and the loose file directly
  // under "Global Scenery/" is ignored.
  mk(gs + "pkg1/Earth nav data/+40-080");
  mk(gs + "pkg1/Earth nav data/+30-080");  // empty: not chosen
  mk(gs + "pkg1/Earth nav data/-90-180");
  mk(gs + "pkg2/Earth nav data/+00+000");
  mk(gs + "pkg2/Earth nav data/+10+000");  // hidden entries only
  ASSERT_EQ(system(("touch '" + gs + "pkg1/Earth nav data/+40-080/+40-080.dsf' '" + gs +
                    "pkg1/Earth nav data/-90-180/x' '" + gs + "pkg2/Earth nav data/+00+000/y' '" +
                    gs + "pkg2/Earth nav data/+10+000/.hidden' '" + gs + "loose_file'")
                       .c_str()),
            0);
  scenery_from_install(0);
  int cells = 0;
  for (auto& col : stg.scenery_wanted)
    for (int c : col) cells += c;
  EXPECT_EQ(cells, 3);
  EXPECT_EQ(stg.scenery_wanted[10][13], 1);
  EXPECT_EQ(stg.scenery_wanted[0][0], 1);
  EXPECT_EQ(stg.scenery_wanted[18][9], 1);
}

// Files of a folder archive share one archive named after their folder ("fonts.zip"); one in a
// sub-folder gets that sub-folder's archive, and one at the top gets an archive named after
// itself.
TEST_F(install_choose, archive_names_and_slot_sets) {
  struct row {
    const char* path;
    int packing;
    int install;
  } rows[] = {
      {"raw.bin", 0x00, 1}, {"f/one.txt", 0x40, 1}, {"f/seven", 0x80, 1},     {"fonts/a", 0xC0, 1},
      {"fonts/b", 0xC0, 0}, {"fonts/c", 0xC0, 1},   {"fonts/sub/d", 0xC0, 1}, {"fonts/e", 0xC0, 1},
      {"odd", 0x20, 1},     {"top", 0xC0, 1},
  };
  for (const row& r : rows) {
    sim_info.files.push_back(entry(r.path, {k_sig_a}, "NONE"));
    sim_info.files.back().versions.back().packing = r.packing;
    sim_info.files.back().versions.back().to_install = r.install;
  }
  const char* names[] = {"raw.bin",   "f/one.txt.zip", "f/seven.7z", "fonts.zip", "fonts.zip",
                         "fonts.zip", "fonts/sub.zip", "fonts.zip",  "odd",       "top.zip"};
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(suffix_for_file(rows[i].path, static_cast<int>(i)), names[i]) << i;

  // get_slot_set gathers the members of one folder archive that are to be installed, starting at
  // the given index, and returns the index after the set: from 3 it skips fonts/b (not to be
  // installed), takes fonts/c and stops at fonts/sub/d, returning 6.
  std::vector<int> set;
  EXPECT_EQ(get_slot_set(3, set), 6);  // b passed over; the sub-folder ends the set
  EXPECT_EQ(set, (std::vector<int>{3, 5}));
  EXPECT_EQ(get_slot_set(1, set), 2);
  EXPECT_EQ(set, (std::vector<int>{1}));
  // From 7 the set is fonts/e alone, since "odd" at 8 does not join it.
  EXPECT_EQ(get_slot_set(7, set), 8);
  EXPECT_EQ(set, (std::vector<int>{7}));
}

// The table fits one rule: fewer than five corrupt downloads are always retried; from five on,
// only while the results out exceed fifty per corrupt download, e.g. 5 needs more than 250 and 40
// needs more than 2000.
TEST(install_budget, corrupt_downloads_are_retried_five_times_then_one_per_fifty_results) {
  struct row {
    int bad_dl, tickets_out;
    bool allowed;
  } rows[] = {
      {0, 1, true},   {4, 5, true},      {4, 1, true},     {5, 6, false},  {5, 250, false},
      {5, 251, true}, {6, 251, false},   {6, 300, false},  {6, 301, true}, {7, 350, false},
      {7, 351, true}, {40, 2000, false}, {40, 2001, true},
  };
  for (const row& r : rows)
    EXPECT_EQ(install_corrupt_retry_allowed(r.bad_dl, r.tickets_out), r.allowed)
        << r.bad_dl << " " << r.tickets_out;
}

// --------------------------------------------------------------------------
// Folders and deletion
// --------------------------------------------------------------------------

bool is_dir(const std::string& p) {
  // lstat does not follow links, so a link to a folder is neither a folder here nor followed, and
  // a dangling link still exists.
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Records the alerts raised instead of showing them.
std::vector<std::string> g_alerts;
// Installed as the native alert hook, it keeps each alert's text for the checks that follow.
bool record_alert(const std::string& text, MACIBM_alert_mode_t) {
  g_alerts.push_back(text);
  return true;
}

// make_dirs makes the folders of each file to be installed, except entries for another system even
// when flagged, plus the working folders; inside the framework folder a real Versions/Current is
// renamed to _Current and Resources to _Resources, while a Versions/Current that is a link stays.
TEST_F(install_choose, make_dirs_makes_the_tree_working_folders_and_moves_framework_folders) {
  dest_dir_path = dir_.path() + "/deep/er/inst/";
  for (const char* p : {"A/B/c.txt", "A/d.txt", "top.txt", "Z/y/x/w.txt"}) {
    sim_info.files.push_back(entry(p, {k_sig_a}, "NONE"));
    sim_info.files.back().versions.back().to_install = 1;
  }
  sim_info.files.push_back(entry("notwanted/x", {k_sig_a}, "NONE"));
  sim_info.files.back().versions.back().to_install = 1;
  sim_info.files.back().versions.back().os = 2;
  const std::string fw = dest_dir_path + "Resources/plugins/ZUNO.framework/";
  const std::string fw2 = dest_dir_path + "Resources/plugins/ZUNOWidgets.framework/";
  ASSERT_EQ(
      system(("mkdir -p '" + fw + "Versions/Current' '" + fw + "Resources' '" + fw2 + "Versions/A'")
                 .c_str()),
      0);
  ASSERT_EQ(symlink("A", (fw2 + "Versions/Current").c_str()), 0);

  MACIBM_alert_set_native_hook(&record_alert);
  g_alerts.clear();
  EXPECT_EQ(make_dirs(), 0u);
  // A second call over the folders the first made still returns 0 and raises no alert.
  EXPECT_EQ(make_dirs(), 0u);  // existing folders are no failure
  MACIBM_alert_set_native_hook(nullptr);
  EXPECT_TRUE(g_alerts.empty());
  for (const char* p : {"A/B", "A", "Z/y/x", "Output/FMS plans", "Output/logbooks",
                        "Output/replays", "Output/situations", "Output/preferences", "Resources"})
    EXPECT_TRUE(is_dir(dest_dir_path + p)) << p;
  EXPECT_FALSE(exists(dest_dir_path + "notwanted"));
  EXPECT_TRUE(is_dir(fw + "Versions/_Current"));
  EXPECT_FALSE(exists(fw + "Versions/Current"));
  EXPECT_TRUE(is_dir(fw + "_Resources"));
  // readlink returns the target's length, 1 for "A", which shows Current is still a link.
  std::string target(16, '\0');
  ASSERT_EQ(readlink((fw2 + "Versions/Current").c_str(), target.data(), target.size()),
            1);  // the link stays
}

// The link "docs" points out of the installation: make_dirs stops with ERR_OWN_LEADS_OUT, raises
// one alert naming the folder and the error, and makes nothing in the outside folder.
TEST_F(install_choose, make_dirs_refuses_a_folder_reached_through_a_link_out_of_the_installation) {
  const std::string outside = dir_.path() + "/outside";
  ASSERT_EQ(system(("mkdir -p '" + outside + "' '" + dest_dir_path + "'").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dest_dir_path + "docs").c_str()), 0);
  sim_info.files.push_back(entry("docs/sub/file.txt", {k_sig_a}, "NONE"));
  sim_info.files.back().versions.back().to_install = 1;
  MACIBM_alert_set_native_hook(&record_alert);
  g_alerts.clear();
  EXPECT_EQ(make_dirs(), ERR_OWN_LEADS_OUT);
  MACIBM_alert_set_native_hook(nullptr);
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_NE(g_alerts[0].find("Install Path:" + dest_dir_path + "docs/sub"), std::string::npos)
      << g_alerts[0];
  EXPECT_NE(g_alerts[0].find("Error: " + error_str(ERR_OWN_LEADS_OUT)), std::string::npos)
      << g_alerts[0];
  EXPECT_FALSE(exists(outside + "/sub"));
}

// A make_dirs that fails lets the installation folder go again: none stays
// held, so once the disk is put right the steps after it open the folder
// afresh. The installation itself cannot be opened (a file has its name), or
// a folder for the files cannot be made (a file stands where it belongs).
TEST_F(install_choose, make_dirs_that_fails_holds_no_folder) {
  const std::string inst = dir_.path() + "/inst";
  const struct {
    const char* name;
    std::string in_the_way;  // a file where a folder belongs
  } rows[] = {
      {"the installation's own name is a file", inst},
      {"a folder for the files is a file", inst + "/A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh scratch folder; the second row makes the installation a real
    // folder so that A can be a file inside it.
    ASSERT_EQ(system(("rm -rf '" + inst + "' && mkdir -p '" + dir_.path() + "'").c_str()), 0);
    if (row.in_the_way != inst) {
      ASSERT_EQ(mkdir(inst.c_str(), 0755), 0);
    }
    ASSERT_TRUE(skr_test::write_file(row.in_the_way, "x"));
    sim_info = sim_info_struct();
    sim_info.files.push_back(entry("A/B/c.txt", {k_sig_a}, "NONE"));
    sim_info.files.back().versions.back().to_install = 1;
    sim_info.files.push_back(entry("old.txt", {k_sig_a, "GONE"}, k_sig_a));
    sim_info.files.back().versions.back().to_delete = 1;

    MACIBM_alert_set_native_hook(&record_alert);
    g_alerts.clear();
    EXPECT_EQ(make_dirs(), err_from_errno(ENOTDIR));
    MACIBM_alert_set_native_hook(nullptr);
    EXPECT_EQ(g_alerts.size(), 1u);
    // No folder handle is kept after the failure, which is why delete_files below can reopen the
    // repaired folder.
    EXPECT_FALSE(g_install_state.s_root);

    // The disk put right, the deletions go through the folder as it is now.
    ASSERT_EQ(system(("rm -rf '" + inst + "' && mkdir '" + inst + "'").c_str()), 0);
    ASSERT_TRUE(skr_test::write_file(inst + "/old.txt", "x"));
    delete_files();
    EXPECT_FALSE(exists(inst + "/old.txt"));
    EXPECT_EQ(cur(1).ondisk_signature, "NONE");
    install_files_kill();
  }
}

// A destination given without its closing "/" (a copy's registry line may
// name it so) is the same folder: delete_files removes exactly the release's
// files and the folders it emptied inside it, logs them by their true paths,
// and leaves alone what lies beside it under names that begin like it.
TEST_F(install_choose, delete_files_in_a_destination_given_without_its_closing_slash) {
  const std::string inst = dir_.path() + "/inst";
  std::string made = "mkdir -p";
  for (const char* f : {"/A/B", "/C", "A/B", "C"}) made += " '" + inst + f + "'";
  ASSERT_EQ(system(made.c_str()), 0);
  for (const char* f :
       {"/A/B/c.txt", "/top.txt", "/C/keep", "/C/gone", "A/B/c.txt", "C/gone", "top.txt"})
    ASSERT_TRUE(skr_test::write_file(inst + f, "x")) << f;
  for (const char* p : {"A/B/c.txt", "top.txt", "C/gone"}) {
    sim_info.files.push_back(entry(p, {k_sig_a, "GONE"}, k_sig_a));
    sim_info.files.back().versions.back().to_delete = 1;
  }
  // Assigning the destination without its "/" still yields it with one, as the next check asserts;
  // the siblings instA, instC and insttop.txt hold the release's names to catch any path built
  // without the separator.
  dest_dir_path = inst;
  EXPECT_EQ(dest_dir_path, inst + "/");
  delete_files();

  using names = std::vector<std::string>;
  // A/B then A are removed once emptied, and C stays because it still holds keep.
  EXPECT_EQ(skr_test::names_in(inst), names{"C"});
  EXPECT_EQ(skr_test::names_in(inst + "/C"), names{"keep"});
  EXPECT_EQ(skr_test::names_in(dir_.path()), (names{"inst", "instA", "instC", "insttop.txt"}));
  EXPECT_EQ(skr_test::names_in(inst + "A/B"), names{"c.txt"});
  EXPECT_EQ(skr_test::names_in(inst + "C"), names{"gone"});
  const std::string log = log_file::get().take();
  const std::string said = "Deleting file ";
  for (const char* p : {"A/B/c.txt: \n", "A/B/: \n", "A/: \n", "top.txt: \n", "C/gone: \n"})
    EXPECT_NE(log.find(said + inst + "/" + p), std::string::npos) << p << log;
  size_t lines = 0;
  // Every "Deleting file" line must start with the destination and its "/", so no path outside it
  // is logged; the five lines are the three files and the two folders emptied.
  for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) {
    EXPECT_EQ(log.compare(at + said.size(), inst.size() + 1, inst + "/"), 0) << log.substr(at);
    ++lines;
  }
  EXPECT_EQ(lines, 5u) << log;
}

TEST_F(install_choose, delete_files_removes_emptied_folders_never_the_installation_or_outside) {
  const std::string outside = dir_.path() + "/outside";
  ASSERT_EQ(
      system(("mkdir -p '" + outside + "' '" + dest_dir_path + "A/B' '" + dest_dir_path +
              "C' && touch '" + dest_dir_path + "A/B/c.txt' '" + dest_dir_path + "top.txt' '" +
              dest_dir_path + "C/keep' '" + dest_dir_path + "C/gone' '" + outside + "/victim'")
                 .c_str()),
      0);
  // L links out of the installation, and missing/x does not exist; both must fail without stopping
  // the other deletions.
  ASSERT_EQ(symlink(outside.c_str(), (dest_dir_path + "L").c_str()), 0);
  for (const char* p : {"A/B/c.txt", "top.txt", "C/gone", "L/victim", "missing/x"}) {
    sim_info.files.push_back(entry(p, {k_sig_a, "GONE"}, k_sig_a));
    sim_info.files.back().versions.back().to_delete = 1;
  }
  delete_files();
  EXPECT_FALSE(exists(dest_dir_path + "A"));  // A/B/ then A/
  EXPECT_FALSE(exists(dest_dir_path + "top.txt"));
  EXPECT_TRUE(exists(dest_dir_path + "C/keep"));
  EXPECT_FALSE(exists(dest_dir_path + "C/gone"));
  EXPECT_TRUE(is_dir(dest_dir_path));
  EXPECT_TRUE(exists(outside + "/victim"));  // never through the link
  // Every entry is marked absent on disk and not unchanged, with its delete flag kept, even where
  // the deletion failed or the file was missing.
  for (size_t i = 0; i < sim_info.files.size(); ++i) {
    EXPECT_EQ(cur(i).ondisk_signature, "NONE");
    EXPECT_EQ(cur(i).unchanged, 0);
    EXPECT_EQ(cur(i).to_delete, 1);
  }
  const std::string log = log_file::get().take();
  EXPECT_NE(log.find("Deleting file " + dest_dir_path + "A/B/c.txt: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("Deleting file " + dest_dir_path + "A/B/: "), std::string::npos) << log;
  EXPECT_NE(log.find("Deleting file " + dest_dir_path + "A/: "), std::string::npos) << log;
  EXPECT_NE(
      log.find("Deleting file " + dest_dir_path + "L/victim: " + error_str(ERR_OWN_LEADS_OUT)),
      std::string::npos)
      << log;
  // The destination itself is never logged as deleted, though removing A leaves nothing of the
  // release's tree above it.
  EXPECT_EQ(log.find("Deleting file " + dest_dir_path + ": "), std::string::npos) << log;
}

// The product's working folders stay whatever a release deletes, even once
// the last file in them is gone; a folder of the release's own emptied
// beside them goes.
TEST_F(install_choose, delete_files_keeps_the_working_folders_emptied_of_their_only_file) {
  // Each working folder holds one file the release deletes; they must survive empty, while the
  // release's own Gone folder, emptied the same way, is removed.
  const char* const working[] = {"Output/FMS plans",  "Output/logbooks",    "Output/replays",
                                 "Output/situations", "Output/preferences", "Resources"};
  std::string made = "mkdir -p '" + dest_dir_path + "Gone'";
  for (const char* w : working) made += " '" + dest_dir_path + w + "'";
  ASSERT_EQ(system(made.c_str()), 0);
  std::vector<std::string> files = {"Gone/only.txt"};
  for (const char* w : working) files.push_back(std::string(w) + "/only.txt");
  for (const std::string& f : files) {
    ASSERT_TRUE(skr_test::write_file(dest_dir_path + f, "x"));
    sim_info.files.push_back(entry(f, {k_sig_a, "GONE"}, k_sig_a));
    sim_info.files.back().versions.back().to_delete = 1;
  }
  delete_files();
  for (const std::string& f : files) EXPECT_FALSE(exists(dest_dir_path + f)) << f;
  for (const char* w : working) EXPECT_TRUE(is_dir(dest_dir_path + w)) << w;
  EXPECT_FALSE(exists(dest_dir_path + "Gone"));
}

}  // namespace
