#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/utils/properties.h"

namespace {

struct inner_rec {
  int count;
  float ratio;
};

struct outer_rec {
  int level;
  float scale;
  std::string label;
  int mode;
  int steps[3];
  inner_rec nested;
  inner_rec* linked;
  int odd_kind;
  float none[1];
};

const fieldinfo_t k_inner_fields[] = {
    {"count", type_int, offsetof(inner_rec, count), sizeof(int), 0, nullptr, nullptr, 0, 10, 0, 0},
    {"ratio", type_float, offsetof(inner_rec, ratio), sizeof(float), 0, nullptr, nullptr, 0, 0, 0,
     1},
};
const typeinfo_t k_inner = {"inner_rec", sizeof(inner_rec), 2, k_inner_fields};

const enuminfo_entry_t k_modes[] = {{"off", 0}, {"on", 1}, {"auto", 2}, {"automatic", 2}};
const enuminfo_t k_mode_enum = {"mode_t", 4, k_modes};

const fieldinfo_t k_outer_fields[] = {
    {"level", type_int, offsetof(outer_rec, level), sizeof(int), 0, nullptr, nullptr, -5, 5, 0, 0},
    {"scale", type_float, offsetof(outer_rec, scale), sizeof(float), 0, nullptr, nullptr, 0, 0,
     0.1f, 5000.0f},
    {"label", type_string, offsetof(outer_rec, label), sizeof(std::string), 0, nullptr, nullptr, 0,
     0, 0, 0},
    {"mode", type_enum, offsetof(outer_rec, mode), sizeof(int), 0, nullptr, &k_mode_enum, 0, 0, 0,
     0},
    {"steps", type_int, offsetof(outer_rec, steps), 3 * sizeof(int), 3, nullptr, nullptr, 0, 100, 0,
     0},
    {"nested", type_struct, offsetof(outer_rec, nested), sizeof(inner_rec), 0, &k_inner, nullptr, 0,
     0, 0, 0},
    {"linked", type_struct_ptr, offsetof(outer_rec, linked), sizeof(inner_rec*), 0, &k_inner,
     nullptr, 0, 0, 0, 0},
    {"odd", 9, offsetof(outer_rec, odd_kind), sizeof(int), 0, nullptr, nullptr, 0, 0, 0, 0},
    {"none", type_float, offsetof(outer_rec, none), sizeof(float), 1, nullptr, nullptr, 0, 0, 0, 0},
};
const typeinfo_t k_outer = {"outer_rec", sizeof(outer_rec), 9, k_outer_fields};

enum { f_level, f_scale, f_label, f_mode, f_steps, f_nested, f_linked, f_odd, f_none };

class Properties : public ::testing::Test {
 protected:
  inner_rec pointed{7, 0.25f};
  outer_rec rec{-3, 0.5f, "hello world", 2, {10, 20, 30}, {4, 0.75f}, &pointed, 1, {0}};
  UTL_pod_interface pod{&k_outer, &rec};

  UTL_property_info get(int n, int element = 0) {
    UTL_property_info info;
    info.type = 99;  // must be reset on every path
    pod.get_nth_property(n, element, info);
    return info;
  }
};

TEST_F(Properties, PlainFieldsWithTheirRanges) {
  UTL_property_info i = get(f_level);
  EXPECT_EQ(i.type, prop_int);
  EXPECT_EQ(i.name, "level");
  EXPECT_EQ(i.int_value, -3);
  EXPECT_EQ(i.int_min, -5);
  EXPECT_EQ(i.int_max, 5);

  i = get(f_scale);
  EXPECT_EQ(i.type, prop_float);
  EXPECT_FLOAT_EQ(i.flt_value, 0.5f);
  EXPECT_FLOAT_EQ(i.flt_min, 0.1f);
  EXPECT_FLOAT_EQ(i.flt_max, 5000.0f);
  EXPECT_EQ(i.decimals, 4);

  i = get(f_label);
  EXPECT_EQ(i.type, prop_string);
  EXPECT_EQ(i.str_value, "hello world");

  i = get(f_mode);
  EXPECT_EQ(i.type, prop_enum);
  EXPECT_EQ(i.int_value, 2);
  EXPECT_EQ(i.enum_names, (std::map<int, std::string>{{0, "off"}, {1, "on"}, {2, "automatic"}}));

  i = get(f_odd);
  EXPECT_EQ(i.type, prop_none);
  EXPECT_EQ(i.name, "odd");
}

TEST_F(Properties, DecimalsFollowTheValuesMagnitude) {
  struct {
    float v;
    int d;
  } cases[] = {
      {0.5f, 4},    {2500.0f, 0}, {1.0f, 4}, {10.0f, 3}, {99.0f, 2}, {100.0f, 2},
      {1000.0f, 1}, {0.0001f, 4}, {1e9f, 0}, {0.0f, 0},  {-1.0f, 0}, {-0.5f, 0},
  };
  for (const auto& c : cases) {
    rec.scale = c.v;
    EXPECT_EQ(get(f_scale).decimals, c.d) << c.v;
    EXPECT_EQ(UTL_property_decimals(c.v), c.d) << c.v;
  }
}

TEST_F(Properties, ArrayElementsAndBounds) {
  EXPECT_EQ(get(f_steps, 0).int_value, 10);
  EXPECT_EQ(get(f_steps, 1).int_value, 20);
  EXPECT_EQ(get(f_steps, 2).int_value, 30);
  EXPECT_EQ(get(f_steps, 3).type, prop_none);  // one past the last element
  EXPECT_EQ(get(f_steps, -1).type, prop_none);
  EXPECT_EQ(get(f_level, 0).type, prop_int);  // element 0 of a field without elements
  EXPECT_EQ(get(f_level, 1).type, prop_none);
  EXPECT_EQ(get(-1).type, prop_none);
  EXPECT_EQ(get(9).type, prop_none);
  EXPECT_EQ(get(f_none, 0).type, prop_float);
}

TEST_F(Properties, NestedRecordsAreKeptPerPlace) {
  UTL_property_info i = get(f_nested);
  ASSERT_EQ(i.type, prop_struct);
  ASSERT_NE(i.child, nullptr);
  UTL_property_info c;
  i.child->get_nth_property(0, 0, c);
  EXPECT_EQ(c.int_value, 4);
  EXPECT_EQ(get(f_nested).child, i.child);

  UTL_property_info l = get(f_linked);
  ASSERT_EQ(l.type, prop_struct);
  l.child->get_nth_property(1, 0, c);
  EXPECT_FLOAT_EQ(c.flt_value, 0.25f);
  EXPECT_NE(l.child, i.child);

  // The child made first is kept even after the pointer has moved.
  inner_rec other{9, 9.0f};
  rec.linked = &other;
  UTL_property_info again = get(f_linked);
  EXPECT_EQ(again.child, l.child);
  again.child->get_nth_property(0, 0, c);
  EXPECT_EQ(c.int_value, 7);
}

TEST_F(Properties, NullPointerFieldHasNoProperty) {
  rec.linked = nullptr;
  EXPECT_EQ(get(f_linked).type, prop_none);
  rec.linked = &pointed;
  EXPECT_EQ(get(f_linked).type, prop_struct);
}

// A derived interface that presents nested records itself, and counts the
// children it is asked to make.
class custom_pod : public UTL_pod_interface {
 public:
  using UTL_pod_interface::UTL_pod_interface;
  int made = 0;
  void* offered = nullptr;
  UTL_pod_interface* make_child(const typeinfo_t* info, void* record) override {
    ++made;
    return UTL_pod_interface::make_child(info, record);
  }
  bool supply_nested_property(int kind, const typeinfo_t*, void* field,
                              UTL_property_info& out) override {
    if (kind != type_struct) return false;
    offered = field;
    out.type = prop_string;
    out.str_value = "supplied";
    return true;
  }
};

TEST_F(Properties, DerivedInterfacesSupplyAndMakeChildren) {
  custom_pod custom(&k_outer, &rec);
  UTL_property_info i;
  custom.get_nth_property(f_nested, 0, i);
  EXPECT_EQ(i.type, prop_string);
  EXPECT_EQ(i.str_value, "supplied");
  EXPECT_EQ(custom.offered, &rec.nested);
  EXPECT_EQ(custom.made, 0);

  custom.get_nth_property(f_linked, 0, i);
  custom.get_nth_property(f_linked, 0, i);
  EXPECT_EQ(i.type, prop_struct);
  EXPECT_EQ(custom.made, 1);
}

}  // namespace
