// An environment variable set (or removed) for one scope of a test, its old
// value put back when the scope ends. Only this process sees it: children
// started with child_process.h get the environment of the program's start.
// Header-only.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace skr_test {

class scoped_env {
 public:
  // `value` null removes the variable.
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~scoped_env() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace skr_test
