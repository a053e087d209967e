/*
 * Checks two tables: how BTN_expand_label splits one label string into a left text, a right text
 * and a tip, and the command table's rows, default key bindings, lookup by name and listing of
 * names under a path prefix.
 */
#include "core/ui/butn_label.h"
#include "core/ui/cmnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In rows such as "Speed | fast { tip", the label is cut at its last "{" into text and tip, then
// the text at its last "|" into left and right, dropping one blank beside each cut: "Speed | fast
// " and " tip" become "Speed | fast" and "tip", then "Speed" and "fast".
TEST(ExpandLabel, Table) {
  struct {
    const char* label;
    const char* left;
    const char* right;
    const char* tip;
  } cases[] = {
      {"A | B { tip", "A", "B", "tip"},
      {"A||B", "A|", "B", ""},
      {"x{a{b", "x{a", "", "b"},
      {"x", "x", "", ""},
      {" ", " ", "", ""},
      {"", "", "", ""},
      {"Install|{Starts the copy", "Install", "", "Starts the copy"},
      {"Speed | fast { tip", "Speed", "fast", "tip"},
      {"plain", "plain", "", ""},
      {"a  |b", "a ", "b", ""},  // one blank per occurrence
      {"a|  b", "a", " b", ""},
      {"tip{x|y", "tip{x", "", "x|y"},  // the last "|" after the last "{"
      {"L|R", "L", "R", ""},
      {"{only tip", "", "", "only tip"},
      {"|right", "", "right", ""},
      {"a | b | c", "a|b", "c", ""},
  };
  for (const auto& c : cases) {
    // The outputs start as "old", so every expectation also proves that each of the three strings
    // is overwritten, even when the expected part is empty.
    std::string l = "old", r = "old", t = "old";
    BTN_expand_label(c.label, &l, &r, &t);
    EXPECT_EQ(l, c.left) << '"' << c.label << '"';
    EXPECT_EQ(r, c.right) << '"' << c.label << '"';
    EXPECT_EQ(t, c.tip) << '"' << c.label << '"';
  }
}

// get_cmnd_by_name answers with the row index; both the "sim/none/none" row and a name that is
// only a prefix of others give 0.
TEST(CommandTable, Rows) {
  ASSERT_EQ(cmnd.paths().size(), 41u);
  ASSERT_EQ(cmnd.descriptions().size(), 41u);
  EXPECT_EQ(cmnd.paths()[0], "sim/none/none");
  EXPECT_EQ(cmnd.descriptions()[0], "Do nothing at all!");
  EXPECT_EQ(cmnd.paths()[40], "sim/general/rot_right_slow");
  EXPECT_EQ(cmnd.enum_names()[2], "cmnd_qtim");
  EXPECT_EQ(default_commands[1].key, 32);
  EXPECT_EQ(default_commands[1].modifiers, 1);
  EXPECT_EQ(default_commands[2].modifiers, 4);
  // Exactly three default rows leave the key at 0.
  int without_key = 0;
  for (const auto& row : default_commands) without_key += row.key == 0;
  EXPECT_EQ(without_key, 3);
  EXPECT_EQ(cmnd.get_cmnd_by_name("sim/general/rot_up"), 29);
  EXPECT_EQ(cmnd.get_cmnd_by_name("sim/general"), 0);
  EXPECT_EQ(cmnd.get_cmnd_by_name("sim/none/none"), 0);
}

// get_cmds_in_path lists the next piece after the prefix, either up to and including the next "/"
// or the rest of a name, each piece once; a full name such as "sim/operation/quit" adds nothing.
TEST(CommandTable, CommandsInPath) {
  using list = std::vector<std::string>;
  struct {
    const char* prefix;
    list expect;
  } cases[] = {
      {"", {"sim/"}},
      {"sim/", {"none/", "operation/", "general/"}},
      {"sim/operation/", {"screenshot", "video_record_toggle", "load_aircraft", "quit"}},
      {"sim/operation/quit", {}},
      {"sim/general/rot_up", {"_fast", "_slow"}},
      {"si", {"m/"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    // Starting from "stale" shows that the list is emptied before it is filled.
    list out = {"stale"};
    cmnd.get_cmds_in_path(c.prefix, out);
    EXPECT_EQ(out, c.expect) << '"' << c.prefix << '"';
  }
  list general;
  cmnd.get_cmds_in_path("sim/general/", general);
  EXPECT_EQ(general.size(), 36u);
  EXPECT_EQ(general.front(), "left");
}

}  // namespace
