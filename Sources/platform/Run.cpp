/*
 * Runs a child program under a deadline and collects what it prints. runProcess spawns it with its
 * standard output on a pipe, reads that pipe until it ends or the time is up, then reaps the
 * child, with signals if it has to. One deadline covers both reading and the first wait for the
 * exit. The global run narrows the outcome to the text alone, for callers to whom every failure is
 * the same.
 */
#include "platform/Run.h"

#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Zero means time is up, and a rest below one millisecond already counts as that.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `pid` until `deadline`; true when it was reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(2000);
  }
}

}  // namespace

RunOutcome runProcess(const QString& program, const QStringList& args, std::chrono::milliseconds timeLimit) {
  RunOutcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored and blocked signals survive an exec. Without this reset a child could inherit a
  // blocked SIGTERM and end only by the later SIGKILL.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const QByteArray path = program.toLocal8Bit();
  // argv only borrows these bytes, so the list is filled before pointers are taken and lives past
  // the spawn.
  std::vector<QByteArray> argBytes;
  argBytes.push_back(path);
  for (const QString& a : args) argBytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, with no search through PATH; the error comes back as the result,
  // not in errno.
  const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return outcome;
  }
  outcome.started = true;

  const auto deadline = Clock::now() + timeLimit;
  char buf[16384];
  bool eof = false;
  // The pipe ends once every write end is closed, which is why the parent has closed its own.
  while (!eof) {
    const int wait = msLeft(deadline);
    if (wait == 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) eof = true;
    else outcome.output.append(buf, n);
  }
  ::close(fds[0]);

  int status = 0;
  bool reaped = false;
  // A child that closed its output but still runs gets what is left of the time limit.
  if (eof) reaped = reapBy(pid, deadline, &status);
  if (!reaped) {
    outcome.timedOut = true;
    ::kill(pid, SIGTERM);
    if (!reapBy(pid, Clock::now() + kRunKillGrace, &status)) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // exitStatus stays -1 here, even when the child exited by itself after SIGTERM; the output
    // read so far is kept.
    return outcome;
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  return outcome;
}

}  // namespace platform

std::optional<QString> run(const QString& program, const QStringList& args, double timeLimitSeconds) {
  // 1.5 seconds become 1500 ms; fractions of a millisecond are dropped.
  const auto limit = std::chrono::milliseconds(static_cast<long long>(timeLimitSeconds * 1000.0));
  const platform::RunOutcome out = platform::runProcess(program, args, limit);
  if (!out.started || out.timedOut || out.exitStatus != 0) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Assigning to a QString is what runs the decoding, so hasError can be asked only after it.
  QString text = decoder.decode(out.output);
  if (decoder.hasError()) return std::nullopt;
  return text;
}
