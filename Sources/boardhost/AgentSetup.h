#pragma once

#include <QStringList>

namespace AgentSetup {

// `ostrevin --setup-agents [--home DIR]`: writes the shell command and the
// coding-agent files, prints one line per result and exits with status 0.
[[noreturn]] void runFromCommandLine(const QStringList& args);

}  // namespace AgentSetup
