#pragma once

#include <QString>

namespace platform {

// The shell script that waits until process `pid` has exited and then starts
// the program named by its $0 again.
QString relaunchScript(qint64 pid);
// Starts that script for this process and this executable, then asks the
// application's event loop to end (also when the script could not start).
void relaunch();

}  // namespace platform
