// The shell's shut-down writes the installer's preferences back, except in
// scripted runs, which never touch the user's files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "support/scratch_dir.h"

namespace {

// Points XDG_CONFIG_HOME at a scratch directory so the preferences file is written there, and
// clears the global cmdline before and after each test so a previous test's --script flag cannot
// carry over.
class FinishupPrefs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    cmdline.clear();
  }
  void TearDown() override {
    cmdline.clear();
    unsetenv("XDG_CONFIG_HOME");
  }
  // Where the shut-down is expected to write the preferences under the scratch directory.
  std::string prefs_file() const { return dir / "Skyrend Installer.prf"; }
  skr_test::scratch_dir dir;
};

TEST_F(FinishupPrefs, FullShutdownWritesTheInstallerSet) {
  const char* argv[] = {"installer"};
  cmdline.init_unix(1, argv);
  // Sets get_beta to 1 so the written file must contain "_get_beta 1", then restores it so later
  // tests see the old value.
  int was = stg.get_beta;
  stg.get_beta = 1;
  MACIBM_finishup(1);
  stg.get_beta = was;
  struct stat st {};
  ASSERT_EQ(stat(prefs_file().c_str(), &st), 0) << "no preferences written at shut-down";
  // The file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(skr_test::read_file(prefs_file()).find("_get_beta 1"), std::string::npos);
}

TEST_F(FinishupPrefs, ScriptedAndPartialShutdownsWriteNothing) {
  const char* scripted[] = {"installer", "--script"};
  cmdline.init_unix(2, scripted);
  MACIBM_finishup(1);
  EXPECT_NE(access(prefs_file().c_str(), F_OK), 0);

  // Clears --script so this second check shows that argument 0 alone suppresses the write.
  cmdline.clear();
  MACIBM_finishup(0);  // the alert's shut-down: no preference write
  EXPECT_NE(access(prefs_file().c_str(), F_OK), 0);
}

}  // namespace
