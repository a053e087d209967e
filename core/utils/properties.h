// Property access to described records.
//
// A record described at run time by a typeinfo_t (see core/utils/registry.h)
// is offered, together with the address of one instance, as a numbered list
// of properties that a generic editor could show. Only reading is offered.
// Nothing in the installer constructs one; it is the description format's
// reader.
// Threads: an interface belongs to the thread that made it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/utils/registry.h"

class UTL_pod_interface;

// Property types.
enum {
  prop_none = 0,
  prop_int = 1,
  prop_float = 2,
  prop_string = 4,
  prop_enum = 5,
  prop_struct = 6
};

// One property as get_nth_property reports it.
struct UTL_property_info {
  std::string name;
  int type = prop_none;
  int int_value = 0;  // prop_int, prop_enum
  int int_min = 0;
  int int_max = 0;
  std::map<int, std::string> enum_names;  // value -> name, prop_enum
  float flt_value = 0.0f;
  float flt_min = 0.0f;
  float flt_max = 0.0f;
  int decimals = 0;                    // digits after the point worth showing, 0..4
  std::string str_value;               // prop_string
  UTL_pod_interface* child = nullptr;  // prop_struct; owned by the parent interface
};

class UTL_pod_interface {
 public:
  // `info` and `record` must outlive the interface; neither is owned.
  UTL_pod_interface(const typeinfo_t* info, void* record);
  virtual ~UTL_pod_interface();
  UTL_pod_interface(const UTL_pod_interface&) = delete;
  UTL_pod_interface& operator=(const UTL_pod_interface&) = delete;

  // Makes the interface of a nested record at `record` described by `info`.
  // The caller (this interface) owns the result.
  virtual UTL_pod_interface* make_child(const typeinfo_t* info, void* record);

  // Lets a derived interface present a nested record (field kind 3 or 4,
  // `field` the field's own address) itself: true when it has filled `out`.
  virtual bool supply_nested_property(int kind, const typeinfo_t* info, void* field,
                                      UTL_property_info& out);

  // Fills `info` for field `n` and, for an array field, element `element`.
  // `info.type` stays prop_none when there is no such property (also for a
  // null record pointer in a pointer field). A nested record's child is
  // made on the first request for its place and the same child is returned
  // afterwards.
  void get_nth_property(int n, int element, UTL_property_info& info);

 protected:
  const typeinfo_t* ti;
  void* data;
  std::map<std::pair<int, int>, std::unique_ptr<UTL_pod_interface>> children;
};

// Digits after the point worth showing for a float value: 4 - log10(v),
// truncated toward zero and clamped to 0..4; 0 for values of 0 or below.
int UTL_property_decimals(float v);
