#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// How the board process is started, watched and ended, behind one small
// interface so that the supervisor's rules can be driven by a scripted
// launcher and a manual clock.

// What to start. `environment` holds "NAME=value" entries, the whole
// environment of the child. `outputFd` (when not negative) becomes the child's
// standard output and standard error; standard input is always the null device.
struct BoardLaunchSpec {
  QString program;
  QStringList arguments;
  QString workingFolder;
  QStringList environment;
  int outputFd = -1;
};

// How a board process ended.
struct BoardExit {
  int status = 0;         // the exit code, or the number of the signal that ended it
  bool bySignal = false;  // ended by an uncaught signal
};

// One started board process. It is reaped by its launcher, whoever holds it.
class BoardChild {
 public:
  virtual ~BoardChild() = default;
  virtual qint64 pid() const = 0;
  // False once the process has ended (and has been reaped).
  virtual bool isRunning() = 0;
  // A termination request (SIGTERM) and a kill (SIGKILL).
  virtual void terminate() = 0;
  virtual void kill() = 0;
};

class BoardLauncher {
 public:
  using ExitHandler = std::function<void(const std::shared_ptr<BoardChild>&, BoardExit)>;

  virtual ~BoardLauncher() = default;
  // Starts the process. On success `onExit` later runs once, on the main
  // queue, when the process has ended. On failure returns nullptr and fills
  // `error` with a sentence; `onExit` never runs.
  virtual std::shared_ptr<BoardChild> launch(const BoardLaunchSpec& spec, ExitHandler onExit, QString* error) = 0;
};

// The real launcher: fork and exec with the board's parent hook. In the child,
// every signal goes back to its default (SIGTERM included), no signal is
// blocked, the process asks to receive SIGTERM when the application is gone
// (PR_SET_PDEATHSIG) and ends at once when the application is already gone.
// The end of a child is seen through a process descriptor on the main thread.
std::shared_ptr<BoardLauncher> makeProcessLauncher();
