#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace platform {

// Once the time limit has passed the child is asked to terminate; one that
// ignores the request is killed this much later. It is always reaped.
constexpr auto kRunKillGrace = std::chrono::milliseconds(200);

struct RunOutcome {
  bool started = false;
  bool timedOut = false;
  int exitStatus = -1;  // the exit code; -1 when killed by a signal or not started
  QByteArray output;    // standard output as read so far
};

// Runs `program` with `args`, standard output to a pipe, standard error to the
// null device, standard input and environment inherited, for at most
// `timeLimit`. Blocking. Never leaves a child behind.
RunOutcome runProcess(const QString& program, const QStringList& args, std::chrono::milliseconds timeLimit);

}  // namespace platform

// The program's standard output when it started, ended within `timeLimitSeconds`
// with status 0, and printed valid UTF-8; otherwise absent.
std::optional<QString> run(const QString& program, const QStringList& args, double timeLimitSeconds);
