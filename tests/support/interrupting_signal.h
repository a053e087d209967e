// SIGUSR1 handled by `handler`, and without SA_RESTART, for one scope of a
// test: a signal sent to a thread then cuts its blocked system call short
// (EINTR, or a short count). The previous handling is put back when the
// scope ends. Header-only.
#pragma once

#include <signal.h>

namespace skr_test {

class interrupting_signal {
 public:
  explicit interrupting_signal(void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~interrupting_signal() { sigaction(SIGUSR1, &old_, nullptr); }
  interrupting_signal(const interrupting_signal&) = delete;
  interrupting_signal& operator=(const interrupting_signal&) = delete;

 private:
  struct sigaction old_ = {};
};

}  // namespace skr_test
