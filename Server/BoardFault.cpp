/*
 * Compares each step with a setting read once, on the first call.
 */
#include "BoardFault.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void faultPoint(const char* step) {
  static const char* const wanted = std::getenv("OSTREVIN_BOARD_FAULT");
  if (wanted && std::strcmp(wanted, step) == 0) std::raise(SIGKILL);
}
