/*
 * Presents one described record as numbered, read-only properties: get_nth_property finds a field
 * from its offset (plus an element stride for arrays), copies its value and limits into a
 * UTL_property_info, and hands out a child interface per nested field and element, kept in
 * `children`. A derived interface may override make_child or supply_nested_property, which is
 * tried first.
 */
#include "core/utils/properties.h"

#include <cmath>

UTL_pod_interface::UTL_pod_interface(const typeinfo_t* info, void* record)
    : ti(info), data(record) {}

UTL_pod_interface::~UTL_pod_interface() = default;

UTL_pod_interface* UTL_pod_interface::make_child(const typeinfo_t* info, void* record) {
  // The raw pointer is moved into a unique_ptr in `children` at once.
  return new UTL_pod_interface(info, record);
}

bool UTL_pod_interface::supply_nested_property(int, const typeinfo_t*, void*, UTL_property_info&) {
  return false;
}

// Example: 0.5 gives 4 + 0.30 = 4.30, clamped to 4; 25 gives 2.60, so 2; 123.4 gives 1.91, so 1;
// 10000 gives 0.
int UTL_property_decimals(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  float d = 4.0f - std::log10(v);
  if (!(d > 0.0f)) return 0;
  if (d >= 4.0f) return 4;
  return static_cast<int>(d);  // truncates toward zero
}

void UTL_pod_interface::get_nth_property(int n, int element, UTL_property_info& info) {
  info.type = prop_none;
  if (!ti || !data || n < 0 || n >= ti->num_fields || element < 0) return;
  const fieldinfo_t& f = ti->fields[n];
  if (element != 0 && element >= f.count) return;

  info.name = f.name ? f.name : "";
  char* addr = static_cast<char*>(data) + f.offset;
  // Elements split the field's size equally: a 12-byte field with count 3 puts element 2 at offset
  // + 8. Element 0 always sits at the field's offset.
  if (element != 0 && f.count > 1) addr += size_t(element) * (f.size / size_t(f.count));

  if (f.kind == type_struct || f.kind == type_struct_ptr)
    if (supply_nested_property(f.kind, f.sub, addr, info)) return;

  switch (f.kind) {
    case type_int:
      info.type = prop_int;
      info.int_value = *reinterpret_cast<int*>(addr);
      info.int_min = f.int_min;
      info.int_max = f.int_max;
      break;
    case type_float:
      info.type = prop_float;
      info.flt_value = *reinterpret_cast<float*>(addr);
      info.flt_min = f.flt_min;
      info.flt_max = f.flt_max;
      info.decimals = UTL_property_decimals(info.flt_value);
      break;
    case type_string:
      info.type = prop_string;
      info.str_value = *reinterpret_cast<std::string*>(addr);
      break;
    case type_enum:
      info.type = prop_enum;
      info.int_value = *reinterpret_cast<int*>(addr);
      if (f.enum_info)
        for (int i = 0; i < f.enum_info->count; ++i)
          info.enum_names[f.enum_info->entries[i].value] = f.enum_info->entries[i].name;
      break;
    case type_struct:
    case type_struct_ptr: {
      if (f.kind == type_struct_ptr) addr = *reinterpret_cast<char**>(addr);
      // Indexing makes an empty slot on the first request, so the null-pointer case below erases
      // it instead of leaving a null child in the map.
      std::unique_ptr<UTL_pod_interface>& child = children[{n, element}];
      if (!child) {
        // A pointer field that points nowhere has no record to show.
        if (!addr) {
          children.erase({n, element});
          return;
        }
        child.reset(make_child(f.sub, addr));
      }
      info.type = prop_struct;
      info.child = child.get();
      break;
    }
    default:
      break;
  }
}
