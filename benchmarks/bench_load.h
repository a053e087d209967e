// The machine's load average, printed beside every benchmark figure: a
// figure taken while other work competes for the processors or the disk
// says little on its own.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// The load average over one, five and fifteen minutes, as /proc/loadavg
// gives it ("2.31 2.10 1.95"); "?" where it cannot be read.
inline std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(f >> one >> five >> fifteen)) return "?";
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
