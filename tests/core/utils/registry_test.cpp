/*
 * Checks the start-up registries of the utilities layer. Statistics made while globals are built
 * wait on a linked list until UTL_stat::init_stats files them in a registry keyed by kind, and
 * statistics made later go straight in. Remote commands get rising ids and are pushed onto a list
 * newest first. A broadcaster reaches every listener it holds, and a postcard reaches only its
 * own. The typeinfo printers turn hand-written field tables into C-like layout and value dumps,
 * which are captured through an in-memory FILE.
 */
#include "core/utils/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Made while global objects are built, like every statistic of the program.
UTL_stat s_early_stat("test/early_stat", 4, 2.5f);
// The int that s_early_int_stat binds to; the first test expects the statistic to keep this
// address in iptr and to leave fptr null.
int s_bound_int = 7;
UTL_stat s_early_int_stat(&s_bound_int, "test/bound_int", 5);
// Defined last of the three in this file, so it is constructed last; the waiting list puts it
// ahead of the other two.
UTL_stat s_sample_count("sh/sample_count", 5, 100.0f);

void cmd_a() {}
void cmd_b() {}

// Looks up the set filed under the statistic's kind and counts its address there. The const_cast
// is needed because the registry stores non-const pointers.
bool in_registry(const UTL_stat* s) {
  const auto& reg = UTL_stat::registry();
  auto it = reg.find(s->kind);
  return it != reg.end() && it->second.count(const_cast<UTL_stat*>(s)) == 1;
}

// Follows the next links from the list head; a statistic found anywhere on that chain counts as
// waiting.
bool on_waiting_list(const UTL_stat* s) {
  for (UTL_stat* w = UTL_stat::waiting_head(); w; w = w->next)
    if (w == s) return true;
  return false;
}

// open_memstream gathers everything fn writes. Only fclose settles buf and len, so the string is
// built after it. It copies len bytes, so embedded NULs survive, and the malloc'd buffer is then
// freed.
std::string capture(void (*fn)(FILE*)) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

}  // namespace

TEST(Registry, StatisticsWaitUntilInitThenFileByKind) {
  // A statistic given only a starting value points fptr at its own value field.
  EXPECT_FLOAT_EQ(s_sample_count.value, 100.0f);
  EXPECT_EQ(s_sample_count.fptr, &s_sample_count.value);
  EXPECT_EQ(s_early_int_stat.iptr, &s_bound_int);
  EXPECT_EQ(s_early_int_stat.fptr, nullptr);

  // Start-up or an earlier test may already have run init_stats. The waiting-list checks can only
  // run before that, so after it the test goes straight to the registry checks.
  if (!UTL_stat::is_initialized()) {
    // Before start-up's init the early statistics wait, newest first.
    EXPECT_TRUE(on_waiting_list(&s_early_stat));
    EXPECT_FALSE(in_registry(&s_early_stat));
    std::vector<UTL_stat*> order;
    for (UTL_stat* w = UTL_stat::waiting_head(); w; w = w->next) order.push_back(w);
    auto pos = [&](UTL_stat* s) {
      return std::find(order.begin(), order.end(), s) - order.begin();
    };
    // The waiting list runs newest first, so the definition order s_early_stat, s_early_int_stat,
    // s_sample_count is reversed.
    EXPECT_LT(pos(&s_sample_count), pos(&s_early_int_stat));
    EXPECT_LT(pos(&s_early_int_stat), pos(&s_early_stat));
    UTL_stat::init_stats();
  }
  ASSERT_TRUE(UTL_stat::is_initialized());
  EXPECT_TRUE(in_registry(&s_early_stat));
  EXPECT_TRUE(in_registry(&s_early_int_stat));
  EXPECT_TRUE(in_registry(&s_sample_count));
  // A statistic is filed only under its own kind: 4 holds s_early_stat and 5 does not.
  EXPECT_EQ(UTL_stat::registry().at(4).count(&s_early_stat), 1u);
  EXPECT_EQ(UTL_stat::registry().at(5).count(&s_early_stat), 0u);
  // The waiting list is kept.
  EXPECT_TRUE(on_waiting_list(&s_early_stat));

  // A statistic made after init goes straight into the registry.
  static float outside = 3.0f;
  // Static, because the registry keeps the statistic's address after the test returns. It is built
  // on first pass here, after init, so it never joins the waiting list.
  static UTL_stat late(&outside, "test/late", 2);
  EXPECT_TRUE(in_registry(&late));
  EXPECT_FALSE(on_waiting_list(&late));
  EXPECT_EQ(late.fptr, &outside);
}

TEST(Registry, CommandsNumberFromOneNewestFirst) {
  // Read before the two statics below are built, since static locals are constructed only when
  // control first reaches them.
  const int first_id = UTL_remote_cmd::free_id;
  UTL_remote_cmd* old_head = UTL_remote_cmd::cmd_list;
  static UTL_remote_cmd a("Test A", cmd_a);
  static UTL_remote_cmd b("Test B", cmd_b);
  // Id 1 is only expected when no command existed yet; otherwise first_id is whatever free_id
  // held.
  if (old_head == nullptr) {
    EXPECT_EQ(first_id, 1);
  }
  EXPECT_EQ(a.id, first_id);
  EXPECT_EQ(b.id, first_id + 1);
  // Each new command is pushed onto the head: b, then a, then whatever headed the list before.
  EXPECT_EQ(UTL_remote_cmd::cmd_list, &b);
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(a.next, old_head);
  EXPECT_EQ(UTL_remote_cmd::free_id, first_id + 2);
  // Called after both commands exist; only the initialized flag is checked afterwards.
  UTL_remote_cmd::init_remote_cmds();
  EXPECT_TRUE(UTL_remote_cmd::is_initialized());
  UTL_profiler_init();
}

namespace {
// Records every message and parameter pair it hears, in order of arrival.
struct recorder : UTL_listener {
  std::vector<std::pair<long, long>> got;
  void ListenToMessage(long m, long p) override { got.emplace_back(m, p); }
};
}  // namespace

TEST(Registry, BroadcasterAndPostcardReachEveryListener) {
  recorder r1, r2;
  UTL_broadcaster b;
  b.AddListener(&r1);
  b.AddListener(&r2);
  b.BroadcastMessage(5, -9);
  ASSERT_EQ(r1.got.size(), 1u);
  EXPECT_EQ(r1.got[0], std::make_pair(5L, -9L));
  ASSERT_EQ(r2.got.size(), 1u);

  // The postcard carries message 11 with parameter 12. send reaches only the listeners added to
  // the card, so r1 keeps its single entry.
  UTL_postcard card(11, 12);
  card.AddListener(&r2);
  card.send();
  EXPECT_EQ(r1.got.size(), 1u);
  ASSERT_EQ(r2.got.size(), 2u);
  EXPECT_EQ(r2.got[1], std::make_pair(11L, 12L));
}

namespace {
struct inner_rec {
  int a;
  float b;
};
struct outer_rec {
  int n;
  float f[2];
  std::string s;
  inner_rec in;
  int mode;
};

// Each entry gives the name, type, offset, byte size and array count, then a nested typeinfo for
// struct fields and an enuminfo for enum fields; the trailing zeros are left unset.
const fieldinfo_t k_inner_fields[] = {
    {"a", type_int, offsetof(inner_rec, a), sizeof(int), 0, nullptr, nullptr, 0, 0, 0, 0},
    {"b", type_float, offsetof(inner_rec, b), sizeof(float), 0, nullptr, nullptr, 0, 0, 0, 0},
};
// Name, total size, field count and field table; the count of 2 must match the table length.
const typeinfo_t k_inner = {"inner_rec", sizeof(inner_rec), 2, k_inner_fields};
const enuminfo_entry_t k_modes[] = {{"mode_off", 0}, {"mode_on", 1}};
// Names the enum type and lists its two name/value pairs; the value dump uses this to print mode
// as a name.
const enuminfo_t k_mode_enum = {"mode_t", 2, k_modes};
// The array field f states its whole size, 2 * sizeof(float), and a count of 2.
const fieldinfo_t k_outer_fields[] = {
    {"n", type_int, offsetof(outer_rec, n), sizeof(int), 0, nullptr, nullptr, 0, 0, 0, 0},
    {"f", type_float, offsetof(outer_rec, f), 2 * sizeof(float), 2, nullptr, nullptr, 0, 0, 0, 0},
    {"s", type_string, offsetof(outer_rec, s), sizeof(std::string), 0, nullptr, nullptr, 0, 0, 0,
     0},
    {"in", type_struct, offsetof(outer_rec, in), sizeof(inner_rec), 0, &k_inner, nullptr, 0, 0, 0,
     0},
    {"mode", type_enum, offsetof(outer_rec, mode), sizeof(int), 0, nullptr, &k_mode_enum, 0, 0, 0,
     0},
};
const typeinfo_t k_outer = {"outer_rec", sizeof(outer_rec), 5, k_outer_fields};
}  // namespace

TEST(Registry, TypeinfoPrintersWriteLayoutAndValues) {
  // capture takes a plain function pointer, so these lambdas must not capture anything; they reach
  // k_outer and rec only because those have static storage.
  std::string layout = capture([](FILE* f) { dump_typeinfo_indent(&k_outer, 0, f); });
  // Offsets after the std::string depend on the library's string size, so they are computed rather
  // than written out.
  const std::string off_in = std::to_string(offsetof(outer_rec, in));
  const std::string off_mode = std::to_string(offsetof(outer_rec, mode));
  // Assumes 4-byte int and float: n sits at 0 and f at 4, and inner_rec is 8 bytes. The nested
  // struct closes with its field name and no semicolon.
  std::string expect =
      "struct outer_rec { // sizeof(outer_rec) == " + std::to_string(sizeof(outer_rec)) +
      "\n"
      "  xint n; // offset: 0\n"
      "  xflt f[2]; // offset: 4\n"
      "  string s; // offset: " +
      std::to_string(offsetof(outer_rec, s)) +
      "\n"
      "  struct inner_rec { // sizeof(inner_rec) == 8\n"
      "    xint a; // offset: 0\n"
      "    xflt b; // offset: 4\n"
      "  } in // offset: " +
      off_in +
      "\n"
      "  mode_t mode; // offset: " +
      off_mode +
      ", size = 4\n"
      "}";
  EXPECT_EQ(layout, expect);

  // Static so the captureless lambda below can name it.
  static outer_rec rec;
  rec.n = 42;
  rec.f[0] = 1.5f;
  rec.f[1] = -2.0f;
  rec.s = "hi";
  rec.in = {3, 0.25f};
  rec.mode = 1;
  std::string data = capture([](FILE* f) { dump_data_indent(&k_outer, &rec, 0, f); });
  EXPECT_NE(data.find("  xint n = 42; // offset: 0\n"), std::string::npos) << data;
  // f[1] lies at 4 + 1 * 4 = 8 and prints with six decimals.
  EXPECT_NE(data.find("  xflt f[1] = -2.000000; // offset: 8\n"), std::string::npos) << data;
  EXPECT_NE(data.find("  string s = \"hi\";"), std::string::npos) << data;
  EXPECT_NE(data.find("    xint a = 3; // offset: 0\n"), std::string::npos) << data;
  // An enum value prints as its name followed by the number in brackets, with no semicolon.
  EXPECT_NE(data.find("  mode_t mode = mode_on (1) // offset: " + off_mode + "\n"),
            std::string::npos)
      << data;

  // Indent stops at 16 spaces.
  std::string deep = capture([](FILE* f) { dump_typeinfo_indent(&k_inner, 40, f); });
  // An indent of 40 is cut to 16 spaces, so the 17th character is the 's' that begins "struct".
  EXPECT_EQ(deep.substr(0, 17), std::string(16, ' ') + "s");
}
