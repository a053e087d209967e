// A wizard's page by its English step name, for tests that must not depend
// on where a page stands in the wizard's order (inserting a page moves every
// page after it). Header-only.
#pragma once

#include <stdexcept>
#include <string>

#include "app/Installer-f/ins_common/ins_wizard.h"

namespace skr_test {

// The one page of `w` named `name`. Throws, which fails the test with the
// name, when `w` has no such page or more than one.
inline wizard_func* screen_named(const wizard_collection& w, const std::string& name) {
  wizard_func* found = nullptr;
  for (wizard_func* s : w.screens) {
    if (s->name != name) continue;
    if (found != nullptr) throw std::logic_error("two pages named \"" + name + "\"");
    found = s;
  }
  if (found == nullptr) throw std::logic_error("no page named \"" + name + "\"");
  return found;
}

}  // namespace skr_test
