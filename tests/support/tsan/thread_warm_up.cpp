// Linked into every test executable of the ThreadSanitizer build only.
//
// ThreadSanitizer's runtime starts a helper thread of its own when the process
// makes its first thread. Tests that compare the number of threads in
// /proc/self/task before and after a piece of work would count that helper as
// a thread the work left behind. One thread made and joined before main()
// starts the helper early, so it belongs to every baseline.
#include <thread>

namespace {

const bool s_thread_runtime_started = [] {
  std::thread([] {}).join();
  return true;
}();

}  // namespace
