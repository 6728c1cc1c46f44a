#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// One process as a process listing shows it.
struct ProcessRecord {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  QString tty;   // the controlling terminal without "/dev/" ("pts/3"), "??" for none
  QString stat;  // state letters: first the state ("R", "S", "Z" for a finished process not yet reaped, ...), then "+" when in its terminal's foreground process group
  QString command;  // the command name
};

// The processes of the system, read from /proc (no child programs). Any thread may call.
class Processes {
 public:
  virtual ~Processes() = default;
  // Every process, in ascending pid order; absent when the listing cannot be read.
  virtual std::optional<std::vector<ProcessRecord>> list() = 0;
  // The working folder of a process; absent when it is gone or not ours to read.
  virtual std::optional<QString> workingFolder(std::int32_t pid) = 0;
  // When a terminal device was last used (the later of its access and
  // modification times), seconds since the epoch; absent when unknown.
  virtual std::optional<std::int64_t> terminalActivity(const QString& tty) = 0;

  static Processes& shared();
  static void install(Processes* p);
};

}  // namespace platform
