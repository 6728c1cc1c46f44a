#pragma once

#include <cstdlib>

// The load average over the last minute, printed beside every figure: the
// machine a benchmark runs on is often shared, and a ratio means little
// without it.
inline double loadAverage() {
  double load[1] = {-1};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
