#include "boardhost/AgentSetup.h"

#include <cstdio>
#include <cstdlib>

namespace AgentSetup {

void runFromCommandLine(const QStringList&) {
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace AgentSetup
